#pragma once
// RkVector: a 3-D point or vector of doubles. Model lengths are metres, the world frame is
// X east, Y north, Z up.
#include "maths/rk_fpoint.h"

#include <QPointF>
#include <QString>

struct RkVector {
    double X = 0.0;
    double Y = 0.0;
    double Z = 0.0;

    constexpr RkVector Add(const RkVector& aVector) const
    {
        return {X + aVector.X, Y + aVector.Y, Z + aVector.Z};
    }
    constexpr RkVector Sub(const RkVector& aVector) const
    {
        return {X - aVector.X, Y - aVector.Y, Z - aVector.Z};
    }
    constexpr RkVector Scale(double aScaleFactor) const
    {
        return {X * aScaleFactor, Y * aScaleFactor, Z * aScaleFactor};
    }
    constexpr RkVector ElementMultiply(const RkVector& aVector) const
    {
        return {X * aVector.X, Y * aVector.Y, Z * aVector.Z};
    }
    constexpr double DotProd(const RkVector& aVector) const
    {
        return X * aVector.X + Y * aVector.Y + Z * aVector.Z;
    }
    // Self x aVector.
    constexpr RkVector CrossProd(const RkVector& aVector) const
    {
        return {Y * aVector.Z - Z * aVector.Y, Z * aVector.X - X * aVector.Z,
                X * aVector.Y - Y * aVector.X};
    }
    double Norm() const;
    // Self / Norm, or vZero when the norm is near zero.
    RkVector UnitVector() const;
    // All three components near-equal with tolerance aEpsilon (0: the default tolerance).
    bool Equal(const RkVector& aVector, double aEpsilon = 0.0) const;

    // 0 = X, 1 = Y, 2 = Z; any other index raises "Error accessing vector element".
    double getElement(int aIdx) const;
    void setElement(int aIdx, double aValue);

    // (X, Y); Z is dropped.
    QPointF ToFloatPoint() const { return QPointF(X, Y); }

    // -1 (or any negative count): "(x,y,z)" in the general number format. N >= 0:
    // "( x, y, z )" with N decimals, a blank after "(" and after each comma and before ")".
    // The locale's decimal separator either way.
    QString ToString(int aDecimalPlaces) const;
};

inline constexpr RkVector vZero{0.0, 0.0, 0.0};
inline constexpr RkVector xHat{1.0, 0.0, 0.0};
inline constexpr RkVector yHat{0.0, 1.0, 0.0};
inline constexpr RkVector zHat{0.0, 0.0, 1.0};

constexpr RkVector Vect(double aX, double aY, double aZ)
{
    return {aX, aY, aZ};
}
// (X, Y, 0).
constexpr RkVector Vect(const RkFPoint& AFPoint)
{
    return {AFPoint.X, AFPoint.Y, 0.0};
}
// Vect(const RkMatrix&) is declared with the matrix type.

constexpr RkVector operator+(const RkVector& a, const RkVector& b)
{
    return a.Add(b);
}
constexpr RkVector operator-(const RkVector& a, const RkVector& b)
{
    return a.Sub(b);
}
constexpr RkVector operator-(const RkVector& a)
{
    return {-a.X, -a.Y, -a.Z};
}
constexpr RkVector operator*(const RkVector& a, double f)
{
    return a.Scale(f);
}
constexpr RkVector operator*(double f, const RkVector& a)
{
    return a.Scale(f);
}
