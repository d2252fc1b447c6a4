/*
 * Renders the mirror's test clip with a truth line per frame, reads that truth back together with
 * the mirror's comma-separated report, and reduces the two to figures and a text summary.
 * MakeMotion builds the whole pose sequence first (in view, sliding out, gone, back), then
 * MakeClip renders each pose into the video and projects the glasses' anchor for its truth line.
 * ReadTruth and ReadReport parse the files into vectors. Score looks up a report's truth by its
 * frame number as an index into the truth vector, gathers the errors and times, and reduces them
 * with Quantile. Describe formats the resulting Figures.
 */
#include "MirrorClip.h"

#include "../data/GlassesPlace.h"

#include "RealFaceScene.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace KxMirrorClip
{

namespace
{

const float SIGMA = 2.0f;

// Smoothstep easing, clamped to [0, 1], so the slide starts and ends at zero speed; for example
// 0.25 gives 0.0625 * 2.5 = 0.15625 and 0.5 gives 0.5.
double Ease(double dT)
{
    dT = std::min(1.0, std::max(0.0, dT));
    return dT * dT * (3.0 - 2.0 * dT);
}

// Returns one pose per frame, rkPlan.Frames() in all (118 with the default plan), in the order in
// view, leaving, gone, back.
std::vector<KxTrackingRig::TruePose> MakeMotion(int iW, int iH, const ClipPlan& rkPlan)
{
    // The realistic motion is made for the in-view and leaving frames together, so the slide
    // starts from where the in-view motion ends; InView must be at least 1 for the index below.
    const int iOut = rkPlan.InView + rkPlan.Leaving;
    // In view: the realistic motion of the tracking tests, never covered.
    std::vector<KxTrackingRig::TruePose> kPoses =
        KxTrackingRig::MakeRealMotion(iOut, iW, iH, iOut + 100);
    // Sliding out on the right until no part of the head is left.
    const float fFrom = kPoses[rkPlan.InView - 1].V[3];
    for (int i = rkPlan.InView; i < iOut; i++)
    {
        // The first leaving frame already has dT = 1/Leaving and the last has dT = 1, so the last
        // leaving frame sits exactly at 1.3 * iW, where the gone frames stay.
        const double dT = (double)(i - rkPlan.InView + 1) / (double)rkPlan.Leaving;
        // Only x is eased from its last in-view value; the other pose values keep the realistic
        // motion of those frames.
        kPoses[i].V[3] = (float)(fFrom + (1.3 * iW - fFrom) * Ease(dT));
    }
    // Gone.
    KxTrackingRig::TruePose kGone = kPoses.back();
    // Hidden frames are copies of the last leaving pose, pinned off the right edge, so their
    // anchor still projects to a defined point.
    kGone.Hidden = true;
    kGone.V[3] = 1.3f * iW;
    kPoses.insert(kPoses.end(), rkPlan.Gone, kGone);
    // Back elsewhere, facing the camera, then moving and turning again.
    const double dTwoPi = 6.283185307179586;
    for (int i = 0; i < rkPlan.Back; i++)
    {
        KxTrackingRig::TruePose kPose;
        // The phase restarts at 0, so the head reappears at x = 0.33 * iW and y = 0.57 * iH, with
        // the angle values starting at 0.
        const double dP = (double)i;
        kPose.V[0] = (float)(0.10 * std::sin(dTwoPi * dP / 45.0));
        kPose.V[1] = (float)(0.30 * std::sin(dTwoPi * dP / 50.0));
        kPose.V[2] = (float)(KxTrackingRig::DEPTH * (1.0 + 0.05 * std::sin(dTwoPi * dP / 60.0)));
        kPose.V[3] = (float)(iW * (0.33 + 0.06 * std::sin(dTwoPi * dP / 70.0)));
        kPose.V[4] = (float)(iH * (0.57 - 0.04 * std::sin(dTwoPi * dP / 55.0)));
        kPose.V[5] = (float)(0.03 * std::sin(dTwoPi * dP / 80.0));
        kPoses.push_back(kPose);
    }
    return kPoses;
}

}

bool MakeClip(const std::string& rkVideo, const std::string& rkTruth, int iWidth, int iHeight,
    const ClipPlan& rkPlan, std::string& rkError)
{
    // The checks run cheapest first and stop at the first failure, leaving a reason in rkError.
    KxTrackingRig::RealFaceScenery kScenery(iWidth, iHeight);
    if (!kScenery.Valid)
    {
        rkError = "the tests' photographs are missing";
        return false;
    }
    kScenery.Options.KeyFrames = 1;
    KxTrackingRig::Rig kRig(kScenery.Options);
    if (!kRig.IsValid())
    {
        rkError = "no OpenGL rendering (is there an X display?)";
        return false;
    }
    KxMirror::GlassesPlace kPlace;
    if (!KxMirror::PlaceGlasses(*kRig.Avatar, kPlace))
    {
        rkError = "the synthetic head lacks its eye bones";
        return false;
    }
    // An FFV1 colour stream at 25 frames per second, sized to the rendered frame.
    cv::VideoWriter kWriter(rkVideo, cv::VideoWriter::fourcc('F', 'F', 'V', '1'), 25.0,
        cv::Size(iWidth, iHeight), true);
    std::ofstream kTruth(rkTruth);
    if (!kWriter.isOpened() || !kTruth)
    {
        rkError = "cannot write " + rkVideo + " or " + rkTruth;
        return false;
    }
    // The column order of this header, the snprintf below and ReadTruth must stay the same.
    kTruth << "# frame gone share rx rz ty x y angle anchor_x anchor_y\n";
    const std::vector<KxTrackingRig::TruePose> kMotion = MakeMotion(iWidth, iHeight, rkPlan);
    // A fixed seed, so each run with the same size and plan draws the same noise.
    std::mt19937 kRng(51u);
    std::vector<unsigned char> kFrame;
    char acLine[256];
    for (int i = 0; i < (int)kMotion.size(); i++)
    {
        const KxTrackingRig::TruePose& rkPose = kMotion[i];
        kRig.MakeFrame(rkPose, SIGMA, kRng, kFrame);
        cv::Mat kRGBA(iHeight, iWidth, CV_8UC4, kFrame.data());
        cv::Mat kBGR;
        // The rig's RGBA bytes are converted to OpenCV's BGR order and the rows are flipped before
        // writing; the truth's anchor is not flipped and keeps y counted from the bottom row.
        cv::cvtColor(kRGBA, kBGR, cv::COLOR_RGBA2BGR);
        cv::flip(kBGR, kBGR, 0);
        kWriter.write(kBGR);

        // Hidden frames get share 0 without asking the rig; a frame is written as gone when hidden
        // or when no part of the head is inside.
        const double dShare = rkPose.Hidden ? 0.0 : kRig.HeadShareInside(rkPose.V);
        // The avatar is placed at this pose before projecting, so the head's world transform
        // matches the frame just rendered.
        kRig.PlaceAvatar(rkPose.V);
        Wm4::Vector2f kAnchor;
        kRig.Scene->GetCamera()->Project(kRig.Head->GetHead()->World.ApplyForward(kPlace.Anchor),
            kAnchor, iWidth, iHeight, true, false);
        const float* afV = rkPose.V;
        std::snprintf(acLine, sizeof(acLine), "%d %d %.4f %.6f %.6f %.5f %.4f %.4f %.6f %.4f %.4f\n",
            i, rkPose.Hidden || dShare <= 0.0 ? 1 : 0, dShare, afV[0], afV[1], afV[2], afV[3], afV[4], afV[5],
            kAnchor.X(), kAnchor.Y());
        kTruth << acLine;
    }
    kWriter.release();
    // Only the truth stream's state decides the result.
    return (bool)kTruth;
}

// Fails on the first line that lacks a field, leaving the earlier lines in rkTruth; an empty or
// missing file also gives false.
bool ReadTruth(const std::string& rkPath, std::vector<TrueFrame>& rkTruth)
{
    std::ifstream kFile(rkPath);
    std::string kLine;
    rkTruth.clear();
    while (std::getline(kFile, kLine))
    {
        // Blank lines and lines starting with '#' (the header) are skipped.
        if (kLine.empty() || kLine[0] == '#')
            continue;
        std::istringstream kIn(kLine);
        TrueFrame kT;
        int iGone = 0;
        kIn >> kT.Frame >> iGone >> kT.Share;
        for (float& rf : kT.Pose)
            kIn >> rf;
        kIn >> kT.AnchorX >> kT.AnchorY;
        if (!kIn)
            return false;
        kT.Gone = iGone != 0;
        rkTruth.push_back(kT);
    }
    return !rkTruth.empty();
}

bool ReadReport(const std::string& rkPath, std::vector<KxMirror::FrameReport>& rkReports)
{
    std::ifstream kFile(rkPath);
    std::string kLine;
    rkReports.clear();
    // The first line holds the column names and is dropped unread.
    std::getline(kFile, kLine);  // the names
    while (std::getline(kFile, kLine))
    {
        // Commas become spaces so the fields can be read with >>, in the column order of the
        // report.
        for (char& rc : kLine)
            if (rc == ',')
                rc = ' ';
        std::istringstream kIn(kLine);
        KxMirror::FrameReport kR;
        int iFilter = 0, iFace = 0, iHeld = 0;
        kIn >> kR.Frame >> iFilter >> iFace >> iHeld;
        for (float& rf : kR.Pose)
            kIn >> rf;
        kIn >> kR.GlassesX >> kR.GlassesY >> kR.Total >> kR.Copy >> kR.Filter >> kR.Track
            >> kR.Draw;
        if (!kIn)
            return false;
        kR.FilterRan = iFilter != 0;
        kR.FaceFound = iFace != 0;
        kR.Held = iHeld != 0;
        rkReports.push_back(kR);
    }
    return !rkReports.empty();
}

// Nearest-rank quantile with rounding, on a sorted copy; for 5 values q = 0.5 picks index
// floor(2.5) = 2 and q = 0.95 picks floor(4.3) = 4. Empty input gives 0.
double Quantile(std::vector<double> kValues, double dQ)
{
    if (kValues.empty())
        return 0.0;
    std::sort(kValues.begin(), kValues.end());
    const size_t uiIndex = (size_t)std::min((double)kValues.size() - 1.0,
        std::floor(dQ * (double)(kValues.size() - 1) + 0.5));
    return kValues[uiIndex];
}

Figures Score(const std::vector<TrueFrame>& rkTruth,
    const std::vector<KxMirror::FrameReport>& rkReports)
{
    Figures kF;
    std::vector<double> kGlasses, kRx, kRz, kPosition, kTy;
    std::vector<double> kTotal, kCopy, kFilter, kTrack, kDraw;
    bool bWasGone = false;
    for (const KxMirror::FrameReport& rkR : rkReports)
    {
        // Reports whose frame number has no truth line are ignored entirely, timings included.
        if (rkR.Frame < 0 || rkR.Frame >= (int)rkTruth.size())
            continue;
        const TrueFrame& rkT = rkTruth[rkR.Frame];
        kF.Frames++;
        kTotal.push_back(rkR.Total);
        kCopy.push_back(rkR.Copy);
        kFilter.push_back(rkR.Filter);
        kTrack.push_back(rkR.Track);
        kDraw.push_back(rkR.Draw);
        // Frame times are gathered for every matched frame, visible or not.
        kF.Held += rkR.Held ? 1 : 0;
        if (rkT.Gone)
        {
            bWasGone = true;
            kF.GoneFrames++;
            kF.GoneHeld += rkR.Held ? 1 : 0;
        }
        // bWasGone latches on the first gone frame; the return is the first wholly visible frame
        // after it, and the refind delay is measured from there to the first held frame at or
        // after it.
        if (bWasGone && rkT.Visible() && kF.ReturnFrame < 0)
            kF.ReturnFrame = rkR.Frame;
        if (kF.ReturnFrame >= 0 && kF.RefindDelay < 0 && rkR.Held)
            kF.RefindDelay = rkR.Frame - kF.ReturnFrame;
        const double dGlasses = std::hypot((double)rkR.GlassesX - rkT.AnchorX,
            (double)rkR.GlassesY - rkT.AnchorY);
        if (rkR.Held)
        {
            // A held gone frame counts as 1e9 px, so a hold on an absent head dominates the worst
            // figure.
            kF.GlassesWorst = std::max(kF.GlassesWorst, rkT.Gone ? 1e9 : dGlasses);
            if (rkT.Gone || dGlasses > 8.0)
                kF.FarFrames.push_back(rkR.Frame);
        }
        // Pose and glasses accuracy use only frames that are wholly visible and held.
        if (!rkT.Visible())
            continue;
        kF.Visible++;
        if (!rkR.Held)
            continue;
        kF.VisibleHeld++;
        kGlasses.push_back(dGlasses);
        kRx.push_back(std::fabs((double)rkR.Pose[0] - rkT.Pose[0]));
        kRz.push_back(std::fabs((double)rkR.Pose[1] - rkT.Pose[1]));
        kPosition.push_back(std::hypot((double)rkR.Pose[3] - rkT.Pose[3],
            (double)rkR.Pose[4] - rkT.Pose[4]));
        // The depth error is relative to the true depth, so 0.01 is reported as 1% by Describe.
        kTy.push_back(std::fabs((double)rkR.Pose[2] - rkT.Pose[2]) / rkT.Pose[2]);
    }
    kF.GlassesMedian = Quantile(kGlasses, 0.5);
    kF.Glasses95 = Quantile(kGlasses, 0.95);
    kF.Rx = Quantile(kRx, 0.5);
    kF.Rz = Quantile(kRz, 0.5);
    kF.Position = Quantile(kPosition, 0.5);
    kF.TyShare = Quantile(kTy, 0.5);
    kF.Total = Quantile(kTotal, 0.5);
    kF.Total95 = Quantile(kTotal, 0.95);
    kF.Copy = Quantile(kCopy, 0.5);
    kF.Filter = Quantile(kFilter, 0.5);
    kF.Track = Quantile(kTrack, 0.5);
    kF.Draw = Quantile(kDraw, 0.5);
    return kF;
}

std::string Describe(const Figures& rkF, int iWidth, int iHeight)
{
    // Text longer than the buffer, such as a long list of far frames, is cut by snprintf.
    char acText[1600];
    std::string kFar;
    for (int i : rkF.FarFrames)
        kFar += " " + std::to_string(i);
    std::snprintf(acText, sizeof(acText),
        "%d x %d, %d frames:\n"
        "  head held on %d of %d frames with the whole head in view (%.1f%%), on %d of %d frames"
        " without it\n"
        "  glasses drawn %.2f px from the truth (median), %.2f px (95th percentile), worst"
        " held frame %.2f px; held more than 8 px off:%s\n"
        "  pose (medians): |dRx| %.4f rad, |dRz| %.4f rad, position %.2f px, depth %.2f%%\n"
        "  head back in view at frame %d, held again %d frame(s) later\n"
        "  frame time (OnIdle to swap): median %.2f ms, 95th percentile %.2f ms; medians of the"
        " parts: frame copy %.2f, face filter %.2f, tracker %.2f, drawing %.2f ms\n",
        iWidth, iHeight, rkF.Frames, rkF.VisibleHeld, rkF.Visible,
        rkF.Visible ? 100.0 * rkF.VisibleHeld / rkF.Visible : 0.0, rkF.GoneHeld, rkF.GoneFrames,
        rkF.GlassesMedian, rkF.Glasses95, rkF.GlassesWorst, kFar.empty() ? " none" : kFar.c_str(),
        rkF.Rx, rkF.Rz, rkF.Position, 100.0 * rkF.TyShare, rkF.ReturnFrame, rkF.RefindDelay,
        rkF.Total, rkF.Total95, rkF.Copy, rkF.Filter, rkF.Track, rkF.Draw);
    return acText;
}

}
