/*
 * Provides a streamable key frame that holds a frame type, a source image, named 2D reference
 * points, a pose, and the bones visible from a given eye. Streaming runs in the engine's phases.
 * Register adds the image, and Save writes the type, the image link, the point count, the points
 * and the pose. Load reads them back in that order and records the image link, Link resolves it
 * through the stream's map, and PostLink reports a link that resolved to nothing. GetDiskUsed must
 * count the same bytes that Save writes. The visible bones, the point positions and the marked
 * copy of the image are not streamed.
 */
#include "KxARAvatar.h"

#include "KxLogHandler.h"

#include "Wm4StringTree.h"

#include <cstring>

namespace KxWm4
{

WM4_IMPLEMENT_RTTI(KxWm4, ARKeyFrame, Wm4::Object);
WM4_IMPLEMENT_STREAM(ARKeyFrame);

// Indexed by frame type, from 0 up to FT_QUANTITY - 1, for SaveStrings.
const char* ARKeyFrame::ms_acFrameTypeNames[ARKeyFrame::FT_QUANTITY] =
{
    "unused",
    "offline",
    "online"
};

Wm4::Object* ARKeyFrame::Factory(Wm4::Stream& rkStream)
{
    // The default pose is only a placeholder; Load overwrites it. The link collects the image ID
    // for the later Link phase.
    ARKeyFrame* pkObject = new ARKeyFrame(ARPose::DEFAULT);
    Wm4::Stream::Link* pkLink = new Wm4::Stream::Link(pkObject);
    pkObject->Load(rkStream, pkLink);
    return pkObject;
}

ARKeyFrame::ARKeyFrame() : m_iFrameType(FT_UNUSED), m_kPose(ARPose::DEFAULT), m_bLinkFailed(false)
{
}

ARKeyFrame::ARKeyFrame(const ARPose& rkPose)
    : m_iFrameType(FT_UNUSED), m_kPose(rkPose), m_bLinkFailed(false)
{
}

ARKeyFrame::ARKeyFrame(const ARKeyFrame& rkFrame)
    : Wm4::Object(rkFrame),
      m_iFrameType(rkFrame.m_iFrameType),
      m_spkImage(rkFrame.m_spkImage),
      m_kRefPoints(rkFrame.m_kRefPoints),
      m_kPose(rkFrame.m_kPose),
      m_kVisibleBones(rkFrame.m_kVisibleBones),
      m_bLinkFailed(false),
      m_spkMarkedImage(rkFrame.m_spkMarkedImage)
{
}

ARKeyFrame& ARKeyFrame::operator=(const ARKeyFrame& rkFrame)
{
    if (this != &rkFrame)
    {
        // Assignment leaves m_bLinkFailed as it was.
        Wm4::Object::operator=(rkFrame);
        m_iFrameType = rkFrame.m_iFrameType;
        m_spkImage = rkFrame.m_spkImage;
        m_kRefPoints = rkFrame.m_kRefPoints;
        m_kPose = rkFrame.m_kPose;
        m_kVisibleBones = rkFrame.m_kVisibleBones;
        m_spkMarkedImage = rkFrame.m_spkMarkedImage;
    }
    return *this;
}

void ARKeyFrame::SetImage(Wm4::Image* pkImage)
{
    m_spkImage = pkImage;
    // Dropping the marked copy makes the next EditMarkedImage copy from the new image.
    m_spkMarkedImage = nullptr;
}

Wm4::Image* ARKeyFrame::EditMarkedImage()
{
    // The copy is made once, and later calls return the same marked image. The result is null
    // without an image or when the image has no data.
    if (!m_spkMarkedImage && m_spkImage && m_spkImage->GetData()
        && m_spkImage->GetDataSize() > 0)
    {
        const int iSize = m_spkImage->GetDataSize();
        unsigned char* aucCopy = new unsigned char[(size_t)iSize];
        std::memcpy(aucCopy, m_spkImage->GetData(), (size_t)iSize);
        m_spkMarkedImage = new Wm4::Image(m_spkImage->GetFormat(), m_spkImage->GetWidth(),
            m_spkImage->GetHeight(), aucCopy, m_spkImage->GetName() + " marked");
    }
    return m_spkMarkedImage;
}

ARKeyFrame::~ARKeyFrame()
{
}

bool ARKeyFrame::SetFrameType(int iType)
{
    // Out-of-range types are logged at level 3, and the old type is kept; for example, 3 and -1
    // are both rejected.
    if (iType < 0 || iType >= FT_QUANTITY)
    {
        LogToCurrent(3, "Invalid key frame type %d", iType);
        return false;
    }
    m_iFrameType = iType;
    return true;
}

int ARKeyFrame::ComputeVisibleBones(const std::vector<ARBone>& rkBones,
    const Wm4::Vector3f& rkEye)
{
    // Cleared first, so the count returned is the set for this eye only.
    m_kVisibleBones.clear();
    return ARBone::ComputeVisibilitySet(rkBones, rkEye, m_kVisibleBones);
}

Wm4::Object* ARKeyFrame::GetObjectByName(const std::string& rkName)
{
    Wm4::Object* pkFound = Wm4::Object::GetObjectByName(rkName);
    if (pkFound)
    {
        return pkFound;
    }
    // The frame itself is searched first, then its image.
    return m_spkImage ? m_spkImage->GetObjectByName(rkName) : nullptr;
}

void ARKeyFrame::GetAllObjectsByName(const std::string& rkName,
    std::vector<Wm4::Object*>& rkObjects)
{
    Wm4::Object::GetAllObjectsByName(rkName, rkObjects);
    if (m_spkImage)
    {
        m_spkImage->GetAllObjectsByName(rkName, rkObjects);
    }
}

Wm4::Object* ARKeyFrame::GetObjectByID(unsigned int uiID)
{
    Wm4::Object* pkFound = Wm4::Object::GetObjectByID(uiID);
    if (pkFound)
    {
        return pkFound;
    }
    return m_spkImage ? m_spkImage->GetObjectByID(uiID) : nullptr;
}

void ARKeyFrame::Load(Wm4::Stream& rkStream, Wm4::Stream::Link* pkLink)
{
    Wm4::Object::Load(rkStream, pkLink);

    int iType = 0;
    rkStream.Read(iType);
    // A bad type marks the stream failed but reading goes on; the point loop below then stops at
    // once.
    if (iType < 0 || iType >= FT_QUANTITY)
    {
        LogToCurrent(3, "Key frame <%s>: invalid frame type %d", m_kName.c_str(), iType);
        rkStream.SetFailed();
        iType = FT_UNUSED;
    }
    m_iFrameType = iType;

    Wm4::Object* pkImageID = nullptr;
    rkStream.Read(pkImageID);
    // The link carries the image's ID from here to Link.
    if (pkLink)
    {
        pkLink->Add(pkImageID);
    }

    // Each point takes at least a length and two floats.
    int iQuantity = 0;
    if (!rkStream.ReadQuantity(iQuantity, Wm4::Stream::INT_SIZE + 2 * Wm4::Stream::FLOAT_SIZE))
    {
        LogToCurrent(3, "Key frame <%s>: invalid point count", m_kName.c_str());
    }
    m_kRefPoints.clear();
    m_kRefPoints.reserve((size_t)iQuantity);
    // The loop stops as soon as the stream reports failure, so a damaged stream yields a shortened
    // point list.
    for (int i = 0; i < iQuantity && !rkStream.HasFailed(); i++)
    {
        // Only the name and the 2D point are streamed, so loaded points have a zero 3D position.
        ARRefPoint kPoint;
        rkStream.Read(kPoint.m_kName);
        rkStream.Read(kPoint.m_kPoint);
        m_kRefPoints.push_back(kPoint);
    }

    // The pose is read even after a failure; the damage is logged once, at the end.
    m_kPose.Read(rkStream);
    if (rkStream.HasFailed())
    {
        LogToCurrent(3, "Key frame <%s>: damaged stream", m_kName.c_str());
    }
}

void ARKeyFrame::Link(Wm4::Stream& rkStream, Wm4::Stream::Link* pkLink)
{
    Wm4::Object::Link(rkStream, pkLink);
    Wm4::Object* pkImageID = pkLink ? pkLink->GetLinkID() : nullptr;
    m_spkImage = rkStream.GetFromMap<Wm4::Image>(pkImageID);
    // It fails only when an ID was stored but no image matched it; a null ID means the frame had
    // no image.
    m_bLinkFailed = pkImageID && !m_spkImage;
}

bool ARKeyFrame::PostLink()
{
    // The failure is reported here instead of in Link, so it surfaces after every object has been
    // linked.
    if (m_bLinkFailed)
    {
        LogToCurrent(3, "Key frame <%s>: its image link names no image", m_kName.c_str());
        return false;
    }
    return Wm4::Object::PostLink();
}

bool ARKeyFrame::Register(Wm4::Stream& rkStream) const
{
    if (!Wm4::Object::Register(rkStream))
    {
        return false;
    }
    if (m_spkImage)
    {
        // The image is registered so that it is saved along with the frame.
        m_spkImage->Register(rkStream);
    }
    return true;
}

void ARKeyFrame::Save(Wm4::Stream& rkStream) const
{
    Wm4::Object::Save(rkStream);
    // This order must match Load and GetDiskUsed.
    rkStream.Write(m_iFrameType);
    rkStream.Write(m_spkImage.Get());
    rkStream.Write((int)m_kRefPoints.size());
    for (const ARRefPoint& rkPoint : m_kRefPoints)
    {
        rkStream.Write(rkPoint.m_kName);
        rkStream.Write(rkPoint.m_kPoint);
    }
    m_kPose.Write(rkStream);
}

bool ARKeyFrame::PostSave()
{
    return true;
}

int ARKeyFrame::GetDiskUsed(const Wm4::StreamVersion& rkVersion) const
{
    // The base size, plus an int for the type, a link for the image and an int for the point
    // count; then each point's string size plus two floats; then the pose's fixed size.
    int iSize = Wm4::Object::GetDiskUsed(rkVersion) + Wm4::Stream::INT_SIZE
        + Wm4::Stream::LINK_SIZE + Wm4::Stream::INT_SIZE;
    for (const ARRefPoint& rkPoint : m_kRefPoints)
    {
        iSize += Wm4::Stream::GetStringSize(rkPoint.m_kName) + 2 * Wm4::Stream::FLOAT_SIZE;
    }
    return iSize + ARPose::STREAM_SIZE;
}

Wm4::StringTree* ARKeyFrame::SaveStrings(const char*)
{
    Wm4::StringTree* pkTree = new Wm4::StringTree;
    pkTree->Append(Wm4::Format(&TYPE, GetName()));
    // A type outside the table prints as an empty name instead of indexing past it.
    const char* acType = m_iFrameType >= 0 && m_iFrameType < FT_QUANTITY
        ? ms_acFrameTypeNames[m_iFrameType] : "";
    pkTree->Append(Wm4::Format("frametype =", acType));
    pkTree->Append(Wm4::Object::SaveStrings());
    if (m_spkImage)
    {
        pkTree->Append(m_spkImage->SaveStrings());
    }
    for (const ARRefPoint& rkPoint : m_kRefPoints)
    {
        pkTree->Append(Wm4::Format("point name =", rkPoint.m_kName));
        pkTree->Append(Wm4::Format("point 2D =", rkPoint.m_kPoint));
    }
    m_kPose.SaveStrings(pkTree);
    return pkTree;
}

}
