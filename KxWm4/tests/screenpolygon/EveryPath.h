// Runs a check once per converter level of the pixel rows that this
// processor has (each level forced in turn), and says which levels were
// checked and which were skipped.
#pragma once

#include "KxPixelRows.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>

namespace KxWm4Test
{

template <class CHECK>
void ForEveryPath(CHECK kCheck)
{
    using namespace KxWm4::PixelRows;
    struct Restore
    {
        ~Restore() { LimitPath(PATH_VBMI); }
    } kRestore;
    std::string kChecked, kSkipped;
    for (int i = 0; i < PATH_QUANTITY; i++)
    {
        const Path ePath = (Path)i;
        std::string& rkList = HasPath(ePath) ? kChecked : kSkipped;
        rkList += (rkList.empty() ? "" : ", ") + std::string(PathName(ePath));
        if (!HasPath(ePath))
        {
            continue;
        }
        LimitPath(ePath);
        SCOPED_TRACE(std::string("path ") + PathName(ePath));
        kCheck();
        if (::testing::Test::HasFatalFailure())
        {
            return;
        }
    }
    std::cout << "[   paths  ] checked: " << kChecked << "; skipped (not on this processor): "
              << (kSkipped.empty() ? "none" : kSkipped) << std::endl;
    ::testing::Test::RecordProperty("paths_checked", kChecked);
    ::testing::Test::RecordProperty("paths_skipped", kSkipped);
}

}
