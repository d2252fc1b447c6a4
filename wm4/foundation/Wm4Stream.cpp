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
// Explicit little-endian encodings, independent of the host order.
void EncodeU32(std::uint32_t uiValue, unsigned char aucBytes[4])
{
    for (int i = 0; i < 4; i++)
    {
        aucBytes[i] = (unsigned char)((uiValue >> (8 * i)) & 0xffu);
    }
}

std::uint32_t DecodeU32(const unsigned char aucBytes[4])
{
    std::uint32_t uiValue = 0;
    for (int i = 0; i < 4; i++)
    {
        uiValue |= (std::uint32_t)aucBytes[i] << (8 * i);
    }
    return uiValue;
}

void EncodeU64(std::uint64_t uiValue, unsigned char aucBytes[8])
{
    for (int i = 0; i < 8; i++)
    {
        aucBytes[i] = (unsigned char)((uiValue >> (8 * i)) & 0xffu);
    }
}

std::uint64_t DecodeU64(const unsigned char aucBytes[8])
{
    std::uint64_t uiValue = 0;
    for (int i = 0; i < 8; i++)
    {
        uiValue |= (std::uint64_t)aucBytes[i] << (8 * i);
    }
    return uiValue;
}

std::uint64_t LinkKey(const Object* pkLinkID)
{
    return (std::uint64_t)reinterpret_cast<std::uintptr_t>(pkLinkID);
}

Object* LinkValue(std::uint64_t uiKey)
{
    return reinterpret_cast<Object*>((std::uintptr_t)uiKey);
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

Stream::~Stream()
{
    ClearLoadState();
    RemoveAll();
}

Stream::Stream(const Stream& rkStream) : Stream()
{
    *this = rkStream;
}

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
            m_kTopLevel.erase(kIter);
            pkObject->DecrementReferences();
            return true;
        }
    }
    return false;
}

void Stream::RemoveAll()
{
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
    if (pkLink && m_kOwnedLinks.insert(pkLink).second)
    {
        m_kLinks.push_back(pkLink);
    }

    std::uint64_t uiKey = LinkKey(pkLinkID);
    if (uiKey == 0 || !pkLink || m_kMap.find(uiKey) != m_kMap.end())
    {
        m_bFailed = true;
        return false;
    }
    m_kMap[uiKey] = pkLink;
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
    m_kRegistered[pkObject] = (int)m_kOrdered.size();
    m_kOrdered.push_back(const_cast<Object*>(pkObject));
    return true;
}

Object* Stream::GetOrderedObject(int i) const
{
    return i >= 0 && i < (int)m_kOrdered.size() ? m_kOrdered[i] : nullptr;
}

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
    m_acBuffer = nullptr;
    m_iBufferSize = 0;
    m_iBufferNext = 0;
}

void Stream::ClearSaveState()
{
    m_kRegistered.clear();
    m_kOrdered.clear();
    m_pkOutput = nullptr;
}

void Stream::GetLinkedObjects(const Object* pkObject, std::vector<Object*>& rkLinked)
{
    rkLinked.clear();
    m_pkLinkSource = pkObject;
    m_pkLinkedObjects = &rkLinked;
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
            Frame& rkTop = kPath.back();
            if (rkTop.m_uiNext == rkTop.m_kLinked.size())
            {
                kState[rkTop.m_pkObject] = DONE;
                kPath.pop_back();
                continue;
            }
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
    RemoveAll();
    ClearLoadState();
    m_bFailed = false;
    m_kVersion = StreamVersion();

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
    ReadQuantity(iTopQuantity, LINK_SIZE);
    std::vector<Object*> kTopIDs((size_t)iTopQuantity, nullptr);
    Read(iTopQuantity, kTopIDs.data());

    int iRecordQuantity = 0;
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
        int iInsertions = m_iMapInsertions;
        Object* pkObject = oFactory(*this);
        if (!pkObject)
        {
            m_bFailed = true;
            break;
        }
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
        kLoaded.clear();
        ClearLoadState();
        return false;
    }

    // Link pass, in record order.
    for (Link* pkLink : m_kLinks)
    {
        if (pkLink->GetObject())
        {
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
        Object* pkObject = GetFromMap(pkTopID);
        if (!pkObject)
        {
            RemoveAll();
            kLoaded.clear();
            ClearLoadState();
            return false;
        }
        Insert(pkObject);
    }

    // PostLink pass, every object once, in record order.
    bool bSuccess = true;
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
        RemoveAll();
        return false;
    }
    bool bLoaded = bKXOF ? LoadKXOFFromMemory(acBuffer, iSize) : LoadFromMemory(acBuffer, iSize);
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

    for (Object* pkObject : m_kTopLevel)
    {
        pkObject->Register(*this);
    }

    Put(acLabel, iLabelLength);
    Write((int)m_kTopLevel.size());
    for (Object* pkObject : m_kTopLevel)
    {
        Write(pkObject);
    }
    Write((int)m_kOrdered.size());

    bool bSuccess = true;
    for (Object* pkObject : m_kOrdered)
    {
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
    racBuffer = nullptr;
    riSize = 0;
    if (!bSaved)
    {
        return false;
    }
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
        StringTree* pkTree = pkObject->SaveStrings();
        if (pkTree)
        {
            kText += pkTree->ToText(iTabSize);
            delete pkTree;
        }
    }
    return System::Save(acFilename, kText.data(), (int)kText.size());
}

