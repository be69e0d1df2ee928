#pragma once
// A small project type for the tests of projects, containers and notifiers: a file
// with the extension ".TestProj" holding a list of names, one row each.
#include "core/ek_exception.h"
#include "core/tk_database.h"
#include "core/tk_project.h"
#include "core/tk_project_container.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace testprojects {

class NamesDatabase : public TkDatabase {
public:
    int version = 1;

protected:
    void doMakeTables() override
    {
        Execute(QStringLiteral("CREATE TABLE IF NOT EXISTS Names (Name, RowOrder)"));
    }
    void upgradeDB() override { writeDBVersion(version); }
    int GetVersion() const override { return version; }
    // A file that holds tables but not ours is refused unchanged.
    bool doRecogniseFile() override { return tableExists(QStringLiteral("Names")); }
};

class NamesProject : public TkProject {
    TK_RECORD_INFO("{3F4A8E21-7C55-4B8D-A0E2-6D1B9C07F3A4}", 1, "NamesProject")
public:
    QStringList names;
    std::function<void()> onSave; // runs after the rows are written
    std::function<void()> onLoad; // runs before the rows are read

    QString GetFileExtension() const override { return QStringLiteral(".TestProj"); }

protected:
    std::unique_ptr<TkDatabase> makeDatabase() override
    {
        return std::make_unique<NamesDatabase>();
    }
    void doLoadFromStream(ByteReader&, quint32) override {}
    void doSaveToStream(ByteWriter&) const override {}

    void doSaveToDB(TkDatabase* aDB) override
    {
        TkProject::doSaveToDB(aDB);
        aDB->Execute(QStringLiteral("DELETE FROM Names"));
        TkSQLiteStatement& insert =
            aDB->Prepare(QStringLiteral("INSERT INTO Names (Name) VALUES (@Name)"));
        for (const QString& name : names) {
            insert.BindText(QStringLiteral("@Name"), name);
            insert.StepDone();
        }
        if (onSave)
            onSave();
    }
    void doLoadFromDB(TkDatabase* aDB) override
    {
        TkProject::doLoadFromDB(aDB);
        if (onLoad)
            onLoad();
        names.clear();
        TkScopedStatement select(aDB->SQLiteDB(),
                                 QStringLiteral("SELECT Name FROM Names ORDER BY RowOrder, rowid"));
        while (select->StepRow())
            names.append(select->ColumnText(0));
    }
};

class NamesContainer : public TkProjectContainer<NamesProject> {
public:
    struct SaveAsCall {
        QString oldPath, newPath, oldName, newName;
    };
    // Applied to every project the container makes.
    std::function<void(NamesProject&)> configure;
    std::vector<SaveAsCall> saveAsCalls;

protected:
    std::unique_ptr<NamesProject> makeProject() override
    {
        auto project = std::make_unique<NamesProject>();
        if (configure)
            configure(*project);
        return project;
    }
    void doAfterProjectSaveAs(const QString& aOldPath, const QString& aNewPath,
                              const QString& aOldName, const QString& aNewName) override
    {
        saveAsCalls.push_back({aOldPath, aNewPath, aOldName, aNewName});
    }
};

// Counts the broadcasts it hears.
struct BroadcastCounter : TkRadio {
    int count = 0;
    void doReceive(TkRadio*) override { ++count; }
};

} // namespace testprojects
