// The number text parser and formatter. The first byte picks the default locale
// (C or German: the decimal separator follows it) and whether the rest is text to
// parse or eight bytes of a double to format. Properties: refused text leaves the
// output as it was; every finite number's general and fixed texts parse back to
// the number within their precision, and the general text is stable.
#include "fuzz_support.h"

#include "maths/number_text.h"

#include <QLocale>

#include <cmath>
#include <cstring>

namespace {

void checkFormatting(double aValue, int aDecimals)
{
    if (!std::isfinite(aValue))
        return;
    const QString general = NumberText::general(aValue);
    double back = 0.0;
    fuzz::check(NumberText::tryParse(general, back), "the general text of a number parses back",
                general);
    fuzz::check(std::fabs(back - aValue) <= std::fabs(aValue) * 1e-14,
                "the general text of a number keeps 15 digits", general);
    fuzz::check(NumberText::general(back) == general, "the general text of a number is stable",
                general);
    const QString fixed = NumberText::fixed(aValue, aDecimals);
    fuzz::check(NumberText::tryParse(fixed, back), "the fixed text of a number parses back", fixed);
    fuzz::check(std::fabs(back - aValue) <= 0.5 * std::pow(10.0, -aDecimals) + std::fabs(aValue) * 1e-15,
                "the fixed text of a number keeps its decimals", fixed);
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
    const fuzz::MemoryWatch memory(size);
    const uint8_t mode = data[0];
    QLocale::setDefault((mode & 1) ? QLocale(QLocale::German, QLocale::Germany) : QLocale::c());
    const int decimals = (mode >> 2) % 19;
    if (mode & 2) {
        if (size < 9)
            return 0;
        double value;
        std::memcpy(&value, data + 1, sizeof value);
        checkFormatting(value, decimals);
    } else {
        const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1),
                                               static_cast<qsizetype>(size - 1));
        const double untouched = -12345.678;
        double value = untouched;
        if (NumberText::tryParse(text, value)) {
            fuzz::check(std::isfinite(value), "parsed text gives a finite number", text);
            checkFormatting(value, decimals);
        } else {
            fuzz::check(std::memcmp(&value, &untouched, sizeof value) == 0,
                        "refused text leaves the output as it was", text);
        }
    }
    memory.check();
    return 0;
}
