// Restoring an archive into a folder that holds files, folders and links (to a file and a
// folder outside it, and to its own parent). The input is the archive. Properties: a restore
// raises nothing but EkFile; a refused archive leaves the folder exactly as it was; nothing
// outside the folder changes, refused or not, and nothing is left beside it; memory stays
// near the input's size.
#include "fuzz_support.h"

#include "core/ek_exception.h"
#include "core/tk_archiver.h"
#include "support/folder_snapshot.h"

#include <QDir>
#include <QFile>
#include <QMap>

#include <exception>

#include <unistd.h>

namespace {

using Tree = QMap<QString, QByteArray>;

// What lies outside the target folder.
Tree outside(const Tree& aTree)
{
    Tree rest;
    for (auto it = aTree.begin(); it != aTree.end(); ++it)
        if (it.key() != QLatin1String("target") && !it.key().startsWith(QLatin1String("target/")))
            rest.insert(it.key(), it.value());
    return rest;
}

void link(const QString& aTo, const QString& aLink)
{
    if (::symlink(QFile::encodeName(aTo).constData(), QFile::encodeName(aLink).constData()) != 0)
        fuzz::fail("the harness can make its links", aLink);
}

// root/target with files, a folder and links; root/outside that the links lead to.
void makeFixture(const QString& aRoot)
{
    QDir(aRoot).removeRecursively();
    for (const char* folder : {"target/Raw", "target/notes", "outside/folder"})
        QDir().mkpath(aRoot + QLatin1Char('/') + QLatin1String(folder));
    fuzz::writeFile(aRoot + QStringLiteral("/target/a.txt"), "old a");
    fuzz::writeFile(aRoot + QStringLiteral("/target/Raw/b.jpg"), "old b");
    fuzz::writeFile(aRoot + QStringLiteral("/target/notes/n.txt"), "old n");
    fuzz::writeFile(aRoot + QStringLiteral("/outside/victim.txt"), "outside");
    link(aRoot + QStringLiteral("/outside/victim.txt"), aRoot + QStringLiteral("/target/link.txt"));
    link(aRoot + QStringLiteral("/outside/folder"), aRoot + QStringLiteral("/target/linked"));
    link(QStringLiteral(".."), aRoot + QStringLiteral("/target/up"));
}

QString gRoot;
QStringList gWorkEntries;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::initialise(argc, argv);
    gRoot = fuzz::workFolder() + QStringLiteral("/restore");
    makeFixture(gRoot);
    gWorkEntries = QDir(fuzz::workFolder()).entryList(QDir::AllEntries | QDir::Hidden |
                                                      QDir::System | QDir::NoDotAndDotDot);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    makeFixture(gRoot);
    const QString archiveName = gRoot + QStringLiteral("/archive.zip");
    fuzz::writeFile(archiveName,
                    QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    const Tree before = testsupport::folderSnapshot(gRoot);

    const fuzz::MemoryWatch memory(size);
    TkArchiver archiver;
    archiver.setArchiveFileName(archiveName);
    bool refused = false;
    try {
        archiver.RestoreToFolder(gRoot + QStringLiteral("/target"));
    } catch (const EkFile&) {
        refused = true;
    } catch (const std::exception& e) {
        fuzz::fail("a restore raises nothing but EkFile", QString::fromLocal8Bit(e.what()));
    }
    memory.check();

    const Tree after = testsupport::folderSnapshot(gRoot);
    if (refused)
        fuzz::check(after == before, "a refused archive leaves the folder as it was");
    fuzz::check(outside(after) == outside(before),
                "nothing outside the folder changes and nothing is left beside it");
    fuzz::check(QDir(fuzz::workFolder())
                        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                   QDir::NoDotAndDotDot) == gWorkEntries,
                "nothing is written above the folder's parent");
    return 0;
}
