#include "KxARAvatar.h"

#include "KxLogHandler.h"
#include "KxModelStream.h"

#include "Wm4Math.h"
#include "Wm4Renderer.h"
#include "Wm4StringTree.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>

namespace KxWm4
{

WM4_IMPLEMENT_RTTI(KxWm4, ARAvatar, Wm4::Object);
WM4_IMPLEMENT_STREAM(ARAvatar);

namespace
{

bool IsValidScale(const Wm4::Vector3f& rkScale)
{
    for (int i = 0; i < 3; i++)
    {
        if (!std::isfinite(rkScale[i]) || rkScale[i] <= 0.0f)
        {
            return false;
        }
    }
    return true;
}

// Width of the viewport the shadow coordinates are projected into.
const int SHADOW_VIEWPORT = 1024;

}

Wm4::Object* ARAvatar::Factory(Wm4::Stream& rkStream)
{
    ARAvatar* pkObject = new ARAvatar(ARPose::DEFAULT);
    Wm4::Stream::Link* pkLink = new Wm4::Stream::Link(pkObject);
    pkObject->Load(rkStream, pkLink);
    return pkObject;
}

ARAvatar::ARAvatar() : m_kPose(ARPose::DEFAULT), m_bLinkFailed(false)
{
}

ARAvatar::ARAvatar(const ARPose& rkPose) : m_kPose(rkPose), m_bLinkFailed(false)
{
}

ARAvatar::ARAvatar(const ARAvatar& rkAvatar)
    : Wm4::Object(rkAvatar),
      m_kKeyFrames(rkAvatar.m_kKeyFrames),
      m_kUsedKeyFrames(rkAvatar.m_kUsedKeyFrames),
      m_spkHead(rkAvatar.m_spkHead),
      m_kPose(rkAvatar.m_kPose),
      m_spkSkin(rkAvatar.m_spkSkin),
      m_spkSkinController(rkAvatar.m_spkSkinController),
      m_kHeadBones(rkAvatar.m_kHeadBones),
      m_kVisibleBones(rkAvatar.m_kVisibleBones),
      m_spkGlassesAttach(rkAvatar.m_spkGlassesAttach),
      m_bLinkFailed(false)
{
}

ARAvatar& ARAvatar::operator=(const ARAvatar& rkAvatar)
{
    if (this != &rkAvatar)
    {
        Wm4::Object::operator=(rkAvatar);
        m_kKeyFrames = rkAvatar.m_kKeyFrames;
        m_kUsedKeyFrames = rkAvatar.m_kUsedKeyFrames;
        m_spkHead = rkAvatar.m_spkHead;
        m_kPose = rkAvatar.m_kPose;
        m_spkSkin = rkAvatar.m_spkSkin;
        m_spkSkinController = rkAvatar.m_spkSkinController;
        m_kHeadBones = rkAvatar.m_kHeadBones;
        m_kVisibleBones = rkAvatar.m_kVisibleBones;
        m_spkGlassesAttach = rkAvatar.m_spkGlassesAttach;
    }
    return *this;
}

ARAvatar::~ARAvatar()
{
    m_spkGlassesAttach = nullptr;
    ClearCache();
    m_kUsedKeyFrames.clear();
    m_kKeyFrames.clear();
    m_spkHead = nullptr;
}

// ---------------------------------------------------------------------------
// Key frames
// ---------------------------------------------------------------------------

void ARAvatar::AddKeyFrame(ARKeyFrame* pkFrame)
{
    if (pkFrame)
    {
        m_kKeyFrames.push_back(pkFrame);
    }
}

ARKeyFrame* ARAvatar::CreateKeyFrame(const ARPose& rkPose) const
{
    return new ARKeyFrame(rkPose);
}

int ARAvatar::GetKeyFrameIndex(ARKeyFramePtr spkFrame) const
{
    for (int i = 0; i < (int)m_kKeyFrames.size(); i++)
    {
        if (m_kKeyFrames[i] == spkFrame)
        {
            return i;
        }
    }
    return -1;
}

void ARAvatar::ClearKeyFrames(bool bKeepUsedCache)
{
    m_kKeyFrames.clear();
    if (!bKeepUsedCache)
    {
        m_kUsedKeyFrames.clear();
    }
}

void ARAvatar::RemoveUnusedKeyFrames()
{
    m_kKeyFrames.erase(std::remove_if(m_kKeyFrames.begin(), m_kKeyFrames.end(),
                           [](const ARKeyFramePtr& rspkFrame)
                           { return !rspkFrame || rspkFrame->GetFrameType() == ARKeyFrame::FT_UNUSED; }),
        m_kKeyFrames.end());
}

int ARAvatar::GetUsedKeyFrameQuantity() const
{
    int iCount = 0;
    for (const ARKeyFramePtr& rspkFrame : m_kKeyFrames)
    {
        if (rspkFrame && rspkFrame->GetFrameType() != ARKeyFrame::FT_UNUSED)
        {
            iCount++;
        }
    }
    return iCount;
}

void ARAvatar::BuildUsedKeyFrameCache()
{
    m_kUsedKeyFrames.clear();
    for (const ARKeyFramePtr& rspkFrame : m_kKeyFrames)
    {
        if (rspkFrame && rspkFrame->GetFrameType() != ARKeyFrame::FT_UNUSED)
        {
            m_kUsedKeyFrames.push_back(rspkFrame);
        }
    }
}

// ---------------------------------------------------------------------------
// Bones
// ---------------------------------------------------------------------------

void ARAvatar::ClearCache()
{
    m_spkSkin = nullptr;
    m_spkSkinController = nullptr;
    m_kHeadBones.clear();
    m_kVisibleBones.clear();
}

void ARAvatar::BuildCache(const std::vector<std::string>* pkBoneNames)
{
    ClearCache();
    if (!m_spkHead)
    {
        return;
    }
    m_spkHead->UpdateGS();

    for (int i = 0; i < m_spkHead->GetQuantity(); i++)
    {
        Wm4::Spatial* pkChild = m_spkHead->GetChild(i);
        if (!pkChild)
        {
            continue;
        }
        Wm4::TriMesh* pkMesh = Wm4::DynamicCast<Wm4::TriMesh>(pkChild);
        if (pkMesh)
        {
            m_spkSkin = pkMesh;
            m_spkSkinController = pkMesh->GetController<Wm4::SkinController>(0);
            std::vector<ARBone> kValid;
            for (ARBone& rkBone : m_kHeadBones)
            {
                if (rkBone.Configure(m_kPose.GetScale()))
                {
                    kValid.push_back(rkBone);
                }
                else
                {
                    LogToCurrent(2, "Invalid bone <%s> graph - removing", rkBone.GetName().c_str());
                }
            }
            m_kHeadBones.swap(kValid);
            return;
        }
        Wm4::Node* pkNode = Wm4::DynamicCast<Wm4::Node>(pkChild);
        if (pkNode)
        {
            if (!pkBoneNames
                || std::find(pkBoneNames->begin(), pkBoneNames->end(), pkNode->GetName())
                    != pkBoneNames->end())
            {
                m_kHeadBones.push_back(ARBone(pkNode));
            }
        }
    }
}

const ARBone* ARAvatar::GetHeadBonesByName(const std::string& rkName) const
{
    for (const ARBone& rkBone : m_kHeadBones)
    {
        if (rkBone.GetName() == rkName)
        {
            return &rkBone;
        }
    }
    return nullptr;
}

ARBone* ARAvatar::EditHeadBonesByName(const std::string& rkName)
{
    for (ARBone& rkBone : m_kHeadBones)
    {
        if (rkBone.GetName() == rkName)
        {
            return &rkBone;
        }
    }
    return nullptr;
}

void ARAvatar::AdjustHeadRefPoints(std::vector<ARRefPoint>& rkPoints) const
{
    std::vector<ARRefPoint> kKept;
    kKept.reserve(rkPoints.size());
    for (const ARRefPoint& rkPoint : rkPoints)
    {
        const ARBone* pkBone = GetHeadBonesByName(rkPoint.m_kName);
        if (pkBone)
        {
            kKept.push_back(rkPoint);
            kKept.back().SetPosition(pkBone->GetPosition());
        }
    }
    rkPoints.swap(kKept);
}

bool ARAvatar::FixHeadSkinTree()
{
    if (!m_spkHead)
    {
        return false;
    }
    Wm4::TriMesh* pkMesh = m_spkHead->GetQuantity() > 0
        ? Wm4::DynamicCast<Wm4::TriMesh>(m_spkHead->GetChild(0).Get()) : nullptr;
    return FixSkinTree(pkMesh);
}

// ---------------------------------------------------------------------------
// Scale
// ---------------------------------------------------------------------------

void ARAvatar::UpdateBonesScale()
{
    for (ARBone& rkBone : m_kHeadBones)
    {
        rkBone.Configure(m_kPose.GetScale());
    }
}

bool ARAvatar::SetScale(const Wm4::Vector3f& rkScale, bool bAlsoDefault)
{
    if (!IsValidScale(rkScale))
    {
        LogToCurrent(3, "Invalid head scale (%g, %g, %g) - ignored", rkScale[0], rkScale[1],
            rkScale[2]);
        return false;
    }
    m_kPose.SetScale(rkScale);
    UpdateBonesScale();
    for (ARKeyFramePtr& rspkFrame : m_kKeyFrames)
    {
        if (rspkFrame)
        {
            rspkFrame->EditPose().SetScale(rkScale);
        }
    }
    if (bAlsoDefault)
    {
        ARPose::DEFAULT.SetScale(rkScale);
    }
    return true;
}

void ARAvatar::ResetScale(bool bAlsoDefault)
{
    SetScale(Wm4::Vector3f(1.0f, 1.0f, 1.0f), bAlsoDefault);
}

// ---------------------------------------------------------------------------
// Glasses
// ---------------------------------------------------------------------------

bool ARAvatar::PrepareGlassesAttach(const char* acNodeName)
{
    if (!m_spkHead || !acNodeName)
    {
        return false;
    }
    Wm4::Node* pkNode = Wm4::DynamicCast<Wm4::Node>(m_spkHead->GetObjectByName(acNodeName));
    if (!pkNode)
    {
        return false;
    }
    // Last among its siblings. The head itself has no parent to move in.
    Wm4::NodePtr spkKeep = pkNode;
    Wm4::Node* pkParent = Wm4::DynamicCast<Wm4::Node>(pkNode->GetParent());
    if (pkParent)
    {
        pkParent->DetachChild(pkNode);
        pkParent->Compress();
        pkParent->AttachChild(pkNode);
    }
    Wm4::Node* pkAttach = pkNode->GetQuantity() > 0
        ? Wm4::DynamicCast<Wm4::Node>(pkNode->GetChild(0).Get()) : nullptr;
    if (!pkAttach)
    {
        pkAttach = new Wm4::Node;
        pkNode->AttachChild(pkAttach);
    }
    m_spkGlassesAttach = pkAttach;
    return true;
}

void ARAvatar::AttachGlasses(Wm4::Pointer<Wm4::Spatial> spkGlasses)
{
    if (!m_spkGlassesAttach || !spkGlasses)
    {
        return;
    }
    if (m_spkGlassesAttach->GetQuantity() > 0 && m_spkGlassesAttach->GetChild(0) == spkGlasses)
    {
        return;
    }
    m_spkGlassesAttach->SetChild(0, spkGlasses);
}

void ARAvatar::DetachGlasses()
{
    if (!m_spkGlassesAttach || m_spkGlassesAttach->GetQuantity() < 1)
    {
        return;
    }
    m_spkGlassesAttach->DetachChildAt(0);
    m_spkGlassesAttach->Compress();
}

bool ARAvatar::IsGlassesAttached() const
{
    return m_spkGlassesAttach && m_spkGlassesAttach->GetQuantity() > 0;
}

// ---------------------------------------------------------------------------
// Shadow texture coordinates
// ---------------------------------------------------------------------------

void ARAvatar::UpdateShadowTexCoord(float fOffset, float fStretch, float fPivot)
{
    if (!m_spkSkin || !m_spkSkinController || !m_spkSkin->VBuffer)
    {
        return;
    }
    Wm4::VertexBuffer* pkVBuffer = m_spkSkin->VBuffer;
    const int iQuantity = pkVBuffer->GetVertexQuantity();
    if (iQuantity <= 0 || pkVBuffer->GetAttributes().GetTChannels(0) != 2)
    {
        LogToCurrent(3, "Shadow texture coordinates: the skin has no 2D texture unit 0");
        return;
    }

    // The rest shape.
    m_spkSkinController->Active = false;
    m_spkSkin->UpdateGS();
    m_spkSkinController->Active = true;

    float fMinX = Wm4::Mathf::MAX_REAL, fMaxX = -Wm4::Mathf::MAX_REAL;
    float fMinZ = Wm4::Mathf::MAX_REAL, fMaxZ = -Wm4::Mathf::MAX_REAL;
    for (int i = 0; i < iQuantity; i++)
    {
        const Wm4::Vector3f kP = pkVBuffer->Position3(i);
        fMinX = std::min(fMinX, kP[0]);
        fMaxX = std::max(fMaxX, kP[0]);
        fMinZ = std::min(fMinZ, kP[2]);
        fMaxZ = std::max(fMaxZ, kP[2]);
    }
    const float fW = fMaxX - fMinX, fH = fMaxZ - fMinZ;
    if (!(fW > 0.0f) || !(fH > 0.0f) || !std::isfinite(fW) || !std::isfinite(fH))
    {
        LogToCurrent(3, "Shadow texture coordinates: the skin is flat (%g x %g)", fW, fH);
        return;
    }

    Wm4::CameraPtr spkCamera = new Wm4::Camera;
    spkCamera->SetFrame(Wm4::Vector3f(0.0f, 0.0f, 0.0f), Wm4::Vector3f(0.0f, 1.0f, 0.0f),
        Wm4::Vector3f(0.0f, 0.0f, 1.0f), Wm4::Vector3f(1.0f, 0.0f, 0.0f));
    spkCamera->SetLocation(
        Wm4::Vector3f(0.5f * (fMinX + fMaxX), 0.0f, 0.5f * (fMinZ + fMaxZ)));
    spkCamera->SetFrustum(1000.0f, 1.0f, -0.5f * fH, 0.5f * fH, -0.5f * fW, 0.5f * fW);
    spkCamera->SetPerspective(false);

    const float fInvViewport = 1.0f / (float)SHADOW_VIEWPORT;
    for (int i = 0; i < iQuantity; i++)
    {
        const Wm4::Vector3f kP = pkVBuffer->Position3(i);
        float fZ = fStretch < 0.0f ? kP[2] - fOffset
                                   : (1.0f + fStretch) * (kP[2] - fOffset) - fStretch * fPivot;
        Wm4::Vector2f kPixel(0.0f, 0.0f);
        if (spkCamera->Project(Wm4::Vector3f(kP[0], 500.0f, fZ), kPixel, SHADOW_VIEWPORT,
                SHADOW_VIEWPORT, false, false))
        {
            pkVBuffer->TCoord2(0, i) = Wm4::Vector2f(kPixel[0] * fInvViewport,
                kPixel[1] * fInvViewport);
        }
    }
    pkVBuffer->Release();
}

// ---------------------------------------------------------------------------
// Head scale from two views
// ---------------------------------------------------------------------------

void ARAvatar::InternalGlobalHeadScaleFRPLinearSolver(const Wm4::Matrix4f& rkM,
    const Wm4::Camera::KParam& rkK, float fTy, const std::vector<ARRefPoint>& rkPoints,
    int iRow, int iColumn, float* afA, float* afB)
{
    const int iN = (int)rkPoints.size();
    for (int i = 0; i < iN; i++)
    {
        const ARRefPoint& rkPoint = rkPoints[i];
        const float afP[3] = {rkPoint.m_afPosition[0], rkPoint.m_afPosition[1],
            rkPoint.m_afPosition[2]};
        const float fR = rkPoint.m_kPoint[0] - rkK.cx;
        const float fS = rkPoint.m_kPoint[1] - rkK.cy;

        float* afH = afA + 7 * (iRow + i);
        float* afV = afA + 7 * (iRow + iN + i);
        for (int j = 0; j < 3; j++)
        {
            afH[j] = afP[j] * (fR * rkM(j, 2) - rkK.fx * rkM(j, 0));
            afV[j] = afP[j] * (fS * rkM(j, 2) - rkK.fy * rkM(j, 1));
        }
        afH[iColumn] = -rkK.fx;
        afV[iColumn + 1] = -rkK.fy;
        afB[iRow + i] = -fTy * fR;
        afB[iRow + iN + i] = -fTy * fS;
    }
}

bool ARAvatar::GlobalHeadScaleFRPLinearSolver(Wm4::Camera* pkCamera,
    Wm4::Renderer* pkRenderer, ARKeyFrame& rkFront, ARKeyFrame& rkSide, float fTy,
    bool bAlsoDefault)
{
    if (!pkCamera || !pkRenderer || !std::isfinite(fTy))
    {
        LogToCurrent(3, "Head scale: no camera, no renderer or an invalid depth");
        return false;
    }

    // The reference points named after head bones, on copies: the key frames
    // keep all their landmarks.
    std::vector<ARRefPoint> akPoints[2] = {rkFront.GetRefPoints(), rkSide.GetRefPoints()};
    AdjustHeadRefPoints(akPoints[0]);
    AdjustHeadRefPoints(akPoints[1]);
    const int iM = (int)akPoints[0].size(), iO = (int)akPoints[1].size();
    if (2 * (iM + iO) < 7)
    {
        LogToCurrent(3, "Head scale: %d reference points on head bones, at least 4 needed",
            iM + iO);
        return false;
    }

    // Kept to undo a failed solve.
    const ARPose kOldPose = m_kPose;
    const ARPose akOldViews[2] = {rkFront.GetPose(), rkSide.GetPose()};

    pkRenderer->SetCamera(pkCamera);
    m_kPose.SetScale(Wm4::Vector3f(1.0f, 1.0f, 1.0f));
    UpdateBonesScale();
    akPoints[0] = rkFront.GetRefPoints();
    akPoints[1] = rkSide.GetRefPoints();
    AdjustHeadRefPoints(akPoints[0]);
    AdjustHeadRefPoints(akPoints[1]);

    ARKeyFrame* apkViews[2] = {&rkFront, &rkSide};
    const Wm4::Camera::KParam kK0 = pkCamera->GetK();
    for (int j = 0; j < 2; j++)
    {
        ARPose& rkPose = apkViews[j]->EditPose();
        Wm4::Matrix3f kRotate(1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f);
        if (j == SP_SIDE)
        {
            kRotate.FromEulerAnglesXYZ(0.0f, 0.0f, -Wm4::Mathf::HALF_PI);
        }
        rkPose.SetRotate(kRotate);
        rkPose.SetTranslate(Wm4::Vector3f(0.0f, 0.0f, 0.0f));
        rkPose.SetScale(Wm4::Vector3f(1.0f, 1.0f, 1.0f));
        Wm4::Vector4f k2D = rkPose.Get2DComponent();
        k2D[0] = kK0.cx;
        k2D[1] = kK0.cy;
        k2D[2] = 0.0f;
        rkPose.Set2DComponent(k2D);
    }

    const int iRows = 2 * (iM + iO);
    cv::Mat kA = cv::Mat::zeros(iRows, 7, CV_32F);
    cv::Mat kB = cv::Mat::zeros(iRows, 1, CV_32F);
    const int aiRow[2] = {0, 2 * iM};
    const int aiColumn[2] = {3, 5};
    Wm4::Camera::KParam kK = kK0;
    for (int j = 0; j < 2; j++)
    {
        Wm4::Transformation kT;
        float fX = 0.0f, fY = 0.0f;
        apkViews[j]->GetPose().GetTransformation2DHalf(kT, fX, fY);
        Wm4::Matrix4f kH;
        kT.GetHomogeneous(kH);
        pkCamera->SetKCentered();
        kK = pkCamera->GetK();
        const Wm4::Matrix4f kM = kH * pkRenderer->GetViewMatrix();
        InternalGlobalHeadScaleFRPLinearSolver(kM, kK, fTy, akPoints[j], aiRow[j],
            aiColumn[j], kA.ptr<float>(0), kB.ptr<float>(0));
    }

    cv::Mat kX;
    bool bSolved = cv::solve(kA, kB, kX, cv::DECOMP_SVD);
    Wm4::Vector3f kScale(0.0f, 0.0f, 0.0f);
    if (bSolved && kX.rows == 7)
    {
        kScale = Wm4::Vector3f(kX.at<float>(0), kX.at<float>(1), kX.at<float>(2));
    }
    if (!bSolved || !IsValidScale(kScale))
    {
        LogToCurrent(3, "Head scale: no valid solution (%g, %g, %g)", kScale[0], kScale[1],
            kScale[2]);
        m_kPose = kOldPose;
        UpdateBonesScale();
        rkFront.SetPose(akOldViews[0]);
        rkSide.SetPose(akOldViews[1]);
        return false;
    }

    const Wm4::Vector3f kTranslate(0.0f, fTy, 0.0f);
    for (int j = 0; j < 2; j++)
    {
        ARPose& rkPose = apkViews[j]->EditPose();
        rkPose.SetScale(kScale);
        rkPose.SetTranslate(kTranslate);
        const Wm4::Vector3f kCentre(kX.at<float>(aiColumn[j]), fTy,
            kX.at<float>(aiColumn[j] + 1));
        Wm4::Vector2f kPixel(0.0f, 0.0f);
        pkCamera->Project(kCentre, kPixel, kK.width, kK.height, false, false);
        Wm4::Vector4f k2D = rkPose.Get2DComponent();
        k2D[0] = kPixel[0];
        k2D[1] = kPixel[1];
        rkPose.Set2DComponent(k2D);
    }
    for (ARKeyFramePtr& rspkFrame : m_kKeyFrames)
    {
        if (rspkFrame)
        {
            rspkFrame->EditPose().SetScale(kScale);
            rspkFrame->EditPose().SetTranslate(kTranslate);
        }
    }
    m_kPose.SetScale(kScale);
    m_kPose.SetTranslate(kTranslate);
    UpdateBonesScale();
    if (bAlsoDefault)
    {
        ARPose::DEFAULT.SetScale(kScale);
        ARPose::DEFAULT.SetTranslate(kTranslate);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Object protocol
// ---------------------------------------------------------------------------

Wm4::Object* ARAvatar::GetObjectByName(const std::string& rkName)
{
    Wm4::Object* pkFound = Wm4::Object::GetObjectByName(rkName);
    for (size_t i = 0; !pkFound && i < m_kKeyFrames.size(); i++)
    {
        if (m_kKeyFrames[i])
        {
            pkFound = m_kKeyFrames[i]->GetObjectByName(rkName);
        }
    }
    if (!pkFound && m_spkHead)
    {
        pkFound = m_spkHead->GetObjectByName(rkName);
    }
    return pkFound;
}

void ARAvatar::GetAllObjectsByName(const std::string& rkName,
    std::vector<Wm4::Object*>& rkObjects)
{
    Wm4::Object::GetAllObjectsByName(rkName, rkObjects);
    for (ARKeyFramePtr& rspkFrame : m_kKeyFrames)
    {
        if (rspkFrame)
        {
            rspkFrame->GetAllObjectsByName(rkName, rkObjects);
        }
    }
    if (m_spkHead)
    {
        m_spkHead->GetAllObjectsByName(rkName, rkObjects);
    }
}

Wm4::Object* ARAvatar::GetObjectByID(unsigned int uiID)
{
    Wm4::Object* pkFound = Wm4::Object::GetObjectByID(uiID);
    for (size_t i = 0; !pkFound && i < m_kKeyFrames.size(); i++)
    {
        if (m_kKeyFrames[i])
        {
            pkFound = m_kKeyFrames[i]->GetObjectByID(uiID);
        }
    }
    if (!pkFound && m_spkHead)
    {
        pkFound = m_spkHead->GetObjectByID(uiID);
    }
    return pkFound;
}

void ARAvatar::Load(Wm4::Stream& rkStream, Wm4::Stream::Link* pkLink)
{
    Wm4::Object::Load(rkStream, pkLink);

    int iQuantity = 0;
    if (!rkStream.ReadQuantity(iQuantity, Wm4::Stream::LINK_SIZE))
    {
        LogToCurrent(3, "Head model <%s>: invalid key frame count", m_kName.c_str());
    }
    m_kKeyFrames.clear();
    m_kUsedKeyFrames.clear();
    m_kKeyFrames.resize((size_t)iQuantity);
    for (int i = 0; i < iQuantity; i++)
    {
        Wm4::Object* pkFrameID = nullptr;
        rkStream.Read(pkFrameID);
        if (pkLink)
        {
            pkLink->Add(pkFrameID);
        }
    }
    Wm4::Object* pkHeadID = nullptr;
    rkStream.Read(pkHeadID);
    if (pkLink)
    {
        pkLink->Add(pkHeadID);
    }
    m_kPose.Read(rkStream);
    if (rkStream.HasFailed())
    {
        LogToCurrent(3, "Head model <%s>: damaged stream", m_kName.c_str());
    }
}

void ARAvatar::Link(Wm4::Stream& rkStream, Wm4::Stream::Link* pkLink)
{
    Wm4::Object::Link(rkStream, pkLink);
    m_bLinkFailed = false;
    for (ARKeyFramePtr& rspkFrame : m_kKeyFrames)
    {
        Wm4::Object* pkFrameID = pkLink ? pkLink->GetLinkID() : nullptr;
        Wm4::Object* pkObject = rkStream.GetFromMap(pkFrameID);
        rspkFrame = Wm4::DynamicCast<ARKeyFrame>(pkObject);
        if (pkObject && !rspkFrame)
        {
            m_bLinkFailed = true;
        }
        else if (pkFrameID && !pkObject)
        {
            LogToCurrent(2, "Head model <%s>: a key frame of the file is missing - slot left empty",
                m_kName.c_str());
        }
    }
    Wm4::Object* pkHeadID = pkLink ? pkLink->GetLinkID() : nullptr;
    Wm4::Object* pkHead = rkStream.GetFromMap(pkHeadID);
    m_spkHead = Wm4::DynamicCast<Wm4::Node>(pkHead);
    if (pkHead && !m_spkHead)
    {
        m_bLinkFailed = true;
    }
}

bool ARAvatar::PostLink()
{
    if (m_bLinkFailed)
    {
        LogToCurrent(3, "Head model <%s>: a link names an object of the wrong type",
            m_kName.c_str());
        return false;
    }
    return Wm4::Object::PostLink();
}

bool ARAvatar::Register(Wm4::Stream& rkStream) const
{
    if (!Wm4::Object::Register(rkStream))
    {
        return false;
    }
    for (const ARKeyFramePtr& rspkFrame : m_kKeyFrames)
    {
        if (rspkFrame)
        {
            rspkFrame->Register(rkStream);
        }
    }
    if (m_spkHead)
    {
        m_spkHead->Register(rkStream);
    }
    return true;
}

void ARAvatar::Save(Wm4::Stream& rkStream) const
{
    Wm4::Object::Save(rkStream);
    rkStream.Write((int)m_kKeyFrames.size());
    for (const ARKeyFramePtr& rspkFrame : m_kKeyFrames)
    {
        rkStream.Write(rspkFrame.Get());
    }
    rkStream.Write(m_spkHead.Get());
    m_kPose.Write(rkStream);
}

bool ARAvatar::PostSave()
{
    return true;
}

int ARAvatar::GetDiskUsed(const Wm4::StreamVersion& rkVersion) const
{
    return Wm4::Object::GetDiskUsed(rkVersion) + Wm4::Stream::INT_SIZE
        + (int)m_kKeyFrames.size() * Wm4::Stream::LINK_SIZE + Wm4::Stream::LINK_SIZE
        + ARPose::STREAM_SIZE;
}

Wm4::StringTree* ARAvatar::SaveStrings(const char*)
{
    Wm4::StringTree* pkTree = new Wm4::StringTree;
    pkTree->Append(Wm4::Format(&TYPE, GetName()));
    pkTree->Append(Wm4::Object::SaveStrings());
    pkTree->Append(Wm4::Format("keyframe quantity =", (int)m_kKeyFrames.size()));
    for (const ARKeyFramePtr& rspkFrame : m_kKeyFrames)
    {
        if (rspkFrame)
        {
            pkTree->Append(rspkFrame->SaveStrings());
        }
        else
        {
            Wm4::StringTree* pkUnused = new Wm4::StringTree;
            pkUnused->Append(Wm4::Format("unused slot"));
            pkTree->Append(pkUnused);
        }
    }
    if (m_spkHead)
    {
        pkTree->Append(m_spkHead->SaveStrings());
    }
    m_kPose.SaveStrings(pkTree);
    return pkTree;
}

}
