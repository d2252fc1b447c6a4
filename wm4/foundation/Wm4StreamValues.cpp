// The stream's reads and writes of single values and arrays: explicit
// little-endian bytes, whatever the host order.
#include "Wm4Stream.h"

#include "Wm4Object.h"

#include <cstring>

namespace Wm4
{

namespace
{
// Explicit little-endian encodings, independent of the host order.
void EncodeU32(std::uint32_t uiValue, unsigned char aucBytes[4])
{
    // Byte i holds bits 8i to 8i+7, least significant first, so 0x12345678 becomes the bytes 78 56
    // 34 12 on any host.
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
        // The byte is widened to 32 bits before the shift; otherwise it would be promoted to int,
        // and a byte of 128 or more shifted by 24 would overflow.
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

// Turns the stored 64-bit key into pointer form; the result carries the ID written by Write(const
// Object*), not the address of an object.
Object* LinkValue(std::uint64_t uiKey)
{
    return reinterpret_cast<Object*>((std::uintptr_t)uiKey);
}
}

// ---------------------------------------------------------------------------
// Primitive reads
// ---------------------------------------------------------------------------

bool Stream::Take(void* pvData, int iBytes)
{
    // Failure is sticky: once m_bFailed is set every later Take fails, so a whole sequence of
    // reads can be checked once at the end. A null buffer, a negative count or a count past
    // GetRemaining() also fails without moving m_iBufferNext.
    if (m_bFailed || !m_acBuffer || iBytes < 0 || iBytes > GetRemaining())
    {
        m_bFailed = true;
        // The destination is zero-filled on failure, so every Read leaves a defined 0, false or
        // 0.0 rather than whatever was in memory.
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
    // Only 0 and 1 are valid encodings; a byte such as 2 marks the stream failed and yields false.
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
    // Take's result is not needed here: on a short buffer the bytes are zeroed, so the value
    // decodes as 0 and the failure shows in m_bFailed.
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
    // The decoded bits are copied into the float rather than converted, so the exact bit pattern
    // written by Write(float) comes back.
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
    // The 4-byte length prefix comes first; if reading it fails, iLength is 0 and the early return
    // leaves the string empty.
    Read(iLength);
    if (m_bFailed)
    {
        return;
    }
    // The length is checked against the bytes left before anything is copied, so a corrupt prefix
    // such as -5, or 1000 when 100 bytes remain, fails instead of reading past the buffer.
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
    // The vector is read as consecutive floats through its float* conversion, 4 bytes each, so a
    // Vector2f takes 8 bytes.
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
    // The field order must match Write(const Transformation&): 9 + 3 + 3 floats and three flag
    // bytes, 63 bytes in all.
    Read(rkValue.m_kMatrix);
    Read(rkValue.m_kTranslate);
    Read(rkValue.m_kScale);
    Read(rkValue.m_bIsIdentity);
    Read(rkValue.m_bIsRSMatrix);
    Read(rkValue.m_bIsUniformScale);
    // Any failure during the six reads resets the whole value to identity, so a partly filled
    // transformation whose flags disagree with its data is not returned.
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
    // The product is taken in 64 bits so a huge count cannot overflow int: 600,000,000 items of 4
    // bytes is 2,400,000,000 bytes and fails against any int remainder.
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
    // The whole array is checked up front, and on failure every element is set to T(). For
    // strings, iBytesEach is only the length prefix, so this is a lower bound and each string
    // still checks its own length.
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
    // Byte arrays need no per-item decoding, so one Take copies the whole block or zero-fills it
    // on a shortfall.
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
    // Reads a count and checks that that many items can still fit; for example, a count of 10
    // items of 8 bytes needs 80 bytes and fails if only 50 remain.
    Read(riQuantity);
    if (iBytesEach < 1)
    {
        iBytesEach = 1;
    }
    if (m_bFailed || riQuantity < 0 || !Fits(riQuantity, iBytesEach, GetRemaining()))
    {
        m_bFailed = true;
        // The count is zeroed on failure so the caller's allocation and read loop do nothing.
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
    // Without an output buffer, writes are dropped; m_bFailed plays no part in writing.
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
    // The conversion to uint32 is modulo 2^32, so -1 is written as FF FF FF FF.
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
    // The size is written as a 4-byte int, followed by the bytes with no terminator; this is the
    // layout Read(std::string&) expects.
    Write((int)rkValue.size());
    Put(rkValue.data(), (int)rkValue.size());
}

void Stream::Write(const char* acValue)
{
    // A null pointer is written as an empty string, so it reads back as "" and not as null.
    Write(std::string(acValue ? acValue : ""));
}

int Stream::GetStringSize(const char* acValue)
{
    // This matches the written layout: the INT_SIZE length prefix plus the characters, so "abc"
    // takes INT_SIZE + 3 bytes.
    return INT_SIZE + (acValue ? (int)strlen(acValue) : 0);
}

void Stream::Write(const Object* pkObject)
{
    unsigned char aucBytes[8];
    // Objects are stored by GetID() widened to 64 bits, with 0 for null; Read(Object*&) reads
    // these 8 bytes back.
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
    // The same order as Read(Transformation&); changing only one side would shift every later
    // field in the stream.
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
        // The cast sends each element explicitly to the Object overload, because a pointer can
        // also convert to bool.
        Write(static_cast<const Object*>(apkObject[i]));
    }
}

void Stream::Write(int iQuantity, const Vector2f* akValue) { WriteArray(*this, iQuantity, akValue); }
void Stream::Write(int iQuantity, const Vector3f* akValue) { WriteArray(*this, iQuantity, akValue); }
void Stream::Write(int iQuantity, const Vector4f* akValue) { WriteArray(*this, iQuantity, akValue); }
void Stream::Write(int iQuantity, const ColorRGB* akValue) { WriteArray(*this, iQuantity, akValue); }
void Stream::Write(int iQuantity, const ColorRGBA* akValue) { WriteArray(*this, iQuantity, akValue); }

}
