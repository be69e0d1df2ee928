// Opening an older single-record logging project file, which converts it into a project
// database of the same name and keeps the older file as ".Old". The input is the record after
// its class GUID, which the harness writes first (so that every input is taken for an older
// project file and the fuzzer's time goes into what follows).
// Properties: a file that is refused is left byte for byte, with no ".Old" and nothing else
// beside it; a file that converts is kept as ".Old", byte for byte, and the project database
// in its place loads, saves and reloads to the same project, and opens again without
// converting anything; memory stays near the size of the file.
#include "fuzz_dv_support.h"
#include "fuzz_support.h"

#include "core/byte_stream.h"
#include "core/ek_exception.h"
#include "drevant/model/tk_dv_project_container.h"
#include "drevant/project/tk_dv_project.h"

#include <QDir>
#include <QFileInfo>

namespace {

QStringList entries(const QString& aFolder)
{
    return QDir(aFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                   QDir::Name);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString folder = fuzz::workFolder() + QStringLiteral("/older");
    fuzz::clearFolder(folder);
    const QString file = folder + QStringLiteral("/Hole.Lumavex");
    const QString old = folder + QStringLiteral("/Hole.Old");
    ByteWriter head;
    head.writeGuid(TkDVProject::recordInfo().classGUID);
    const QByteArray bytes =
        head.data() + QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    fuzz::writeFile(file, bytes);

    const fuzz::MemoryWatch memory(static_cast<size_t>(bytes.size()));
    TkDVProjectContainer container(nullptr);
    if (!fuzz::openOrRefuse(container, file, bytes, memory, [&](const EkException& e) {
            fuzz::check(entries(folder) == QStringList{QStringLiteral("Hole.Lumavex")},
                        "a refused older file leaves nothing beside it",
                        entries(folder).join(QLatin1Char(' ')) + QStringLiteral(" / ") +
                            fuzz::describe(e));
        }))
        return 0;
    fuzz::check(fuzz::readFile(old) == bytes, "a converted file is kept as .Old, byte for byte");
    fuzz::check(!TkDVProject::IsOlderProjectFile(file), "a converted file is a project database");
    const fuzz::DVContent loaded = fuzz::dvContent(*container.Project());
    try {
        container.SaveProject();
        container.CloseProject();
        container.OpenProject(file);
        fuzz::check(fuzz::readFile(old) == bytes, "a converted file converts once");
        fuzz::checkSameProject(loaded, fuzz::dvContent(*container.Project()),
                               "a converted file saves and reloads to the same project");
        container.CloseProject();
    } catch (const EkException& e) {
        fuzz::fail("a converted file saves and reopens", fuzz::describe(e));
    }
    return 0;
}
