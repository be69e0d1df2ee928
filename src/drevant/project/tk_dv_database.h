#pragma once
// The database of a logging project file: one row per project, log format, image, logged
// item and path survey. Schema version 1 added the "deleted" column with which removed rows
// are kept and skipped; a file of schema version 0 is brought to 1 when it is opened, and a
// file of a newer program is refused.
#include "core/tk_database.h"

class TkDVDatabase : public TkDatabase {
public:
    static constexpr int kVersion = 1;

    // The tables in the order of their foreign keys.
    static const char* const kTableNames[12];

protected:
    void doMakeTables() override;
    // Version 0 gets the "deleted" column in every table, then version 1.
    void upgradeDB() override;
    int GetVersion() const override { return kVersion; }
    // A file that holds tables is a logging project only with a Projects table.
    bool doRecogniseFile() override { return tableExists(QStringLiteral("Projects")); }
};
