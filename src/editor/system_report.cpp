/*
 * Builds the exception report's lines from /proc and /sys files, QSysInfo, the primary screen and
 * the dynamic loader. A file that cannot be read becomes an empty text, which each reader turns
 * into a fallback value. kReportProcessorLine and kReportMemoryLine take the file text as a
 * parameter; kReportSystemLines reads the files for them. Modules are gathered by dl_iterate_phdr
 * through collectModule, sorted by base and given a version from their file names.
 */
#include "editor/system_report.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMap>
#include <QRegularExpression>
#include <QScreen>
#include <QSysInfo>

#include <algorithm>
#include <cmath>
#include <link.h>
#include <vector>

namespace {

// Eleven blanks match "[", an 8-digit hex base, "]" and a space, so version lines sit under the
// file names.
const QString kIndent = QString(11, QLatin1Char(' '));

QString readTextFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(file.readAll());
}

// The "key : value" lines of the first block of /proc/cpuinfo.
QMap<QString, QString> firstCpuBlock(const QString& cpuinfo)
{
    QMap<QString, QString> values;
    const QStringList lines = cpuinfo.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        // Leading blank lines are skipped, and the first blank line after a value ends the block,
        // so only the first processor is read; the first value of a repeated key wins.
        if (line.trimmed().isEmpty()) {
            if (!values.isEmpty())
                break;
            continue;
        }
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        const QString key = line.left(colon).trimmed();
        if (!values.contains(key))
            values.insert(key, line.mid(colon + 1).trimmed());
    }
    return values;
}

struct Module {
    quintptr base;
    QString path;
};

int collectModule(dl_phdr_info* info, size_t, void* data)
{
    auto* modules = static_cast<std::vector<Module>*>(data);
    quintptr lowest = ~quintptr(0);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        if (info->dlpi_phdr[i].p_type == PT_LOAD)
            lowest = std::min<quintptr>(lowest, info->dlpi_phdr[i].p_vaddr);
    }
    // The base is dlpi_addr plus the lowest PT_LOAD address, or dlpi_addr alone when there is no
    // loadable segment.
    if (lowest == ~quintptr(0))
        lowest = 0;
    QString path = QString::fromLocal8Bit(info->dlpi_name ? info->dlpi_name : "");
    // The main program comes with an empty name, so its path is taken from the /proc/self/exe
    // link.
    if (path.isEmpty())
        path = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    modules->push_back({static_cast<quintptr>(info->dlpi_addr) + lowest, path});
    // Zero keeps dl_iterate_phdr going on to the next object.
    return 0;
}

} // namespace

QStringList kReportThreadLines(qint64 mainThreadId, qint64 exceptionThreadId)
{
    std::vector<qint64> ids;
    const QStringList entries =
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool ok = false;
        const qint64 id = entry.toLongLong(&ok);
        if (ok)
            ids.push_back(id);
    }
    // Sorted as numbers, since the directory listing has no numeric order.
    std::sort(ids.begin(), ids.end());
    QStringList lines;
    for (const qint64 id : ids) {
        // An unreadable comm file gives an empty name; one thread can carry both marks.
        const QString name =
            readTextFile(QStringLiteral("/proc/self/task/%1/comm").arg(id)).trimmed();
        QString line = QStringLiteral("Thread %1 \"%2\"").arg(id).arg(name);
        if (id == mainThreadId)
            line += QStringLiteral(" (main thread)");
        if (id == exceptionThreadId)
            line += QStringLiteral(" (exception thread)");
        lines << line;
    }
    return lines;
}