// ---------------------------------------------------------------------------
// Primitive reads
// ---------------------------------------------------------------------------

bool Stream::Take(void* pvData, int iBytes)
{
    if (m_bFailed || !m_acBuffer || iBytes < 0 || iBytes > GetRemaining())
    {
        m_bFailed = true;
        memset(pvData, 0, iBytes > 0 ? (size_t)iBytes : 0);
        return false;
    }
    memcpy(pvData, m_acBuffer + m_iBufferNext, (size_t)iBytes);
    m_iBufferNext += iBytes;
    return true;
}

void Stream::Read(bool& rbValue)
{
    unsigned char ucByte = 0;
    Take(&ucByte, 1);
    if (ucByte > 1)
    {
        m_bFailed = true;
        ucByte = 0;
    }
    rbValue = ucByte != 0;
}

void Stream::Read(char& rcValue)
{
    Take(&rcValue, 1);
}

void Stream::Read(unsigned char& rucValue)
{
    Take(&rucValue, 1);
}

void Stream::Read(int& riValue)
{
    unsigned char aucBytes[4];
    Take(aucBytes, 4);
    riValue = (int)DecodeU32(aucBytes);
}

void Stream::Read(unsigned int& ruiValue)
{
    unsigned char aucBytes[4];
    Take(aucBytes, 4);
    ruiValue = DecodeU32(aucBytes);
}

void Stream::Read(float& rfValue)
{
    unsigned char aucBytes[4];
    Take(aucBytes, 4);
    std::uint32_t uiBits = DecodeU32(aucBytes);
    memcpy(&rfValue, &uiBits, 4);
}

void Stream::Read(double& rdValue)
{
    unsigned char aucBytes[8];
    Take(aucBytes, 8);
    std::uint64_t uiBits = DecodeU64(aucBytes);
    memcpy(&rdValue, &uiBits, 8);
}

void Stream::Read(std::string& rkValue)
{
    rkValue.clear();
    int iLength = 0;
    Read(iLength);
    if (m_bFailed)
    {
        return;
    }
    if (iLength < 0 || iLength > GetRemaining())
    {
        m_bFailed = true;
        return;
    }
    rkValue.assign(m_acBuffer + m_iBufferNext, (size_t)iLength);
    m_iBufferNext += iLength;
}

void Stream::Read(Object*& rpkLinkID)
{
    unsigned char aucBytes[8];
    Take(aucBytes, 8);
    rpkLinkID = LinkValue(DecodeU64(aucBytes));
}

void Stream::Read(Vector2f& rkValue)
{
    Read(2, (float*)rkValue);
}

void Stream::Read(Vector3f& rkValue)
{
    Read(3, (float*)rkValue);
}

void Stream::Read(Vector4f& rkValue)
{
    Read(4, (float*)rkValue);
}

void Stream::Read(Matrix3f& rkValue)
{
    Read(9, (float*)rkValue);
}

void Stream::Read(Matrix4f& rkValue)
{
    Read(16, (float*)rkValue);
}

void Stream::Read(ColorRGB& rkValue)
{
    Read(3, (float*)rkValue);
}

void Stream::Read(ColorRGBA& rkValue)
{
    Read(4, (float*)rkValue);
}

