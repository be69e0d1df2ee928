#pragma once
// Checks of internal invariants that run in debug and sanitizer builds only (where
// QUILLON_CHECK_INVARIANTS is defined): a structure that keeps redundant state compares it
// with what it should be after each change, so that a fault shows where it happens instead
// of as wrong numbers or freed memory much later. A broken invariant ends the process with a
// message naming it. The checks are compiled in every build (if constexpr), so they stay
// correct code where they do not run.
#include <QtGlobal>

#ifdef QUILLON_CHECK_INVARIANTS
inline constexpr bool kCheckInvariants = true;
#else
inline constexpr bool kCheckInvariants = false;
#endif

[[noreturn]] inline void kInvariantBroken(const char* aWhat)
{
    qFatal("Broken invariant: %s", aWhat);
}

// Equal, or both NaN: how a check compares a number it holds with a fresh computation of it.
inline bool kSameNumber(double a, double b)
{
    return a == b || (a != a && b != b);
}

// kSameNumber for each of the three coordinates of a vector (any type with X, Y and Z).
template <typename V> bool kSameXYZ(const V& a, const V& b)
{
    return kSameNumber(a.X, b.X) && kSameNumber(a.Y, b.Y) && kSameNumber(a.Z, b.Z);
}
