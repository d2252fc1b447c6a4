// Binary object files. Layout (little-endian):
//   header label (StreamVersion::LABEL or KXOFVersion::LABEL)
//   int32 n, then n links: the top-level objects
//   int32 m, then m records: string type name, then the object's Save data
// Primitive encodings: int32/uint32/float32/float64 little-endian, bool one
// byte (0 or 1), string = int32 length + bytes (no terminator), link = the
// 8-byte object id (0 = null), matrices row by row. Every read is bounded by
// the buffer: a malformed file fails the load cleanly.
#pragma once

#include "Wm4ColorRGB.h"
#include "Wm4Matrix3.h"
#include "Wm4Matrix4.h"
#include "Wm4StreamVersion.h"
#include "Wm4Transformation.h"
#include "Wm4Vector2.h"
#include "Wm4Vector3.h"
#include "Wm4Vector4.h"

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Wm4
{

class Object;

class Stream
{
public:
    // The links one object met while loading, in the order it read them.
    // The ids are carried as opaque Object* values (never dereferenced) and
    // turned into objects with Stream::GetFromMap.
    class Link
    {
    public:
        explicit Link(Object* pkObject = nullptr) : m_pkObject(pkObject), m_iCurrent(0) {}

        void SetObject(Object* pkObject) { m_pkObject = pkObject; }
        Object* GetObject() const { return m_pkObject; }

        void Add(Object* pkLinkID) { m_kLinkID.push_back(pkLinkID); }
        int GetQuantity() const { return (int)m_kLinkID.size(); }
        // Null when out of range.
        Object* GetLinkID(int i) const
        {
            return i >= 0 && i < (int)m_kLinkID.size() ? m_kLinkID[i] : nullptr;
        }
        // The next id in reading order; null after the last.
        Object* GetLinkID()
        {
            return m_iCurrent < (int)m_kLinkID.size() ? m_kLinkID[m_iCurrent++] : nullptr;
        }
        void SetCurrent(int i) { m_iCurrent = i; }

    private:
        Object* m_pkObject;
        std::vector<Object*> m_kLinkID;
        int m_iCurrent;
    };

    Stream();
    virtual ~Stream();
    // Copies share the top-level objects.
    Stream(const Stream& rkStream);
    Stream& operator=(const Stream& rkStream);

    // The plain "wmof" file. Load replaces the top-level objects with the
    // file's; each loader refuses the other format's header. A refused file
    // (damaged, looping, or an object whose PostLink fails) leaves the
    // stream empty.
    virtual bool Load(const char* acFilename);
    virtual bool Save(const char* acFilename);
    // This build's "kxof" file: the same records behind its own header.
    bool LoadKXOF(const char* acFilename);
    bool SaveKXOF(const char* acFilename);
    // The same on memory buffers. Save gives a new[] buffer (the caller
    // deletes it; null and 0 on failure).
    bool LoadFromMemory(const char* acBuffer, int iSize);
    bool SaveToMemory(char*& racBuffer, int& riSize);
    bool LoadKXOFFromMemory(const char* acBuffer, int iSize);
    bool SaveKXOFToMemory(char*& racBuffer, int& riSize);
    // Text dump: every top-level object's SaveStrings tree, iTabSize spaces
    // per level.
    bool SaveText(const char* acFilename, int iTabSize = 4);

    // Top-level objects (the stream holds a reference to each).
    // Insert is false for null or an object already present.
    bool Insert(Object* pkObject);
    bool Remove(Object* pkObject);
    void RemoveAll();
    int GetObjectCount() const { return (int)m_kTopLevel.size(); }
    // Null when out of range.
    Object* GetObjectAt(int i) const;
    bool IsTopLevel(const Object* pkObject) const;

    // Load pass. Object::Load enters its old id with its link (the stream
    // owns the link from then on, whatever the answer). False, and the load
    // fails, for a null or repeated id.
    bool InsertInMap(Object* pkLinkID, Link* pkLink);
    // The loaded object that had this id; null for a null or unknown id.
    Object* GetFromMap(Object* pkLinkID);
    // The same, null unless the object is a T (needs Wm4Object.h).
    template <class T>
    T* GetFromMap(Object* pkLinkID);

    // Save pass. Object::Register enters the object; true the first time
    // (it then registers what it links to), false when already entered.
    bool RegisterObject(const Object* pkObject);
    int GetOrderedQuantity() const { return (int)m_kOrdered.size(); }
    Object* GetOrderedObject(int i) const;

    // Version of the file being read or written.
    const StreamVersion& GetVersion() const { return m_kVersion; }

    // Reading. Past the end of the data, or on a malformed value, a read
    // gives zero/empty, marks the stream failed and every later read fails
    // too; the load then fails as a whole.
    void Read(bool& rbValue);
    void Read(char& rcValue);
    void Read(unsigned char& rucValue);
    void Read(int& riValue);
    void Read(unsigned int& ruiValue);
    void Read(float& rfValue);
    void Read(double& rdValue);
    void Read(std::string& rkValue);
    // A link: the old id as an opaque value, to be added to the Link.
    void Read(Object*& rpkLinkID);
    void Read(Vector2f& rkValue);
    void Read(Vector3f& rkValue);
    void Read(Vector4f& rkValue);
    void Read(Matrix3f& rkValue);
    void Read(Matrix4f& rkValue);
    void Read(ColorRGB& rkValue);
    void Read(ColorRGBA& rkValue);
    void Read(Transformation& rkValue);

    // Arrays of iQuantity items (nothing is read for iQuantity <= 0).
    void Read(int iQuantity, bool* abValue);
    void Read(int iQuantity, char* acValue);
    void Read(int iQuantity, unsigned char* aucValue);
    void Read(int iQuantity, int* aiValue);
    void Read(int iQuantity, unsigned int* auiValue);
    void Read(int iQuantity, float* afValue);
    void Read(int iQuantity, double* adValue);
    void Read(int iQuantity, std::string* akValue);
    void Read(int iQuantity, Object** apkLinkID);
    void Read(int iQuantity, Vector2f* akValue);
    void Read(int iQuantity, Vector3f* akValue);
    void Read(int iQuantity, Vector4f* akValue);
    void Read(int iQuantity, ColorRGB* akValue);
    void Read(int iQuantity, ColorRGBA* akValue);

    // Reads an int32 count for items of at least iBytesEach bytes each.
    // Use it before sizing anything from the file: a negative count, or one
    // whose items cannot fit in what is left of the data, gives 0, fails the
    // stream and returns false.
    bool ReadQuantity(int& riQuantity, int iBytesEach);

    // Load state.
    bool HasFailed() const { return m_bFailed; }
    void SetFailed() { m_bFailed = true; }
    // Bytes left to read.
    int GetRemaining() const { return m_iBufferSize - m_iBufferNext; }

    // Writing.
    void Write(bool bValue);
    void Write(char cValue);
    void Write(unsigned char ucValue);
    void Write(int iValue);
    void Write(unsigned int uiValue);
    void Write(float fValue);
    void Write(double dValue);
    void Write(const std::string& rkValue);
    void Write(const char* acValue);  // as a string; null gives ""
    // A link: the object's id, 0 for null.
    void Write(const Object* pkObject);
    void Write(const Vector2f& rkValue);
    void Write(const Vector3f& rkValue);
    void Write(const Vector4f& rkValue);
    void Write(const Matrix3f& rkValue);
    void Write(const Matrix4f& rkValue);
    void Write(const ColorRGB& rkValue);
    void Write(const ColorRGBA& rkValue);
    void Write(const Transformation& rkValue);

    void Write(int iQuantity, const bool* abValue);
    void Write(int iQuantity, const char* acValue);
    void Write(int iQuantity, const unsigned char* aucValue);
    void Write(int iQuantity, const int* aiValue);
    void Write(int iQuantity, const unsigned int* auiValue);
    void Write(int iQuantity, const float* afValue);
    void Write(int iQuantity, const double* adValue);
    void Write(int iQuantity, const std::string* akValue);
    void Write(int iQuantity, Object* const* apkObject);
    void Write(int iQuantity, const Vector2f* akValue);
    void Write(int iQuantity, const Vector3f* akValue);
    void Write(int iQuantity, const Vector4f* akValue);
    void Write(int iQuantity, const ColorRGB* akValue);
    void Write(int iQuantity, const ColorRGBA* akValue);

    // Disk sizes of the primitives, for GetDiskUsed.
    static constexpr int BOOL_SIZE = 1;
    static constexpr int INT_SIZE = 4;
    static constexpr int FLOAT_SIZE = 4;
    static constexpr int DOUBLE_SIZE = 8;
    static constexpr int LINK_SIZE = 8;
    static constexpr int MATRIX3_SIZE = 36;
    static constexpr int MATRIX4_SIZE = 64;
    // Matrix, translation, scale, then the identity, R*S and uniform-scale
    // flags.
    static constexpr int TRANSFORMATION_SIZE = 36 + 12 + 12 + 3;
    static int GetStringSize(const std::string& rkValue)
    {
        return INT_SIZE + (int)rkValue.size();
    }
    static int GetStringSize(const char* acValue);

private:
    bool LoadBuffer(const char* acBuffer, int iSize, const char* acLabel, int iLabelLength);
    bool SaveBuffer(std::vector<char>& rkBuffer, const char* acLabel, int iLabelLength);
    bool LoadFile(const char* acFilename, bool bKXOF);
    bool SaveFile(const char* acFilename, bool bKXOF);
    bool Take(void* pvData, int iBytes);
    void Put(const void* pvData, int iBytes);
    void ClearLoadState();
    void ClearSaveState();
    // The objects pkObject links to, as its Register walk enters them.
    void GetLinkedObjects(const Object* pkObject, std::vector<Object*>& rkLinked);
    // Whether the links among the loaded objects close a loop.
    bool HasLinkCycle();

    std::vector<Object*> m_kTopLevel;  // each holds a reference
    StreamVersion m_kVersion;

    // Load state.
    const char* m_acBuffer;
    int m_iBufferSize;
    int m_iBufferNext;
    bool m_bFailed;
    std::unordered_map<std::uint64_t, Link*> m_kMap;
    std::vector<Link*> m_kLinks;     // every link handed to the stream
    std::unordered_set<const Link*> m_kOwnedLinks;  // the same, for look-ups
    int m_iMapInsertions;

    // Save state.
    std::vector<char>* m_pkOutput;
    std::unordered_map<const Object*, int> m_kRegistered;
    std::vector<Object*> m_kOrdered;
    // Set while GetLinkedObjects lets one object's Register run: the object
    // is entered, everything else is only collected.
    const Object* m_pkLinkSource;
    std::vector<Object*>* m_pkLinkedObjects;
};

}
