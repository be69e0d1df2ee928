#pragma once
// The database of a logging project file: one row per project, log format, image, logged
// item and path survey. Schema version 1 added the "deleted" column with which removed rows
// are kept and skipped; a file of schema version 0 is brought to 1 when it is opened, and a
// file of a newer program is refused.
#include "core/tk_database.h"

class TkDVDatabase : public TkDatabase {
public:
    static constexpr int kVersion = 1;

    // The tables in the order of their foreign keys, and their key columns.
    static const char* const kTableNames[12];
    static const char* const kKeyNames[12];

protected:
    void doMakeTables() override;
    // Version 0 gets the "deleted" column in every table, then version 1.
    void upgradeDB() override;
    int GetVersion() const override { return kVersion; }
    // A file that holds tables is a logging project only with a Projects table.
    bool doRecogniseFile() override { return tableExists(QStringLiteral("Projects")); }
    // Every table has the columns this program writes and reads, its foreign keys name tables
    // and keys the file holds (see checkTableColumns; a file of an older schema is checked so
    // once it has been brought to this one), and its rows agree with its key's index (see
    // checkKeyIndex). The file would otherwise open and every save of it fail, or show rows
    // missing or twice.
    void doCheckFile() override;

private:
    // Every table has the columns this program writes, and its foreign keys name tables and
    // keys the file holds (see checkTableColumns).
    void checkColumns();
};