QString kReportProcessorLine(const QString& cpuinfo)
{
    const QMap<QString, QString> cpu = firstCpuBlock(cpuinfo);
    // The second key is only the default when the first is missing, covering files that use "CPU
    // implementer" and "Processor" instead.
    QString vendor =
        cpu.value(QStringLiteral("vendor_id"), cpu.value(QStringLiteral("CPU implementer")));
    QString name = cpu.value(QStringLiteral("model name"), cpu.value(QStringLiteral("Processor")));
    if (vendor.isEmpty())
        vendor = QStringLiteral("unknown");
    if (name.isEmpty())
        name = QSysInfo::currentCpuArchitecture();
    double mhz = cpu.value(QStringLiteral("cpu MHz")).toDouble();
    // The cpufreq maximum is in kHz: "2400000" gives 2400 MHz; with neither source the line shows
    // 0 MHz.
    if (mhz <= 0) {
        const QString khz =
            readTextFile(QStringLiteral("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"));
        mhz = khz.trimmed().toDouble() / 1000.0;
    }
    QString line = QStringLiteral("Processor: %1, %2, %3 MHz")
                       .arg(vendor, name)
                       .arg(static_cast<qint64>(std::llround(mhz)));

    const QStringList flags =
        cpu.value(QStringLiteral("flags"), cpu.value(QStringLiteral("Features")))
            .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Flags match as whole tokens, so "sse" does not match "sse2", and "mmxext" and "mmx" both add
    // text when both are present: "sse sse2 pni" gives " SSE SSE2 SSE3".
    auto has = [&flags](const char* flag) { return flags.contains(QLatin1String(flag)); };
    if (cpu.value(QStringLiteral("fdiv_bug")) == QLatin1String("yes"))
        line += QStringLiteral(" [FDIV Bug]");
    const std::pair<const char*, const char*> features[] = {
        {"mmxext", " MMXex"}, {"mmx", " MMX"},     {"sse", " SSE"},           {"sse2", " SSE2"},
        {"pni", " SSE3"},     {"ssse3", " SSSE3"}, {"sse4_1", " SSE41"},      {"sse4_2", " SSE42"},
        {"sse4a", " SSE4A"},  {"xop", " SSE5"},    {"3dnowext", " 3DNow!ex"}, {"3dnow", " 3DNow!"},
    };
    for (const auto& [flag, text] : features) {
        if (has(flag))
            line += QLatin1String(text);
    }
    if (has("lm") || QSysInfo::WordSize == 64)
        line += QStringLiteral(" 64 bits");
    if (has("nx"))
        line += QStringLiteral(" DEP");
    return line;
}

QString kReportMemoryLine(const QString& meminfo)
{
    qint64 totalKb = 0;
    qint64 freeKb = -1;
    qint64 plainFreeKb = 0;
    const QStringList lines = meminfo.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const QStringList parts = line.simplified().split(QLatin1Char(' '));
        if (parts.size() < 2)
            continue;
        if (parts[0] == QLatin1String("MemTotal:"))
            totalKb = parts[1].toLongLong();
        else if (parts[0] == QLatin1String("MemAvailable:"))
            freeKb = parts[1].toLongLong();
        else if (parts[0] == QLatin1String("MemFree:"))
            plainFreeKb = parts[1].toLongLong();
    }
    // MemAvailable is preferred, with MemFree taken when it is missing; kB become whole MiB, so
    // 16384000 gives 16000.
    if (freeKb < 0)
        freeKb = plainFreeKb;
    return QStringLiteral("Memory: %1; free %2").arg(totalKb / 1024).arg(freeKb / 1024);
}

QStringList kReportSystemLines()
{
    QStringList lines;
    lines << QStringLiteral("System   : %1, Kernel: %2 %3, Architecture: %4")
                 .arg(QSysInfo::prettyProductName(), QSysInfo::kernelType(),
                      QSysInfo::kernelVersion(), QSysInfo::currentCpuArchitecture());
    lines << kReportProcessorLine(readTextFile(QStringLiteral("/proc/cpuinfo")));
    lines << kReportMemoryLine(readTextFile(QStringLiteral("/proc/meminfo")));
    // Only a QGuiApplication has screens; a core application, no application or no primary screen
    // gives "none".
    const QScreen* screen = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                                ? QGuiApplication::primaryScreen()
                                : nullptr;
    if (screen) {
        lines << QStringLiteral("Display  : %1x%2 pixels, %3 bpp")
                     .arg(screen->geometry().width())
                     .arg(screen->geometry().height())
                     .arg(screen->depth());
    } else {
        lines << QStringLiteral("Display  : none");
    }
    return lines;
}

QString kModuleVersionFromFileName(const QString& fileName)
{
    // "libc.so.6" gives "6"; "libfoo.so" and "libfoo.so.1a" give "".
    static const QRegularExpression version(QStringLiteral("\\.so\\.(\\d+(?:\\.\\d+)*)$"));
    const QRegularExpressionMatch match = version.match(fileName);
    return match.hasMatch() ? match.captured(1) : QString();
}

QStringList kReportModuleLines()
{
    std::vector<Module> modules;
    dl_iterate_phdr(&collectModule, &modules);
    // Listed by base address rather than in the loader's order.
    std::sort(modules.begin(), modules.end(),
              [](const Module& a, const Module& b) { return a.base < b.base; });
    QStringList lines;
    for (const Module& module : modules) {
        lines << QStringLiteral("[%1] %2").arg(
            QString::number(module.base, 16).rightJustified(8, QLatin1Char('0')), module.path);
        // The file a library's name links to carries its full version.
        const QString target = QFileInfo(module.path).canonicalFilePath();
        QString version = kModuleVersionFromFileName(target);
        // The loaded name is the fallback when the target has no version, or when the path cannot
        // be resolved and canonicalFilePath is empty.
        if (version.isEmpty())
            version = kModuleVersionFromFileName(module.path);
        lines << kIndent +
                     (version.isEmpty() ? QStringLiteral("(no module version info)") : version);
    }
    return lines;
}
