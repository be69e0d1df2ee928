#pragma once
// The ".LogFormats" file type: its database (schema version 1, the table _LogFormats), the
// project that owns the file's log formats, and the project container.
#include "core/tk_database.h"
#include "core/tk_project.h"
#include "core/tk_project_container.h"
#include "logformat/tk_log_format_container.h"

#include <functional>
#include <memory>

class TkLFDatabase : public TkDatabase {
public:
    static constexpr int kVersion = 1;

protected:
    void doMakeTables() override;
    // The stored version becomes 1 in one step, whatever it was (a new file reads 0): the
    // logging program shares the central file and may have stamped another version. Rows
    // of a newer record version are still refused on their own when they are read.
    void upgradeDB() override;
    int GetVersion() const override { return kVersion; }
    bool acceptsNewerVersions() const override { return true; }
    // Opening for a load checks the pages while the rows are read: an up-to-date file's
    // schema step and load write nothing.
    bool checksWhileReading() const override { return true; }
    // An SQLite file with tables but without _LogFormats is not ours: it is left as it is.
    bool doRecogniseFile() override;
    // The rows of _LogFormats agree with its key's index (see checkKeyIndex): a file whose
    // index lacks a row, or one whose key a second row holds, would show one log format twice
    // and another never.
    void doCheckFile() override;
};

class TkLFProject : public TkProject {
    TK_RECORD_INFO("{0CAB312B-28FF-481D-8D17-963E78313972}", 1, "TkLFProject")

public:
    static QString FileExtension() { return QStringLiteral(".LogFormats"); }

    TkLFProject();
    ~TkLFProject() override;

    // The log formats of the file; removals are written to the file at once.
    TkLogFormatContainer* LogFormatContainer() const { return fLogFormatContainer.get(); }
    QString GetFileExtension() const override { return FileExtension(); }

protected:
    std::unique_ptr<TkDatabase> makeDatabase() override;
    void doLoadFromDB(TkDatabase* aDB) override;
    void doSaveToDB(TkDatabase* aDB) override;
    // A project has no stream form.
    void doLoadFromStream(ByteReader&, quint32) override {}
    void doSaveToStream(ByteWriter&) const override {}

private:
    std::unique_ptr<TkLogFormatContainer> fLogFormatContainer;
};

class TkLFProjectContainer : public TkProjectContainer<TkLFProject> {
public:
    // Fired by OpenDrevantFile when neither the central file nor the older model file exists.
    std::function<void(TkLFProjectContainer*)> OnMakeNewDrevantLFDB;

    // Opens the central log-format file shared with the logging program, converting the
    // older model file first, or creating the file, when it does not exist yet.
    void OpenDrevantFile();

protected:
    std::unique_ptr<TkLFProject> makeProject() override;
    void doMakeNewDrevantLFDB();
};
