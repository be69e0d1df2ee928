/*
 * Implements the non-inline RkVector members. Norm comes from DotProd, and UnitVector falls back
 * to vZero for a near-zero length. Equal compares component by component with kNearEqual,
 * getElement and setElement map index 0..2 to X, Y and Z, and ToString builds on NumberText's
 * general and fixed formats.
 */
#include "maths/rk_vector.h"

#include "maths/maths_error.h"
#include "maths/near_equal.h"
#include "maths/number_text.h"

#include <cmath>

double RkVector::Norm() const
{
    return std::sqrt(DotProd(*this));
}

RkVector RkVector::UnitVector() const
{
    const double norm = Norm();
    // With the default tolerance any norm up to 1e-12 counts as zero, so such tiny vectors give
    // vZero rather than a huge scale factor.
    if (kNearZero(norm))
        return vZero;
    return Scale(1.0 / norm);
}

bool RkVector::Equal(const RkVector& aVector, double aEpsilon) const
{
    return kNearEqual(X, aVector.X, aEpsilon) && kNearEqual(Y, aVector.Y, aEpsilon) &&
           kNearEqual(Z, aVector.Z, aEpsilon);
}

// setElement shares this mapping and the same error for any other index.
double RkVector::getElement(int aIdx) const
{
    switch (aIdx) {
    case 0:
        return X;
    case 1:
        return Y;
    case 2:
        return Z;
    default:
        throw EkMaths("Error accessing vector element");
    }
}

void RkVector::setElement(int aIdx, double aValue)
{
    switch (aIdx) {
    case 0:
        X = aValue;
        break;
    case 1:
        Y = aValue;
        break;
    case 2:
        Z = aValue;
        break;
    default:
        throw EkMaths("Error accessing vector element");
    }
}

QString RkVector::ToString(int aDecimalPlaces) const
{
    // Example with a point as separator: (1.5, 0, -2) gives "(1.5,0,-2)" here, and with 2 decimals
    // the lambda below gives "( 1.50, 0.00, -2.00 )".
    if (aDecimalPlaces < 0)
        return QLatin1Char('(') + NumberText::general(X) + QLatin1Char(',') +
               NumberText::general(Y) + QLatin1Char(',') + NumberText::general(Z) +
               QLatin1Char(')');
    auto part = [aDecimalPlaces](double v) {
        return QLatin1Char(' ') + NumberText::fixed(v, aDecimalPlaces);
    };
    return QLatin1Char('(') + part(X) + QLatin1Char(',') + part(Y) + QLatin1Char(',') + part(Z) +
           QStringLiteral(" )");
}
