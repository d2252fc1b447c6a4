// Object files: the top-level objects, the link and registration maps, and
// loading and saving whole files and buffers.
#include "Wm4Stream.h"

#include "Wm4Object.h"
#include "Wm4StringTree.h"
#include "Wm4System.h"

#include <climits>
#include <cstring>

namespace Wm4
{

namespace
{
// A link key is the object address widened to 64 bits, the 8 bytes LINK_SIZE writes. Loaded ids
// are only these bit patterns and are never dereferenced. Null gives key 0, which InsertInMap
// refuses and GetFromMap treats as unknown.
std::uint64_t LinkKey(const Object* pkLinkID)
{
    return (std::uint64_t)reinterpret_cast<std::uintptr_t>(pkLinkID);
}
}

Stream::Stream()
    : m_acBuffer(nullptr),
      m_iBufferSize(0),
      m_iBufferNext(0),
      m_bFailed(false),
      m_iMapInsertions(0),
      m_pkOutput(nullptr),
      m_pkLinkSource(nullptr),
      m_pkLinkedObjects(nullptr)
{
}

// Links are deleted first. RemoveAll then drops the top-level references, which may delete those
// objects.
Stream::~Stream()
{
    ClearLoadState();
    RemoveAll();
}

Stream::Stream(const Stream& rkStream) : Stream()
{
    *this = rkStream;
}

// The incoming objects are incremented before RemoveAll drops the old ones, so an object in both
// lists never reaches zero mid-copy. Only the top-level list and version are copied; load and save
// state stay this stream's own.
Stream& Stream::operator=(const Stream& rkStream)
{
    if (this != &rkStream)
    {
        std::vector<Object*> kCopy = rkStream.m_kTopLevel;
        for (Object* pkObject : kCopy)
        {
            pkObject->IncrementReferences();
        }
        RemoveAll();
        m_kTopLevel = kCopy;
        m_kVersion = rkStream.m_kVersion;
    }
    return *this;
}

// ---------------------------------------------------------------------------
// Top-level objects
// ---------------------------------------------------------------------------

bool Stream::Insert(Object* pkObject)
{
    // Duplicates are found by a linear scan, so inserting costs time proportional to the top-level
    // count.
    if (!pkObject || IsTopLevel(pkObject))
    {
        return false;
    }
    pkObject->IncrementReferences();
    m_kTopLevel.push_back(pkObject);
    return true;
}

bool Stream::Remove(Object* pkObject)
{
    for (auto kIter = m_kTopLevel.begin(); kIter != m_kTopLevel.end(); ++kIter)
    {
        if (*kIter == pkObject)
        {
            // The entry is erased before the decrement, because the decrement may delete the
            // object and the iterator is not touched afterwards.
            m_kTopLevel.erase(kIter);
            pkObject->DecrementReferences();
            return true;
        }
    }
    return false;
}

void Stream::RemoveAll()
{
    // Swapping first empties the list before any decrement runs. A destructor that reaches back
    // into this stream then sees no stale entries.
    std::vector<Object*> kOld;
    kOld.swap(m_kTopLevel);
    for (Object* pkObject : kOld)
    {
        pkObject->DecrementReferences();
    }
}

Object* Stream::GetObjectAt(int i) const
{
    return i >= 0 && i < (int)m_kTopLevel.size() ? m_kTopLevel[i] : nullptr;
}

bool Stream::IsTopLevel(const Object* pkObject) const
{
    for (const Object* pkTop : m_kTopLevel)
    {
        if (pkTop == pkObject)
        {
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Link and registration maps
// ---------------------------------------------------------------------------

bool Stream::InsertInMap(Object* pkLinkID, Link* pkLink)
{
    // The stream owns each non-null link from its first hand-over, even when the insertion below
    // is refused. The set keeps a link handed over twice from being listed, and later deleted,
    // twice.
    if (pkLink && m_kOwnedLinks.insert(pkLink).second)
    {
        m_kLinks.push_back(pkLink);
    }

    std::uint64_t uiKey = LinkKey(pkLinkID);
    // A null id, a null link or an id already entered fails the whole load. For example, a second
    // record that claims the same id as the first is refused here.
    if (uiKey == 0 || !pkLink || m_kMap.find(uiKey) != m_kMap.end())
    {
        m_bFailed = true;
        return false;
    }
    m_kMap[uiKey] = pkLink;
    // LoadBuffer compares this counter before and after each factory call to check that every
    // record entered exactly one id.
    m_iMapInsertions++;
    return true;
}

Object* Stream::GetFromMap(Object* pkLinkID)
{
    std::uint64_t uiKey = LinkKey(pkLinkID);
    if (uiKey == 0)
    {
        return nullptr;
    }
    auto kIter = m_kMap.find(uiKey);
    return kIter != m_kMap.end() ? kIter->second->GetObject() : nullptr;
}

// In collecting mode, the first call for the source object answers true, so its Register goes on
// to register its links. Each link is then collected and answered false, so the walk stays one
// level deep. Because the source is cleared after that first call, a link from the object to
// itself is collected too.
bool Stream::RegisterObject(const Object* pkObject)
{
    if (m_pkLinkedObjects)
    {
        if (pkObject == m_pkLinkSource)
        {
            m_pkLinkSource = nullptr;
            return true;
        }
        if (pkObject)
        {
            m_pkLinkedObjects->push_back(const_cast<Object*>(pkObject));
        }
        return false;
    }
    if (!pkObject || m_kRegistered.find(pkObject) != m_kRegistered.end())
    {
        return false;
    }
    // The value is the record position. Records are written in the order Register enters objects.
    m_kRegistered[pkObject] = (int)m_kOrdered.size();
    m_kOrdered.push_back(const_cast<Object*>(pkObject));
    return true;
}

Object* Stream::GetOrderedObject(int i) const
{
    return i >= 0 && i < (int)m_kOrdered.size() ? m_kOrdered[i] : nullptr;
}

// Every owned link is deleted here, exactly once, since m_kLinks has no duplicates.
void Stream::ClearLoadState()
{
    for (Link* pkLink : m_kLinks)
    {
        delete pkLink;
    }
    m_kLinks.clear();
    m_kOwnedLinks.clear();
    m_kMap.clear();
    m_iMapInsertions = 0;
    // The buffer belongs to the caller (LoadFile deletes it right after the load), so only the
    // pointer is forgotten.
    m_acBuffer = nullptr;
    m_iBufferSize = 0;
    m_iBufferNext = 0;
}

void Stream::ClearSaveState()
{
    // m_kOrdered holds no references, so clearing it frees nothing.
    m_kRegistered.clear();
    m_kOrdered.clear();
    m_pkOutput = nullptr;
}

void Stream::GetLinkedObjects(const Object* pkObject, std::vector<Object*>& rkLinked)
{
    rkLinked.clear();
    m_pkLinkSource = pkObject;
    m_pkLinkedObjects = &rkLinked;
    // Register's answer is ignored. Only the collected list matters.
    pkObject->Register(*this);
    m_pkLinkSource = nullptr;
    m_pkLinkedObjects = nullptr;
}

bool Stream::HasLinkCycle()
{
    // Depth-first walk over every loaded object without recursion (a file
    // can nest as deep as it likes): a link back to an object whose walk
    // has not finished closes a loop.
    enum
    {
        OPEN = 1,
        DONE = 2
    };
    struct Frame
    {
        Object* m_pkObject;
        std::vector<Object*> m_kLinked;
        size_t m_uiNext;
    };
    // A missing entry means unvisited, OPEN means on the current path and DONE means fully walked.
    std::unordered_map<const Object*, int> kState;
    std::vector<Frame> kPath;
    for (Link* pkLink : m_kLinks)
    {
        Object* pkRoot = pkLink->GetObject();
        if (!pkRoot || kState.count(pkRoot))
        {
            continue;
        }
        kState[pkRoot] = OPEN;
        kPath.push_back(Frame{pkRoot, {}, 0});
        GetLinkedObjects(pkRoot, kPath.back().m_kLinked);
        while (!kPath.empty())
        {
            // The top frame is looked up anew on each turn, because push_back below may reallocate
            // kPath and invalidate earlier references.
            Frame& rkTop = kPath.back();
            if (rkTop.m_uiNext == rkTop.m_kLinked.size())
            {
                kState[rkTop.m_pkObject] = DONE;
                kPath.pop_back();
                continue;
            }
            // Example: A links to B and B links back to A. A and B are both OPEN when B's list
            // yields A, so a loop is found. If A and C both link to B, then B is DONE when reached
            // the second time, and that is no loop.
            Object* pkNext = rkTop.m_kLinked[rkTop.m_uiNext++];
            auto kIter = kState.find(pkNext);
            if (kIter != kState.end())
            {
                if (kIter->second == OPEN)
                {
                    return true;
                }
                continue;
            }
            kState[pkNext] = OPEN;
            kPath.push_back(Frame{pkNext, {}, 0});
            GetLinkedObjects(pkNext, kPath.back().m_kLinked);
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------

bool Stream::LoadBuffer(const char* acBuffer, int iSize, const char* acLabel,
    int iLabelLength)
{
    // Every load starts from an empty stream, so each refusal below leaves it empty.
    RemoveAll();
    ClearLoadState();
    m_bFailed = false;
    m_kVersion = StreamVersion();

    // The label check also makes each loader refuse the other format's files.
    if (!acBuffer || iSize < iLabelLength || memcmp(acBuffer, acLabel, (size_t)iLabelLength) != 0)
    {
        return false;
    }
    // Nothing can be created before the factory table exists.
    if (!Object::ms_pkFactory)
    {
        return false;
    }

    m_acBuffer = acBuffer;
    m_iBufferSize = iSize;
    m_iBufferNext = iLabelLength;

    int iTopQuantity = 0;
    // At 8 bytes per link, a count larger than what remains fails the stream and gives 0, so
    // nothing huge is allocated. The reads that follow then fail too.
    ReadQuantity(iTopQuantity, LINK_SIZE);
    std::vector<Object*> kTopIDs((size_t)iTopQuantity, nullptr);
    Read(iTopQuantity, kTopIDs.data());

    int iRecordQuantity = 0;
    // Each record needs at least 4 bytes, the length of its type name.
    ReadQuantity(iRecordQuantity, INT_SIZE);

    // References held while loading; objects nobody links to are freed
    // when this goes.
    std::vector<Pointer<Object>> kLoaded;
    for (int i = 0; i < iRecordQuantity && !m_bFailed; i++)
    {
        std::string kType;
        Read(kType);
        if (m_bFailed)
        {
            break;
        }
        Object::FactoryFunction oFactory = Object::FindFactory(kType);
        if (!oFactory)
        {
            m_bFailed = true;
            break;
        }
        // A factory must call InsertInMap exactly once for its object, and the counter is checked
        // after it returns.
        int iInsertions = m_iMapInsertions;
        Object* pkObject = oFactory(*this);
        if (!pkObject)
        {
            m_bFailed = true;
            break;
        }
        // This reference keeps the object alive through linking. An object that nothing else holds
        // is freed when kLoaded is cleared.
        kLoaded.push_back(Pointer<Object>(pkObject));
        if (m_iMapInsertions != iInsertions + 1)
        {
            // The record did not enter exactly one id for its object.
            m_bFailed = true;
        }
    }
    if (!m_bFailed && GetRemaining() != 0)
    {
        // Bytes after the last record.
        m_bFailed = true;
    }
    if (m_bFailed)
    {
        // The references are dropped before the links are deleted. ClearLoadState only deletes
        // links and never reaches the objects through them.
        kLoaded.clear();
        ClearLoadState();
        return false;
    }

    // Link pass, in record order.
    for (Link* pkLink : m_kLinks)
    {
        if (pkLink->GetObject())
        {
            // Rewinding lets Link take the ids in the same order Load added them.
            pkLink->SetCurrent(0);
            pkLink->GetObject()->Link(*this, pkLink);
        }
    }

    // Objects that hold each other would be walked forever by look-ups,
    // dumps and updates, and would never be freed: such a file is refused.
    // Every loop passes through a controller list (a node never adopts its
    // own ancestor, and only controllers link back up to nodes), so emptying
    // the lists lets every loaded object go.
    if (HasLinkCycle())
    {
        for (Link* pkLink : m_kLinks)
        {
            if (pkLink->GetObject())
            {
                pkLink->GetObject()->DetachAllControllerObjects();
            }
        }
        kLoaded.clear();
        ClearLoadState();
        return false;
    }

    // Top-level objects.
    for (Object* pkTopID : kTopIDs)
    {
        // A top-level id that no record entered refuses the file, and the top-level objects
        // inserted so far are removed.
        Object* pkObject = GetFromMap(pkTopID);
        if (!pkObject)
        {
            RemoveAll();
            kLoaded.clear();
            ClearLoadState();
            return false;
        }
        // Insert takes its own reference, so top-level objects outlive kLoaded. A repeated
        // top-level id is ignored here.
        Insert(pkObject);
    }

    // PostLink pass, every object once, in record order.
    bool bSuccess = true;
    // Every PostLink runs even after one has failed.
    for (Link* pkLink : m_kLinks)
    {
        if (pkLink->GetObject() && !pkLink->GetObject()->PostLink())
        {
            bSuccess = false;
        }
    }

    // An object that refuses what it was linked to refuses the file: like
    // every other refused load, it leaves nothing in the stream, and what it
    // loaded goes.
    if (!bSuccess)
    {
        RemoveAll();
    }
    // Clearing kLoaded frees every loaded object that is neither top-level nor held by another
    // object.
    ClearLoadState();
    kLoaded.clear();
    return bSuccess;
}

bool Stream::LoadFile(const char* acFilename, bool bKXOF)
{
    char* acBuffer = nullptr;
    int iSize = 0;
    if (!System::Load(acFilename, acBuffer, iSize))
    {
        // An unreadable file also leaves the stream empty, like any refused load.
        RemoveAll();
        return false;
    }
    bool bLoaded = bKXOF ? LoadKXOFFromMemory(acBuffer, iSize) : LoadFromMemory(acBuffer, iSize);
    // LoadBuffer keeps no pointer into the buffer after returning, so it can be freed here.
    delete[] acBuffer;
    return bLoaded;
}

bool Stream::Load(const char* acFilename)
{
    return LoadFile(acFilename, false);
}

bool Stream::LoadKXOF(const char* acFilename)
{
    return LoadFile(acFilename, true);
}

bool Stream::LoadFromMemory(const char* acBuffer, int iSize)
{
    return LoadBuffer(acBuffer, iSize, StreamVersion::LABEL, StreamVersion::LENGTH);
}

bool Stream::LoadKXOFFromMemory(const char* acBuffer, int iSize)
{
    return LoadBuffer(acBuffer, iSize, KXOFVersion::LABEL, KXOFVersion::LENGTH);
}

// ---------------------------------------------------------------------------
// Saving
// ---------------------------------------------------------------------------

bool Stream::SaveBuffer(std::vector<char>& rkBuffer, const char* acLabel, int iLabelLength)
{
    ClearSaveState();
    m_kVersion = StreamVersion();
    rkBuffer.clear();
    m_pkOutput = &rkBuffer;

    // Registration fills m_kOrdered. An object reached from several top-level objects is still
    // entered once.
    for (Object* pkObject : m_kTopLevel)
    {
        pkObject->Register(*this);
    }

    Put(acLabel, iLabelLength);
    Write((int)m_kTopLevel.size());
    for (Object* pkObject : m_kTopLevel)
    {
        // Writes each top-level object's id, which the loader resolves through its map.
        Write(pkObject);
    }
    Write((int)m_kOrdered.size());

    bool bSuccess = true;
    for (Object* pkObject : m_kOrdered)
    {
        // Each record is measured from the type name through Save's data. For example, a
        // 14-character type name alone accounts for 18 bytes of the size GetDiskUsed must give.
        size_t uiStart = rkBuffer.size();
        Write(pkObject->GetType().GetName());
        pkObject->Save(*this);
        size_t uiWritten = rkBuffer.size() - uiStart;
        if (uiWritten != (size_t)pkObject->GetDiskUsed(m_kVersion))
        {
            // A record whose size disagrees with GetDiskUsed cannot be
            // trusted by readers that count bytes.
            bSuccess = false;
        }
    }
    // Sizes are passed on as int (to System::Save and ToNewBuffer), so larger output is refused.
    if (rkBuffer.size() > (size_t)INT_MAX)
    {
        bSuccess = false;
    }

    // Every registered object gets its PostSave, whatever happened above.
    std::vector<Object*> kOrdered = m_kOrdered;
    ClearSaveState();
    for (Object* pkObject : kOrdered)
    {
        if (!pkObject->PostSave())
        {
            bSuccess = false;
        }
    }
    return bSuccess;
}

bool Stream::SaveFile(const char* acFilename, bool bKXOF)
{
    if (!acFilename)
    {
        return false;
    }
    std::vector<char> kBuffer;
    bool bSaved = bKXOF ? SaveBuffer(kBuffer, KXOFVersion::LABEL, KXOFVersion::LENGTH)
                        : SaveBuffer(kBuffer, StreamVersion::LABEL, StreamVersion::LENGTH);
    // The file is written only when the whole save succeeded.
    return bSaved && System::Save(acFilename, kBuffer.data(), (int)kBuffer.size());
}

bool Stream::Save(const char* acFilename)
{
    return SaveFile(acFilename, false);
}

bool Stream::SaveKXOF(const char* acFilename)
{
    return SaveFile(acFilename, true);
}

namespace
{
bool ToNewBuffer(bool bSaved, const std::vector<char>& rkBuffer, char*& racBuffer, int& riSize)
{
    // On failure the outputs are null and 0.
    racBuffer = nullptr;
    riSize = 0;
    if (!bSaved)
    {
        return false;
    }
    // At least one byte is allocated, so a successful call always returns a non-null buffer for
    // delete[].
    racBuffer = new char[rkBuffer.empty() ? 1 : rkBuffer.size()];
    if (!rkBuffer.empty())
    {
        memcpy(racBuffer, rkBuffer.data(), rkBuffer.size());
    }
    riSize = (int)rkBuffer.size();
    return true;
}
}

bool Stream::SaveToMemory(char*& racBuffer, int& riSize)
{
    std::vector<char> kBuffer;
    bool bSaved = SaveBuffer(kBuffer, StreamVersion::LABEL, StreamVersion::LENGTH);
    return ToNewBuffer(bSaved, kBuffer, racBuffer, riSize);
}

bool Stream::SaveKXOFToMemory(char*& racBuffer, int& riSize)
{
    std::vector<char> kBuffer;
    bool bSaved = SaveBuffer(kBuffer, KXOFVersion::LABEL, KXOFVersion::LENGTH);
    return ToNewBuffer(bSaved, kBuffer, racBuffer, riSize);
}

bool Stream::SaveText(const char* acFilename, int iTabSize)
{
    if (!acFilename)
    {
        return false;
    }
    std::string kText;
    for (Object* pkObject : m_kTopLevel)
    {
        // Each tree is new and deleted here. A null tree adds nothing.
        StringTree* pkTree = pkObject->SaveStrings();
        if (pkTree)
        {
            kText += pkTree->ToText(iTabSize);
            delete pkTree;
        }
    }
    // The file is written even when no object produced text.
    return System::Save(acFilename, kText.data(), (int)kText.size());
}

}
