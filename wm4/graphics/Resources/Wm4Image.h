// Two-dimensional images (six faces for the cube formats). Pixel rows are
// stored bottom row first, unpadded; 8-bit colour formats keep red, green,
// blue(, alpha) order.
//
// Every engine image load and save goes through the hooks ms_cbLoadImage and
// ms_cbSaveImage, which start as NativeLoad and NativeSave.
//
// Native file ("wmif"; "im" is the same format): the label
// "Wm4 Image File 4.0\n", int32 format, int32 width, int32 height, then the
// pixel bytes. KXIF file ("kxif"): KXIFVersion::LABEL, int32 format, int32
// width, int32 height, int32 byte count, the pixel bytes. Integers are
// little-endian.
#pragma once

#include "Wm4Object.h"

#include <string>
#include <vector>

namespace Wm4
{

class Image : public Object
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(Image);

public:
    enum FormatMode
    {
        IT_RGB888,
        IT_RGBA8888,
        IT_DEPTH16,
        IT_DEPTH24,
        IT_DEPTH32,
        IT_CUBE_RGB888,
        IT_CUBE_RGBA8888,
        IT_RGB32F,
        IT_RGBA32F,
        IT_RGB16F,
        IT_RGBA16F,
        IT_RGB16I,
        IT_RGBA16I,
        IT_INTENSITY8I,
        IT_INTENSITY16I,
        IT_INTENSITY16F,
        IT_INTENSITY32F,
        IT_QUANTITY
    };

    // Per format, in enumeration order.
    static const int ms_aiBytesPerPixel[IT_QUANTITY];
    static const char* ms_acFormatName[IT_QUANTITY];

    // The image takes ownership of aucData (allocated with new[], holding
    // GetDataSize() bytes); null leaves the image without pixels. Negative
    // sizes count as 0; an unknown format becomes IT_RGB888.
    Image(FormatMode eFormat, int iBound0, int iBound1, unsigned char* aucData,
        const char* acImageName = nullptr);
    Image(FormatMode eFormat, int iBound0, int iBound1, unsigned char* aucData,
        const std::string& rkImageName);
    virtual ~Image();

    FormatMode GetFormat() const { return m_eFormat; }
    const char* GetFormatName() const { return ms_acFormatName[m_eFormat]; }
    int GetBytesPerPixel() const { return ms_aiBytesPerPixel[m_eFormat]; }
    bool IsCubeImage() const
    {
        return m_eFormat == IT_CUBE_RGB888 || m_eFormat == IT_CUBE_RGBA8888;
    }
    bool IsDepthImage() const
    {
        return m_eFormat == IT_DEPTH16 || m_eFormat == IT_DEPTH24 || m_eFormat == IT_DEPTH32;
    }

    // Width (0) and height (1).
    int GetBound(int i) const { return i >= 0 && i < 2 ? m_aiBound[i] : 0; }
    int GetWidth() const { return m_aiBound[0]; }
    int GetHeight() const { return m_aiBound[1]; }
    // Pixels per face: width * height.
    int GetQuantity() const { return m_aiBound[0] * m_aiBound[1]; }
    // Bytes of all pixels: bytes per pixel * width * height (* 6 for cubes).
    int GetDataSize() const;

    // Null while the image has no pixels.
    unsigned char* GetData() { return m_aucData; }
    const unsigned char* GetData() const { return m_aucData; }
    // Replaces the pixels (ownership taken; null drops them).
    void SetData(unsigned char* aucData);
    // Gives the image zero-filled pixels when it has none; false when the
    // image has no size.
    bool AllocateData();

    // Hooks of every load and save. Null behaves as a failed call.
    typedef Image* (*LoadImageCallback)(const std::string& rkName, bool bAbsolutePath);
    typedef bool (*SaveImageCallback)(Image* pkImage, const std::string& rkPath);
    static LoadImageCallback ms_cbLoadImage;
    static SaveImageCallback ms_cbSaveImage;

    // Loads through ms_cbLoadImage; null on failure.
    static Image* Load(const std::string& rkName, bool bAbsolutePath = false);
    // Saves through ms_cbSaveImage.
    bool Save(const std::string& rkPath);

    // Native files. Not absolute: rkName + ".wmif", then rkName + ".im",
    // each resolved with System::GetPath; absolute: the path as given. The
    // image is named rkName. Null on any failure.
    static Image* NativeLoad(const std::string& rkName, bool bAbsolutePath);
    // Writes the native file at the path as given; false for a null image,
    // an image without pixels, or a write failure.
    static bool NativeSave(Image* pkImage, const std::string& rkPath);

    // KXIF files. Not absolute: rkName + ".kxif" resolved with
    // System::GetPath; absolute: the path as given. Named rkName.
    static Image* LoadKXIF(const std::string& rkName, bool bAbsolutePath);
    bool SaveKXIF(const std::string& rkPath);

    // The same formats on memory buffers. Readers give null for anything
    // malformed (label, format, sizes, byte count); writers are false for an
    // image without pixels.
    static Image* ReadNative(const char* acBuffer, int iSize, const std::string& rkName);
    bool WriteNative(std::vector<char>& rkBuffer) const;
    static Image* ReadKXIF(const char* acBuffer, int iSize, const std::string& rkName);
    bool WriteKXIF(std::vector<char>& rkBuffer) const;

    static constexpr const char* NATIVE_LABEL = "Wm4 Image File 4.0\n";
    static constexpr int NATIVE_LABEL_LENGTH = 19;
    // Largest pixel block a file may declare (1 GiB).
    static constexpr long long MAX_DATA_SIZE = 1LL << 30;

    // Bytes the pixels of that format and size need; -1 when the format is
    // unknown, a size is not positive or the total exceeds MAX_DATA_SIZE.
    static long long ComputeDataSize(int iFormat, int iBound0, int iBound1);

protected:
    Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    void Construct(FormatMode eFormat, int iBound0, int iBound1, unsigned char* aucData);

    FormatMode m_eFormat;
    int m_aiBound[2];
    unsigned char* m_aucData;
};

typedef Pointer<Image> ImagePtr;

WM4_REGISTER_STREAM(Image);

}
