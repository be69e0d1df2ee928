#pragma once
// Fixed-length arrays of numbers, vectors and points. The eight frame markers of a core
// photograph are a TkFPointArray8 (corners at the even indices 0 top-left, 2 top-right,
// 4 bottom-right, 6 bottom-left, side midpoints at the odd ones); its undistorted frame corners a
// TkFPointArray4 and its extent corners a TkFPointArray2.
#include "maths/rk_fpoint.h"
#include "maths/rk_vector.h"

#include <array>

using TkDoubleArray8 = std::array<double, 8>;
using TkDoubleArray4 = std::array<double, 4>;
using TkVectorArray8 = std::array<RkVector, 8>;
using TkVectorArray4 = std::array<RkVector, 4>;
using TkVectorArray2 = std::array<RkVector, 2>;
using TkFPointArray8 = std::array<RkFPoint, 8>;
using TkFPointArray4 = std::array<RkFPoint, 4>;
using TkFPointArray2 = std::array<RkFPoint, 2>;
