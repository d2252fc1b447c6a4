/*
 * Holds a two-dimensional pixel array of one format and reads and writes it in three ways: a
 * labelled native file, a labelled KXIF file that adds a byte count, and the object stream. Sizes
 * come from ComputeDataSize, which multiplies bytes per pixel, face count and bounds under
 * MAX_DATA_SIZE and returns -1 for anything invalid; every reader checks the stored bytes against
 * it before copying. Loading and saving files go through replaceable callbacks that default to the
 * native format. The image owns its pixel array and deletes it on destruction or when SetData
 * replaces it.
 */
#include "Wm4Image.h"

#include "Wm4StreamVersion.h"
#include "Wm4StringTree.h"
#include "Wm4System.h"

#include <cstring>

namespace Wm4
{

WM4_IMPLEMENT_RTTI(Wm4, Image, Object);
WM4_IMPLEMENT_STREAM(Image);
WM4_IMPLEMENT_DEFAULT_FACTORY(Image);

// Indexed by FormatMode, so the entries must stay in enum order with IT_QUANTITY of them;
// ComputeDataSize and SaveStrings index these tables directly.
const int Image::ms_aiBytesPerPixel[IT_QUANTITY] = {
    3,   // IT_RGB888
    4,   // IT_RGBA8888
    2,   // IT_DEPTH16
    4,   // IT_DEPTH24 (held in 32 bits)
    4,   // IT_DEPTH32
    3,   // IT_CUBE_RGB888
    4,   // IT_CUBE_RGBA8888
    12,  // IT_RGB32F
    16,  // IT_RGBA32F
    6,   // IT_RGB16F
    8,   // IT_RGBA16F
    6,   // IT_RGB16I
    8,   // IT_RGBA16I
    1,   // IT_INTENSITY8I
    2,   // IT_INTENSITY16I
    2,   // IT_INTENSITY16F
    4    // IT_INTENSITY32F
};

const char* Image::ms_acFormatName[IT_QUANTITY] = {
    "IT_RGB888",
    "IT_RGBA8888",
    "IT_DEPTH16",
    "IT_DEPTH24",
    "IT_DEPTH32",
    "IT_CUBE_RGB888",
    "IT_CUBE_RGBA8888",
    "IT_RGB32F",
    "IT_RGBA32F",
    "IT_RGB16F",
    "IT_RGBA16F",
    "IT_RGB16I",
    "IT_RGBA16I",
    "IT_INTENSITY8I",
    "IT_INTENSITY16I",
    "IT_INTENSITY16F",
    "IT_INTENSITY32F"
};

// Image::Load and Image::Save call through these; setting one to null makes the matching call
// return null or false.
Image::LoadImageCallback Image::ms_cbLoadImage = Image::NativeLoad;
Image::SaveImageCallback Image::ms_cbSaveImage = Image::NativeSave;

Image::Image() : m_eFormat(IT_RGB888), m_aiBound{0, 0}, m_aucData(nullptr)
{
}

Image::Image(FormatMode eFormat, int iBound0, int iBound1, unsigned char* aucData,
    const char* acImageName)
    : m_eFormat(IT_RGB888), m_aiBound{0, 0}, m_aucData(nullptr)
{
    Construct(eFormat, iBound0, iBound1, aucData);
    if (acImageName)
    {
        SetName(acImageName);
    }
}

Image::Image(FormatMode eFormat, int iBound0, int iBound1, unsigned char* aucData,
    const std::string& rkImageName)
    : m_eFormat(IT_RGB888), m_aiBound{0, 0}, m_aucData(nullptr)
{
    Construct(eFormat, iBound0, iBound1, aucData);
    SetName(rkImageName);
}

void Image::Construct(FormatMode eFormat, int iBound0, int iBound1, unsigned char* aucData)
{
    // An unknown format falls back to IT_RGB888 and a negative bound to 0; the data pointer is
    // taken over as given.
    m_eFormat = (eFormat >= 0 && eFormat < IT_QUANTITY) ? eFormat : IT_RGB888;
    m_aiBound[0] = iBound0 > 0 ? iBound0 : 0;
    m_aiBound[1] = iBound1 > 0 ? iBound1 : 0;
    m_aucData = aucData;
}

Image::~Image()
{
    delete[] m_aucData;
}

long long Image::ComputeDataSize(int iFormat, int iBound0, int iBound1)
{
    if (iFormat < 0 || iFormat >= IT_QUANTITY || iBound0 <= 0 || iBound1 <= 0)
    {
        return -1;
    }
    // Cube formats carry six faces; for example, IT_CUBE_RGBA8888 at 64 x 64 is 4 * 6 * 64 * 64 =
    // 98304 bytes.
    long long llFaces =
        (iFormat == IT_CUBE_RGB888 || iFormat == IT_CUBE_RGBA8888) ? 6 : 1;
    long long llSize = (long long)ms_aiBytesPerPixel[iFormat] * llFaces;
    // Multiply step by step so the check happens before any overflow.
    if ((long long)iBound0 > MAX_DATA_SIZE / llSize)
    {
        return -1;
    }
    // After the first check llSize * iBound0 stays within MAX_DATA_SIZE, and the second check does
    // the same for the height, so the result never exceeds it.
    llSize *= iBound0;
    if ((long long)iBound1 > MAX_DATA_SIZE / llSize)
    {
        return -1;
    }
    return llSize * iBound1;
}

int Image::GetDataSize() const
{
    long long llSize = ComputeDataSize(m_eFormat, m_aiBound[0], m_aiBound[1]);
    // The -1 of an invalid layout becomes 0, which callers treat as nothing to hold.
    return llSize > 0 ? (int)llSize : 0;
}

void Image::SetData(unsigned char* aucData)
{
    // Passing the current pointer does nothing, so the array being kept is not deleted; any other
    // pointer, null included, frees the old array and takes ownership of the new one.
    if (aucData != m_aucData)
    {
        delete[] m_aucData;
        m_aucData = aucData;
    }
}

bool Image::AllocateData()
{
    int iSize = GetDataSize();
    if (iSize <= 0)
    {
        return false;
    }
    // An existing array is kept; a new one is value-initialised to zeros.
    if (!m_aucData)
    {
        m_aucData = new unsigned char[(size_t)iSize]();
    }
    return true;
}

// ---------------------------------------------------------------------------
// Hooks
// ---------------------------------------------------------------------------

Image* Image::Load(const std::string& rkName, bool bAbsolutePath)
{
    return ms_cbLoadImage ? ms_cbLoadImage(rkName, bAbsolutePath) : nullptr;
}

bool Image::Save(const std::string& rkPath)
{
    return ms_cbSaveImage ? ms_cbSaveImage(this, rkPath) : false;
}

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

namespace
{
void PutInt(std::vector<char>& rkBuffer, int iValue)
{
    // Written little-endian whatever the host: byte i holds bits 8i to 8i+7.
    unsigned int uiValue = (unsigned int)iValue;
    for (int i = 0; i < 4; i++)
    {
        rkBuffer.push_back((char)((uiValue >> (8 * i)) & 0xFF));
    }
}

bool GetInt(const char* acBuffer, int iSize, int& riNext, int& riValue)
{
    // Fails without advancing riNext when fewer than 4 bytes remain.
    if (iSize - riNext < 4)
    {
        return false;
    }
    unsigned int uiValue = 0;
    for (int i = 0; i < 4; i++)
    {
        uiValue |= ((unsigned int)(unsigned char)acBuffer[riNext + i]) << (8 * i);
    }
    riValue = (int)uiValue;
    riNext += 4;
    return true;
}

// The whole file, or false.
bool ReadFile(const std::string& rkPath, std::vector<char>& rkBuffer)
{
    char* acBuffer = nullptr;
    int iSize = 0;
    if (!System::Load(rkPath.c_str(), acBuffer, iSize))
    {
        return false;
    }
    // The array from System::Load is copied into the vector and then freed here.
    rkBuffer.assign(acBuffer, acBuffer + iSize);
    delete[] acBuffer;
    return true;
}

bool WriteFile(const std::string& rkPath, const std::vector<char>& rkBuffer)
{
    return System::Save(rkPath.c_str(), rkBuffer.data(), (int)rkBuffer.size());
}

// Resolves rkName + acExtension through the search folders.
bool Resolve(const std::string& rkName, const char* acExtension, std::string& rkPath)
{
    std::string kName = rkName + acExtension;
    // The name with its extension is looked up for reading; null means no search folder holds it.
    const char* acPath = System::GetPath(kName.c_str(), System::SM_READ);
    if (!acPath)
    {
        return false;
    }
    rkPath = acPath;
    return true;
}

// Header fields shared by both formats; the label has been checked.
Image* ReadPixels(const char* acBuffer, int iSize, int iNext, bool bCounted,
    const std::string& rkName)
{
    int iFormat = 0, iWidth = 0, iHeight = 0;
    if (!GetInt(acBuffer, iSize, iNext, iFormat) || !GetInt(acBuffer, iSize, iNext, iWidth)
        || !GetInt(acBuffer, iSize, iNext, iHeight))
    {
        return nullptr;
    }
    // Format and bounds are checked together: an unknown format or a non-positive bound makes the
    // size -1, and the file is refused.
    long long llSize = Image::ComputeDataSize(iFormat, iWidth, iHeight);
    if (llSize <= 0)
    {
        return nullptr;
    }
    if (bCounted)
    {
        int iCount = 0;
        // KXIF files store the byte count, and it must equal the computed size.
        if (!GetInt(acBuffer, iSize, iNext, iCount) || (long long)iCount != llSize)
        {
            return nullptr;
        }
    }
    // The pixel bytes must fill the rest of the buffer exactly; for example, IT_RGB888 at 2 x 2
    // needs exactly 12 bytes after the header.
    if ((long long)(iSize - iNext) != llSize)
    {
        return nullptr;
    }
    unsigned char* aucData = new unsigned char[(size_t)llSize];
    std::memcpy(aucData, acBuffer + iNext, (size_t)llSize);
    // The new image takes ownership of aucData.
    return new Image((Image::FormatMode)iFormat, iWidth, iHeight, aucData, rkName);
}

bool HasLabel(const char* acBuffer, int iSize, const char* acLabel, int iLength)
{
    // The label is compared byte by byte over its length, so no terminator is needed.
    return acBuffer && iSize >= iLength && std::memcmp(acBuffer, acLabel, (size_t)iLength) == 0;
}
}

Image* Image::ReadNative(const char* acBuffer, int iSize, const std::string& rkName)
{
    if (!HasLabel(acBuffer, iSize, NATIVE_LABEL, NATIVE_LABEL_LENGTH))
    {
        return nullptr;
    }
    // Native files carry no byte count after the bounds.
    return ReadPixels(acBuffer, iSize, NATIVE_LABEL_LENGTH, false, rkName);
}

bool Image::WriteNative(std::vector<char>& rkBuffer) const
{
    int iSize = GetDataSize();
    if (!m_aucData || iSize <= 0)
    {
        return false;
    }
    // Layout: label, then format, width and height as little-endian int32, then the pixels; assign
    // replaces whatever the buffer held.
    rkBuffer.assign(NATIVE_LABEL, NATIVE_LABEL + NATIVE_LABEL_LENGTH);
    PutInt(rkBuffer, (int)m_eFormat);
    PutInt(rkBuffer, m_aiBound[0]);
    PutInt(rkBuffer, m_aiBound[1]);
    rkBuffer.insert(rkBuffer.end(), (const char*)m_aucData, (const char*)m_aucData + iSize);
    return true;
}

Image* Image::ReadKXIF(const char* acBuffer, int iSize, const std::string& rkName)
{
    if (!HasLabel(acBuffer, iSize, KXIFVersion::LABEL, KXIFVersion::LENGTH))
    {
        return nullptr;
    }
    return ReadPixels(acBuffer, iSize, KXIFVersion::LENGTH, true, rkName);
}

bool Image::WriteKXIF(std::vector<char>& rkBuffer) const
{
    int iSize = GetDataSize();
    if (!m_aucData || iSize <= 0)
    {
        return false;
    }
    rkBuffer.assign(KXIFVersion::LABEL, KXIFVersion::LABEL + KXIFVersion::LENGTH);
    PutInt(rkBuffer, (int)m_eFormat);
    PutInt(rkBuffer, m_aiBound[0]);
    PutInt(rkBuffer, m_aiBound[1]);
    // This byte count is the only difference from the native layout.
    PutInt(rkBuffer, iSize);
    rkBuffer.insert(rkBuffer.end(), (const char*)m_aucData, (const char*)m_aucData + iSize);
    return true;
}

Image* Image::NativeLoad(const std::string& rkName, bool bAbsolutePath)
{
    std::string kPath;
    // Whether the name is a path or not, it becomes the image's name; a relative name tries .wmif
    // first, then .im.
    if (bAbsolutePath)
    {
        kPath = rkName;
    }
    else if (!Resolve(rkName, ".wmif", kPath) && !Resolve(rkName, ".im", kPath))
    {
        return nullptr;
    }
    std::vector<char> kBuffer;
    if (!ReadFile(kPath, kBuffer))
    {
        return nullptr;
    }
    return ReadNative(kBuffer.data(), (int)kBuffer.size(), rkName);
}

bool Image::NativeSave(Image* pkImage, const std::string& rkPath)
{
    std::vector<char> kBuffer;
    // Short-circuits, so no file is written when the image has no pixels.
    return pkImage && pkImage->WriteNative(kBuffer) && WriteFile(rkPath, kBuffer);
}

Image* Image::LoadKXIF(const std::string& rkName, bool bAbsolutePath)
{
    std::string kPath;
    // A relative name is resolved with a dot and KXIFVersion::EXT appended.
    if (bAbsolutePath)
    {
        kPath = rkName;
    }
    else if (!Resolve(rkName, std::string(".").append(KXIFVersion::EXT).c_str(), kPath))
    {
        return nullptr;
    }
    std::vector<char> kBuffer;
    if (!ReadFile(kPath, kBuffer))
    {
        return nullptr;
    }
    return ReadKXIF(kBuffer.data(), (int)kBuffer.size(), rkName);
}

bool Image::SaveKXIF(const std::string& rkPath)
{
    std::vector<char> kBuffer;
    return WriteKXIF(kBuffer) && WriteFile(rkPath, kBuffer);
}

// ---------------------------------------------------------------------------
// Streaming: the Object part, int32 format, width, height, int32 byte count
// (0 without pixels), the pixel bytes.
// ---------------------------------------------------------------------------

void Image::Load(Stream& rkStream, Stream::Link* pkLink)
{
    Object::Load(rkStream, pkLink);

    int iFormat = 0, iWidth = 0, iHeight = 0;
    rkStream.Read(iFormat);
    rkStream.Read(iWidth);
    rkStream.Read(iHeight);
    // Bounds of zero pass here, which allows images saved without pixels.
    if (iFormat < 0 || iFormat >= IT_QUANTITY || iWidth < 0 || iHeight < 0)
    {
        rkStream.SetFailed();
        return;
    }
    m_eFormat = (FormatMode)iFormat;
    m_aiBound[0] = iWidth;
    m_aiBound[1] = iHeight;

    int iCount = 0;
    // A count of 0 means the image was saved without pixels and loads with none; a failed quantity
    // read also ends the load here.
    if (!rkStream.ReadQuantity(iCount, 1) || iCount == 0)
    {
        return;
    }
    // A nonzero count must equal the size the header implies, so the array below matches
    // GetDataSize.
    if ((long long)iCount != ComputeDataSize(iFormat, iWidth, iHeight))
    {
        rkStream.SetFailed();
        return;
    }
    m_aucData = new unsigned char[(size_t)iCount];
    rkStream.Read(iCount, m_aucData);
}

void Image::Link(Stream& rkStream, Stream::Link* pkLink)
{
    Object::Link(rkStream, pkLink);
}

bool Image::Register(Stream& rkStream) const
{
    return Object::Register(rkStream);
}

void Image::Save(Stream& rkStream) const
{
    Object::Save(rkStream);
    rkStream.Write((int)m_eFormat);
    rkStream.Write(m_aiBound[0]);
    rkStream.Write(m_aiBound[1]);
    // A null array is written as a count of 0 with no bytes, the case Load treats as no pixels.
    int iCount = m_aucData ? GetDataSize() : 0;
    rkStream.Write(iCount);
    rkStream.Write(iCount, m_aucData);
}

int Image::GetDiskUsed(const StreamVersion& rkVersion) const
{
    // Four ints: format, width, height and the byte count.
    return Object::GetDiskUsed(rkVersion) + 4 * Stream::INT_SIZE
        + (m_aucData ? GetDataSize() : 0);
}

StringTree* Image::SaveStrings(const char*)
{
    StringTree* pkTree = new StringTree;
    pkTree->Append(Format(&TYPE, GetName()));
    // m_eFormat is always in range, because the constructors and Load check it, so the name lookup
    // stays inside the table.
    pkTree->Append(Format("format =", ms_acFormatName[m_eFormat]));
    pkTree->Append(Format("width =", m_aiBound[0]));
    pkTree->Append(Format("height =", m_aiBound[1]));
    pkTree->Append(Format("has data =", m_aucData != nullptr));
    pkTree->Append(Object::SaveStrings());
    return pkTree;
}

}
