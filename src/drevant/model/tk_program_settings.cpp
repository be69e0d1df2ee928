/*
 * Keeps the program settings file and its backup. Load first sets the default folders, then reads
 * the settings file; if that fails it reads the backup. It always writes the result back, and
 * throws only afterwards when neither file could be read. Every write copies the existing settings
 * file over the backup first, except when Load found that file unreadable.
 */
#include "drevant/model/tk_program_settings.h"

#include "core/ek_exception.h"
#include "core/files_misc.h"
#include "core/tk_safe_file.h"
#include "logformat/tk_drevant_model.h"

#include <QFileInfo>

namespace {

// Reads the settings record from aFileName into aSettings; a missing file counts as read.
bool readSettings(TkProgramSettings& aSettings, const QString& aFileName)
{
    // A missing file keeps the current values, so on a first run the defaults stand and are then
    // written.
    if (!QFileInfo::exists(aFileName))
        return true;
    try {
        aSettings.LoadFromFile(aFileName);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

QString documentsFolder()
{
    QString documents;
    kGetMyDocuments(documents);
    // Ensures a trailing slash so the subfolder literal can be appended directly, for example
    // "Documents" becomes "Documents/".
    if (!documents.endsWith(QLatin1Char('/')))
        documents += QLatin1Char('/');
    return documents;
}

} // namespace

TkProgramSettings::TkProgramSettings() = default;

QString TkProgramSettings::SettingsFolder()
{
    return kDrevantAppDataDir();
}

QString TkProgramSettings::SettingsFileName()
{
    return SettingsFolder() + QStringLiteral("/Drevant3.Settings");
}

QString TkProgramSettings::BackupFileName()
{
    return SettingsFolder() + QStringLiteral("/Drevant3.backup");
}

QString TkProgramSettings::DefaultProjectsFolder()
{
    return documentsFolder() + QStringLiteral("Lumavex Projects/Drevant 4/");
}

QString TkProgramSettings::DefaultBackupFolder()
{
    return documentsFolder() + QStringLiteral("Lumavex Projects/Drevant 4/Backup");
}

QString TkProgramSettings::ProjectsFolder() const
{
    kForceDirectories(fProjectsFolder);
    return fProjectsFolder;
}

QString TkProgramSettings::BackupFolder() const
{
    kForceDirectories(fBackupFolder);
    return fBackupFolder;
}

void TkProgramSettings::setProjectsFolder(const QString& aValue)
{
    BlockTransmit([&]() { fProjectsFolder = aValue; });
}

void TkProgramSettings::setBackupFolder(const QString& aValue)
{
    BlockTransmit([&]() { fBackupFolder = aValue; });
}

void TkProgramSettings::Load()
{
    // Defaults come first, so a missing settings file and a missing backup leave them in place.
    fProjectsFolder = DefaultProjectsFolder();
    fBackupFolder = DefaultBackupFolder();
    kForceDirectories(SettingsFolder());
    QString message;
    const bool fileRead = readSettings(*this, SettingsFileName());
    bool loaded = fileRead;
    // Three outcomes follow. If the file is read, the backup is not touched. If only the backup is
    // read, the message is built but never thrown. If both fail, the message holds both lines.
    if (!fileRead) {
        message = QStringLiteral("Exception loading settings file.\r\n");
        loaded = readSettings(*this, BackupFileName());
        if (!loaded)
            message += QStringLiteral("Exception loading backup settings file.");
    }
    // A settings file that failed to load never takes the backup's place.
    write(fileRead);
    // The write above has already happened, so even when both reads fail, the values in hand are
    // saved before the throw.
    if (!loaded)
        throw EkProgramSettings(message);
}

void TkProgramSettings::Save()
{
    write(true);
}

void TkProgramSettings::write(bool aBackUpTheFile)
{
    // Created here too, so Save works without a prior Load.
    kForceDirectories(SettingsFolder());
    const QString fileName = SettingsFileName();
    if (aBackUpTheFile && QFileInfo::exists(fileName)) {
        try {
            kCopyFileSafely(fileName, BackupFileName());
        } catch (const std::exception&) {
            // The backup is a courtesy: the settings are written all the same.
        }
    }
    SaveToFile(fileName);
}

void TkProgramSettings::doLoadFromStream(ByteReader& stream, quint32 /*aVersion*/)
{
    // Read in the same order doSaveToStream writes; aVersion is not consulted.
    fProjectsFolder = stream.readString();
    fBackupFolder = stream.readString();
}

void TkProgramSettings::doSaveToStream(ByteWriter& stream) const
{
    stream.writeString(fProjectsFolder);
    stream.writeString(fBackupFolder);
}
