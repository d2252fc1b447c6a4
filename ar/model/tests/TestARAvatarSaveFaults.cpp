// A fitted head model saved over an earlier one under a full disk, a
// read-only folder and a kill, in the three formats of the model stream.
#include "ModelTestSupport.h"

#include "ModelStreamSaveFaults.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace KxWm4;

namespace
{
// A head with two key frames, each with its camera picture and clicked
// points.
ARAvatar* MakeFittedAvatar()
{
    ARPose kPose;
    kPose.SetRxRz(0.1f, -0.2f);
    kPose.SetTy(55.0f);
    ARAvatar* pkAvatar = new ARAvatar(kPose);
    pkAvatar->SetName("Avatar");
    pkAvatar->SetHead(KxModelTest::MakeHead(KxModelTest::DefaultBones()));
    for (int i = 0; i < 2; i++)
    {
        ARKeyFrame* pkFrame = new ARKeyFrame(kPose);
        pkFrame->SetName("Frame" + std::to_string(i));
        const int iWidth = 64, iHeight = 48;
        unsigned char* aucData = new unsigned char[iWidth * iHeight * 4];
        for (int j = 0; j < iWidth * iHeight * 4; j++)
        {
            aucData[j] = (unsigned char)(j * 13 + i);
        }
        pkFrame->SetImage(new Wm4::Image(Wm4::Image::IT_RGBA8888, iWidth, iHeight, aucData,
            ("Camera" + std::to_string(i)).c_str()));
        for (int j = 0; j < 100; j++)
        {
            pkFrame->EditRefPoints().push_back(ARRefPoint("point " + std::to_string(j),
                Wm4::Vector2f(3.5f * (float)j, 200.0f - (float)j)));
        }
        pkAvatar->AddKeyFrame(pkFrame);
    }
    return pkAvatar;
}
}

TEST(ARAvatarSave, SavesKeepTheEarlierFileUnderFaults)
{
    ARAvatarPtr spkAvatar = MakeFittedAvatar();
    if (!KxWm4Test::CheckModelStreamSaveFaults(spkAvatar, {"head.kxof", "head.wmof", "head.txt"}))
    {
        GTEST_SKIP() << "some faults cannot be set up here (see the log above)";
    }
}
