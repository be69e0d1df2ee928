/*
 * Implements the non-inline RkFPoint members: length and unit vector built on DotProd,
 * near-equality through kNearEqual, rounding to an integer QPoint, and an 8-byte single-precision
 * stream form. The helpers in the anonymous namespace do the low-level work. toSingle narrows a
 * double to float. putSingle and getSingle move the IEEE bits byte by byte in little-endian order,
 * whatever the host's byte order. roundHalfEven rounds without touching the floating-point
 * environment. Save and Load use the same layout, so a saved point reads back with only single
 * precision.
 */
#include "maths/rk_fpoint.h"

#include "maths/maths_error.h"
#include "maths/near_equal.h"

#include <QIODevice>

#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

float toSingle(double v)
{
    // Finite values beyond FLT_MAX become a signed infinity here, because casting an out-of-range
    // double to float is undefined behaviour.
    if (std::isfinite(v) && std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max()))
        return v > 0 ? std::numeric_limits<float>::infinity()
                     : -std::numeric_limits<float>::infinity();
    return static_cast<float>(v);
}

void putSingle(char* out, double v)
{
    const auto bits = std::bit_cast<std::uint32_t>(toSingle(v));
    // Byte i holds bits 8i to 8i+7, so the lowest byte is written first.
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>((bits >> (8 * i)) & 0xFFu);
}

double getSingle(const char* in)
{
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i)
        bits |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    return static_cast<double>(std::bit_cast<float>(bits));
}

// Nearest integer, halves to the even neighbour, independent of the floating-point environment.
int roundHalfEven(double v)
{
    if (std::isnan(v))
        return 0;
    // Clamping comes before the cast, because casting a double outside the int range to int is
    // undefined.
    if (v >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (v <= static_cast<double>(INT_MIN))
        return INT_MIN;
    const double below = std::floor(v);
    const double fraction = v - below;
    double result = below + 1.0;
    // Example: 2.5 has below 2 and fraction 0.5, and 2 is even, giving 2. Then 3.5 gives 4.
    // Finally -2.5 has below -3, which is odd, giving -2.
    if (fraction < 0.5 || (fraction == 0.5 && std::fmod(below, 2.0) == 0.0))
        result = below;
    return static_cast<int>(result);
}

} // namespace

double RkFPoint::Norm() const
{
    return std::sqrt(DotProd(*this));
}

bool RkFPoint::Equal(const RkFPoint& aFPoint, double aEpsilon) const
{
    return kNearEqual(X, aFPoint.X, aEpsilon) && kNearEqual(Y, aFPoint.Y, aEpsilon);
}

RkFPoint RkFPoint::UnitFPoint() const
{
    const double norm = Norm();
    // A near-zero length returns pZero instead of dividing by it.
    if (kNearZero(norm))
        return pZero;
    return Scale(1.0 / norm);
}

QPoint RkFPoint::ToPoint() const
{
    return QPoint(roundHalfEven(X), roundHalfEven(Y));
}

void RkFPoint::SaveToStreamAsFloatPoint(QIODevice& aStream) const
{
    char buffer[8];
    putSingle(buffer, X);
    putSingle(buffer + 4, Y);
    // Anything short of all 8 bytes written raises EkMaths.
    if (aStream.write(buffer, 8) != 8)
        throw EkMaths("Stream write error");
}

void RkFPoint::LoadFloatPointFromStream(QIODevice& aStream)
{
    char buffer[8];
    if (aStream.read(buffer, 8) != 8)
        throw EkMaths("Stream read error");
    X = getSingle(buffer);
    Y = getSingle(buffer + 4);
}
