#pragma once
// Small numeric helpers: floored remainder, full-circle arctangent, interval test, rectangle
// normalisation and the degree/radian conversions.
#include <QRectF>

// 2 pi as the angle helpers use it.
inline constexpr double kTwoPi = 6.283185307179586;

// The floored remainder a - b * floor(a / b): in [0, b) for b > 0, in (b, 0] for b < 0. Computed
// without an integer floor, so any finite magnitude works; a non-finite argument or b = 0 gives
// NaN.
double kFloatMod(double a, double b);

// The angle in [0, 2 pi) whose sine and cosine are proportional to the arguments; (0, 0) gives 0.
double kFancyArcTan(double sintheta, double costheta);

// Whether aValue lies between the two bounds, both included, in either order. NaN is never
// between.
bool kBetweenBounds(double aBoundA, double aBoundB, double aValue);

// The same rectangle with left <= right and top <= bottom.
QRectF kNormalRect(const QRectF& ARect);

double kDegToRad(double aDegrees);
double kRadToDeg(double aRadians);
