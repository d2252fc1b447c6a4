// Shared helpers of the scene-graph, image and renderer tests.
#pragma once

#include "Wm4Main.h"
#include "Wm4Node.h"
#include "Wm4Stream.h"
#include "Wm4StringTree.h"
#include "Wm4System.h"
#include "Wm4TriMesh.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace Wm4Test
{

// Runs the engine's start-up and shut-down queues around each test, so the
// factory table and default states exist.
class EngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Wm4::System::Initialize();
        Wm4::Main::Initialize();
    }
    void TearDown() override
    {
        Wm4::Main::Terminate();
        Wm4::System::RemoveAllDirectories();
    }
};

// A temporary folder removed with everything in it.
class TempDir
{
public:
    TempDir()
    {
        char acTemplate[] = "/tmp/wm4graphicsXXXXXX";
        char* acPath = mkdtemp(acTemplate);
        m_kPath = acPath ? acPath : "";
    }
    ~TempDir()
    {
        if (!m_kPath.empty())
        {
            std::string kCommand = "rm -rf '" + m_kPath + "'";
            [[maybe_unused]] int iResult = std::system(kCommand.c_str());
        }
    }
    const std::string& Path() const { return m_kPath; }
    std::string File(const std::string& rkName) const { return m_kPath + "/" + rkName; }

private:
    std::string m_kPath;
};

// A unit square in the z = fZ plane (positions, normals, one texture unit),
// two counter-clockwise triangles facing +Z.
inline Wm4::TriMesh* MakeQuad(float fZ = 0.0f, const char* acName = nullptr)
{
    Wm4::Attributes kAttr;
    kAttr.SetPChannels(3);
    kAttr.SetNChannels(3);
    kAttr.SetTChannels(0, 2);
    Wm4::VertexBuffer* pkVB = new Wm4::VertexBuffer(kAttr, 4);
    const float aafP[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
    for (int i = 0; i < 4; i++)
    {
        pkVB->Position3(i) = Wm4::Vector3f(aafP[i][0], aafP[i][1], fZ);
        pkVB->TCoord2(0, i) = Wm4::Vector2f(aafP[i][0] + 0.5f, aafP[i][1] + 0.5f);
    }
    Wm4::IndexBuffer* pkIB = new Wm4::IndexBuffer(6);
    const int aiIndex[6] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < 6; i++)
    {
        pkIB->GetData()[i] = aiIndex[i];
    }
    Wm4::TriMesh* pkMesh = new Wm4::TriMesh(pkVB, pkIB, true, -2);
    if (acName)
    {
        pkMesh->SetName(acName);
    }
    return pkMesh;
}

// The readable dump without the lines that carry process-unique ids.
inline std::string DumpWithoutIds(Wm4::Object* pkObject)
{
    Wm4::StringTree* pkTree = pkObject->SaveStrings();
    std::string kText = pkTree->ToText(2);
    delete pkTree;
    std::string kResult, kLine;
    for (char c : kText)
    {
        if (c == '\n')
        {
            if (kLine.find("id =") == std::string::npos)
            {
                kResult += kLine + "\n";
            }
            kLine.clear();
        }
        else
        {
            kLine += c;
        }
    }
    return kResult + kLine;
}

inline std::vector<char> SaveToBuffer(Wm4::Object* pkObject, bool* pbSaved = nullptr)
{
    Wm4::Stream kStream;
    kStream.Insert(pkObject);
    char* acBuffer = nullptr;
    int iSize = 0;
    bool bSaved = kStream.SaveToMemory(acBuffer, iSize);
    if (pbSaved)
    {
        *pbSaved = bSaved;
    }
    std::vector<char> kBuffer;
    if (acBuffer)
    {
        kBuffer.assign(acBuffer, acBuffer + iSize);
    }
    delete[] acBuffer;
    return kBuffer;
}

// Loads a buffer; the first top-level object, or null when the load fails.
inline Wm4::ObjectPtr LoadFromBuffer(const std::vector<char>& rkBuffer)
{
    Wm4::Stream kStream;
    if (!kStream.LoadFromMemory(rkBuffer.data(), (int)rkBuffer.size()))
    {
        return Wm4::ObjectPtr();
    }
    return Wm4::ObjectPtr(kStream.GetObjectAt(0));
}

// Save then load.
inline Wm4::ObjectPtr RoundTrip(Wm4::Object* pkObject)
{
    bool bSaved = false;
    std::vector<char> kBuffer = SaveToBuffer(pkObject, &bSaved);
    EXPECT_TRUE(bSaved);
    return LoadFromBuffer(kBuffer);
}

// Position of the first byte after the first occurrence of the text.
inline long FindAfter(const std::vector<char>& rkBuffer, const std::string& rkText)
{
    for (size_t i = 0; i + rkText.size() <= rkBuffer.size(); i++)
    {
        if (std::equal(rkText.begin(), rkText.end(), rkBuffer.begin() + (long)i))
        {
            return (long)(i + rkText.size());
        }
    }
    return -1;
}

inline void PatchInt(std::vector<char>& rkBuffer, long lAt, int iValue)
{
    unsigned int uiValue = (unsigned int)iValue;
    for (int i = 0; i < 4; i++)
    {
        rkBuffer[(size_t)lAt + (size_t)i] = (char)((uiValue >> (8 * i)) & 0xFF);
    }
}

}
