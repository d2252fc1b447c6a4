// The head model as an engine object: finding objects by name or id in it,
// and its stream form (see KxARAvatar.h).
#include "KxARAvatar.h"

#include "KxLogHandler.h"

#include "Wm4StringTree.h"

namespace KxWm4
{

// Registers ARAvatar with the stream system, which reaches Factory below when loading.
WM4_IMPLEMENT_STREAM(ARAvatar);

Wm4::Object* ARAvatar::Factory(Wm4::Stream& rkStream)
{
    // Built with the default pose; Load then replaces the members from the stream, and the link
    // records the object ids for Link.
    ARAvatar* pkObject = new ARAvatar(ARPose::DEFAULT);
    Wm4::Stream::Link* pkLink = new Wm4::Stream::Link(pkObject);
    pkObject->Load(rkStream, pkLink);
    return pkObject;
}

// ---------------------------------------------------------------------------
// Object protocol
// ---------------------------------------------------------------------------

Wm4::Object* ARAvatar::GetObjectByName(const std::string& rkName)
{
    // Search order: the object itself, then each key frame in turn, then the head; the first match
    // wins and null slots are skipped.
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
    // Same order as GetObjectByName, but every match is appended to rkObjects.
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
    // A bad count is only logged; loading goes on.
    if (!rkStream.ReadQuantity(iQuantity, Wm4::Stream::LINK_SIZE))
    {
        LogToCurrent(3, "Head model <%s>: invalid key frame count", m_kName.c_str());
    }
    m_kKeyFrames.clear();
    // The used-key-frame cache is not stored; PostLink rebuilds it.
    m_kUsedKeyFrames.clear();
    // Slots are made here and filled in Link; the ids are added to the link as frames first and
    // head last, the order Link reads them back.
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
    // Read after the links, matching the order in Save.
    m_kPose.Read(rkStream);
    if (rkStream.HasFailed())
    {
        LogToCurrent(3, "Head model <%s>: damaged stream", m_kName.c_str());
    }
}

void ARAvatar::Link(Wm4::Stream& rkStream, Wm4::Stream::Link* pkLink)
{
    Wm4::Object::Link(rkStream, pkLink);
    // Reset on each Link and set when a linked object has the wrong type; PostLink refuses the
    // model then.
    m_bLinkFailed = false;
    for (ARKeyFramePtr& rspkFrame : m_kKeyFrames)
    {
        // Each GetLinkID call takes the next recorded id, so this loop and the head step below
        // must match the order of Load.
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
    // The head must be a Node, or the link fails.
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
        // Fails before the cache is built and before the base PostLink runs.
        return false;
    }
    // The key frames read are those in use (the cache is not stored).
    BuildUsedKeyFrameCache();
    return Wm4::Object::PostLink();
}

bool ARAvatar::Register(Wm4::Stream& rkStream) const
{
    if (!Wm4::Object::Register(rkStream))
    {
        return false;
    }
    // Null slots are not registered, but Save still writes a null for them, so slot count and
    // positions survive a round trip.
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
    // Written as count, frame ids, head id, pose: the order Load reads and GetDiskUsed counts.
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
    // For 3 key frames: base size + INT_SIZE + 3 LINK_SIZE + LINK_SIZE for the head +
    // ARPose::STREAM_SIZE.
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
            // A null slot is shown as its own node, so the positions of the other frames stay
            // visible.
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
