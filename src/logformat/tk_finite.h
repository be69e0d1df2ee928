#pragma once
// Numbers that come from the user interface or a caller are refused when they are not
// finite: a NaN or an infinity in a length would be saved and spread to every copy.
// Loading keeps what a record holds.
#include "core/ek_exception.h"

#include <QString>

#include <cmath>

// Raises EkException "<what> must be a finite number" when value is NaN or infinite.
inline void kRequireFinite(double value, const char* what)
{
    if (!std::isfinite(value))
        throw EkException(QString::fromLatin1(what) + QStringLiteral(" must be a finite number"));
}
