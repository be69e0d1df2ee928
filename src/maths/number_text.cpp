#include "maths/number_text.h"

#include <QLocale>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

// The digits of a finite, non-negative double, exactly: integer part and fraction part.
struct Expansion {
    std::string intPart;
    std::string fracPart;
};

// A double is an integer multiple of 2^(e - 53) where frexp gives e, so max(0, 53 - e) decimals
// hold it exactly; std::to_chars with that precision writes the exact expansion (at most 309
// integer digits and 1126 decimals).
Expansion exactExpansion(double a)
{
    int exponent = 0;
    std::frexp(a, &exponent);
    const int decimals = std::max(0, 53 - exponent);
    std::array<char, 1600> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), a,
                                      std::chars_format::fixed, decimals);
    const std::string_view text(buffer.data(),
                                static_cast<std::size_t>(result.ptr - buffer.data()));
    const std::size_t point = text.find('.');
    if (point == std::string_view::npos)
        return {std::string(text), std::string()};
    return {std::string(text.substr(0, point)), std::string(text.substr(point + 1))};
}

// Keeps the first `keep` digits of an exact expansion, rounding half away from zero: the digits
// are exact, so a first dropped digit of 5 or more means at least half a unit. Pads with zeros
// when fewer digits are there. Returns true when the carry ran past the first digit (a "1" was
// put in front).
bool roundDigits(std::string& digits, std::size_t keep)
{
    if (digits.size() <= keep) {
        digits.append(keep - digits.size(), '0');
        return false;
    }
    const bool up = digits[keep] >= '5';
    digits.resize(keep);
    if (!up)
        return false;
    for (std::size_t i = keep; i-- > 0;) {
        if (digits[i] != '9') {
            ++digits[i];
            return false;
        }
        digits[i] = '0';
    }
    digits.insert(digits.begin(), '1');
    return true;
}

// The decimal exponent of DBL_MAX and its first 15 digits, cut rather than rounded.
constexpr int kMaxDecimalExponent = 308;
constexpr std::string_view kMaxDigits15 = "179769313486231";

QString nonFinite(double v)
{
    if (std::isnan(v))
        return QStringLiteral("NAN");
    return v > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
}

} // namespace

namespace NumberText {

QString decimalSeparator()
{
    return QLocale().decimalPoint();
}

QString general(double v)
{
    if (!std::isfinite(v))
        return nonFinite(v);
    if (v == 0.0)
        return QStringLiteral("0");

    const Expansion exact = exactExpansion(std::fabs(v));
    const std::string all = exact.intPart + exact.fracPart;
    const std::size_t first = all.find_first_not_of('0');
    // Decimal exponent of the leading digit: v = d.ddd * 10^exponent.
    int exponent = static_cast<int>(exact.intPart.size()) - 1 - static_cast<int>(first);
    std::string digits = all.substr(first);
    const std::string exactDigits = digits;
    if (roundDigits(digits, 15))
        ++exponent;
    // Near the top of the double range, rounding up can give a text beyond it (DBL_MAX is
    // 1.7976931348623157E308, which would become 1.79769313486232E308): such a value is cut
    // to 15 digits instead, so that its text still parses back.
    if (exponent > kMaxDecimalExponent ||
        (exponent == kMaxDecimalExponent && std::string_view(digits) > kMaxDigits15)) {
        digits = exactDigits;
        digits.resize(15);
        exponent = static_cast<int>(exact.intPart.size()) - 1 - static_cast<int>(first);
    }
    digits.erase(digits.find_last_not_of('0') + 1);

    const QString separator = decimalSeparator();
    QString text = v < 0 ? QStringLiteral("-") : QString();
    if (exponent >= 15 || exponent < -5) {
        text += QLatin1Char(digits[0]);
        if (digits.size() > 1)
            text += separator + QString::fromLatin1(digits.substr(1));
        text += QLatin1Char('E') + QString::number(exponent);
    } else if (exponent >= 0) {
        const auto intDigits = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() < intDigits)
            digits.append(intDigits - digits.size(), '0');
        text += QString::fromLatin1(digits.substr(0, intDigits));
        if (digits.size() > intDigits)
            text += separator + QString::fromLatin1(digits.substr(intDigits));
    } else {
        text += QLatin1Char('0') + separator + QString(-exponent - 1, QLatin1Char('0')) +
                QString::fromLatin1(digits);
    }
    return text;
}

QString fixed(double v, int decimals)
{
    if (!std::isfinite(v))
        return nonFinite(v);
    const auto places = static_cast<std::size_t>(std::clamp(decimals, 0, 18));

    const Expansion exact = exactExpansion(std::fabs(v));
    std::string digits = exact.intPart + exact.fracPart;
    std::size_t intDigits = exact.intPart.size();
    if (roundDigits(digits, intDigits + places))
        ++intDigits;

    const bool zero = digits.find_first_not_of('0') == std::string::npos;
    QString text = (v < 0 && !zero) ? QStringLiteral("-") : QString();
    text += QString::fromLatin1(digits.substr(0, intDigits));
    if (places > 0)
        text += decimalSeparator() + QString::fromLatin1(digits.substr(intDigits));
    return text;
}

bool tryParse(const QString& text, double& out)
{
    const QString trimmed = text.trimmed();
    const QString separator = decimalSeparator();
    std::string plain; // the number rewritten for std::from_chars: "-123.45e-6"
    plain.reserve(static_cast<std::size_t>(trimmed.size()));

    qsizetype i = 0;
    const qsizetype n = trimmed.size();
    auto isDigit = [&](qsizetype at) {
        return at < n && trimmed[at] >= QLatin1Char('0') && trimmed[at] <= QLatin1Char('9');
    };
    if (i < n && (trimmed[i] == QLatin1Char('-') || trimmed[i] == QLatin1Char('+'))) {
        if (trimmed[i] == QLatin1Char('-'))
            plain += '-';
        ++i;
    }
    int mantissaDigits = 0;
    for (; isDigit(i); ++i, ++mantissaDigits)
        plain += trimmed[i].toLatin1();
    if (!separator.isEmpty() && QStringView(trimmed).mid(i).startsWith(separator)) {
        i += separator.size();
        plain += '.';
        for (; isDigit(i); ++i, ++mantissaDigits)
            plain += trimmed[i].toLatin1();
    }
    if (mantissaDigits == 0)
        return false;
    if (i < n && (trimmed[i] == QLatin1Char('e') || trimmed[i] == QLatin1Char('E'))) {
        ++i;
        plain += 'e';
        if (i < n && (trimmed[i] == QLatin1Char('-') || trimmed[i] == QLatin1Char('+'))) {
            if (trimmed[i] == QLatin1Char('-'))
                plain += '-';
            ++i;
        }
        if (!isDigit(i))
            return false;
        for (; isDigit(i); ++i)
            plain += trimmed[i].toLatin1();
    }
    if (i != n)
        return false;

    double value = 0.0;
    const auto result = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    if (result.ec != std::errc() || result.ptr != plain.data() + plain.size())
        return false;
    out = value;
    return true;
}

double parse(const QString& text)
{
    double value = 0.0;
    if (!tryParse(text, value))
        throw std::invalid_argument(
            QStringLiteral("'%1' is not a valid floating point value").arg(text).toStdString());
    return value;
}

} // namespace NumberText
