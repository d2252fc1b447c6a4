// Glasses-node timings (run by hand, not a test):
//   - cull and select per frame on a 9 x 9 table, for each node class,
//     against a plain switch node of 81 views culled the same way;
//   - the dynamic node's per-frame image copy (cull, lock, copy, unlock
//     through the null renderer's texture memory), of four-byte and of
//     three-byte (opaque) views, against a plain memcpy of the same bytes
//     between the same images.
// Run with --benchmark_enable_random_interleaving=true
// --benchmark_repetitions=5.
#include "KxDynamicGlassesIBRNode.h"
#include "KxGlassesIBRIntpNode.h"
#include "KxGlassesIBRNode.h"

#include "Wm4Camera.h"
#include "Wm4Culler.h"
#include "Wm4Image.h"
#include "Wm4Main.h"
#include "Wm4Math.h"
#include "Wm4NullRenderer.h"
#include "Wm4Stream.h"
#include "Wm4System.h"
#include "Wm4TriMesh.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace
{

// Views "bview<i>" / "bimg<i>" (small) and "cview<i>" / "cimg<i>" (large
// images) in a temporary search folder, made once per run.
class Fixture
{
public:
    static Fixture& Get()
    {
        static Fixture s_kFixture;
        return s_kFixture;
    }

    std::string m_kFolder;

private:
    Fixture()
    {
        char acTemplate[] = "/tmp/kxglassesbench.XXXXXX";
        m_kFolder = std::string(mkdtemp(acTemplate)) + "/";
        Wm4::System::InsertDirectory(m_kFolder.c_str());
        Wm4::TriMeshPtr spkQuad = MakeQuad();
        for (int i = 0; i < 81; i++)
        {
            Write(spkQuad, "bview" + std::to_string(i));
            WriteImage(i, 8, "bimg" + std::to_string(i));
        }
        for (int i = 0; i < 9; i++)
        {
            Write(spkQuad, "cview" + std::to_string(i));
            WriteImage(i, 512, "cimg" + std::to_string(i));
            WriteImage(i, 512, "dimg" + std::to_string(i), Wm4::Image::IT_RGB888);
        }
    }
    ~Fixture()
    {
        Wm4::System::RemoveDirectory(m_kFolder.c_str());
        std::error_code kError;
        std::filesystem::remove_all(m_kFolder, kError);
    }

    static Wm4::TriMesh* MakeQuad()
    {
        Wm4::Attributes kAttr;
        kAttr.SetPChannels(3);
        kAttr.SetTChannels(0, 2);
        Wm4::VertexBuffer* pkVBuffer = new Wm4::VertexBuffer(kAttr, 4);
        const float afX[4] = {-0.5f, 0.5f, 0.5f, -0.5f};
        const float afY[4] = {-0.5f, -0.5f, 0.5f, 0.5f};
        for (int i = 0; i < 4; i++)
        {
            pkVBuffer->Position3(i) = Wm4::Vector3f(afX[i], afY[i], 0.0f);
            pkVBuffer->TCoord2(0, i) = Wm4::Vector2f(afX[i] + 0.5f, afY[i] + 0.5f);
        }
        Wm4::IndexBuffer* pkIBuffer = new Wm4::IndexBuffer(6);
        const int aiIndex[6] = {0, 1, 2, 0, 2, 3};
        std::memcpy(pkIBuffer->GetData(), aiIndex, sizeof(aiIndex));
        return new Wm4::TriMesh(pkVBuffer, pkIBuffer, false, -2);
    }

    void Write(Wm4::Object* pkObject, const std::string& rkName)
    {
        Wm4::Stream kStream;
        kStream.Insert(pkObject);
        kStream.Save((m_kFolder + rkName + ".wmof").c_str());
    }

    void WriteImage(int iIndex, int iSize, const std::string& rkName,
        Wm4::Image::FormatMode eFormat = Wm4::Image::IT_RGBA8888)
    {
        const int iBytes = iSize * iSize * Wm4::Image::ms_aiBytesPerPixel[eFormat];
        unsigned char* aucData = new unsigned char[iBytes];
        for (int i = 0; i < iBytes; i++)
        {
            aucData[i] = (unsigned char)(i * 13 + iIndex * 29);
        }
        Wm4::ImagePtr spkImage = new Wm4::Image(eFormat, iSize, iSize, aucData, rkName);
        Wm4::Image::NativeSave(spkImage, m_kFolder + rkName + ".wmif");
    }
};

// Nine degrees apart, ascending.
const float s_afNine[9] = {-36.0f, -27.0f, -18.0f, -9.0f, 0.0f, 9.0f, 18.0f, 27.0f, 36.0f};
const float s_afThree[3] = {-10.0f, 0.0f, 10.0f};

// A fixed sequence of head rotations (degrees, X and Z) that walks the table.
std::vector<Wm4::Matrix3f> Rotations()
{
    std::vector<Wm4::Matrix3f> kRotations;
    std::srand(7);
    for (int i = 0; i < 64; i++)
    {
        const float fX = (float)(std::rand() % 9000) / 100.0f - 45.0f;
        const float fZ = (float)(std::rand() % 9000) / 100.0f - 45.0f;
        Wm4::Matrix3f kRotate;
        kRotate.FromEulerAnglesXZY(fX * Wm4::Mathf::DEG_TO_RAD, fZ * Wm4::Mathf::DEG_TO_RAD,
            0.0f);
        kRotations.push_back(kRotate);
    }
    return kRotations;
}

Wm4::SwitchNode* MakeNode(int iKind)
{
    Fixture::Get();
    switch (iKind)
    {
    case 0:
        return new KxWm4::GlassesIBRNode("bview", "bimg", s_afNine, 9);
    case 1:
        return new KxWm4::SimpleGlassesIBRNode("bview", "bimg", 9, 9.0f);
    case 2:
        return new KxWm4::GlassesIBRIntpNode("bview", "bimg", s_afNine, 9);
    case 3:
        return new KxWm4::SimpleGlassesIBRIntpNode("bview", "bimg", 9, 9.0f);
    case 4:
        return new KxWm4::DynamicGlassesIBRNode("bview", "bimg", s_afNine, 9);
    default:
    {
        // The baseline: a switch node over the same 81 views, child 40 on.
        Wm4::SwitchNode* pkNode = new Wm4::SwitchNode;
        KxWm4::GlassesIBRNodePtr spkViews =
            new KxWm4::GlassesIBRNode("bview", "bimg", s_afNine, 9);
        for (int i = 0; i < 81; i++)
        {
            Wm4::SpatialPtr spkView = spkViews->DetachChildAt(i);
            pkNode->SetChild(i, spkView);
        }
        pkNode->SetActiveChild(40);
        return pkNode;
    }
    }
}

// Per frame: the node turns, is updated and culled (the node selects).
void BM_CullAndSelect9x9(benchmark::State& rkState)
{
    const int iKind = (int)rkState.range(0);
    Wm4::SwitchNodePtr spkNode = MakeNode(iKind);
    const std::vector<Wm4::Matrix3f> kRotations = Rotations();
    Wm4::CameraPtr spkCamera = new Wm4::Camera;
    Wm4::Culler kCuller(0, 0, spkCamera);
    // The interpolating angle node traces every selection to standard
    // output; the trace goes to a discarded buffer as in a run without a
    // console.
    std::streambuf* pkOld = std::cout.rdbuf(nullptr);
    size_t uiFrame = 0;
    int iSelected = 0;
    for (auto _ : rkState)
    {
        spkNode->Local.SetRotate(kRotations[uiFrame++ % kRotations.size()]);
        spkNode->UpdateGS();
        spkNode->OnGetVisibleSet(kCuller, true);
        iSelected += spkNode->GetActiveChild() >= 0 ? 1 : 0;
        benchmark::DoNotOptimize(kCuller.GetVisibleSet().GetQuantity());
        kCuller.GetVisibleSet().Clear();
    }
    std::cout.rdbuf(pkOld);
    if (iSelected != (int)rkState.iterations())
    {
        rkState.SkipWithError("a frame selected no view");
    }
    static const char* const s_aacLabel[] = {"GlassesIBRNode", "SimpleGlassesIBRNode",
        "GlassesIBRIntpNode", "SimpleGlassesIBRIntpNode", "DynamicGlassesIBRNode (no renderer)",
        "plain SwitchNode (baseline)"};
    rkState.SetLabel(s_aacLabel[iKind]);
}
BENCHMARK(BM_CullAndSelect9x9)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

const int s_iCopyBytes = 512 * 512 * 4;

// Per frame: the dynamic node is culled with a renderer and copies the
// selected view (alternating between two views) into its texture; the views
// have four bytes per pixel (argument 0) or three (1: opaque pictures, each
// pixel widened while it is copied).
void BM_DynamicNodeCopy(benchmark::State& rkState)
{
    Fixture::Get();
    const bool bThreeBytes = rkState.range(0) == 1;
    const std::string kImages = bThreeBytes ? "dimg" : "cimg";
    Wm4::NullRenderer kRenderer(64, 64);
    Wm4::CameraPtr spkCamera = new Wm4::Camera;
    kRenderer.SetCamera(spkCamera);
    Wm4::Culler kCuller(0, 0, spkCamera);
    KxWm4::DynamicGlassesIBRNodePtr spkNode =
        new KxWm4::DynamicGlassesIBRNode("cview", kImages, s_afThree, 3);
    Wm4::Matrix3f akRotate[2];
    akRotate[0].FromEulerAnglesXZY(10.0f * Wm4::Mathf::DEG_TO_RAD, 0.0f, 0.0f);  // view 1
    akRotate[1].FromEulerAnglesXZY(-10.0f * Wm4::Mathf::DEG_TO_RAD, 0.0f, 0.0f);  // view 7
    Wm4::Texture* pkTexture = nullptr;
    size_t uiFrame = 0;
    for (auto _ : rkState)
    {
        spkNode->Local.SetRotate(akRotate[uiFrame++ & 1]);
        spkNode->UpdateGS();
        spkNode->OnGetVisibleSet(kCuller, true);
        kCuller.GetVisibleSet().Clear();
    }
    // The texture must hold the last selected view.
    Wm4::Node* pkChild = Wm4::DynamicCast<Wm4::Node>(spkNode->GetChild(spkNode->GetActiveChild()));
    Wm4::Spatial* pkView = pkChild ? pkChild : spkNode->GetChild(spkNode->GetActiveChild());
    if (pkView && pkView->GetEffectQuantity() > 0)
    {
        Wm4::ShaderEffect* pkEffect = Wm4::DynamicCast<Wm4::ShaderEffect>(pkView->GetEffect(0));
        pkTexture = pkEffect ? pkEffect->GetPTexture(0, 0) : nullptr;
    }
    Wm4::ImagePtr spkExpected =
        Wm4::Image::Load(kImages + std::to_string(spkNode->GetActiveChild()));
    std::vector<unsigned char> kExpected;
    if (spkExpected)
    {
        const int iBytes = spkExpected->GetBytesPerPixel();
        for (int i = 0; i < spkExpected->GetQuantity(); i++)
        {
            const unsigned char* aucPixel = spkExpected->GetData() + i * iBytes;
            kExpected.insert(kExpected.end(), aucPixel, aucPixel + 3);
            kExpected.push_back(iBytes == 4 ? aucPixel[3] : 255);
        }
    }
    unsigned char* aucTexels =
        pkTexture ? kRenderer.Lock(pkTexture, Wm4::Renderer::LOCK_READ_ONLY) : nullptr;
    if (!aucTexels || kExpected.size() != (size_t)s_iCopyBytes
        || std::memcmp(aucTexels, kExpected.data(), s_iCopyBytes) != 0)
    {
        rkState.SkipWithError("the texture does not hold the selected view");
    }
    if (aucTexels)
    {
        kRenderer.Unlock(pkTexture);
    }
    rkState.SetBytesProcessed((int64_t)rkState.iterations() * s_iCopyBytes);
}
BENCHMARK(BM_DynamicNodeCopy)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The same bytes copied with memcpy between the same two images and one
// destination of the texture's size.
void BM_PlainMemcpy(benchmark::State& rkState)
{
    Fixture::Get();
    Wm4::ImagePtr aspkSource[2] = {Wm4::Image::Load("cimg1"), Wm4::Image::Load("cimg7")};
    std::vector<unsigned char> kTarget(s_iCopyBytes);
    size_t uiFrame = 0;
    for (auto _ : rkState)
    {
        std::memcpy(kTarget.data(), aspkSource[uiFrame++ & 1]->GetData(), s_iCopyBytes);
        benchmark::DoNotOptimize(kTarget.data());
        benchmark::ClobberMemory();
    }
    if (std::memcmp(kTarget.data(), aspkSource[(uiFrame - 1) & 1]->GetData(), s_iCopyBytes) != 0)
    {
        rkState.SkipWithError("copy mismatch");
    }
    rkState.SetBytesProcessed((int64_t)rkState.iterations() * s_iCopyBytes);
}
BENCHMARK(BM_PlainMemcpy)->Unit(benchmark::kMicrosecond);

}

int main(int iArgc, char** aacArgv)
{
    Wm4::Main::Initialize();
    benchmark::Initialize(&iArgc, aacArgv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Wm4::Main::Terminate();
    return 0;
}
