#pragma once
// The older single-record model file "Drevant.Model" and its one-time conversion into the
// central ".LogFormats" file. The model file is only ever read.
#include "core/tk_persistent.h"
#include "logformat/tk_log_format_container.h"

#include <QString>

#include <memory>

class TkLFProjectContainer;

// The whole model file is one record of this class. Its body, by stored version:
// 3 one log-format container record; 2 a lookup-table, a template, a frame and a
// core-diameter container record; 1 the same without the lookup tables. The two oldest
// versions describe one log format, "Default", with the identity DEFAULT_LP_GUID.
class TkDrevantModel : public TkFilePersistent {
    TK_RECORD_INFO("{2D5391F7-4A46-4B89-A9D0-760B8D91FDD6}", 3, "TkDrevantModel")

public:
    static const TkGUID DEFAULT_LP_GUID; // {67B7D66C-752C-43E8-B66E-F752FF202121}

    TkDrevantModel();
    ~TkDrevantModel() override;

    // The log formats of the model file (a container without a database).
    TkLogFormatContainer* LogFormatContainer() const { return fLogFormatContainer.get(); }

    // "Lumavex Drevant 3" in the roaming application-data folder. Raises EkFile when that
    // folder cannot be located.
    static QString appDataDir();
    // The model file: "Drevant.Model" in appDataDir.
    static QString getFileName();

    // Reads the model file when it exists; a missing file leaves the model as it is.
    void Load();

protected:
    void doLoadFromStream(ByteReader& stream, quint32 aVersion) override;
    void doSaveToStream(ByteWriter& stream) const override;

private:
    std::unique_ptr<TkLogFormatContainer> fLogFormatContainer;
};

// Turns the model file into the central file when the latter does not exist yet. The new
// file is built under a temporary name in the same folder and renamed to the central
// file's name only once it is complete, while the central file's lock is held: a failure
// at any step leaves neither a central file nor a lock file behind, so the next start
// converts again. The model file is never changed.
class TkLFDrevantConverter {
public:
    // aProjectContainer writes the new file; nullptr makes a plain TkLFProjectContainer.
    explicit TkLFDrevantConverter(std::unique_ptr<TkLFProjectContainer> aProjectContainer = {});
    ~TkLFDrevantConverter();
    TkLFDrevantConverter(const TkLFDrevantConverter&) = delete;
    TkLFDrevantConverter& operator=(const TkLFDrevantConverter&) = delete;

    TkDrevantModel* Model() const { return fModel.get(); }

    // Nothing when the central file exists. Otherwise reads the model file (a missing one
    // gives an empty central file), writes every log format of it with its identities into
    // the new central file, saves and closes it. Raises EkPersistent "File locked
    // externally." when another program holds the central file's lock, and whatever
    // reading or writing raised.
    void Convert();

    // The file the conversion is built in before it takes the central file's name.
    static QString TemporaryFileName(const QString& aCentralFileName);

private:
    std::unique_ptr<TkDrevantModel> fModel;
    std::unique_ptr<TkLFProjectContainer> fLFProjectContainer;
};

// The folder of the central file and the model file (TkDrevantModel::appDataDir).
QString kDrevantAppDataDir();
// The model file's full name (TkDrevantModel::getFileName).
QString kDrevantModelFileName();
