#ifndef TVX_SATURATE_P_H
#define TVX_SATURATE_P_H

#include <QtCore/qglobal.h>

#include <climits>
#include <cmath>

// Converts like a C++ cast (truncation toward zero), but saturates at the int range
// instead of overflowing, and maps NaN to 0.
inline int tvxSaturatedInt(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= double(INT_MAX))
        return INT_MAX;
    if (v <= double(INT_MIN))
        return INT_MIN;
    return int(v);
}

#endif