void Stream::Read(Transformation& rkValue)
{
    Read(rkValue.m_kMatrix);
    Read(rkValue.m_kTranslate);
    Read(rkValue.m_kScale);
    Read(rkValue.m_bIsIdentity);
    Read(rkValue.m_bIsRSMatrix);
    Read(rkValue.m_bIsUniformScale);
    if (m_bFailed)
    {
        rkValue.MakeIdentity();
    }
}

namespace
{
// True when iQuantity items of iBytesEach bytes can still be read.
bool Fits(int iQuantity, int iBytesEach, int iRemaining)
{
    return (long long)iQuantity * (long long)iBytesEach <= (long long)iRemaining;
}
}

template <class T>
static void ReadArray(Stream& rkStream, int iQuantity, T* atValue, int iBytesEach)
{
    if (iQuantity <= 0)
    {
        return;
    }
    if (rkStream.HasFailed() || !Fits(iQuantity, iBytesEach, rkStream.GetRemaining()))
    {
        rkStream.SetFailed();
        for (int i = 0; i < iQuantity; i++)
        {
            atValue[i] = T();
        }
        return;
    }
    for (int i = 0; i < iQuantity; i++)
    {
        rkStream.Read(atValue[i]);
    }
}

void Stream::Read(int iQuantity, bool* abValue) { ReadArray(*this, iQuantity, abValue, 1); }

void Stream::Read(int iQuantity, char* acValue)
{
    if (iQuantity <= 0)
    {
        return;
    }
    Take(acValue, iQuantity);
}

void Stream::Read(int iQuantity, unsigned char* aucValue)
{
    if (iQuantity <= 0)
    {
        return;
    }
    Take(aucValue, iQuantity);
}

void Stream::Read(int iQuantity, int* aiValue) { ReadArray(*this, iQuantity, aiValue, 4); }
void Stream::Read(int iQuantity, unsigned int* auiValue) { ReadArray(*this, iQuantity, auiValue, 4); }
void Stream::Read(int iQuantity, float* afValue) { ReadArray(*this, iQuantity, afValue, 4); }
void Stream::Read(int iQuantity, double* adValue) { ReadArray(*this, iQuantity, adValue, 8); }
void Stream::Read(int iQuantity, std::string* akValue) { ReadArray(*this, iQuantity, akValue, 4); }
void Stream::Read(int iQuantity, Object** apkLinkID) { ReadArray(*this, iQuantity, apkLinkID, 8); }
void Stream::Read(int iQuantity, Vector2f* akValue) { ReadArray(*this, iQuantity, akValue, 8); }
void Stream::Read(int iQuantity, Vector3f* akValue) { ReadArray(*this, iQuantity, akValue, 12); }
void Stream::Read(int iQuantity, Vector4f* akValue) { ReadArray(*this, iQuantity, akValue, 16); }
void Stream::Read(int iQuantity, ColorRGB* akValue) { ReadArray(*this, iQuantity, akValue, 12); }
void Stream::Read(int iQuantity, ColorRGBA* akValue) { ReadArray(*this, iQuantity, akValue, 16); }

