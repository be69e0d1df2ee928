#pragma once
// Numbers as text for people and for the XML export: the decimal separator of the default
// QLocale, no group separators, a plain "-" sign, ties rounded away from zero.
//
// Rounding works on the exact decimal expansion of the binary value, so a tie is only a tie when
// the double really lies halfway: 0.125 is exact and gives "0.13" at two decimals, while 1.005 is
// stored as 1.00499999999999989... and gives "1.00".
#include <QString>

namespace NumberText {

// The decimal separator in use: QLocale().decimalPoint().
QString decimalSeparator();

// General format with at most 15 significant digits and no trailing zeros: fixed notation for
// magnitudes from 0.00001 up to 15 digits before the point, otherwise "1E-6" / "1.5E20" (capital
// E, no "+", no leading zeros in the exponent). Zero is "0"; NaN and infinities give "NAN",
// "INF" and "-INF".
QString general(double v);

// Fixed notation with exactly `decimals` decimals (clamped to 0..18); "-0" is shown as "0".
// Non-finite values as in general().
QString fixed(double v, int decimals);

// Optional blanks around an optional sign, digits with at most one decimal separator (at least
// one digit in all), an optional exponent ("e" or "E", optional sign, digits). Group separators,
// "inf", "nan", empty text and values beyond the double range are refused; `out` is then
// unchanged.
bool tryParse(const QString& text, double& out);

// As tryParse, raising std::invalid_argument "'<text>' is not a valid floating point value".
double parse(const QString& text);

} // namespace NumberText
