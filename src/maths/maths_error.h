#pragma once
// The error raised by the geometry and orientation maths. Every failure carries one fixed
// English message; the maths layer catches nothing itself.
#include <stdexcept>

class EkMaths : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
