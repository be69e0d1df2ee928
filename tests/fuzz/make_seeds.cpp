// Writes the fuzz harnesses' seed corpus through the program's own API:
//   fuzz_make_seeds <tests/fuzz folder>
// It replaces corpus/<harness>/seed-* and lf_base.LogFormats; inputs that once made a
// harness fail (corpus/<harness>/crash-*) are left as they are.
#include "fuzz_support.h"

#include "logformat/tk_drevant_model.h"
#include "logformat/tk_lf_project.h"
#include "logformat/tk_log_format.h"
#include "logformat/tk_log_format_container.h"

#include <QDir>

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

QString gFolder;

void writeSeed(const char* aHarness, const char* aName, const QByteArray& aBytes)
{
    const QString folder = gFolder + QStringLiteral("/corpus/") + QLatin1String(aHarness);
    QDir().mkpath(folder);
    fuzz::writeFile(folder + QStringLiteral("/seed-") + QLatin1String(aName), aBytes);
}

QByteArray prefixed(char aMode, const QByteArray& aRest)
{
    return QByteArray(1, aMode) + aRest;
}

QByteArray lfFile(int aLogFormats)
{
    const QString name = fuzz::workFolder() + QStringLiteral("/Seed.LogFormats");
    TkLFProjectContainer files;
    files.MakeNewProject(name);
    for (int i = 0; i < aLogFormats; ++i)
        fuzz::fillLogFormat(*files.Project()->LogFormatContainer()->AddLogFormat(
                                QStringLiteral("Log format %1").arg(i)),
                            i);
    files.SaveProject();
    files.CloseProject();
    const QByteArray bytes = fuzz::readFile(name);
    fuzz::removeFile(name);
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <tests/fuzz folder>\n", argv[0]);
        return 2;
    }
    fuzz::initialise(&argc, &argv);
    gFolder = QString::fromLocal8Bit(argv[1]);

    // Record streams: containers of none, one and two log formats, and one log format.
    for (int count : {0, 1, 2}) {
        TkLogFormatContainer container;
        for (int i = 0; i < count; ++i)
            fuzz::fillLogFormat(*container.AddLogFormat(QStringLiteral("LF %1").arg(i)), i + 1);
        writeSeed("fuzz_record_stream", QStringLiteral("container-%1").arg(count).toLatin1().constData(),
                  container.SaveToBytes());
    }
    {
        TkLogFormat logFormat;
        logFormat.MakeNewIDGUID();
        fuzz::fillLogFormat(logFormat, 3);
        writeSeed("fuzz_record_stream", "log-format", logFormat.SaveToBytes());
    }

    // The older model file: one with the log format "Default", one empty.
    for (int count : {0, 1}) {
        TkDrevantModel model;
        if (count)
            fuzz::fillLogFormat(*model.LogFormatContainer()->AddLogFormat(QStringLiteral("Default")), 0);
        writeSeed("fuzz_model_file", count ? "default" : "empty", model.SaveToBytes());
    }

    // Whole files: the base file the edit scripts work on, raw files, and a few scripts.
    const QByteArray base = lfFile(2);
    fuzz::writeFile(gFolder + QStringLiteral("/lf_base.LogFormats"), base);
    writeSeed("fuzz_lf_file", "raw-two", prefixed(0, base));
    writeSeed("fuzz_lf_file", "raw-empty", prefixed(0, lfFile(0)));
    const std::initializer_list<int> scripts[] = {
        {8, 0, 7, 0, 0, 0},                    // _DBInfo version 7
        {1, 1, 20, 0, 4, 'a', 'b', 'c', 'd'},  // bytes of the second record overwritten
        {2, 0, 40, 0},                         // the first record cut short
        {3, 1, 4, 1, 2, 3, 4},                 // a key that is not a GUID
        {4, 0, 9, 0, 0, 0},                    // a newer row version
        {6, 0, 16, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}, // a copy under another key
    };
    int n = 0;
    for (const auto& script : scripts) {
        QByteArray bytes;
        for (int b : script)
            bytes.append(static_cast<char>(b));
        writeSeed("fuzz_lf_file", QStringLiteral("edit-%1").arg(n++).toLatin1().constData(),
                  prefixed(1, bytes));
    }

    // Number texts (mode byte: bit 0 German, bit 1 a double's bytes, above the decimals).
    const std::pair<char, const char*> texts[] = {
        {0, "0"}, {0, "-1.5"}, {1, " 3,25 "}, {0, "1E-6"}, {8, "123456789012345678"},
        {0, "1.5e20"}, {1, "-0,000012"}, {0, "1,000"},
    };
    n = 0;
    for (const auto& [mode, text] : texts)
        writeSeed("fuzz_number_text", QStringLiteral("text-%1").arg(n++).toLatin1().constData(),
                  prefixed(mode, QByteArray(text)));
    n = 0;
    for (double value : {0.1, -2.5, 1e300, 4.9e-324, 0.125}) {
        QByteArray bytes(sizeof value, 0);
        std::memcpy(bytes.data(), &value, sizeof value);
        writeSeed("fuzz_number_text", QStringLiteral("double-%1").arg(n).toLatin1().constData(),
                  prefixed(char(2 | (n << 2)), bytes));
        ++n;
    }
    return 0;
}
