// Number conversions of the script host, defined for every double: NaN gives
// 0 and values beyond the 64-bit range saturate.
#pragma once

#include <math.h>

#include "Common/Types.h"

namespace Tavro
{
namespace ScriptNumber
{

const double _TWO_63 = 9223372036854775808.0;
const double _TWO_64 = 18446744073709551616.0;

// NaN as 0 and values beyond the signed 64-bit range saturated into
// *result; false when the value is in range and still to be converted.
inline bool Saturate(double value, long long* result)
{
    if (value != value)
        *result = 0;
    else if (value >= _TWO_63)
        *result = 0x7FFFFFFFFFFFFFFFll;
    else if (value <= -_TWO_63)
        *result = (long long) 0x8000000000000000ull;
    else
        return false;
    return true;
}

// The nearest integer, halves to even (2.5 gives 2, 3.5 gives 4).
inline long long Round(double value)
{
    long long result = 0;
    if (Saturate(value, &result))
        return result;
    // Whole numbers, the usual arguments, need no rounding.
    result = (long long) value;
    if ((double) result == value)
        return result;
    double whole = floor(value);
    double rest = value - whole;
    if (rest > 0.5 || (rest == 0.5 && fmod(whole, 2.0) != 0.0))
        whole += 1.0;
    return (long long) whole;
}

// Toward zero, as a signed 64-bit integer.
inline long long Truncate(double value)
{
    long long result = 0;
    return Saturate(value, &result) ? result : (long long) value;
}

// Toward zero, as an unsigned 64-bit integer: values from 2^63 up keep their
// unsigned meaning, negative ones wrap like their signed truncation.
inline _qword TruncateUnsigned(double value)
{
    if (value >= _TWO_64)
        return 0xFFFFFFFFFFFFFFFFull;
    if (value >= _TWO_63)
        return (_qword) value;
    return (_qword) Truncate(value);
}

} // namespace ScriptNumber
} // namespace Tavro
