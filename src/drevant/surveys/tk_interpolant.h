#pragma once
// Interpolants turn the stations of a path survey (depth along the hole and a vector) into a
// continuous vector function of depth that can be evaluated, differentiated and integrated.
#include "drevant/surveys/tk_piecewise_polynomial.h"
#include "logformat/tk_owning_list.h"
#include "maths/rk_vector.h"

#include <cstdint>

// One station: a depth in metres along the hole and a direction (or a position).
class TkPathElement {
public:
    double Depth = 0.0;
    RkVector Vector = vZero;
};

using TkPathElementList = TkOwningList<TkPathElement>;

class TkInterpolant {
public:
    // The stations stay the caller's; the interpolant reads them and, in Calculate, may add
    // the station at depth 0.
    explicit TkInterpolant(TkPathElementList* aPathElements);
    virtual ~TkInterpolant() = default;
    TkInterpolant(const TkInterpolant&) = delete;
    TkInterpolant& operator=(const TkInterpolant&) = delete;

    // Prepares the stations: an empty list gets the station (0, vZero); a first station
    // deeper than 0 and not near-equal to it gets a station at depth 0 with its vector in
    // front of it.
    virtual void Calculate();
    virtual RkVector ValueAtX(double aX) const = 0;
    virtual RkVector DerivativeAtX(double aX) const = 0;
    // The integral from 0 to aX.
    virtual RkVector IntegralAtX(double aX) const = 0;

    TkPathElementList* PathElements() const { return fPathElements; }

protected:
    TkPathElementList* fPathElements;
};

class TkPolynomialInterpolant : public TkInterpolant {
public:
    enum class TkInterpolantType : std::uint8_t { itLinear = 0, itQuadratic = 1, itCubic = 2 };

    explicit TkPolynomialInterpolant(TkPathElementList* aPathElements);

    TkInterpolantType InterpolantType() const { return fInterpolantType; }
    void setInterpolantType(TkInterpolantType Value) { fInterpolantType = Value; }
    const TkPieceWisePolynomial& Polynomial() const { return fPolynomial; }

    // The station preparation, then one three-row piece per interval between stations.
    void Calculate() override;
    RkVector ValueAtX(double aX) const override;
    RkVector DerivativeAtX(double aX) const override;
    RkVector IntegralAtX(double aX) const override;

private:
    void calculateLinear();
    // Continuous first derivative; the first piece is linear.
    void calculateQuadratic();
    // Natural cubic spline, component by component.
    void calculateCubic();

    TkPieceWisePolynomial fPolynomial;
    TkInterpolantType fInterpolantType = TkInterpolantType::itLinear;
};
