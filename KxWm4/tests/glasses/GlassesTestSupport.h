// Shared set-up of the glasses-node tests: a view set generated on disk (a
// textured quad per view whose image carries its own row and column as a
// colour code), rotations, culling and stream helpers.
#pragma once

#include "KxWm4TestSupport.h"

#include "KxDynamicGlassesIBRNode.h"
#include "KxGlassesIBRIntpNode.h"
#include "KxGlassesIBRNode.h"
#include "KxImageCodec.h"

#include "Wm4Camera.h"
#include "Wm4Culler.h"
#include "Wm4Image.h"
#include "Wm4Main.h"
#include "Wm4Math.h"
#include "Wm4Program.h"
#include "Wm4ShaderEffect.h"
#include "Wm4Stream.h"
#include "Wm4System.h"
#include "Wm4TriMesh.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace KxGlassesTest
{

using KxWm4Test::LogCapture;
using KxWm4Test::TempFolder;

class Environment : public KxWm4Test::ProgramEnvironment
{
public:
    Environment() : ProgramEnvironment(KX_WMSP_DATA_DIR) {}
};

// The colour code of the view at (row, col): red from the row, green from
// the column, blue 200, opaque.
inline void ViewColour(int iRow, int iCol, unsigned char aucRGBA[4])
{
    aucRGBA[0] = (unsigned char)(30 + 50 * iRow);
    aucRGBA[1] = (unsigned char)(30 + 50 * iCol);
    aucRGBA[2] = 200;
    aucRGBA[3] = 255;
}

// An RGBA image filled with the view's colour code; with bPattern the blue
// channel varies with the pixel so that a shifted or sheared copy shows.
inline Wm4::Image* MakeViewImage(int iRow, int iCol, int iSize, bool bPattern,
    const std::string& rkName, Wm4::Image::FormatMode eFormat = Wm4::Image::IT_RGBA8888)
{
    const int iBytes = Wm4::Image::ms_aiBytesPerPixel[eFormat];
    unsigned char* aucData = new unsigned char[(size_t)iSize * iSize * iBytes];
    unsigned char aucColour[4];
    ViewColour(iRow, iCol, aucColour);
    for (int i = 0; i < iSize * iSize; i++)
    {
        for (int c = 0; c < iBytes; c++)
        {
            aucData[i * iBytes + c] = aucColour[c];
        }
        if (bPattern)
        {
            aucData[i * iBytes + 2] = (unsigned char)(i * 7 + iRow * 5 + iCol * 11);
        }
    }
    return new Wm4::Image(eFormat, iSize, iSize, aucData, rkName);
}

// A quad of the given half size in the plane z = 0, texture (0,0)..(1,1).
inline Wm4::TriMesh* MakeQuad(float fHalf, int iExtraVertices = 0)
{
    Wm4::Attributes kAttr;
    kAttr.SetPChannels(3);
    kAttr.SetTChannels(0, 2);
    const int iQuantity = 4 + iExtraVertices;
    Wm4::VertexBuffer* pkVBuffer = new Wm4::VertexBuffer(kAttr, iQuantity);
    const float afX[4] = {-fHalf, fHalf, fHalf, -fHalf};
    const float afY[4] = {-fHalf, -fHalf, fHalf, fHalf};
    const float afS[4] = {0.0f, 1.0f, 1.0f, 0.0f};
    const float afT[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    for (int i = 0; i < iQuantity; i++)
    {
        pkVBuffer->Position3(i) = Wm4::Vector3f(afX[i % 4], afY[i % 4], 0.0f);
        pkVBuffer->TCoord2(0, i) = Wm4::Vector2f(afS[i % 4], afT[i % 4]);
    }
    Wm4::IndexBuffer* pkIBuffer = new Wm4::IndexBuffer(6);
    const int aiIndex[6] = {0, 1, 2, 0, 2, 3};
    std::memcpy(pkIBuffer->GetData(), aiIndex, sizeof(aiIndex));
    return new Wm4::TriMesh(pkVBuffer, pkIBuffer, false, -2);
}

inline bool SaveModel(Wm4::Object* pkObject, const std::string& rkPath)
{
    Wm4::Stream kStream;
    kStream.Insert(pkObject);
    return kStream.Save(rkPath.c_str());
}

// How the images of a view set are stored: engine image files with four
// bytes per pixel, or opaque PNG pictures (which load with three bytes per
// pixel), the shadows then plain grey.
enum class ViewImages
{
    Wmif,
    OpaquePng
};

// The grey level of the opaque shadow picture of view i.
inline unsigned char ShadowGrey(int i)
{
    return (unsigned char)(96 + 16 * (i % 8));
}

// Writes the files of a view set into rkFolder (ending in "/"): models
// "view<i>", images "img<i>", shadow models "shadow<i>" and shadow images
// "simg<i>" for i = row * cols + col.
inline void WriteViewFiles(const std::string& rkFolder, int iRows, int iCols, int iImageSize,
    bool bPattern, float fHalf, ViewImages eImages)
{
    for (int iRow = 0; iRow < iRows; iRow++)
    {
        for (int iCol = 0; iCol < iCols; iCol++)
        {
            const int i = iRow * iCols + iCol;
            const std::string kIndex = std::to_string(i);
            Wm4::TriMeshPtr spkQuad = MakeQuad(fHalf);
            SaveModel(spkQuad, rkFolder + "view" + kIndex + ".wmof");
            SaveModel(spkQuad, rkFolder + "shadow" + kIndex + ".wmof");
            if (eImages == ViewImages::OpaquePng)
            {
                Wm4::ImagePtr spkImage = MakeViewImage(iRow, iCol, iImageSize, bPattern,
                    "img" + kIndex, Wm4::Image::IT_RGB888);
                KxWm4::ImageCodec::Save(spkImage, rkFolder + "img" + kIndex + ".png");
                const int iBytes = iImageSize * iImageSize * 3;
                unsigned char* aucGrey = new unsigned char[iBytes];
                std::memset(aucGrey, ShadowGrey(i), iBytes);
                Wm4::ImagePtr spkShadow = new Wm4::Image(Wm4::Image::IT_RGB888, iImageSize,
                    iImageSize, aucGrey, ("simg" + kIndex).c_str());
                KxWm4::ImageCodec::Save(spkShadow, rkFolder + "simg" + kIndex + ".png");
                continue;
            }
            Wm4::ImagePtr spkImage =
                MakeViewImage(iRow, iCol, iImageSize, bPattern, "img" + kIndex);
            Wm4::Image::NativeSave(spkImage, rkFolder + "img" + kIndex + ".wmif");
            Wm4::ImagePtr spkShadow =
                MakeViewImage(iCols - 1 - iCol, iRow, iImageSize, false, "simg" + kIndex);
            Wm4::Image::NativeSave(spkShadow, rkFolder + "simg" + kIndex + ".wmif");
        }
    }
}

// A generated view set (WriteViewFiles) in a temporary search folder.
class ViewSet
{
public:
    ViewSet(int iRows, int iCols, int iImageSize = 8, bool bPattern = true, float fHalf = 0.5f,
        ViewImages eImages = ViewImages::Wmif)
        : m_iRows(iRows), m_iCols(iCols), m_iImageSize(iImageSize), m_bPattern(bPattern)
    {
        m_kFolder = m_kTemp.Path() + "/";
        Wm4::System::InsertDirectory(m_kFolder.c_str());
        WriteViewFiles(m_kFolder, iRows, iCols, iImageSize, bPattern, fHalf, eImages);
    }
    ~ViewSet() { Wm4::System::RemoveDirectory(m_kFolder.c_str()); }

    ViewSet(const ViewSet&) = delete;
    ViewSet& operator=(const ViewSet&) = delete;

    std::string File(const std::string& rkName) const { return m_kTemp.File(rkName); }
    void Remove(const std::string& rkName) const { std::remove(File(rkName).c_str()); }
    // Replaces an image file by another image.
    void Replace(const std::string& rkName, Wm4::Image* pkImage) const
    {
        Wm4::ImagePtr spkImage = pkImage;
        Wm4::Image::NativeSave(spkImage, File(rkName + ".wmif"));
    }
    // The pixels image i was written with, as four bytes per pixel.
    Wm4::Image* Expected(int i) const
    {
        return MakeViewImage(i / m_iCols, i % m_iCols, m_iImageSize, m_bPattern, "expected");
    }

    int m_iRows, m_iCols, m_iImageSize;
    bool m_bPattern;

private:
    TempFolder m_kTemp;
    std::string m_kFolder;
};

// Angles of the 5 x 5 set, ascending (degrees): row 0 gets +20.
inline const float* FiveAngles()
{
    static const float s_afAngles[5] = {-20.0f, -10.0f, 0.0f, 10.0f, 20.0f};
    return s_afAngles;
}

// The middle three of them: -10, 0, 10.
inline const float* ThreeAngles()
{
    return FiveAngles() + 1;
}

// The world rotation whose X-Z-Y decomposition is (X, Z, Y), degrees.
inline Wm4::Matrix3f RotationXZY(float fXDeg, float fZDeg, float fYDeg = 0.0f)
{
    Wm4::Matrix3f kRotate;
    kRotate.FromEulerAnglesXZY(fXDeg * Wm4::Mathf::DEG_TO_RAD, fZDeg * Wm4::Mathf::DEG_TO_RAD,
        fYDeg * Wm4::Mathf::DEG_TO_RAD);
    return kRotate;
}

// The bytes the renderer holds for a dynamic texture.
inline std::vector<unsigned char> TextureBytes(Wm4::Renderer* pkRenderer, Wm4::Texture* pkTexture)
{
    std::vector<unsigned char> kBytes;
    unsigned char* aucMemory = pkRenderer->Lock(pkTexture, Wm4::Renderer::LOCK_READ_ONLY);
    if (aucMemory)
    {
        kBytes.assign(aucMemory, aucMemory + pkTexture->GetImage()->GetDataSize());
        pkRenderer->Unlock(pkTexture);
    }
    return kBytes;
}

// Turns the node and culls it with the camera (which may have a renderer).
inline void Cull(Wm4::Spatial* pkNode, const Wm4::Matrix3f& rkRotate,
    Wm4::Camera* pkCamera = nullptr)
{
    pkNode->Local.SetRotate(rkRotate);
    pkNode->UpdateGS();
    Wm4::CameraPtr spkCamera = pkCamera ? pkCamera : new Wm4::Camera;
    Wm4::Culler kCuller(0, 0, spkCamera);
    // Culled as a visible object (the frustum test is not what is tested).
    pkNode->OnGetVisibleSet(kCuller, true);
}

using KxWm4Test::SaveObject;

inline Wm4::ObjectPtr LoadObject(const std::vector<char>& rkBytes)
{
    Wm4::Stream kStream;
    if (rkBytes.empty() || !kStream.LoadFromMemory(rkBytes.data(), (int)rkBytes.size())
        || kStream.GetObjectCount() < 1)
    {
        return Wm4::ObjectPtr();
    }
    return Wm4::ObjectPtr(kStream.GetObjectAt(0));
}

// The texture the pixel stage of a mesh's last effect reads in slot i.
inline Wm4::Texture* MeshTexture(Wm4::Spatial* pkMesh, int iSlot = 0)
{
    if (!pkMesh || pkMesh->GetEffectQuantity() < 1)
    {
        return nullptr;
    }
    Wm4::ShaderEffect* pkEffect = Wm4::DynamicCast<Wm4::ShaderEffect>(
        pkMesh->GetEffect(pkMesh->GetEffectQuantity() - 1));
    return pkEffect ? pkEffect->GetPTexture(0, iSlot) : nullptr;
}

// The view mesh of child i (the child itself, or a group's last child).
inline Wm4::TriMesh* ViewOf(Wm4::Node* pkNode, int i)
{
    Wm4::Spatial* pkChild = pkNode->GetChild(i);
    if (Wm4::TriMesh* pkMesh = Wm4::DynamicCast<Wm4::TriMesh>(pkChild))
    {
        return pkMesh;
    }
    Wm4::Node* pkGroup = Wm4::DynamicCast<Wm4::Node>(pkChild);
    if (!pkGroup || pkGroup->GetQuantity() < 1)
    {
        return nullptr;
    }
    return Wm4::DynamicCast<Wm4::TriMesh>(pkGroup->GetChild(pkGroup->GetQuantity() - 1));
}

// Test views of the protected parts.
class IntpProbe : public KxWm4::GlassesIBRIntpNode
{
public:
    using KxWm4::GlassesIBRIntpNode::GlassesIBRIntpNode;
    const float* Weights() const { return m_afWeights; }
    int Size() const { return GetSize(); }
};

class SimpleIntpProbe : public KxWm4::SimpleGlassesIBRIntpNode
{
public:
    using KxWm4::SimpleGlassesIBRIntpNode::SimpleGlassesIBRIntpNode;
    const float* Weights() const { return m_afWeights; }
};

class DynamicProbe : public KxWm4::DynamicGlassesIBRNode
{
public:
    using KxWm4::DynamicGlassesIBRNode::DynamicGlassesIBRNode;
    Wm4::DynamicTexture* ViewTexture() const { return m_spkTexture; }
    Wm4::DynamicTexture* ShadowTexture() const { return m_spkShadowTexture; }
    Wm4::TextureEffect* ViewEffect() const { return m_spkEffect; }
    const std::vector<Wm4::ImagePtr>& Images() const { return m_kImages; }
};

}
