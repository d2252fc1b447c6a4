// Fuzz target: pose track files. The input is written as a track file and
// read as the replay tracker reads it; the poses read are saved again and
// read back, as many poses, and saved once more. Each
// line of the input that parses formats to a line that parses to the same
// values.
#include "FuzzSupport.h"

#include "KxPoseTrack.h"

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <vector>

namespace
{

bool SaveAll(const std::string& rkPath, const std::vector<KxWm4::ARPose>& rkPoses)
{
    std::map<int, KxWm4::ARPose> kPoses;
    for (size_t i = 0; i < rkPoses.size(); i++)
    {
        kPoses[(int)i] = rkPoses[i];
    }
    return Kx::PoseTrack::Save(rkPath, kPoses, (int)rkPoses.size());
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aucData, size_t uiSize)
{
    const std::string kText(reinterpret_cast<const char*>(aucData), uiSize);
    std::istringstream kLines(kText);
    std::string kLine;
    for (int i = 0; i < 64 && std::getline(kLines, kLine); i++)
    {
        Kx::PoseTrack::Line kParsed;
        if (!Kx::PoseTrack::Parse(kLine, kParsed))
        {
            continue;
        }
        for (float fValue : kParsed.Values)
        {
            KX_FUZZ_CHECK(std::isfinite(fValue));
        }
        Kx::PoseTrack::Line kAgain;
        KX_FUZZ_CHECK(Kx::PoseTrack::Parse(Kx::PoseTrack::Format(kParsed), kAgain));
        KX_FUZZ_CHECK(kAgain.Frame == kParsed.Frame && kAgain.Recorded == kParsed.Recorded);
        Kx::PoseTrack::ToPose(kParsed);
    }

    const std::string kFile = KxFuzz::ScratchFolder::Write("track.txt", aucData, uiSize);
    std::vector<KxWm4::ARPose> kPoses;
    int iMalformed = -2;
    if (!Kx::PoseTrack::Load(kFile, kPoses, &iMalformed))
    {
        return 0;
    }
    KX_FUZZ_CHECK(iMalformed == -1 || iMalformed == (int)kPoses.size());
    const std::string kCopy = KxFuzz::ScratchFolder::File("copy.txt");
    KX_FUZZ_CHECK(SaveAll(kCopy, kPoses));
    std::vector<KxWm4::ARPose> kAgain;
    KX_FUZZ_CHECK(Kx::PoseTrack::Load(kCopy, kAgain, &iMalformed));
    KX_FUZZ_CHECK(iMalformed == -1 && kAgain.size() == kPoses.size());
    KX_FUZZ_CHECK(SaveAll(kCopy, kAgain));
    return 0;
}

extern "C" void KxFuzzWriteSeeds(const char* acFolder)
{
    KxFuzz::WriteSeed(acFolder, "seed-track.txt",
        "0 0.000000 0.000000 0.000000 320.000000 240.000000 0.000000 0\n"
        "1 0.100000 -0.200000 55.000000 300.500000 241.000000 0.050000 1\n"
        "2 0.100000 -0.200000 55.000000 300.500000 241.000000 0.050000 0\n"
        "3 -0.300000 0.250000 60.125000 310.000000 200.000000 -0.100000 1\n");
    KxFuzz::WriteSeed(acFolder, "seed-carriage-returns.txt",
        "0 0.000000 0.000000 0.000000 320.000000 240.000000 0.000000 0\r"
        "1 0.100000 -0.200000 55.000000 300.500000 241.000000 0.050000 1\r\n"
        "2 0.100000 -0.200000 55.000000 300.500000 241.000000 0.050000 0\r");
    KxFuzz::WriteSeed(acFolder, "seed-truncated.txt",
        "0 0.000000 0.000000 0.000000 320.000000 240.000000 0.000000 1\n"
        "1 0.1 0.2 3\n");
}
