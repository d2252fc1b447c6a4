// The widget application, the engine with the render-window library's
// shader programs and the synthetic head's renderer set-up for the mirror's
// tests (not while only listing them: listing needs no display).
#include "KxQRendererCapabilities.h"
#include "MirrorRun.h"
#include "KxSyntheticHead.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

int main(int iArgc, char** aacArgv)
{
    ::testing::InitGoogleTest(&iArgc, aacArgv);
    if (::testing::GTEST_FLAG(list_tests))
    {
        return RUN_ALL_TESTS();
    }
    std::unique_ptr<QApplication> spkApp(new QApplication(iArgc, aacArgv));
    KxSynthetic::StartEngine();
    KxWm4::QRendererRC::Initialize();
    // The clips first, before any window: the synthetic head's off-screen
    // renderer draws them.
    std::string kError;
    for (int iWidth : {320, 640})
    {
        if (!KxMirrorTesting::ClipOf(iWidth, iWidth * 3 / 4, kError).Valid)
        {
            std::fprintf(stderr, "no clip of width %d: %s\n", iWidth, kError.c_str());
        }
    }
    const int iResult = RUN_ALL_TESTS();
    KxWm4::QRendererRC::Terminate();
    KxSynthetic::StopEngine();
    return iResult;
}
