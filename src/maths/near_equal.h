#pragma once
// Near-equality of floating-point numbers: the one comparison rule of the maths layer and of
// everything that computes on its values.
#include <algorithm>
#include <cmath>

// The tolerance that a tolerance of 0 stands for: 1e-12 relative to the smaller magnitude, but
// never below 1e-12, so a number of magnitude at most 1e-12 counts as zero.
inline double kDefaultTolerance(double a, double b)
{
    return std::max(std::min(std::fabs(a), std::fabs(b)) * 1e-12, 1e-12);
}

// |a - b| <= aEpsilon, with aEpsilon 0 meaning kDefaultTolerance(a, b). NaN is near nothing.
inline bool kNearEqual(double a, double b, double aEpsilon = 0.0)
{
    const double tolerance = aEpsilon == 0.0 ? kDefaultTolerance(a, b) : aEpsilon;
    return std::fabs(a - b) <= tolerance;
}

inline bool kNearZero(double a, double aEpsilon = 0.0)
{
    return kNearEqual(a, 0.0, aEpsilon);
}

// The extended-precision form, always with an explicit tolerance.
inline bool kNearEqualExt(long double a, long double b, long double aEpsilon)
{
    return std::fabs(a - b) <= aEpsilon;
}
