#include "maths/maths_misc.h"

#include "maths/near_equal.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr long double degToRad = 0.017453292519943295769L;
constexpr long double radToDeg = 57.295779513082320877L;
constexpr long double pi = 3.14159265358979323846264338327950288L;

} // namespace

double kFloatMod(double a, double b)
{
    if (!std::isfinite(a) || !std::isfinite(b) || b == 0.0)
        return std::numeric_limits<double>::quiet_NaN();
    // fmod is exact; moving its result to the sign of b gives the floored remainder. Adding b to
    // a tiny remainder of the other sign can round to b itself, which is the same place as 0.
    double r = std::fmod(a, b);
    if (r != 0.0 && ((r < 0.0) != (b < 0.0))) {
        r += b;
        if (r == b)
            r = 0.0;
    }
    return r == 0.0 ? 0.0 : r;
}

double kFancyArcTan(double sintheta, double costheta)
{
    long double angle = 0.0L;
    if (kNearZero(costheta)) {
        const int sign = (sintheta > 0.0) - (sintheta < 0.0);
        angle = sign * pi / 2.0L;
    } else {
        angle = std::atan(sintheta / costheta);
        if (costheta < 0.0)
            angle += pi;
    }
    return kFloatMod(static_cast<double>(angle), kTwoPi);
}

bool kBetweenBounds(double aBoundA, double aBoundB, double aValue)
{
    return std::min(aBoundA, aBoundB) <= aValue && aValue <= std::max(aBoundA, aBoundB);
}

QRectF kNormalRect(const QRectF& ARect)
{
    const double left = ARect.left();
    const double top = ARect.top();
    const double right = ARect.right();
    const double bottom = ARect.bottom();
    return QRectF(QPointF(std::min(left, right), std::min(top, bottom)),
                  QPointF(std::max(left, right), std::max(top, bottom)));
}

double kDegToRad(double aDegrees)
{
    return static_cast<double>(aDegrees * degToRad);
}

double kRadToDeg(double aRadians)
{
    return static_cast<double>(aRadians * radToDeg);
}
