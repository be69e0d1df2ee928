/*
 * Free functions convert between the model's units and the editors' text and colours: lengths are
 * scaled by 1000 and go through NumberText, and colours are packed with red in the low byte.
 */
#include "editor/unit_conversions.h"

#include "maths/number_text.h"

QString kMetresAsMillimetres(double aMetres, int aDecimals)
{
    return NumberText::fixed(aMetres * 1000.0, aDecimals);
}

bool kTryParseMillimetres(const QString& aText, double& aMetres)
{
    double millimetres = 0.0;
    if (!NumberText::tryParse(aText, millimetres))
        return false;
    // aMetres is written only after a successful parse; for example, "12.5" becomes 0.0125.
    aMetres = millimetres / 1000.0;
    return true;
}

double kParseMillimetres(const QString& aText)
{
    return NumberText::parse(aText) / 1000.0;
}

QColor kColorFromTk(quint32 aColor)
{
    // For example, 0x00336699 gives red 0x99, green 0x66 and blue 0x33.
    return QColor(static_cast<int>(aColor & 0xFF), static_cast<int>((aColor >> 8) & 0xFF),
                  static_cast<int>((aColor >> 16) & 0xFF));
}

quint32 kColorToTk(const QColor& aColor)
{
    const QColor rgb = aColor.toRgb();
    return static_cast<quint32>(rgb.red()) | (static_cast<quint32>(rgb.green()) << 8) |
           (static_cast<quint32>(rgb.blue()) << 16);
}
