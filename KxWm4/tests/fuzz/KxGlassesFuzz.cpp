// Fuzz target: object files holding the glasses image-based-rendering nodes
// (the five classes of the engine extension), read from a byte buffer (the
// first byte picks the header, even: wmof, odd: kxof). A loaded file goes
// through what a caller does with a scene, then each top-level scene is
// turned through a few head rotations and culled and drawn again, which
// makes the nodes select and blend their views.
#include "KxFuzzEnvironment.h"

#include "KxDynamicGlassesIBRNode.h"
#include "KxGlassesIBRIntpNode.h"
#include "KxGlassesIBRNode.h"

#include "Wm4Image.h"
#include "Wm4Math.h"

#include "FuzzSeedScenes.h"

namespace
{

const float s_aafRotations[4][2] = {{0.0f, 0.0f}, {12.0f, -7.0f}, {-40.0f, 3.0f}, {5.0f, 60.0f}};

void TurnAndDraw(Wm4::Spatial* pkScene)
{
    KxFuzz::SceneEnvironment& rkEnvironment = KxFuzz::SceneEnvironment::Get();
    for (const float* afRotation : s_aafRotations)
    {
        Wm4::Matrix3f kRotation;
        kRotation.FromEulerAnglesXYZ(afRotation[0] * Wm4::Mathf::DEG_TO_RAD,
            afRotation[1] * Wm4::Mathf::DEG_TO_RAD, 0.0f);
        pkScene->Local.SetRotate(kRotation);
        pkScene->UpdateGS(0.0);
        Wm4::Culler kCuller(0, 0, rkEnvironment.Camera());
        kCuller.ComputeVisibleSet(pkScene);
        rkEnvironment.Renderer().DrawScene(kCuller.GetVisibleSet());
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aucData, size_t uiSize)
{
    KxFuzz::StartExtension();
    Wm4::Stream kStream;
    bool bKXOF = false;
    const bool bLoaded = KxFuzz::LoadStreamInput(aucData, uiSize, kStream, bKXOF);
    if (!bLoaded)
    {
        return 0;
    }
    KxFuzz::ExerciseStream(kStream, bKXOF);
    for (int i = 0; i < kStream.GetObjectCount(); i++)
    {
        Wm4::Spatial* pkScene = Wm4::DynamicCast<Wm4::Spatial>(kStream.GetObjectAt(i));
        if (pkScene && !pkScene->GetParent())
        {
            TurnAndDraw(pkScene);
        }
    }
    return 0;
}

// The seeds: one node of each class over a generated 3 x 3 view set (quads
// "view<i>" and "shadow<i>", 4 x 4 images "img<i>" and "simg<i>").
extern "C" void KxFuzzWriteSeeds(const char* acFolder)
{
    KxFuzz::StartExtension();
    for (int i = 0; i < 9; i++)
    {
        const std::string kIndex = std::to_string(i);
        for (const char* acModel : {"view", "shadow"})
        {
            Wm4::Stream kStream;
            kStream.Insert(KxFuzz::MakeSeedQuad(true));
            KX_FUZZ_CHECK(kStream.Save(KxFuzz::ScratchFolder::File(acModel + kIndex + ".wmof").c_str()));
        }
        for (const char* acImage : {"img", "simg"})
        {
            unsigned char* aucPixels = new unsigned char[4 * 4 * 4];
            for (int j = 0; j < 64; j++)
            {
                aucPixels[j] = (unsigned char)(30 * i + j);
            }
            Wm4::ImagePtr spkImage =
                new Wm4::Image(Wm4::Image::IT_RGBA8888, 4, 4, aucPixels, (acImage + kIndex).c_str());
            KX_FUZZ_CHECK(Wm4::Image::NativeSave(spkImage,
                KxFuzz::ScratchFolder::File(acImage + kIndex + ".wmif")));
        }
    }
    const float afAngles[3] = {-10.0f, 0.0f, 10.0f};
    std::vector<Wm4::SpatialPtr> kNodes = {
        new KxWm4::GlassesIBRNode("view", "img", afAngles, 3),
        new KxWm4::SimpleGlassesIBRNode("view", "img", "shadow", "simg", 3, 10.0f),
        new KxWm4::GlassesIBRIntpNode("view", "img", "shadow", "simg", afAngles, 3),
        new KxWm4::SimpleGlassesIBRIntpNode("view", "img", 3, 10.0f),
        new KxWm4::DynamicGlassesIBRNode("view", "img", "shadow", "simg", afAngles, 3),
    };
    for (size_t i = 0; i < kNodes.size(); i++)
    {
        for (int iKXOF = 0; iKXOF < 2; iKXOF++)
        {
            std::vector<char> kBytes = KxFuzz::SaveSeed(kNodes[i], iKXOF != 0);
            KX_FUZZ_CHECK(!kBytes.empty());
            kBytes.insert(kBytes.begin(), (char)iKXOF);
            KxFuzz::WriteSeed(acFolder,
                "seed-" + std::string(kNodes[i]->GetType().GetName()) + (iKXOF ? ".kxof" : ".wmof"),
                kBytes.data(), kBytes.size());
        }
    }
}
