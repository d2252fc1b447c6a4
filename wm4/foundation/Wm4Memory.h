// Two-dimensional arrays as a row-pointer table over one contiguous block:
// ratData[row][col], with ratData[0] the start of the block.
#pragma once

namespace Wm4
{

class Memory
{
public:
    // Allocates iRows x iCols entries (value-initialised). Non-positive sizes
    // give a null table.
    template <class T>
    static void Allocate(int iCols, int iRows, T**& raatArray)
    {
        raatArray = nullptr;
        if (iCols <= 0 || iRows <= 0)
        {
            return;
        }
        raatArray = new T*[iRows];
        raatArray[0] = new T[(size_t)iCols * (size_t)iRows]();
        for (int iRow = 1; iRow < iRows; iRow++)
        {
            raatArray[iRow] = &raatArray[0][(size_t)iCols * (size_t)iRow];
        }
    }

    // Frees a table made by Allocate and sets it to null; null is ignored.
    template <class T>
    static void Deallocate(T**& raatArray)
    {
        if (raatArray)
        {
            delete[] raatArray[0];
            delete[] raatArray;
            raatArray = nullptr;
        }
    }
};

}
