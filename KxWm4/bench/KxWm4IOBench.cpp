// Image codec against direct FreeImage calls on the same 640 x 480 PNG and
// JPEG files, and model-stream saves and loads of a 100,000-triangle mesh.
#include <benchmark/benchmark.h>

#include <FreeImage.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "KxImageCodec.h"
#include "KxLogHandler.h"
#include "KxModelStream.h"
#include "Wm4Attributes.h"
#include "Wm4Image.h"
#include "Wm4IndexBuffer.h"
#include "Wm4Main.h"
#include "Wm4StreamVersion.h"
#include "Wm4TriMesh.h"
#include "Wm4VertexBuffer.h"

namespace
{

const int gs_iWidth = 640;
const int gs_iHeight = 480;

// Working files below a temporary folder made for the run.
struct Files
{
    std::string m_kFolder;
    std::string m_kPng, m_kJpg, m_kPngOut, m_kJpgOut;
    Wm4::Pointer<Wm4::Image> m_spkImage;
    FIBITMAP* m_pkBitmap = nullptr;
    // Whether the codec's load of the PNG (0) and JPEG (1) file gives the
    // same pixels as the reference's, checked once before any timing.
    bool m_abLoadsAgree[2] = {false, false};
};

Files& GetFiles()
{
    static Files s_kFiles;
    return s_kFiles;
}

// A picture with gradients and some texture, so both codecs do real work.
void MakeFiles()
{
    Files& rkFiles = GetFiles();
    char acTemplate[] = "/tmp/kxwm4bench.XXXXXX";
    rkFiles.m_kFolder = mkdtemp(acTemplate);
    rkFiles.m_kPng = rkFiles.m_kFolder + "/picture.png";
    rkFiles.m_kJpg = rkFiles.m_kFolder + "/picture.jpg";
    rkFiles.m_kPngOut = rkFiles.m_kFolder + "/out.png";
    rkFiles.m_kJpgOut = rkFiles.m_kFolder + "/out.jpg";

    rkFiles.m_pkBitmap = FreeImage_Allocate(gs_iWidth, gs_iHeight, 24);
    unsigned int uiSeed = 1;
    for (int y = 0; y < gs_iHeight; y++)
    {
        BYTE* pucRow = FreeImage_GetScanLine(rkFiles.m_pkBitmap, y);
        for (int x = 0; x < gs_iWidth; x++)
        {
            uiSeed = uiSeed * 1103515245u + 12345u;
            int iNoise = (int)((uiSeed >> 16) & 15);
            pucRow[3 * x + FI_RGBA_RED] = (BYTE)((x * 255) / gs_iWidth + iNoise);
            pucRow[3 * x + FI_RGBA_GREEN] = (BYTE)((y * 255) / gs_iHeight);
            pucRow[3 * x + FI_RGBA_BLUE] = (BYTE)(((x ^ y) & 0x3F) + iNoise);
        }
    }
    FreeImage_Save(FIF_PNG, rkFiles.m_pkBitmap, rkFiles.m_kPng.c_str(), 0);
    FreeImage_Save(FIF_JPEG, rkFiles.m_pkBitmap, rkFiles.m_kJpg.c_str(), JPEG_QUALITYSUPERB);
    rkFiles.m_spkImage = KxWm4::ImageCodec::Load(rkFiles.m_kPng, true);
}

void RemoveFiles()
{
    Files& rkFiles = GetFiles();
    rkFiles.m_spkImage = nullptr;
    FreeImage_Unload(rkFiles.m_pkBitmap);
    std::error_code kError;
    std::filesystem::remove_all(rkFiles.m_kFolder, kError);
}

// Loads: the codec's path (open check, FreeImage load, conversion into an
// engine image) against what any program needs to end with the same
// pixels: FreeImage's load with the same flags, then the pixels copied
// into a new buffer of the engine's layout (rows packed, red, green, blue),
// the bitmap and the buffer freed again.
// Minor page faults of the calling thread so far.
long PageFaults()
{
    struct rusage kUsage;
    return getrusage(RUSAGE_THREAD, &kUsage) == 0 ? kUsage.ru_minflt : 0;
}

// Page faults per iteration as a counter of the benchmark.
void CountPageFaults(benchmark::State& rkState, long lStart)
{
    rkState.counters["faults"] = benchmark::Counter((double)(PageFaults() - lStart),
        benchmark::Counter::kAvgIterations);
}

unsigned char* CopyToEngineLayout(FIBITMAP* pkBitmap)
{
    const unsigned uiWidth = FreeImage_GetWidth(pkBitmap);
    const unsigned uiHeight = FreeImage_GetHeight(pkBitmap);
    const unsigned uiBytes = FreeImage_GetBPP(pkBitmap) / 8;
    unsigned char* aucOut = new unsigned char[(size_t)uiWidth * uiHeight * 3];
    for (unsigned y = 0; y < uiHeight; y++)
    {
        const BYTE* pucIn = FreeImage_GetScanLine(pkBitmap, (int)y);
        unsigned char* pucOut = aucOut + (size_t)y * uiWidth * 3;
        for (unsigned x = 0; x < uiWidth; x++, pucIn += uiBytes, pucOut += 3)
        {
            pucOut[0] = pucIn[FI_RGBA_RED];
            pucOut[1] = pucIn[FI_RGBA_GREEN];
            pucOut[2] = pucIn[FI_RGBA_BLUE];
        }
    }
    return aucOut;
}

FIBITMAP* FreeImageLoadFile(const std::string& rkFile, bool bJpeg)
{
    return bJpeg ? FreeImage_Load(FIF_JPEG, rkFile.c_str(), JPEG_QUALITYSUPERB)
                 : FreeImage_Load(FIF_PNG, rkFile.c_str(), 0);
}

void BM_FreeImageLoad(benchmark::State& rkState, bool bJpeg)
{
    const std::string& rkFile = bJpeg ? GetFiles().m_kJpg : GetFiles().m_kPng;
    if (!GetFiles().m_abLoadsAgree[bJpeg])
    {
        rkState.SkipWithError("codec and FreeImage loads give different pixels");
    }
    const long lFaults = PageFaults();
    for (auto _ : rkState)
    {
        FIBITMAP* pkBitmap = FreeImageLoadFile(rkFile, bJpeg);
        if (!pkBitmap || FreeImage_GetBPP(pkBitmap) != 24)
        {
            rkState.SkipWithError("FreeImage load failed");
            FreeImage_Unload(pkBitmap);
            break;
        }
        unsigned char* aucPixels = CopyToEngineLayout(pkBitmap);
        benchmark::DoNotOptimize(aucPixels);
        FreeImage_Unload(pkBitmap);
        delete[] aucPixels;
    }
    CountPageFaults(rkState, lFaults);
}

// Both loads once per file before any timing: the allocator sizes its
// reuse of large blocks on the first ones freed, so without this the first
// load benchmark to run would pay for it and the figures would depend on
// the order the benchmarks run in. The first loads also check that both
// sides give the same pixels.
void WarmUpLoads()
{
    for (bool bJpeg : {false, true})
    {
        const std::string& rkFile = bJpeg ? GetFiles().m_kJpg : GetFiles().m_kPng;
        for (int i = 0; i < 3; i++)
        {
            FIBITMAP* pkBitmap = FreeImageLoadFile(rkFile, bJpeg);
            unsigned char* aucPixels =
                pkBitmap && FreeImage_GetBPP(pkBitmap) == 24 ? CopyToEngineLayout(pkBitmap) : nullptr;
            FreeImage_Unload(pkBitmap);
            Wm4::Pointer<Wm4::Image> spkImage = KxWm4::ImageCodec::Load(rkFile, true);
            if (i == 0)
            {
                GetFiles().m_abLoadsAgree[bJpeg] = aucPixels
                    && spkImage != KxWm4::ImageCodec::DEFAUT
                    && spkImage->GetFormat() == Wm4::Image::IT_RGB888
                    && spkImage->GetWidth() == gs_iWidth && spkImage->GetHeight() == gs_iHeight
                    && std::memcmp(spkImage->GetData(), aucPixels,
                           (size_t)gs_iWidth * gs_iHeight * 3) == 0;
            }
            delete[] aucPixels;
        }
    }
}

void BM_CodecLoad(benchmark::State& rkState, bool bJpeg)
{
    const std::string& rkFile = bJpeg ? GetFiles().m_kJpg : GetFiles().m_kPng;
    if (!GetFiles().m_abLoadsAgree[bJpeg])
    {
        rkState.SkipWithError("codec and FreeImage loads give different pixels");
    }
    const long lFaults = PageFaults();
    for (auto _ : rkState)
    {
        Wm4::Pointer<Wm4::Image> spkImage = KxWm4::ImageCodec::Load(rkFile, true);
        if (spkImage == KxWm4::ImageCodec::DEFAUT
            || spkImage->GetFormat() != Wm4::Image::IT_RGB888
            || spkImage->GetWidth() != gs_iWidth || spkImage->GetHeight() != gs_iHeight)
        {
            rkState.SkipWithError("codec load failed");
            break;
        }
        benchmark::DoNotOptimize(spkImage->GetData());
    }
    CountPageFaults(rkState, lFaults);
}

// Whether a saved file holds the picture: read back with FreeImage alone
// (not through the codec under test), the same size and, per channel, the
// same bytes for PNG and on average within 6 of them for JPEG (the noise of
// the picture costs the best JPEG quality about 4).
bool SavedFileHoldsThePicture(const std::string& rkFile, bool bJpeg)
{
    FIBITMAP* pkSource = GetFiles().m_pkBitmap;
    FIBITMAP* pkSaved = FreeImageLoadFile(rkFile, bJpeg);
    bool bSame = pkSaved && FreeImage_GetBPP(pkSaved) == 24
        && FreeImage_GetWidth(pkSaved) == (unsigned)gs_iWidth
        && FreeImage_GetHeight(pkSaved) == (unsigned)gs_iHeight;
    long lDifference = 0;
    for (int y = 0; bSame && y < gs_iHeight; y++)
    {
        const BYTE* pucA = FreeImage_GetScanLine(pkSource, y);
        const BYTE* pucB = FreeImage_GetScanLine(pkSaved, y);
        for (int i = 0; i < 3 * gs_iWidth; i++)
        {
            lDifference += std::abs((int)pucA[i] - (int)pucB[i]);
        }
        bSame = bJpeg || lDifference == 0;
    }
    FreeImage_Unload(pkSaved);
    return bSame && lDifference <= 6L * 3 * gs_iWidth * gs_iHeight;
}

// Every save must succeed; the file of the first one is read back (outside
// the timing) and checked.
bool CheckSave(benchmark::State& rkState, bool bSaved, bool& rbFirst, const std::string& rkFile,
    bool bJpeg)
{
    if (!bSaved)
    {
        rkState.SkipWithError("save failed");
        return false;
    }
    if (rbFirst)
    {
        rbFirst = false;
        rkState.PauseTiming();
        const bool bHolds = SavedFileHoldsThePicture(rkFile, bJpeg);
        rkState.ResumeTiming();
        if (!bHolds)
        {
            rkState.SkipWithError("the saved file does not hold the picture");
            return false;
        }
    }
    return true;
}

// Saves: the codec's path (copy into a FreeImage bitmap, save) against
// FreeImage saving a bitmap it already holds.
void BM_FreeImageSave(benchmark::State& rkState, bool bJpeg)
{
    const std::string& rkFile = bJpeg ? GetFiles().m_kJpgOut : GetFiles().m_kPngOut;
    // The other save writes the same file: the check must see this one's.
    std::remove(rkFile.c_str());
    bool bFirst = true;
    for (auto _ : rkState)
    {
        BOOL bSaved = bJpeg ? FreeImage_Save(FIF_JPEG, GetFiles().m_pkBitmap, rkFile.c_str(),
                                  JPEG_QUALITYSUPERB)
                            : FreeImage_Save(FIF_PNG, GetFiles().m_pkBitmap, rkFile.c_str(), 0);
        if (!CheckSave(rkState, bSaved != FALSE, bFirst, rkFile, bJpeg))
        {
            break;
        }
    }
}

void BM_CodecSave(benchmark::State& rkState, bool bJpeg)
{
    const std::string& rkFile = bJpeg ? GetFiles().m_kJpgOut : GetFiles().m_kPngOut;
    // The other save writes the same file: the check must see this one's.
    std::remove(rkFile.c_str());
    bool bFirst = true;
    for (auto _ : rkState)
    {
        bool bSaved = KxWm4::ImageCodec::Save(GetFiles().m_spkImage, rkFile);
        if (!CheckSave(rkState, bSaved, bFirst, rkFile, bJpeg))
        {
            break;
        }
    }
}

// A grid of 250 x 200 quads: 100,000 triangles, 50,451 vertices with
// positions, normals and texture coordinates.
const int gs_iQuadsX = 250;
const int gs_iQuadsY = 200;

Wm4::TriMesh* MakeGrid()
{
    Wm4::Attributes kAttributes;
    kAttributes.SetPChannels(3);
    kAttributes.SetNChannels(3);
    kAttributes.SetTChannels(0, 2);
    const int iColumns = gs_iQuadsX + 1;
    const int iRows = gs_iQuadsY + 1;
    Wm4::VertexBuffer* pkVBuffer = new Wm4::VertexBuffer(kAttributes, iColumns * iRows);
    for (int y = 0; y < iRows; y++)
    {
        for (int x = 0; x < iColumns; x++)
        {
            int i = y * iColumns + x;
            float fU = (float)x / gs_iQuadsX, fV = (float)y / gs_iQuadsY;
            pkVBuffer->Position3(i) = Wm4::Vector3f(fU, fV, 0.1f * fU * fV);
            pkVBuffer->Normal3(i) = Wm4::Vector3f(0.0f, 0.0f, 1.0f);
            pkVBuffer->TCoord2(0, i) = Wm4::Vector2f(fU, fV);
        }
    }
    Wm4::IndexBuffer* pkIBuffer = new Wm4::IndexBuffer(6 * gs_iQuadsX * gs_iQuadsY);
    int* piIndex = pkIBuffer->GetData();
    for (int y = 0; y < gs_iQuadsY; y++)
    {
        for (int x = 0; x < gs_iQuadsX; x++)
        {
            int i0 = y * iColumns + x, i1 = i0 + 1, i2 = i0 + iColumns, i3 = i2 + 1;
            *piIndex++ = i0; *piIndex++ = i1; *piIndex++ = i2;
            *piIndex++ = i2; *piIndex++ = i1; *piIndex++ = i3;
        }
    }
    return new Wm4::TriMesh(pkVBuffer, pkIBuffer, false, -2);
}

// The same grid as a kxo text (positions and texture coordinates shared
// by index), read through the text-mesh reader and the mesher.
std::string MakeGridText()
{
    std::string kText = "v {\r\n";
    char acLine[96];
    for (int y = 0; y <= gs_iQuadsY; y++)
    {
        for (int x = 0; x <= gs_iQuadsX; x++)
        {
            float fU = (float)x / gs_iQuadsX, fV = (float)y / gs_iQuadsY;
            snprintf(acLine, sizeof(acLine), "%g %g %g\r\n", fU, fV, 0.1f * fU * fV);
            kText += acLine;
        }
    }
    kText += "}\r\nf {\r\n";
    const int iColumns = gs_iQuadsX + 1;
    for (int y = 0; y < gs_iQuadsY; y++)
    {
        for (int x = 0; x < gs_iQuadsX; x++)
        {
            int i0 = y * iColumns + x, i1 = i0 + 1, i2 = i0 + iColumns, i3 = i2 + 1;
            snprintf(acLine, sizeof(acLine), "%d %d %d\r\n%d %d %d\r\n", i0, i1, i2, i2, i1,
                i3);
            kText += acLine;
        }
    }
    kText += "}\r\n";
    return kText;
}

class TextReader : public KxWm4::ModelStream
{
public:
    using KxWm4::ModelStream::Load_KXO;
};

std::string ModelFile(const char* acExtension)
{
    return GetFiles().m_kFolder + "/grid." + acExtension;
}

void BM_ModelSave(benchmark::State& rkState, const char* acExtension)
{
    KxWm4::ModelStream kStream;
    kStream.Insert(MakeGrid());
    const std::string kFile = ModelFile(acExtension);
    for (auto _ : rkState)
    {
        if (!kStream.Save(kFile.c_str()))
        {
            rkState.SkipWithError("model save failed");
            break;
        }
    }
}

void BM_ModelLoad(benchmark::State& rkState, const char* acExtension)
{
    const std::string kFile = ModelFile(acExtension);
    {
        KxWm4::ModelStream kStream;
        kStream.Insert(MakeGrid());
        kStream.Save(kFile.c_str());
    }
    for (auto _ : rkState)
    {
        KxWm4::ModelStream kStream;
        if (!kStream.Load(kFile.c_str(), true))
        {
            rkState.SkipWithError("model load failed");
            break;
        }
        benchmark::DoNotOptimize(kStream.GetObjectAt(0));
    }
}

void BM_KxoRead(benchmark::State& rkState)
{
    std::string kText = MakeGridText();
    for (auto _ : rkState)
    {
        TextReader kStream;
        if (!kStream.Load_KXO(&kText[0], (int)kText.size()))
        {
            rkState.SkipWithError("kxo read failed");
            break;
        }
        benchmark::DoNotOptimize(kStream.GetObjectAt(0));
    }
}

// The allocator hands freed memory back to the system above a threshold it
// raises to the largest block freed so far; the model benchmarks free
// blocks of several megabytes, after which large blocks freed by a load stay
// mapped for the next one instead of being faulted in again page by page.
// One model save, model load and text read before any timing put every
// benchmark in that state, whichever of them run and in whatever order.
void WarmUpAllocator()
{
    for (const char* acExtension : {Wm4::StreamVersion::EXT, Wm4::KXOFVersion::EXT})
    {
        const std::string kFile = ModelFile(acExtension);
        {
            KxWm4::ModelStream kStream;
            kStream.Insert(MakeGrid());
            kStream.Save(kFile.c_str());
        }
        KxWm4::ModelStream kStream;
        kStream.Load(kFile.c_str(), true);
    }
    std::string kText = MakeGridText();
    TextReader kStream;
    kStream.Load_KXO(&kText[0], (int)kText.size());
}

BENCHMARK_CAPTURE(BM_FreeImageLoad, png, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CodecLoad, png, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FreeImageLoad, jpg, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CodecLoad, jpg, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FreeImageSave, png, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CodecSave, png, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FreeImageSave, jpg, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CodecSave, jpg, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ModelSave, wmof, Wm4::StreamVersion::EXT)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ModelLoad, wmof, Wm4::StreamVersion::EXT)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ModelSave, kxof, Wm4::KXOFVersion::EXT)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ModelLoad, kxof, Wm4::KXOFVersion::EXT)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KxoRead)->Unit(benchmark::kMillisecond);

}

int main(int iArgc, char** aacArgv)
{
    Wm4::Main::Initialize();
    MakeFiles();
    WarmUpAllocator();
    WarmUpLoads();
    benchmark::Initialize(&iArgc, aacArgv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    RemoveFiles();
    Wm4::Main::Terminate();
    return 0;
}
