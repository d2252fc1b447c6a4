// Whole-pixel geometry both patch trackers share: sizes and points as
// ints, and where a template centred on a point starts.
#pragma once

#include <climits>
#include <cmath>

#include "Wm4Vector2.h"

namespace Kx
{

namespace TrackPatchGeometry
{

// Float to int toward zero; false when the value is not a number or lies
// outside the range of int (such a point cannot be inside any image).
inline bool Trunc(float fValue, int& riOut)
{
    if (!std::isfinite(fValue) || fValue <= (float)INT_MIN ||
        fValue >= (float)INT_MAX)
    {
        return false;
    }
    riOut = (int)fValue;
    return true;
}

// Template and search sizes in whole pixels; false when one of them does
// not fit an int or the template is empty.
inline bool WholeSizes(const Wm4::Vector2f& rkPatch, const Wm4::Vector2f& rkSearch,
    int& riPW, int& riPH, int& riSW, int& riSH)
{
    return Trunc(rkPatch[0], riPW) && Trunc(rkPatch[1], riPH) &&
        Trunc(rkSearch[0], riSW) && Trunc(rkSearch[1], riSH) &&
        riPW > 0 && riPH > 0;
}

// Top-left corner of a pw x ph template centred on (x, y); false when the
// template does not lie wholly inside the width x height image.
inline bool TemplateCorner(int iX, int iY, int iPW, int iPH, int iWidth,
    int iHeight, int& riLeft, int& riTop)
{
    long long llLeft = (long long)iX - iPW / 2;
    long long llTop = (long long)iY - iPH / 2;
    if (llLeft < 0 || llTop < 0 || llLeft + iPW > iWidth ||
        llTop + iPH > iHeight)
    {
        return false;
    }
    riLeft = (int)llLeft;
    riTop = (int)llTop;
    return true;
}

}

}
