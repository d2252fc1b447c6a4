// Shared set-up of the effect-file tests: the engine started once per
// program with the project's programs, a scene built in code, a log recorder
// that keeps every level, and effect files written into a temporary folder.
#pragma once

#include "KxLogHandler.h"
#include "KxModelStream.h"
#include "KxQFileEffectBatch.h"
#include "KxQFileEffectParser.h"
#include "KxShaderEffects.h"
#include "KxWm4TestSupport.h"

#include "Wm4AlphaState.h"
#include "Wm4Controller.h"
#include "Wm4Light.h"
#include "Wm4Main.h"
#include "Wm4MaterialState.h"
#include "Wm4Node.h"
#include "Wm4Program.h"
#include "Wm4System.h"
#include "Wm4TexturedVLightingEffect.h"
#include "Wm4TriMesh.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace KxEffectFileTest
{

using KxWm4Test::ReadFile;
using KxWm4Test::TempFolder;
using KxWm4Test::WriteFile;

class Environment : public KxWm4Test::ProgramEnvironment
{
public:
    Environment() : ProgramEnvironment(KX_WMSP_DATA_DIR) {}
};

// Keeps every message from level 1 (info) up.
class LogCapture
{
public:
    LogCapture() : m_spkHandler(new KxWm4Test::RecordingHandler)
    {
        m_spkHandler->SetMinLevel(1);
        KxWm4::LogHandler::Set(m_spkHandler);
    }
    ~LogCapture() { KxWm4::LogHandler::Set(nullptr); }

    KxWm4Test::RecordingHandler* operator->() const { return m_spkHandler; }

private:
    Wm4::Pointer<KxWm4Test::RecordingHandler> m_spkHandler;
};

// A controller that animates nothing.
class IdleController : public Wm4::Controller
{
public:
    IdleController() {}
};

// A unit square (positions, normals, one texture unit).
inline Wm4::TriMesh* MakeQuad(const char* acName)
{
    Wm4::Attributes kAttr;
    kAttr.SetPChannels(3);
    kAttr.SetNChannels(3);
    kAttr.SetTChannels(0, 2);
    Wm4::VertexBuffer* pkVB = new Wm4::VertexBuffer(kAttr, 4);
    const float aafP[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
    for (int i = 0; i < 4; i++)
    {
        pkVB->Position3(i) = Wm4::Vector3f(aafP[i][0], aafP[i][1], 0.0f);
        pkVB->TCoord2(0, i) = Wm4::Vector2f(aafP[i][0] + 0.5f, aafP[i][1] + 0.5f);
    }
    Wm4::IndexBuffer* pkIB = new Wm4::IndexBuffer(6);
    const int aiIndex[6] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < 6; i++)
    {
        pkIB->GetData()[i] = aiIndex[i];
    }
    Wm4::TriMesh* pkMesh = new Wm4::TriMesh(pkVB, pkIB, true, -2);
    pkMesh->SetName(acName);
    return pkMesh;
}

// root (Node, light "sun")
//   glasses (TriMesh): point light, material (alpha 0.8), two controllers
//   lens (TriMesh): Fresnel effect on "old.png", textured vertex lighting
//   frame (Node): nothing
struct Scene
{
    Wm4::Pointer<Wm4::Node> Root;
    Wm4::TriMesh* Glasses = nullptr;
    Wm4::TriMesh* Lens = nullptr;
    Wm4::Node* Frame = nullptr;
    Wm4::Light* Point = nullptr;
    Wm4::MaterialState* Material = nullptr;
    KxWm4::FresnelReflectionEffect* Fresnel = nullptr;
    Wm4::TexturedVLightingEffect* Lighting = nullptr;

    Scene()
    {
        Root = new Wm4::Node;
        Root->SetName("root");
        Wm4::Light* pkSun = new Wm4::Light(Wm4::Light::LT_DIRECTIONAL);
        pkSun->SetName("sun");
        Root->AttachLight(pkSun);

        Glasses = MakeQuad("glasses");
        Point = new Wm4::Light(Wm4::Light::LT_POINT);
        Point->Diffuse = Wm4::ColorRGB(0.1f, 0.2f, 0.3f);
        Point->DVector = Wm4::Vector3f(0.0f, 0.0f, -2.0f);
        Glasses->AttachLight(Point);
        Material = new Wm4::MaterialState;
        Material->Alpha = 0.8f;
        Glasses->AttachGlobalState(Material);
        Glasses->AttachController(new IdleController);
        Glasses->AttachController(new IdleController);
        Root->AttachChild(Glasses);

        Lens = MakeQuad("lens");
        Fresnel = new KxWm4::FresnelReflectionEffect("old.png");
        Lens->AttachEffect(Fresnel);
        Lighting = new Wm4::TexturedVLightingEffect("skin.png");
        Lens->AttachEffect(Lighting);
        Root->AttachChild(Lens);

        Frame = new Wm4::Node;
        Frame->SetName("frame");
        Root->AttachChild(Frame);

        Root->UpdateGS();
        Root->UpdateRS();
    }

    Wm4::Controller* Controller(int i) const
    {
        return Glasses->GetController<Wm4::Controller>(i);
    }
};

inline KxWm4::FresnelReflectionEffect* FindFresnel(Wm4::Spatial* pkSpatial)
{
    for (int i = 0; i < pkSpatial->GetEffectQuantity(); i++)
    {
        auto* pkEffect = Wm4::DynamicCast<KxWm4::FresnelReflectionEffect>(pkSpatial->GetEffect(i));
        if (pkEffect)
        {
            return pkEffect;
        }
    }
    return nullptr;
}

inline int CountFresnel(Wm4::Spatial* pkSpatial)
{
    int iCount = 0;
    for (int i = 0; i < pkSpatial->GetEffectQuantity(); i++)
    {
        if (Wm4::DynamicCast<KxWm4::FresnelReflectionEffect>(pkSpatial->GetEffect(i)))
        {
            iCount++;
        }
    }
    return iCount;
}

inline std::string Kxx(const std::string& rkBody)
{
    return "<kxx>\n" + rkBody + "\n</kxx>\n";
}

// Works in another folder for its life time.
class CurrentFolder
{
public:
    explicit CurrentFolder(const std::string& rkFolder)
    {
        char acPath[4096];
        m_kPrevious = getcwd(acPath, sizeof(acPath)) ? acPath : "/";
        m_bMoved = chdir(rkFolder.c_str()) == 0;
    }
    ~CurrentFolder()
    {
        if (m_bMoved && chdir(m_kPrevious.c_str()) != 0)
        {
            ADD_FAILURE() << "cannot return to " << m_kPrevious;
        }
    }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    std::string m_kPrevious;
    bool m_bMoved;
};

// Writes the objects as one model file (format by extension).
inline bool SaveModel(const std::string& rkPath, const std::vector<Wm4::Object*>& rkObjects)
{
    KxWm4::ModelStream kStream;
    for (Wm4::Object* pkObject : rkObjects)
    {
        kStream.Insert(pkObject);
    }
    return kStream.Save(rkPath.c_str());
}

// The single object of a model file; null when it does not load or holds
// another number of objects.
inline Wm4::ObjectPtr LoadModel(const std::string& rkPath)
{
    KxWm4::ModelStream kStream;
    if (!kStream.Load(rkPath.c_str(), true) || kStream.GetObjectCount() != 1)
    {
        return Wm4::ObjectPtr();
    }
    return Wm4::ObjectPtr(kStream.GetObjectAt(0));
}

// A head model: a node with two meshes.
inline Wm4::Pointer<Wm4::Node> MakeModel(const char* acName = "root")
{
    Wm4::Pointer<Wm4::Node> spkRoot = new Wm4::Node;
    spkRoot->SetName(acName);
    spkRoot->AttachChild(MakeQuad("glasses"));
    spkRoot->AttachChild(MakeQuad("lens"));
    return spkRoot;
}

// One record of a batch file.
inline KxWm4::QFileEffectBatch::Desc Record(const QString& rkPath, const QString& rkEffect,
    const QString& rkSrc, const QString& rkDst)
{
    KxWm4::QFileEffectBatch::Desc kDesc;
    kDesc.sPath = rkPath;
    kDesc.sEffect = rkEffect;
    kDesc.sSrc = rkSrc;
    kDesc.sDst = rkDst;
    return kDesc;
}

// The search folders, in order.
inline std::vector<std::string> SearchFolders()
{
    std::vector<std::string> kFolders;
    for (int i = 0; i < Wm4::System::GetDirectoryQuantity(); i++)
    {
        kFolders.push_back(Wm4::System::GetDirectory(i));
    }
    return kFolders;
}

}
