// Readable engine vectors in test failure messages.
#pragma once

#include <ostream>

#include "Wm4Matrix3.h"
#include "Wm4Vector2.h"
#include "Wm4Vector3.h"
#include "Wm4Vector4.h"

namespace Wm4
{
// Google Test finds these PrintTo overloads by argument-dependent lookup in Wm4, so failed
// expectations print values like (1, 2) instead of raw bytes.
inline void PrintTo(const Vector2f& rkV, std::ostream* pkOut)
{
    *pkOut << "(" << rkV[0] << ", " << rkV[1] << ")";
}
inline void PrintTo(const Vector3f& rkV, std::ostream* pkOut)
{
    *pkOut << "(" << rkV[0] << ", " << rkV[1] << ", " << rkV[2] << ")";
}
inline void PrintTo(const Vector4f& rkV, std::ostream* pkOut)
{
    *pkOut << "(" << rkV[0] << ", " << rkV[1] << ", " << rkV[2] << ", "
           << rkV[3] << ")";
}
// Prints row by row, with spaces inside a row and "; " between rows; the identity prints as [1 0
// 0; 0 1 0; 0 0 1].
inline void PrintTo(const Matrix3f& rkM, std::ostream* pkOut)
{
    *pkOut << "[";
    for (int i = 0; i < 9; i++)
    {
        *pkOut << rkM(i / 3, i % 3) << (i == 8 ? "]" : i % 3 == 2 ? "; " : " ");
    }
}
}
