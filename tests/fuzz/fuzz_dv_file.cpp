// Opening a whole logging project file (".Lumavex") as a user does (the project container's
// open). The first byte picks how the rest makes the file:
//   even: the rest is the file (mutated pages);
//   odd:  the rest edits a valid project file (dv_base.Lumavex, made by fuzz_make_seeds)
//         through SQLite: any table's rows' records, keys (blobs, texts, numbers), versions,
//         deleted marks, row orders, the projects and images rows refer to, whole rows, the
//         tables themselves and the _DBInfo version.
// Properties: a refused file is left byte for byte; a file that loads copies (as the change of
// a log format does) to the same project, saves and reloads to the same project, and, given
// its own log format again, saves to a file that reopens to the same project; memory stays
// near the size of the file.
#include "fuzz_dv_support.h"
#include "fuzz_support.h"

#include "core/ek_exception.h"
#include "drevant/model/tk_dv_project_container.h"
#include "drevant/project/tk_dv_database.h"
#include "drevant/project/tk_dv_project.h"
#include "logformat/tk_log_format.h"

#include <QFileInfo>

#include <algorithm>

namespace {

// Runs an edit script on a copy of the base file.
void runScript(fuzz::Script& aScript, fuzz::SQLiteEdit& edit)
{
    for (int step = 0; step < 16 && !aScript.atEnd(); ++step) {
        const uint8_t op = aScript.byte();
        const int t = aScript.byte() % 12;
        const QString table = QLatin1String(TkDVDatabase::kTableNames[t]);
        const QString key = QLatin1String(TkDVDatabase::kKeyNames[t]);
        const int64_t row = edit.row(table, aScript.byte());
        const QString where = QStringLiteral(" WHERE rowid = ?1");
        switch (op % 14) {
        case 0:
            edit.run(QStringLiteral("UPDATE %1 SET Data = ?2").arg(table) + where, row,
                     aScript.chunk(), 0);
            break;
        case 1: { // overwrite some bytes of the record, growing it where they pass its end
            QByteArray record = edit.data(table, row);
            const int at = aScript.uint16() % std::max<qsizetype>(1, record.size());
            const QByteArray patch = aScript.chunk();
            record = record.left(at) + patch + record.mid(at + patch.size());
            edit.run(QStringLiteral("UPDATE %1 SET Data = ?2").arg(table) + where, row, record, 0);
            break;
        }
        case 2: {
            const QByteArray record = edit.data(table, row);
            const int keep = aScript.uint16() % std::max<qsizetype>(1, record.size());
            edit.run(QStringLiteral("UPDATE %1 SET Data = ?2").arg(table) + where, row,
                     record.left(keep), 0);
            break;
        }
        case 3: { // a key of other bytes, or text, or a number
            const QByteArray value = aScript.chunk();
            edit.run(QStringLiteral("UPDATE %1 SET %2 = CASE ?3 WHEN 0 THEN ?2 WHEN 1 THEN "
                                    "CAST(?2 AS TEXT) ELSE length(?2) END")
                             .arg(table, key) +
                         where,
                     row, value, aScript.byte() % 3);
            break;
        }
        case 4:
            edit.run(QStringLiteral("UPDATE %1 SET %2 = zeroblob(16)").arg(table, key) + where,
                     row, {}, 0);
            break;
        case 5:
            edit.run(QStringLiteral("UPDATE %1 SET Version = ?3").arg(table) + where, row, {},
                     aScript.int32());
            break;
        case 6:
            edit.run(QStringLiteral("UPDATE %1 SET deleted = nullif(?3, 3)").arg(table) + where,
                     row, {}, aScript.byte() % 4);
            break;
        case 7:
            edit.run(QStringLiteral("UPDATE %1 SET RowOrder = ?3").arg(table) + where, row, {},
                     aScript.int32() % 8);
            break;
        case 8: // a copy of the row under another key
            edit.run(QStringLiteral("CREATE TEMP TABLE Copied AS SELECT * FROM %1").arg(table) +
                         where,
                     row, {}, 0);
            edit.run(QStringLiteral("UPDATE Copied SET %1 = ?2").arg(key), 0, aScript.chunk(), 0);
            edit.run(QStringLiteral("INSERT INTO %1 SELECT * FROM Copied").arg(table), 0, {}, 0);
            edit.run(QStringLiteral("DROP TABLE IF EXISTS Copied"), 0, {}, 0);
            break;
        case 9:
            edit.run(QStringLiteral("DELETE FROM %1").arg(table) + where, row, {}, 0);
            break;
        case 10: { // the project or image a row refers to
            const QString column =
                aScript.byte() & 1 ? QStringLiteral("ImageID") : QStringLiteral("ProjectID");
            const QByteArray value = aScript.byte() & 1 ? QByteArray(16, '\0') : aScript.chunk();
            edit.run(QStringLiteral("UPDATE %1 SET %2 = ?2").arg(table, column) + where, row,
                     value, 0);
            break;
        }
        case 11:
            edit.run(QStringLiteral("UPDATE Projects SET ProjectID = zeroblob(16)"), 0, {}, 0);
            edit.run(QStringLiteral("UPDATE %1 SET ProjectID = zeroblob(16)").arg(table), 0, {}, 0);
            break;
        case 12:
            edit.run(QStringLiteral("DROP TABLE %1").arg(table), 0, {}, 0);
            break;
        default:
            edit.run(QStringLiteral("UPDATE _DBInfo SET DBVersion = ?3"), 0, {}, aScript.int32() % 3);
            break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QString folder = fuzz::workFolder() + QStringLiteral("/project");
    fuzz::clearFolder(folder);
    const QString file = folder + QStringLiteral("/Fuzz.Lumavex");
    const QString edited = fuzz::workFolder() + QStringLiteral("/Edited.Lumavex");

    const QByteArray bytes = fuzz::fileFromInput(data, size, "dv_base.Lumavex", edited, runScript);
    fuzz::writeFile(file, bytes);

    const fuzz::MemoryWatch memory(static_cast<size_t>(bytes.size()));
    TkDVProjectContainer container(nullptr);
    if (!fuzz::openOrRefuse(container, file, bytes, memory, [&](const EkException&) {
            fuzz::check(!QFileInfo::exists(folder + QStringLiteral("/Fuzz.Old")),
                        "a refused file is not taken for an older one");
        }))
        return 0;
    TkDVProject* project = container.Project();
    const fuzz::DVContent loaded = fuzz::dvContent(*project);
    {
        // A copy of the project (the change of a log format works on one) is the project.
        TkDVProject copy(nullptr);
        copy.Clone(project);
        fuzz::checkSameProject(loaded, fuzz::dvContent(copy),
                               "a loaded project copies to the same project");
    }
    try {
        container.SaveProject();
        container.CloseProject();
        container.OpenProject(file);
    } catch (const EkException& e) {
        fuzz::fail("a file that loads saves and reopens", fuzz::describe(e));
    }
    fuzz::checkSameProject(loaded, fuzz::dvContent(*container.Project()),
                           "a file that loads saves and reloads to the same project");
    // The road a library's log format takes into the project, then a save: the file reopens to
    // the same project.
    try {
        project = container.Project();
        TkLogFormat library;
        library.Clone(project->LogFormat());
        project->CopyLogFormat(&library);
        const fuzz::DVContent copied = fuzz::dvContent(*project);
        container.CloseProject();
        container.OpenProject(file);
        fuzz::checkSameProject(copied, fuzz::dvContent(*container.Project()),
                               "a project given its own log format again reloads to itself");
    } catch (const EkException& e) {
        fuzz::fail("a saved file reopens", fuzz::describe(e));
    }
    container.CloseProject();
    return 0;
}
