// The head model's key frames, head bones and glasses attach. Its scale and
// calibration are in KxARAvatarCalibration.cpp, its stream form in
// KxARAvatarStream.cpp.
#include "KxARAvatar.h"

#include "KxLogHandler.h"
#include "KxModelStream.h"

#include <algorithm>

namespace KxWm4
{

// Keeps the head model's shared state together: the key-frame list and its cache of used frames,
// the head scene with the skin, skin controller and head bones found in it, and the node the
// glasses hang from. BuildCache has to run after SetHead, since it fills the skin, controller and
// bone list that the name lookups, AdjustHeadRefPoints and the calibration read. The used
// key-frame cache is a snapshot, so later additions or type changes reach it only when
// BuildUsedKeyFrameCache runs again. Glasses need PrepareGlassesAttach first; until then
// AttachGlasses and DetachGlasses do nothing.
WM4_IMPLEMENT_RTTI(KxWm4, ARAvatar, Wm4::Object);

ARAvatar::ARAvatar() : m_kPose(ARPose::DEFAULT), m_bLinkFailed(false)
{
}

ARAvatar::ARAvatar(const ARPose& rkPose) : m_kPose(rkPose), m_bLinkFailed(false)
{
}

// The smart pointers make the copy share frames, head, skin, controller and attach node with the
// source. m_bLinkFailed starts false instead of being copied.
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
    // Self-assignment skips every member assignment. m_bLinkFailed always keeps this object's own
    // value.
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

// Only references are released here, in this order; each object goes away only when no other
// pointer still holds it.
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
    // Null is ignored, so every slot added here holds a frame.
    if (pkFrame)
    {
        m_kKeyFrames.push_back(pkFrame);
    }
}

ARKeyFrame* ARAvatar::CreateKeyFrame(const ARPose& rkPose) const
{
    // Nothing here keeps a reference, so the caller owns the frame until it is added or held by a
    // smart pointer.
    return new ARKeyFrame(rkPose);
}

int ARAvatar::GetKeyFrameIndex(ARKeyFramePtr spkFrame) const
{
    // Compares pointers, not contents, so an equal copy of a frame is not found. A frame added
    // twice reports its earlier slot.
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
    // With bKeepUsedCache the cache still references the used frames, which keeps them alive after
    // the main list is emptied.
    m_kKeyFrames.clear();
    if (!bKeepUsedCache)
    {
        m_kUsedKeyFrames.clear();
    }
}

void ARAvatar::RemoveUnusedKeyFrames()
{
    // remove_if keeps the survivors in their relative order. The used cache is neither touched nor
    // rebuilt here.
    m_kKeyFrames.erase(std::remove_if(m_kKeyFrames.begin(), m_kKeyFrames.end(),
                           [](const ARKeyFramePtr& rspkFrame)
                           { return !rspkFrame || rspkFrame->GetFrameType() == ARKeyFrame::FT_UNUSED; }),
        m_kKeyFrames.end());
}

int ARAvatar::GetUsedKeyFrameQuantity() const
{
    // Counts from the key-frame list itself, so the result can differ from
    // GetUsedKeyFrameCacheQuantity when frames changed after the cache was built.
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
    // Rebuilt from scratch. For example, frames typed [offline, unused, empty slot, online] give a
    // cache of the first and fourth.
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
    // Clearing first means a rebuild never keeps the bones or skin of an earlier head. The head's
    // world transforms are then updated before any bone is read.
    ClearCache();
    if (!m_spkHead)
    {
        return;
    }
    m_spkHead->UpdateGS();

    // Example: children [node Nose, node Chin, mesh, node Ear] with the list {Chin} give the bone
    // Chin and the skin. Ear comes after the mesh and is never reached. Null children are skipped.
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
            // Each collected bone takes its position from the pose's scale. Failing ones are
            // logged at level 2 and dropped, and the swap leaves the survivors in their old order.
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
    // Linear search where the first matching name wins. The pointer points into m_kHeadBones and
    // is valid only until that vector changes, e.g. through BuildCache or ClearCache.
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
    // Example: points Nose, Foo, Chin with head bones Nose and Chin leave Nose and Chin, each
    // carrying its bone's position (local translation times scale). Foo is dropped. The 2D points
    // stay as they were.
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
    // Only child 0 is examined. When the head has no children, or that child is not a triangle
    // mesh, null is passed on.
    Wm4::TriMesh* pkMesh = m_spkHead->GetQuantity() > 0
        ? Wm4::DynamicCast<Wm4::TriMesh>(m_spkHead->GetChild(0).Get()) : nullptr;
    return FixSkinTree(pkMesh);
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
    // spkKeep holds a reference while the parent detaches the node, so dropping the parent's
    // reference cannot destroy it. Compress removes the emptied slot, so the node is attached
    // again after the remaining children.
    Wm4::Node* pkParent = Wm4::DynamicCast<Wm4::Node>(pkNode->GetParent());
    if (pkParent)
    {
        pkParent->DetachChild(pkNode);
        pkParent->Compress();
        pkParent->AttachChild(pkNode);
    }
    // A child 0 that is a node is reused as the attach node. Otherwise a new empty node is
    // attached to the named node.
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
    // Attaching the glasses already in slot 0 again changes nothing. Any other child 0 is
    // replaced.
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
    // Compress drops the emptied slot, so the attach node's quantity falls back when slot 0 was
    // its only one.
    m_spkGlassesAttach->DetachChildAt(0);
    m_spkGlassesAttach->Compress();
}

bool ARAvatar::IsGlassesAttached() const
{
    // This counts slots rather than non-empty children, which is why DetachGlasses compresses.
    return m_spkGlassesAttach && m_spkGlassesAttach->GetQuantity() > 0;
}

}
