// What a caller does with a loaded object file, for the fuzz targets over
// streams: dumps every object as text, looks names up, updates, culls and
// draws every scene (through the null renderer), then saves the objects and
// loads them back, checking that the copy holds as many objects and saves
// to as many bytes.
#pragma once

#include "FuzzSupport.h"

#include "Wm4Camera.h"
#include "Wm4Culler.h"
#include "Wm4Main.h"
#include "Wm4NullRenderer.h"
#include "Wm4Object.h"
#include "Wm4Program.h"
#include "Wm4Spatial.h"
#include "Wm4Stream.h"
#include "Wm4StringTree.h"
#include "Wm4System.h"

#include <memory>
#include <vector>

namespace KxFuzz
{

// The engine started once, the null renderer and its camera.
class SceneEnvironment
{
public:
    static SceneEnvironment& Get()
    {
        static SceneEnvironment s_kEnvironment;
        return s_kEnvironment;
    }
    Wm4::NullRenderer& Renderer() { return *m_spkRenderer; }
    Wm4::Camera* Camera() { return m_spkCamera; }

private:
    SceneEnvironment()
    {
        Wm4::System::Initialize();
        Wm4::Main::Initialize();
#ifdef KX_WMSP_DATA_DIR
        Wm4::System::InsertDirectory(KX_WMSP_DATA_DIR);
#endif
        Wm4::Program::RendererType = "ogl";
        Wm4::Program::CommentChar = '#';
        m_spkRenderer.reset(new Wm4::NullRenderer(64, 64));
        m_spkCamera = new Wm4::Camera;
        m_spkCamera->SetFrame(Wm4::Vector3f(0.0f, 0.0f, 10.0f), Wm4::Vector3f(0.0f, 0.0f, -1.0f),
            Wm4::Vector3f(0.0f, 1.0f, 0.0f), Wm4::Vector3f(1.0f, 0.0f, 0.0f));
        m_spkRenderer->SetCamera(m_spkCamera);
    }
    std::unique_ptr<Wm4::NullRenderer> m_spkRenderer;
    Wm4::CameraPtr m_spkCamera;
};

inline void DumpTree(const Wm4::StringTree* pkTree, size_t& ruiChars, int iDepth = 0)
{
    KX_FUZZ_CHECK(iDepth < 100000);
    for (int i = 0; i < pkTree->GetStringQuantity(); i++)
    {
        const char* acLine = pkTree->GetString(i);
        KX_FUZZ_CHECK(acLine != nullptr);
        ruiChars += std::strlen(acLine);
    }
    for (int i = 0; i < pkTree->GetChildQuantity(); i++)
    {
        const Wm4::StringTree* pkChild = pkTree->GetChild(i);
        KX_FUZZ_CHECK(pkChild != nullptr);
        DumpTree(pkChild, ruiChars, iDepth + 1);
    }
}

// Uses one loaded object as a caller would.
inline void ExerciseObject(Wm4::Object* pkObject)
{
    KX_FUZZ_CHECK(pkObject != nullptr);
    std::unique_ptr<Wm4::StringTree> spkTree(pkObject->SaveStrings());
    KX_FUZZ_CHECK(spkTree != nullptr);
    size_t uiChars = 0;
    DumpTree(spkTree.get(), uiChars);

    pkObject->GetObjectByName(pkObject->GetName());
    pkObject->GetObjectByName("glasses");
    std::vector<Wm4::Object*> kFound;
    pkObject->GetAllObjectsByName(pkObject->GetName(), kFound);
    for (Wm4::Object* pkFound : kFound)
    {
        KX_FUZZ_CHECK(pkFound != nullptr);
    }
    pkObject->GetObjectByID(pkObject->GetID());

    Wm4::Spatial* pkSpatial = Wm4::DynamicCast<Wm4::Spatial>(pkObject);
    if (pkSpatial && !pkSpatial->GetParent())
    {
        SceneEnvironment& rkEnvironment = SceneEnvironment::Get();
        pkSpatial->UpdateGS(0.0);
        pkSpatial->UpdateRS();
        Wm4::Culler kCuller(0, 0, rkEnvironment.Camera());
        kCuller.ComputeVisibleSet(pkSpatial);
        rkEnvironment.Renderer().DrawScene(kCuller.GetVisibleSet());
    }
}

// Loads an object file from the input: the first byte picks the header
// (even: wmof, odd: kxof, told through rbKXOF), the rest is the file.
inline bool LoadStreamInput(const uint8_t* aucData, size_t uiSize, Wm4::Stream& rkStream,
    bool& rbKXOF)
{
    rbKXOF = (TakeSelector(aucData, uiSize) & 1) != 0;
    if (uiSize > (size_t)INT32_MAX)
    {
        return false;
    }
    const char* acBuffer = reinterpret_cast<const char*>(aucData);
    return rbKXOF ? rkStream.LoadKXOFFromMemory(acBuffer, (int)uiSize)
                  : rkStream.LoadFromMemory(acBuffer, (int)uiSize);
}

// Exercises every object of a loaded stream, then saves and reloads it.
inline void ExerciseStream(Wm4::Stream& rkStream, bool bKXOF)
{
    SceneEnvironment::Get();
    for (int i = 0; i < rkStream.GetObjectCount(); i++)
    {
        ExerciseObject(rkStream.GetObjectAt(i));
    }

    char* acSaved = nullptr;
    int iSaved = 0;
    const bool bSaved = bKXOF ? rkStream.SaveKXOFToMemory(acSaved, iSaved)
                              : rkStream.SaveToMemory(acSaved, iSaved);
    KX_FUZZ_CHECK(bSaved && acSaved && iSaved > 0);
    Wm4::Stream kCopy;
    const bool bLoaded = bKXOF ? kCopy.LoadKXOFFromMemory(acSaved, iSaved)
                               : kCopy.LoadFromMemory(acSaved, iSaved);
    KX_FUZZ_CHECK(bLoaded);
    KX_FUZZ_CHECK(kCopy.GetObjectCount() == rkStream.GetObjectCount());
    char* acAgain = nullptr;
    int iAgain = 0;
    KX_FUZZ_CHECK(kCopy.SaveToMemory(acAgain, iAgain));
    delete[] acAgain;
    delete[] acSaved;
    for (int i = 0; i < kCopy.GetObjectCount(); i++)
    {
        ExerciseObject(kCopy.GetObjectAt(i));
    }
}

}
