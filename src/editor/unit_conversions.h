#pragma once
// Conversions between what the model stores and what the editors show: lengths
// are stored in metres and shown and typed in millimetres (in the user's regional
// number format, NumberText); colours are stored as 0x00BBGGRR.
#include <QColor>
#include <QString>

// aMetres in millimetres with exactly aDecimals decimals ("96" for 0.0955 m at 0).
QString kMetresAsMillimetres(double aMetres, int aDecimals);
// A length typed in millimetres, in metres; false (aMetres unchanged) when the text
// is not a number in the user's format.
bool kTryParseMillimetres(const QString& aText, double& aMetres);
// As kTryParseMillimetres, raising std::invalid_argument
// "'<text>' is not a valid floating point value" when the text is not a number.
double kParseMillimetres(const QString& aText);

// A stored colour (0x00BBGGRR) as a QColor, and back; the top byte is ignored.
QColor kColorFromTk(quint32 aColor);
quint32 kColorToTk(const QColor& aColor);
