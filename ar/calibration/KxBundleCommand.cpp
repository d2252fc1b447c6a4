/*
 * Applies a bundle adjustment to a head model. Set and SetParams store the camera, key frames,
 * modifier, head node and camera constants. Exec runs a BundlePose over the key frames and, on
 * success, writes the result back: each key frame gets its fitted pose, the head is placed at the
 * first frame's pose, landmark bones get their scaled fitted positions, and dependent bones are
 * derived from them. The glasses attach node then shifts by how far the eye-line centre moved. The
 * camera and modifier are raw pointers that nothing here deletes, so both must outlive every Exec.
 */
#include "KxBundleCommand.h"

#include "KxLogHandler.h"

#include "Wm4Matrix3.h"
#include "Wm4Transformation.h"

#include <map>
#include <string>

using KxWm4::ARAvatar;
using KxWm4::ARBone;
using KxWm4::ARKeyFrame;
using KxWm4::ARPose;

namespace Kx
{

// Starts with no camera, modifier or head node and zero constants; Exec returns early until Set
// supplies a modifier.
BundleCommand::BundleCommand()
    : m_pkCamera(nullptr), m_pkModifier(nullptr), m_fFx(0.0f), m_fFy(0.0f), m_fDepth(0.0f),
      m_fWidth(0.0f), m_fHeight(0.0f), m_bAdjusted(false)
{
}

// Both commands then share the camera, modifier, head node and the key frames themselves, since
// only the pointers are copied.
BundleCommand::BundleCommand(const BundleCommand& rkCommand)
    : m_pkCamera(rkCommand.m_pkCamera), m_kKeyFrames(rkCommand.m_kKeyFrames),
      m_pkModifier(rkCommand.m_pkModifier), m_spkHeadNode(rkCommand.m_spkHeadNode),
      m_fFx(rkCommand.m_fFx), m_fFy(rkCommand.m_fFy), m_fDepth(rkCommand.m_fDepth),
      m_fWidth(rkCommand.m_fWidth), m_fHeight(rkCommand.m_fHeight),
      m_bAdjusted(rkCommand.m_bAdjusted), m_kLastBundle(rkCommand.m_kLastBundle)
{
}

BundleCommand& BundleCommand::operator=(const BundleCommand& rkCommand)
{
    if (this != &rkCommand)
    {
        m_pkCamera = rkCommand.m_pkCamera;
        m_kKeyFrames = rkCommand.m_kKeyFrames;
        m_pkModifier = rkCommand.m_pkModifier;
        m_spkHeadNode = rkCommand.m_spkHeadNode;
        m_fFx = rkCommand.m_fFx;
        m_fFy = rkCommand.m_fFy;
        m_fDepth = rkCommand.m_fDepth;
        m_fWidth = rkCommand.m_fWidth;
        m_fHeight = rkCommand.m_fHeight;
        m_bAdjusted = rkCommand.m_bAdjusted;
        m_kLastBundle = rkCommand.m_kLastBundle;
    }
    return *this;
}

BundleCommand::~BundleCommand()
{
    // Drops the head node and key-frame references; the camera and modifier are left untouched.
    m_spkHeadNode = nullptr;
    m_kKeyFrames.clear();
}

// The vector is copied, so later changes to the caller's vector don't reach the command, but the
// frames are shared and Exec edits their poses.
void BundleCommand::Set(Wm4::Camera* pkCamera, std::vector<Wm4::Pointer<ARKeyFrame>>& rkKeyFrames,
    ARAvatarModifier* pkModifier, Wm4::Pointer<Wm4::Node> spkHeadNode)
{
    m_pkCamera = pkCamera;
    m_kKeyFrames = rkKeyFrames;
    m_pkModifier = pkModifier;
    m_spkHeadNode = spkHeadNode;
}

// Passed unchanged to BundlePose::Set in Exec; width and height also turn the fitted
// principal-point offsets into image coordinates.
void BundleCommand::SetParams(float fFx, float fFy, float fDepth, float fWidth, float fHeight)
{
    m_fFx = fFx;
    m_fFy = fFy;
    m_fDepth = fDepth;
    m_fWidth = fWidth;
    m_fHeight = fHeight;
}

namespace
{

// A bone of the head by name; null when the head has none.
ARBone* Bone(ARAvatar& rkAvatar, const char* acName)
{
    return rkAvatar.EditHeadBonesByName(acName);
}

// Mean (x, z) of the eye-corner bones present.
Wm4::Vector2f EyeLineCentre(ARAvatar& rkAvatar)
{
    Wm4::Vector2f kSum(0.0f, 0.0f);
    int iCount = 0;
    for (const char* acName : {"p1", "p2", "p3", "p4"})
    {
        const ARBone* pkBone = Bone(rkAvatar, acName);
        if (pkBone)
        {
            kSum += Wm4::Vector2f(pkBone->GetPosition()[0], pkBone->GetPosition()[2]);
            iCount++;
        }
    }
    // With none of the four bones the result is (0, 0); with only p1 at x 2 and p3 at x 4, the x
    // of the centre is 3.
    return iCount > 0 ? kSum / (float)iCount : kSum;
}

}

bool BundleCommand::Exec()
{
    // Cleared first, so a failed or early-ending run reports not adjusted even after an earlier
    // success.
    m_bAdjusted = false;
    if (!m_pkModifier)
    {
        KxWm4::LogToCurrent(3, "BundleCommand: no head model");
        // Still true; callers learn of the failure only through IsAdjusted.
        return true;
    }
    ARAvatar& rkAvatar = m_pkModifier->GetAvatar();
    std::map<std::string, ARBone> kBones;
    ARBone::ComputeMap(rkAvatar.GetHeadBones(), kBones);

    BundlePose kBundle;
    kBundle.Set(m_fFx, m_fFy, m_fDepth, m_fWidth, m_fHeight);
    if (!kBundle.Process(m_kKeyFrames))
    {
        // A failed adjustment is kept so GetBundle can report it, but no frame, bone or node is
        // touched.
        m_kLastBundle = kBundle;
        return true;
    }

    // The key frame takes the fitted pose. The bundle's v axis points down
    // the image while image points count y from the bottom row.
    for (int k = 0; k < kBundle.GetPoseQuantity() && k < (int)m_kKeyFrames.size(); k++)
    {
        // Entries 0 and 1 become rotations about x and z, negated; entry 2 goes to the third 2D
        // component; entries 3 and 4 are offsets from the image centre.
        const double* adPose = kBundle.GetPoseParameters(k);
        ARKeyFrame& rkFrame = *m_kKeyFrames[k];
        rkFrame.SetFrameType(ARKeyFrame::FT_OFFLINE);
        ARPose& rkPose = rkFrame.EditPose();
        // Every frame gets the same translation, the bundle depth along y, so the head's place in
        // the image comes only from the 2D component.
        rkPose.SetTranslate(Wm4::Vector3f(0.0f, (float)kBundle.GetDepth(), 0.0f));
        Wm4::Matrix3f kRotate;
        kRotate.FromEulerAnglesXYZ((float)-adPose[0], 0.0f, (float)-adPose[1]);
        rkPose.SetRotate(kRotate);
        Wm4::Vector4f k2D = rkPose.Get2DComponent();
        // With width 640 and offset 10 this gives 330; with height 480 and offset 20 the next line
        // gives 220, the subtraction flipping the downward v.
        k2D[0] = (float)(m_fWidth / 2.0 + adPose[3]);
        k2D[1] = (float)(m_fHeight / 2.0 - adPose[4]);
        if (m_pkCamera)
        {
            m_pkCamera->SetKCentered();
        }
        k2D[2] = (float)adPose[2];
        rkPose.Set2DComponent(k2D);
    }

    // The eye-line centre before any bone moves; it is compared with kM1 below to shift the
    // glasses.
    const Wm4::Vector2f kM0 = EyeLineCentre(rkAvatar);

    // The head's scale is reset, because the fitted scales go into the bone positions instead.
    rkAvatar.SetScale(Wm4::Vector3f(1.0f, 1.0f, 1.0f), true);
    if (!m_kKeyFrames.empty())
    {
        // Only the first key frame sets the head pose, the head node transform and the camera's
        // principal point.
        const ARPose& rkPose = m_kKeyFrames[0]->GetPose();
        rkAvatar.SetPose(rkPose);
        Wm4::Transformation kT;
        float fX = 0.0f, fY = 0.0f;
        rkPose.GetTransformation2DHalf(kT, fX, fY);
        if (m_spkHeadNode)
        {
            m_spkHeadNode->Local = kT;
        }
        if (m_pkCamera)
        {
            m_pkCamera->SetKCenter(fX, fY, false);
        }
    }

    // Fitted landmarks: head-model positions times the scales.
    const float fSx = (float)kBundle.GetSx(), fSy = (float)kBundle.GetSy(),
                fSz = (float)kBundle.GetSz();
    for (const BundleLandmark& rkLandmark : kBundle.GetLandmarks())
    {
        ARBone* pkBone = Bone(rkAvatar, rkLandmark.Name.c_str());
        if (pkBone)
        {
            // The y and z axes swap: the bone's y takes the landmark's second coordinate times Sz,
            // and its z takes the third times Sy.
            pkBone->SetPosition(Wm4::Vector3f(fSx * rkLandmark.Position[0],
                fSz * rkLandmark.Position[1], fSy * rkLandmark.Position[2]));
        }
    }

    // Bones that follow the fitted ones. A bone the head lacks, or whose
    // placement needs a bone the head lacks, is left alone.
    auto kPosition = [&](const char* acName, Wm4::Vector3f& rkP)
    {
        const ARBone* pkBone = Bone(rkAvatar, acName);
        if (pkBone)
        {
            rkP = pkBone->GetPosition();
        }
        return pkBone != nullptr;
    };
    auto kPlace = [&](const char* acName, const Wm4::Vector3f& rkP)
    {
        ARBone* pkBone = Bone(rkAvatar, acName);
        if (pkBone)
        {
            pkBone->SetPosition(rkP);
        }
    };
    Wm4::Vector3f kP1, kP2, kP3, kP4, kP5, kP6, kP7, kP8, kP9, kP10, kP11, kP12;
    Wm4::Vector3f kS2, kS3, kS4, kS5, kS6, kS7, kS8, kS9;
    // s3 is placed in this block before the s4 step below reads its z, so the order of the blocks
    // matters.
    if (kPosition("p2", kP2) && kPosition("p3", kP3))
    {
        // Mean z of p2 and p3; p10, p11 and s2 go 1.7 above it, so eyes at z 3.0 put them at 4.7.
        const float fEyes = (kP2[2] + kP3[2]) / 2.0f;
        if (kPosition("s3", kS3))
        {
            kPlace("s3", Wm4::Vector3f(0.0f, kS3[1], fEyes));
        }
        const float fE = fEyes + 1.7f;
        if (kPosition("p10", kP10))
        {
            kPlace("p10", Wm4::Vector3f(kP10[0], kP10[1], fE));
        }
        if (kPosition("p11", kP11))
        {
            kPlace("p11", Wm4::Vector3f(kP11[0], kP11[1], fE));
        }
        if (kPosition("s2", kS2))
        {
            kPlace("s2", Wm4::Vector3f(kS2[0], kS2[1], fE));
        }
        if (kPosition("p1", kP1) && kPosition("p9", kP9))
        {
            // p9 and p12 sit 0.7 outside p1 and p4 in x and keep their own y.
            kPlace("p9", Wm4::Vector3f(kP1[0] - 0.7f, kP9[1], fE));
        }
        if (kPosition("p4", kP4) && kPosition("p12", kP12))
        {
            kPlace("p12", Wm4::Vector3f(kP4[0] + 0.7f, kP12[1], fE));
        }
    }
    if (kPosition("s3", kS3) && kPosition("s4", kS4) && kPosition("s5", kS5))
    {
        // s4 takes the mid z of s3 and s5; s5 then goes 0.8 below s4 in y; both lie on x = 0.
        kPlace("s4", Wm4::Vector3f(0.0f, kS4[1], (kS3[2] + kS5[2]) / 2.0f));
        kPlace("s5", Wm4::Vector3f(0.0f, kS4[1] - 0.8f, kS5[2]));
    }
    if (kPosition("s5", kS5))
    {
        if (kPosition("p5", kP5))
        {
            kPlace("p5", Wm4::Vector3f(kP5[0], kP5[1], kS5[2] - 0.5f));
        }
        if (kPosition("p6", kP6))
        {
            kPlace("p6", Wm4::Vector3f(kP6[0], kP6[1], kS5[2] - 0.5f));
        }
    }
    if (kPosition("p7", kP7) && kPosition("p8", kP8))
    {
        // Mean z of p7 and p8; s8 takes it, and s6, s7 and s9 are placed 2.0, 0.8 and -0.8 from
        // it.
        const float fG = (kP7[2] + kP8[2]) / 2.0f;
        if (kPosition("s8", kS8))
        {
            kPlace("s8", Wm4::Vector3f(0.0f, kS8[1], fG));
        }
        if (kPosition("s6", kS6))
        {
            kPlace("s6", Wm4::Vector3f(kS6[0], kS6[1], fG + 2.0f));
        }
        if (kPosition("s7", kS7))
        {
            kPlace("s7", Wm4::Vector3f(kS7[0], kS7[1], fG + 0.8f));
        }
        if (kPosition("s9", kS9))
        {
            kPlace("s9", Wm4::Vector3f(kS9[0], kS9[1], fG - 0.8f));
        }
    }

    // The glasses follow the eye line; their width follows the head's.
    const Wm4::Vector2f kM1 = EyeLineCentre(rkAvatar);
    Wm4::Node* pkAttach = rkAvatar.GetGlassesAttach();
    if (pkAttach)
    {
        // Moves only in x and z: a centre going from (0, 5) to (0.2, 5.3) moves the node by (0.2,
        // 0, 0.3).
        pkAttach->Local.SetTranslate(pkAttach->Local.GetTranslate()
            + Wm4::Vector3f(kM1[0] - kM0[0], 0.0f, kM1[1] - kM0[1]));
        // Averages the x scale with 0.92, so fSx 1.08 gives a factor of 1.0.
        const float fK = (fSx + 0.92f) / 2.0f;
        pkAttach->Local.SetScale(Wm4::Vector3f(fK, 1.0f, fK));
    }
    else
    {
        KxWm4::LogToCurrent(2, "BundleCommand: the head model has no glasses attach node");
    }
    // Runs whether or not the glasses node exists, with the eye line's z shift.
    rkAvatar.UpdateShadowTexCoord(kM1[1] - kM0[1], -1.0f, 1.0f);
    m_kLastBundle = kBundle;
    m_bAdjusted = true;
    return true;
}

}
