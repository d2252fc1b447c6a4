// The mirror's test clip and its figures, for tools/mirror.sh:
//   MakeMirrorClip make <video.avi> <truth.txt> <width> <height>
//   MakeMirrorClip score <truth.txt> <report.csv> <width> <height>
// make writes the clip of the synthetic head (OpenGL, needs a display);
// score prints the mirror's figures against the truth.
#include "MirrorClip.h"

#include "KxSyntheticHead.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int iArgc, char** aacArgv)
{
    if (iArgc != 6)
    {
        std::fprintf(stderr, "usage: MakeMirrorClip make <video> <truth> <width> <height>\n"
                             "       MakeMirrorClip score <truth> <report> <width> <height>\n");
        return 2;
    }
    const std::string kMode = aacArgv[1];
    const int iW = std::atoi(aacArgv[4]), iH = std::atoi(aacArgv[5]);
    if (kMode == "make")
    {
        KxSynthetic::StartEngine();
        std::string kError;
        const bool bMade =
            KxMirrorClip::MakeClip(aacArgv[2], aacArgv[3], iW, iH, KxMirrorClip::ClipPlan(), kError);
        KxSynthetic::StopEngine();
        if (!bMade)
        {
            std::fprintf(stderr, "MakeMirrorClip: %s\n", kError.c_str());
            return 1;
        }
        return 0;
    }
    std::vector<KxMirrorClip::TrueFrame> kTruth;
    std::vector<KxMirror::FrameReport> kReports;
    if (kMode != "score" || !KxMirrorClip::ReadTruth(aacArgv[2], kTruth)
        || !KxMirrorClip::ReadReport(aacArgv[3], kReports))
    {
        std::fprintf(stderr, "MakeMirrorClip: cannot read %s or %s\n", aacArgv[2], aacArgv[3]);
        return 1;
    }
    std::printf("%s", KxMirrorClip::Describe(KxMirrorClip::Score(kTruth, kReports), iW, iH).c_str());
    return 0;
}
