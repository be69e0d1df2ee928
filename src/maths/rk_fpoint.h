#pragma once
// RkFPoint: a 2-D point or vector of doubles (image positions in pixels, frame corners, view
// positions).
#include <QPoint>
#include <QPointF>

class QIODevice;

struct RkFPoint {
    double X = 0.0;
    double Y = 0.0;

    constexpr RkFPoint Add(const RkFPoint& aFPoint) const { return {X + aFPoint.X, Y + aFPoint.Y}; }
    constexpr RkFPoint Sub(const RkFPoint& aFPoint) const { return {X - aFPoint.X, Y - aFPoint.Y}; }
    constexpr RkFPoint Scale(double aScaleFactor) const
    {
        return {X * aScaleFactor, Y * aScaleFactor};
    }
    constexpr RkFPoint ElementMultiply(const RkFPoint& aFPoint) const
    {
        return {X * aFPoint.X, Y * aFPoint.Y};
    }
    constexpr double DotProd(const RkFPoint& aFPoint) const
    {
        return X * aFPoint.X + Y * aFPoint.Y;
    }
    double Norm() const;
    // Both components near-equal with tolerance aEpsilon (0: the default tolerance).
    bool Equal(const RkFPoint& aFPoint, double aEpsilon = 0.0) const;
    // Self / Norm, or pZero when the norm is near zero.
    RkFPoint UnitFPoint() const;
    // Self turned by +90 degrees: (-Y, X).
    constexpr RkFPoint Orthogonal() const { return {-Y, X}; }

    QPointF ToFloatPoint() const { return QPointF(X, Y); }
    // Each coordinate rounded to the nearest integer, halves to the even neighbour; values beyond
    // the int range are clamped to it and NaN gives 0.
    QPoint ToPoint() const;

    // X then Y as single-precision IEEE numbers, little-endian (8 bytes). Values beyond the
    // single-precision range are written as infinities.
    void SaveToStreamAsFloatPoint(QIODevice& aStream) const;
    // Reads those 8 bytes into Self; raises "Stream read error" when fewer are left, leaving
    // Self unchanged.
    void LoadFloatPointFromStream(QIODevice& aStream);
};

inline constexpr RkFPoint pZero{0.0, 0.0};
inline constexpr RkFPoint pxHat{1.0, 0.0};
inline constexpr RkFPoint pyHat{0.0, 1.0};

constexpr RkFPoint FPoint(double AX, double AY)
{
    return {AX, AY};
}
inline RkFPoint FPoint(const QPointF& AFloatPoint)
{
    return {AFloatPoint.x(), AFloatPoint.y()};
}

constexpr RkFPoint operator+(const RkFPoint& a, const RkFPoint& b)
{
    return a.Add(b);
}
constexpr RkFPoint operator-(const RkFPoint& a, const RkFPoint& b)
{
    return a.Sub(b);
}
constexpr RkFPoint operator-(const RkFPoint& a)
{
    return {-a.X, -a.Y};
}
constexpr RkFPoint operator*(const RkFPoint& a, double f)
{
    return a.Scale(f);
}
constexpr RkFPoint operator*(double f, const RkFPoint& a)
{
    return a.Scale(f);
}
