#pragma once
// The logging program's own small settings: where its projects are kept and where their
// backups go. One record in "Drevant3.Settings" in the folder "Lumavex Drevant 3" of the
// roaming application-data folder, with a copy of the previous file kept as
// "Drevant3.backup" before every save. The file is replaced atomically: a failed save leaves
// the previous file as it was.
#include "core/tk_persistent.h"

#include <QString>

class TkProgramSettings : public TkFilePersistent {
    TK_RECORD_INFO("{17D15E7F-F5F0-4CF8-8F41-7131EAE6E11D}", 1, "TkProgramSettings")

public:
    TkProgramSettings();

    // The folder, created with its missing parents before it is returned (a failure to create
    // it is not reported).
    QString ProjectsFolder() const;
    QString BackupFolder() const;
    // Stores the folder under a block of the transmission; transmits once.
    void setProjectsFolder(const QString& aValue);
    void setBackupFolder(const QString& aValue);

    // Takes the defaults, then the settings file's values, or the backup's when the settings
    // file cannot be read, and saves; a settings file that could not be read is not copied
    // over the backup first. Raises EkProgramSettings (after saving what it has) when neither
    // the settings file nor its backup can be read; a missing file counts as read.
    void Load();
    // Copies the settings file (when there is one) over the backup, then writes the file.
    void Save();

    // <roaming application data>/Lumavex Drevant 3
    static QString SettingsFolder();
    // <settings folder>/Drevant3.Settings
    static QString SettingsFileName();
    // <settings folder>/Drevant3.backup
    static QString BackupFileName();
    // <documents>/Lumavex Projects/Drevant 4/ and <documents>/Lumavex Projects/Drevant 4/Backup
    static QString DefaultProjectsFolder();
    static QString DefaultBackupFolder();

protected:
    void doLoadFromStream(ByteReader& stream, quint32 aVersion) override;
    void doSaveToStream(ByteWriter& stream) const override;

private:
    // Writes the file, after copying the one there over the backup when aBackUpTheFile.
    void write(bool aBackUpTheFile);

    QString fProjectsFolder;
    QString fBackupFolder;
};
