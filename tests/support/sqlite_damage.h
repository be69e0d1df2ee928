#pragma once
// Edits of an SQLite file made from outside the program, for the tests and the fuzz seeds: SQL
// run through a connection of its own, and damage that SQLite's page check does not see, for
// files that must be refused all the same.
#include "core/sqlite_statement.h"

#include <QString>

namespace testsupport {

// Runs aSQL on aFileName through a plain connection of its own (no foreign keys, no checks), as
// another program would.
inline void runSQL(const QString& aFileName, const QString& aSQL)
{
    TkSQLiteDatabase db;
    db.Open(aFileName);
    db.Execute(aSQL);
    db.Close();
}

// The key index of aTable (its primary key's) loses the entry of the table's first row: a
// partial index of every other key takes the key index's pages, whose own pages then go with
// the partial index when it is dropped. The file's pages stay sound.
inline void dropFirstRowFromKeyIndex(const QString& aFileName, const QString& aTable,
                                     const QString& aKey)
{
    TkSQLiteDatabase db;
    db.Open(aFileName);
    QString first;
    {
        TkScopedStatement select(
            db, QStringLiteral("SELECT hex(%1) FROM %2 ORDER BY rowid LIMIT 1").arg(aKey, aTable));
        select->StepRow();
        first = select->ColumnText(0);
    }
    db.Execute(QStringLiteral("CREATE INDEX Partial ON %1(%2) WHERE %2 <> x'%3'")
                   .arg(aTable, aKey, first));
    qint64 keyRoot = 0;
    qint64 partialRoot = 0;
    {
        TkScopedStatement roots(db, QStringLiteral("SELECT name, rootpage FROM sqlite_master WHERE "
                                                   "tbl_name = '%1' AND type = 'index'")
                                        .arg(aTable));
        while (roots->StepRow())
            (roots->ColumnText(0) == QLatin1String("Partial") ? partialRoot : keyRoot) =
                roots->ColumnInt64(1);
    }
    db.Execute(QStringLiteral("PRAGMA writable_schema = ON"));
    db.Execute(QStringLiteral("UPDATE sqlite_master SET rootpage = CASE name WHEN 'Partial' THEN "
                              "%1 ELSE %2 END WHERE tbl_name = '%3' AND type = 'index'")
                   .arg(keyRoot)
                   .arg(partialRoot)
                   .arg(aTable));
    db.Close();
    db.Open(aFileName);
    db.Execute(QStringLiteral("DROP INDEX Partial"));
    db.Close();
}

} // namespace testsupport
