// The older model file "Drevant.Model" and its conversion into the central file. The
// input is the model file. Properties: the model file is never changed; a model that
// loads saves its log formats to records that reload to the same bytes; it converts,
// and the central file then holds the same log formats; a failed conversion leaves
// neither a central file nor its lock behind; memory stays near the input's size.
#include "fuzz_support.h"

#include "core/ek_exception.h"
#include "logformat/tk_drevant_model.h"
#include "logformat/tk_lf_project.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString centralFileName()
{
    const TkLFProject names;
    return names.FileNameFor(kDrevantModelFileName());
}

QString centralLockName()
{
    const TkLFProject names;
    return names.LockFileNameFor(centralFileName());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::initialise(argc, argv);
    QDir().mkpath(kDrevantAppDataDir());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fuzz::MemoryWatch memory(size);
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString modelFile = kDrevantModelFileName();
    const QString central = centralFileName();
    fuzz::removeFile(central);
    fuzz::removeFile(centralLockName());
    fuzz::writeFile(modelFile, input);

    TkDrevantModel model;
    try {
        model.LoadFromFile(modelFile);
    } catch (const EkException&) {
        memory.check();
        fuzz::check(fuzz::readFile(modelFile) == input, "the model file is never changed");
        return 0;
    }
    memory.check();
    const TkLogFormatContainer& logFormats = *model.LogFormatContainer();
    const QByteArray saved = logFormats.SaveToBytes();
    {
        TkLogFormatContainer again;
        try {
            again.LoadFromBytes(saved);
        } catch (const EkException& e) {
            fuzz::fail("a model's log formats save to a record that loads", e.message());
        }
        fuzz::check(again.SaveToBytes() == saved,
                    "a model's log formats save and reload to the same content");
    }

    TkLFDrevantConverter converter;
    try {
        converter.Convert();
    } catch (const EkException& e) {
        fuzz::check(!QFileInfo::exists(central) && !QFileInfo::exists(centralLockName()),
                    "a failed conversion leaves no central file and no lock");
        fuzz::fail("a model file that loads converts", e.message() + QStringLiteral(": ") + e.cause());
    }
    fuzz::check(fuzz::readFile(modelFile) == input, "the model file is never changed");
    if (fuzz::identitiesAreDistinct(logFormats)) {
        TkLFProjectContainer files;
        try {
            files.OpenProject(central);
        } catch (const EkException& e) {
            fuzz::fail("the converted central file opens", e.message() + QStringLiteral(": ") + e.cause());
        }
        // The converter reads the model file again: what the file stores without an
        // identity has new ones there, and only those may differ.
        const std::vector<QByteArray> expected = fuzz::logFormatContents(logFormats, &input);
        const std::vector<QByteArray> converted =
            fuzz::logFormatContents(*files.Project()->LogFormatContainer(), &input);
        fuzz::check(converted == expected, "the central file holds the model's log formats",
                    fuzz::describeDifference(expected, converted));
        files.CloseProject();
    }
    return 0;
}
