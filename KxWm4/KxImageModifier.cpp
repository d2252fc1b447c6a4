/*
 * Reads and writes single pixels of an engine image in RGB888 or RGBA8888, and copies such an
 * image into a new RGBA8888 one with a fixed alpha. Each call first checks that the image exists,
 * holds data and is in one of those two formats, and does nothing (or returns a neutral value)
 * otherwise. Colours pass between floats and bytes through one clamping conversion, so SetPixel
 * followed by GetPixel returns trunc(c x 255) / 255; for example, 0.5 becomes 127 and then about
 * 0.498.
 */
#include "KxImageModifier.h"

#include <cstring>

#include "Wm4Image.h"

namespace KxWm4
{

namespace
{

bool IsByteFormat(const Wm4::Image* pkImage)
{
    return pkImage && pkImage->GetData()
        && (pkImage->GetFormat() == Wm4::Image::IT_RGB888
            || pkImage->GetFormat() == Wm4::Image::IT_RGBA8888);
}

// trunc(c x 255) of a channel clamped to [0, 1] (NaN counts as 0).
unsigned char ToByte(float fValue)
{
    // Written as a negated comparison so that NaN, which fails every comparison, lands here as 0.
    if (!(fValue > 0.0f))
    {
        return 0;
    }
    if (fValue >= 1.0f)
    {
        return 255;
    }
    // Truncates rather than rounds, so 0.999 gives 254 and only values of 1 or more reach 255.
    return (unsigned char)(fValue * 255.0f);
}

}

ImageModifier::ImageModifier(Wm4::Image* pkImage)
    : m_pkImage(pkImage)
{
}

Wm4::Image* ImageModifier::CreateImageRGBA8888(float fAlpha) const
{
    if (!IsByteFormat(m_pkImage))
    {
        return nullptr;
    }
    const int iWidth = m_pkImage->GetWidth();
    const int iHeight = m_pkImage->GetHeight();
    const int iSourceBytes = m_pkImage->GetBytesPerPixel();
    const int iPixels = iWidth * iHeight;
    unsigned char* aucData = new unsigned char[(size_t)iPixels * 4];
    const unsigned char* pucIn = m_pkImage->GetData();
    unsigned char* pucOut = aucData;
    const unsigned char ucAlpha = ToByte(fAlpha);
    // Pixels are walked in storage order, so the row order of the source carries over unchanged;
    // for RGB888 sources the input step is 3 bytes while the output step stays 4.
    for (int i = 0; i < iPixels; i++, pucIn += iSourceBytes, pucOut += 4)
    {
        pucOut[0] = pucIn[0];
        pucOut[1] = pucIn[1];
        pucOut[2] = pucIn[2];
        pucOut[3] = ucAlpha;
    }
    return new Wm4::Image(Wm4::Image::IT_RGBA8888, iWidth, iHeight, aucData);
}

bool ImageModifier::HasAlpha() const
{
    return m_pkImage && m_pkImage->GetFormat() != Wm4::Image::IT_RGB888;
}

void ImageModifier::GetComponentSize(int& riR, int& riG, int& riB, int& riA) const
{
    // The format decides, whether or not the image holds pixels yet.
    int iSize = m_pkImage
            && (m_pkImage->GetFormat() == Wm4::Image::IT_RGB888
                || m_pkImage->GetFormat() == Wm4::Image::IT_RGBA8888)
        ? 8
        : 0;
    riR = iSize;
    riG = iSize;
    riB = iSize;
    riA = iSize;
}

void ImageModifier::SetPixel(int iX, int iY, const Wm4::ColorRGBA& rkColor, bool bFromBottom)
{
    if (!IsByteFormat(m_pkImage))
    {
        return;
    }
    const int iWidth = m_pkImage->GetWidth();
    const int iHeight = m_pkImage->GetHeight();
    if (iX < 0 || iX >= iWidth || iY < 0 || iY >= iHeight)
    {
        return;
    }
    // Stored rows run bottom first, so counting from the top flips the index: with a height of 4,
    // y = 0 from the top is stored row 3.
    const int iRow = bFromBottom ? iY : iHeight - 1 - iY;
    const int iBytes = m_pkImage->GetBytesPerPixel();
    // With a width of 10, x = 2, row 3 and 4 bytes per pixel, the pixel starts at byte (3 x 10 +
    // 2) x 4 = 128.
    unsigned char* pucPixel = m_pkImage->GetData() + ((size_t)iRow * iWidth + iX) * iBytes;
    pucPixel[0] = ToByte(rkColor.R());
    pucPixel[1] = ToByte(rkColor.G());
    pucPixel[2] = ToByte(rkColor.B());
    if (m_pkImage->GetFormat() != Wm4::Image::IT_RGB888)
    {
        pucPixel[3] = ToByte(rkColor.A());
    }
}

Wm4::ColorRGBA ImageModifier::GetPixel(int iX, int iY, bool bFromBottom) const
{
    if (!IsByteFormat(m_pkImage))
    {
        return Wm4::ColorRGBA(0.0f, 0.0f, 0.0f, 0.0f);
    }
    const int iWidth = m_pkImage->GetWidth();
    const int iHeight = m_pkImage->GetHeight();
    if (iX < 0 || iX >= iWidth || iY < 0 || iY >= iHeight)
    {
        return Wm4::ColorRGBA(0.0f, 0.0f, 0.0f, 0.0f);
    }
    const int iRow = bFromBottom ? iY : iHeight - 1 - iY;
    const int iBytes = m_pkImage->GetBytesPerPixel();
    const unsigned char* pucPixel =
        m_pkImage->GetData() + ((size_t)iRow * iWidth + iX) * iBytes;
    float fAlpha = 1.0f;
    if (m_pkImage->GetFormat() != Wm4::Image::IT_RGB888)
    {
        fAlpha = pucPixel[3] / 255.0f;
    }
    return Wm4::ColorRGBA(pucPixel[0] / 255.0f, pucPixel[1] / 255.0f, pucPixel[2] / 255.0f,
        fAlpha);
}

}
