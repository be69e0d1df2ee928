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
    // Every table's rows agree with its key's index: the same rows, keys and rowids, which
    // SQLite's page check does not compare. A file whose index lacks rows of its table would
    // open with those rows missing from what is read by key, and a save would then write
    // their keys a second time. Each table and its index is read once, in its stored order,
    // and summed up (a hash of each key with its rowid); a table with no key index is refused
    // too.
    void doCheckFile() override;

private:
    bool indexExists(const QString& aIndex, const QString& aTable);
};
