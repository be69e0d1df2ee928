// Opening a whole ".LogFormats" file as a user does (the project container's open).
// The first byte picks how the rest makes the file:
//   even: the rest is the file (mutated pages);
//   odd:  the rest edits a valid file (lf_base.LogFormats, made by fuzz_make_seeds)
//         through SQLite: rows' records, keys, versions and deleted marks, whole rows,
//         and the _DBInfo version.
// Properties: a refused file is left byte for byte, with no lock file behind; a file
// that loads saves and reopens to the same log formats; memory stays near the size of
// the file.
#include "fuzz_support.h"

#include "core/ek_exception.h"
#include "logformat/tk_lf_project.h"

#include <QFileInfo>

namespace {

// Runs an edit script on a copy of the base file.
void runScript(fuzz::Script& aScript, fuzz::SQLiteEdit& edit)
{
    const QString table = QStringLiteral("_LogFormats");
    for (int step = 0; step < 16 && !aScript.atEnd(); ++step) {
        const uint8_t op = aScript.byte();
        const int64_t row = edit.row(table, aScript.byte());
        switch (op % 9) {
        case 0:
            edit.run("UPDATE _LogFormats SET Data = ?2 WHERE rowid = ?1", row, aScript.chunk(), 0);
            break;
        case 1: { // overwrite some bytes of the record, growing it where they pass its end
            QByteArray record = edit.data(table, row);
            const int at = record.isEmpty() ? 0 : aScript.uint16() % record.size();
            const QByteArray patch = aScript.chunk();
            record = record.left(at) + patch + record.mid(at + patch.size());
            edit.run("UPDATE _LogFormats SET Data = ?2 WHERE rowid = ?1", row, record, 0);
            break;
        }
        case 2: {
            const QByteArray record = edit.data(table, row);
            const int keep = record.isEmpty() ? 0 : aScript.uint16() % record.size();
            edit.run("UPDATE _LogFormats SET Data = ?2 WHERE rowid = ?1", row, record.left(keep), 0);
            break;
        }
        case 3:
            edit.run("UPDATE _LogFormats SET LogFormatID = ?2 WHERE rowid = ?1", row, aScript.chunk(), 0);
            break;
        case 4:
            edit.run("UPDATE _LogFormats SET Version = ?3 WHERE rowid = ?1", row, {}, aScript.int32());
            break;
        case 5:
            edit.run("UPDATE _LogFormats SET deleted = nullif(?3, 3) WHERE rowid = ?1", row, {},
                     aScript.byte() % 4);
            break;
        case 6:
            edit.run("INSERT INTO _LogFormats (LogFormatID, Data, Version, RowOrder, deleted) "
                     "SELECT ?2, Data, Version, RowOrder, deleted FROM _LogFormats WHERE rowid = ?1",
                     row, aScript.chunk(), 0);
            break;
        case 7:
            edit.run("DELETE FROM _LogFormats WHERE rowid = ?1", row, {}, 0);
            break;
        default:
            edit.run("UPDATE _DBInfo SET DBVersion = ?3", row, {}, aScript.int32());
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
    const QString file = fuzz::workFolder() + QStringLiteral("/Fuzz.LogFormats");
    const QString edited = fuzz::workFolder() + QStringLiteral("/Edited.LogFormats");
    const QString lock = TkLFProject().LockFileNameFor(file);
    fuzz::removeFile(file + QStringLiteral("-journal"));

    const QByteArray bytes = fuzz::fileFromInput(data, size, "lf_base.LogFormats", edited, runScript);
    fuzz::writeFile(file, bytes);

    const fuzz::MemoryWatch memory(static_cast<size_t>(bytes.size()));
    TkLFProjectContainer container;
    try {
        container.OpenProject(file);
    } catch (const EkException& e) {
        fuzz::checkRefused(memory, file, bytes, e);
        fuzz::check(!QFileInfo::exists(lock), "a refused file leaves no lock file");
        return 0;
    }
    memory.check();
    const std::vector<QByteArray> loaded = fuzz::logFormatRecords(*container.Project()->LogFormatContainer());
    try {
        container.SaveProject();
        container.CloseProject();
        container.OpenProject(file);
    } catch (const EkException& e) {
        fuzz::fail("a file that loads saves and reopens", fuzz::describe(e));
    }
    const std::vector<QByteArray> reloaded =
        fuzz::logFormatRecords(*container.Project()->LogFormatContainer());
    fuzz::check(reloaded == loaded, "a file that loads saves and reloads to the same content",
                fuzz::describeDifference(loaded, reloaded));
    container.CloseProject();
    return 0;
}