bool Stream::ReadQuantity(int& riQuantity, int iBytesEach)
{
    Read(riQuantity);
    if (iBytesEach < 1)
    {
        iBytesEach = 1;
    }
    if (m_bFailed || riQuantity < 0 || !Fits(riQuantity, iBytesEach, GetRemaining()))
    {
        m_bFailed = true;
        riQuantity = 0;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Primitive writes
// ---------------------------------------------------------------------------

void Stream::Put(const void* pvData, int iBytes)
{
    if (m_pkOutput && iBytes > 0)
    {
        const char* acData = static_cast<const char*>(pvData);
        m_pkOutput->insert(m_pkOutput->end(), acData, acData + iBytes);
    }
}

void Stream::Write(bool bValue)
{
    unsigned char ucByte = bValue ? 1 : 0;
    Put(&ucByte, 1);
}

void Stream::Write(char cValue)
{
    Put(&cValue, 1);
}

void Stream::Write(unsigned char ucValue)
{
    Put(&ucValue, 1);
}

void Stream::Write(int iValue)
{
    unsigned char aucBytes[4];
    EncodeU32((std::uint32_t)iValue, aucBytes);
    Put(aucBytes, 4);
}

void Stream::Write(unsigned int uiValue)
{
    unsigned char aucBytes[4];
    EncodeU32(uiValue, aucBytes);
    Put(aucBytes, 4);
}

void Stream::Write(float fValue)
{
    std::uint32_t uiBits;
    memcpy(&uiBits, &fValue, 4);
    unsigned char aucBytes[4];
    EncodeU32(uiBits, aucBytes);
    Put(aucBytes, 4);
}

void Stream::Write(double dValue)
{
    std::uint64_t uiBits;
    memcpy(&uiBits, &dValue, 8);
    unsigned char aucBytes[8];
    EncodeU64(uiBits, aucBytes);
    Put(aucBytes, 8);
}

void Stream::Write(const std::string& rkValue)
{
    Write((int)rkValue.size());
    Put(rkValue.data(), (int)rkValue.size());
}

void Stream::Write(const char* acValue)
{
    Write(std::string(acValue ? acValue : ""));
}

int Stream::GetStringSize(const char* acValue)
{
    return INT_SIZE + (acValue ? (int)strlen(acValue) : 0);
}

void Stream::Write(const Object* pkObject)
{
    unsigned char aucBytes[8];
    EncodeU64(pkObject ? (std::uint64_t)pkObject->GetID() : 0u, aucBytes);
    Put(aucBytes, 8);
}

void Stream::Write(const Vector2f& rkValue) { Write(2, (const float*)rkValue); }
void Stream::Write(const Vector3f& rkValue) { Write(3, (const float*)rkValue); }
void Stream::Write(const Vector4f& rkValue) { Write(4, (const float*)rkValue); }
void Stream::Write(const Matrix3f& rkValue) { Write(9, (const float*)rkValue); }
void Stream::Write(const Matrix4f& rkValue) { Write(16, (const float*)rkValue); }
void Stream::Write(const ColorRGB& rkValue) { Write(3, (const float*)rkValue); }
void Stream::Write(const ColorRGBA& rkValue) { Write(4, (const float*)rkValue); }

void Stream::Write(const Transformation& rkValue)
{
    Write(rkValue.m_kMatrix);
    Write(rkValue.m_kTranslate);
    Write(rkValue.m_kScale);
    Write(rkValue.m_bIsIdentity);
    Write(rkValue.m_bIsRSMatrix);
    Write(rkValue.m_bIsUniformScale);
}

template <class T>
static void WriteArray(Stream& rkStream, int iQuantity, const T* atValue)
{
    for (int i = 0; i < iQuantity; i++)
    {
        rkStream.Write(atValue[i]);
    }
}

void Stream::Write(int iQuantity, const bool* abValue) { WriteArray(*this, iQuantity, abValue); }

void Stream::Write(int iQuantity, const char* acValue)
{
    if (iQuantity > 0)
    {
        Put(acValue, iQuantity);
    }
}

void Stream::Write(int iQuantity, const unsigned char* aucValue)
{
    if (iQuantity > 0)
    {
        Put(aucValue, iQuantity);
    }
}

void Stream::Write(int iQuantity, const int* aiValue) { WriteArray(*this, iQuantity, aiValue); }
void Stream::Write(int iQuantity, const unsigned int* auiValue) { WriteArray(*this, iQuantity, auiValue); }
void Stream::Write(int iQuantity, const float* afValue) { WriteArray(*this, iQuantity, afValue); }
void Stream::Write(int iQuantity, const double* adValue) { WriteArray(*this, iQuantity, adValue); }
void Stream::Write(int iQuantity, const std::string* akValue) { WriteArray(*this, iQuantity, akValue); }

void Stream::Write(int iQuantity, Object* const* apkObject)
{
    for (int i = 0; i < iQuantity; i++)
    {
        Write(static_cast<const Object*>(apkObject[i]));
    }
}

void Stream::Write(int iQuantity, const Vector2f* akValue) { WriteArray(*this, iQuantity, akValue); }
void Stream::Write(int iQuantity, const Vector3f* akValue) { WriteArray(*this, iQuantity, akValue); }
void Stream::Write(int iQuantity, const Vector4f* akValue) { WriteArray(*this, iQuantity, akValue); }
void Stream::Write(int iQuantity, const ColorRGB* akValue) { WriteArray(*this, iQuantity, akValue); }
void Stream::Write(int iQuantity, const ColorRGBA* akValue) { WriteArray(*this, iQuantity, akValue); }

}
