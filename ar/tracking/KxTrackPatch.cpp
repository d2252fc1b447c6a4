/*
 * Implements the ZNCC patch-tracker configuration lookups, the shared sampling of byte 1 of each
 * pixel, the one-level TrackPatch and the builder that picks a tracker kind. A caller sets the
 * dimensions, both image pointers and the start points, then calls Execute. For each start point,
 * the template is cut from the reference image and the search window from the work image.
 * ExtractSamples packs both into per-thread byte buffers, and ZnccKernel::BestMatch picks the best
 * offset. Points and scores go into the maps inherited from TrackPatchResults, which are emptied
 * at the start of every Execute. On x86, rows of 3- or 4-byte pixels are sampled 16 pixels at a
 * time with SSSE3 when the CPU has it, and a scalar loop finishes the rest.
 */
#include "KxTrackPatch.h"
#include "KxTrackPatchGeometry.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <locale>
#include <sstream>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "KxLogHandler.h"
#include "KxZncc.h"

namespace Kx
{

using namespace TrackPatchGeometry;

namespace
{

#if defined(__x86_64__) || defined(__i386__)
// Byte 1 of 16 pixels at a time for 3- and 4-byte pixels; returns the
// first pixel left to the caller. Reads only the row's own pixels.
__attribute__((target("ssse3"))) int ExtractRowSsse3(
    const unsigned char* aucPixels, int iBpp, int iW, unsigned char* aucOut)
{
    // Returns iW when the row has at least 16 pixels and the pixel size is 3 or 4, else 0, so the
    // caller's scalar loop handles short rows and other pixel sizes whole.
    int j = 0;
    if (iBpp == 3)
    {
        // A shuffle index of -1 zeroes its lane. The three 16-byte loads hold 16 three-byte
        // pixels, and each mask takes byte 1 of the pixels falling in its load, so OR-ing the
        // three results fills all 16 output bytes in pixel order.
        const __m128i kPick0 = _mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1,
            -1, -1, -1, -1, -1, -1, -1);
        const __m128i kPick1 = _mm_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, 9,
            12, 15, -1, -1, -1, -1, -1);
        const __m128i kPick2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1,
            -1, -1, -1, 2, 5, 8, 11, 14);
        // Example for iW = 20: the first block covers pixels 0 to 15; then j = 16 is pulled back
        // to 4, the block covers pixels 4 to 19, and j becomes 20, which is returned.
        for (; j < iW && iW >= 16; j += 16)
        {
            // The last block overlaps the one before instead of going past
            // the row's end.
            j = std::min(j, iW - 16);
            const unsigned char* aucIn = aucPixels + (size_t)3 * j;
            const __m128i kA = _mm_shuffle_epi8(
                _mm_loadu_si128((const __m128i*)aucIn), kPick0);
            const __m128i kB = _mm_shuffle_epi8(
                _mm_loadu_si128((const __m128i*)(aucIn + 16)), kPick1);
            const __m128i kC = _mm_shuffle_epi8(
                _mm_loadu_si128((const __m128i*)(aucIn + 32)), kPick2);
            _mm_storeu_si128((__m128i*)(aucOut + j),
                _mm_or_si128(_mm_or_si128(kA, kB), kC));
        }
    }
    else if (iBpp == 4)
    {
        // Each 16-byte load holds four pixels; the mask moves their byte 1 into the low four
        // bytes, and the two unpacks join the four parts into 16 bytes in pixel order.
        const __m128i kPick = _mm_setr_epi8(1, 5, 9, 13, -1, -1, -1, -1, -1,
            -1, -1, -1, -1, -1, -1, -1);
        for (; j < iW && iW >= 16; j += 16)
        {
            j = std::min(j, iW - 16);
            const unsigned char* aucIn = aucPixels + (size_t)4 * j;
            __m128i akPart[4];
            for (int k = 0; k < 4; k++)
            {
                akPart[k] = _mm_shuffle_epi8(
                    _mm_loadu_si128((const __m128i*)(aucIn + 16 * k)), kPick);
            }
            _mm_storeu_si128((__m128i*)(aucOut + j), _mm_unpacklo_epi64(
                _mm_unpacklo_epi32(akPart[0], akPart[1]),
                _mm_unpacklo_epi32(akPart[2], akPart[3])));
        }
    }
    return j;
}

bool HasSsse3()
{
    // The static keeps the answer of the first call for every later call.
    __builtin_cpu_init();
    static const bool s_bHas = __builtin_cpu_supports("ssse3");
    return s_bHas;
}
#endif

// Samples of the rectangle (left, top, w, h) of a buffer into w x h packed
// bytes, the samples GetSubRect extracts.
void ExtractSamples(const unsigned char* aucPixels, int iWidth,
    int iBytesPerPixel, int iLeft, int iTop, int iW, int iH,
    unsigned char* aucOut)
{
    // Same sample as GetSubRect: byte 1 of each pixel, or byte 0 of a one-byte pixel.
    const size_t uiSample = iBytesPerPixel > 1 ? 1 : 0;
    const size_t uiBpp = (size_t)iBytesPerPixel;
    for (int i = 0; i < iH; i++)
    {
        const unsigned char* aucPixelRow = aucPixels +
            uiBpp * ((size_t)iLeft + (size_t)iWidth * (size_t)(iTop + i));
        const unsigned char* aucRow = aucPixelRow + uiSample;
        unsigned char* aucOutRow = aucOut + (size_t)i * iW;
        int j = 0;
        // One-byte pixels are already packed, so the row is copied as it is.
        if (uiBpp == 1)
        {
            std::copy(aucRow, aucRow + iW, aucOutRow);
            continue;
        }
#if defined(__x86_64__) || defined(__i386__)
        // The SIMD routine gets the row start rather than the sample, because its masks pick byte
        // 1 themselves. Any pixels it leaves go to the scalar loop; for 2-byte pixels or pixels
        // wider than 4 bytes, that is the whole row.
        if (HasSsse3())
        {
            j = ExtractRowSsse3(aucPixelRow, iBytesPerPixel, iW, aucOutRow);
        }
#endif
        for (; j < iW; j++)
        {
            aucOutRow[j] = aucRow[uiBpp * (size_t)j];
        }
    }
}

// Window and template samples of the single-level tracker, kept per thread
// between points.
thread_local std::vector<unsigned char> gs_kWindowSamples,
    gs_kTemplateSamples;

}

//----------------------------------------------------------------------------
// ZnccConfig
//----------------------------------------------------------------------------
ZnccConfig::ZnccConfig()
    : m_kDefaultPatchDim(0.0f, 0.0f), m_kDefaultSearchDim(0.0f, 0.0f)
{
}

void ZnccConfig::SetDefaultPatchDim(int iWidth, int iHeight)
{
    m_kDefaultPatchDim = Wm4::Vector2f((float)iWidth, (float)iHeight);
}

void ZnccConfig::SetDefaultSearchDim(int iWidth, int iHeight)
{
    m_kDefaultSearchDim = Wm4::Vector2f((float)iWidth, (float)iHeight);
}

void ZnccConfig::SetCustomPatchDim(int iId, int iWidth, int iHeight)
{
    m_kCustomPatchDim.insert(std::make_pair(iId,
        Wm4::Vector2f((float)iWidth, (float)iHeight)));
}

void ZnccConfig::SetCustomSearchDim(int iId, int iWidth, int iHeight)
{
    m_kCustomSearchDim.insert(std::make_pair(iId,
        Wm4::Vector2f((float)iWidth, (float)iHeight)));
}

void ZnccConfig::SetCustomOffset(int iId, int iX, int iY)
{
    m_kOffsets.insert(std::make_pair(iId,
        Wm4::Vector2f((float)iX, (float)iY)));
}

void ZnccConfig::PrintConfig()
{
    // Numbers in the classic format whatever the process locale.
    std::ostringstream kOut;
    kOut.imbue(std::locale::classic());
    kOut << "DEFAULT:" << std::endl;
    kOut << "WP: " << m_kDefaultPatchDim[0] << " HP: "
         << m_kDefaultPatchDim[1] << std::endl;
    kOut << "WS: " << m_kDefaultSearchDim[0] << " HS: "
         << m_kDefaultSearchDim[1] << std::endl;
    // Only ids with a custom patch size are walked, so an id with a custom search size but no
    // custom patch size is not printed.
    kOut << "CUSTOM: " << m_kCustomPatchDim.size() << std::endl;
    for (const auto& rkPatch : m_kCustomPatchDim)
    {
        kOut << rkPatch.first << " WP: " << rkPatch.second[0] << " HP: "
             << rkPatch.second[1] << std::endl;
        // An id without a custom search size prints its patch line only.
        auto kSearch = m_kCustomSearchDim.find(rkPatch.first);
        if (kSearch != m_kCustomSearchDim.end())
        {
            kOut << rkPatch.first << " WS: " << kSearch->second[0]
                 << " HS: " << kSearch->second[1] << std::endl;
        }
    }
    kOut << "OFFSETS: " << m_kOffsets.size() << std::endl;
    for (const auto& rkOffset : m_kOffsets)
    {
        kOut << rkOffset.first << " X: " << rkOffset.second[0] << " Y: "
             << rkOffset.second[1] << std::endl;
    }
    std::cout << kOut.str() << std::flush;
}

Wm4::Vector2f ZnccConfig::GetPatchDim(int iId) const
{
    auto kIter = m_kCustomPatchDim.find(iId);
    return kIter != m_kCustomPatchDim.end() ? kIter->second
        : m_kDefaultPatchDim;
}

Wm4::Vector2f ZnccConfig::GetSearchDim(int iId) const
{
    auto kIter = m_kCustomSearchDim.find(iId);
    return kIter != m_kCustomSearchDim.end() ? kIter->second
        : m_kDefaultSearchDim;
}

// rkOffset is left untouched when the id has no offset.
bool ZnccConfig::GetOffset(int iId, Wm4::Vector2f& rkOffset) const
{
    auto kIter = m_kOffsets.find(iId);
    if (kIter == m_kOffsets.end())
    {
        return false;
    }
    rkOffset = kIter->second;
    return true;
}

//----------------------------------------------------------------------------
// ITrackPatch
//----------------------------------------------------------------------------
bool ITrackPatch::Execute(std::map<int, Wm4::Vector2f>&)
{
    std::fputs("error bool Execute(map<int, Wm4::Vector2f>) is not "
        "implemented\n", stdout);
    std::fflush(stdout);
    return false;
}

bool ITrackPatch::Execute()
{
    std::fputs("error bool Execute() is not implemented\n", stdout);
    std::fflush(stdout);
    return false;
}

ITrackPatch::~ITrackPatch()
{
}

void ITrackPatch::GetSubRect(const unsigned char* aucPixels, int iWidth,
    int iBytesPerPixel, int iLeft, int iTop, int iW, int iH, cv::Mat& rkOut)
{
    // create allocates only when the size or type differs, so a matrix reused at the same size
    // keeps its buffer.
    rkOut.create(iH, iW, CV_32FC1);
    // Byte 1 of each pixel; a one-byte pixel has only byte 0.
    const size_t uiSample = iBytesPerPixel > 1 ? 1 : 0;
    const size_t uiBpp = (size_t)iBytesPerPixel;
    for (int i = 0; i < iH; i++)
    {
        const unsigned char* aucRow = aucPixels +
            uiBpp * ((size_t)iLeft + (size_t)iWidth * (size_t)(iTop + i)) +
            uiSample;
        float* afOut = rkOut.ptr<float>(i);
        for (int j = 0; j < iW; j++)
        {
            afOut[j] = (float)aucRow[uiBpp * (size_t)j];
        }
    }
}

bool ITrackPatch::ValidDimensions(int iWidth, int iHeight,
    int iBytesPerPixel)
{
    // Example: 1920 x 1080 x 4 is 8,294,400 bytes, well under INT_MAX; the 64-bit product of three
    // ints cannot itself overflow.
    if (iWidth <= 0 || iHeight <= 0 || iBytesPerPixel <= 0)
    {
        return false;
    }
    // Keep every byte offset far inside the range of size_t and OpenCV's
    // int sizes.
    return (long long)iWidth * (long long)iHeight * (long long)iBytesPerPixel
        <= (long long)INT_MAX;
}

//----------------------------------------------------------------------------
// TrackPatchResults
//----------------------------------------------------------------------------
TrackPatchResults::TrackPatchResults()
    : m_pkTrackedPoints(new std::map<int, Wm4::Vector2f>),
      m_iWidth(0), m_iHeight(0), m_iBytesPerPixel(0), m_iPrintCounter(0)
{
}

void TrackPatchResults::SetDataDimensions(int iWidth, int iHeight,
    int iBytesPerPixel)
{
    m_iWidth = iWidth;
    m_iHeight = iHeight;
    m_iBytesPerPixel = iBytesPerPixel;
}

std::map<int, Wm4::Vector2f>* TrackPatchResults::GetTrackedPoints()
{
    return m_pkTrackedPoints.get();
}

const std::map<int, double>& TrackPatchResults::GetScores()
{
    return m_kScores;
}

void TrackPatchResults::PostPrintPatch(int iCount)
{
    m_iPrintCounter = iCount;
}

//----------------------------------------------------------------------------
// TrackPatch
//----------------------------------------------------------------------------
TrackPatch::TrackPatch()
    : m_pkStartPoints(new std::map<int, Wm4::Vector2f>),
      m_aucWorkImg(nullptr), m_aucRefImg(nullptr)
{
}

TrackPatch::~TrackPatch()
{
}

void TrackPatch::AddStartPoint(int iId, int iX, int iY)
{
    m_pkStartPoints->insert(std::make_pair(iId,
        Wm4::Vector2f((float)iX, (float)iY)));
}

void TrackPatch::ClearStartPoints()
{
    m_pkStartPoints->clear();
}

void TrackPatch::SetRefImg(unsigned char* aucPixels)
{
    m_aucRefImg = aucPixels;
}

void TrackPatch::SetWorkImg(unsigned char* aucPixels)
{
    m_aucWorkImg = aucPixels;
}

bool TrackPatch::MatchAround(int iLeft, int iTop, int iPW, int iPH, int iCX,
    int iCY, int iSW, int iSH, Wm4::Vector2f& rkPoint, double& rdScore)
{
    // Window of (patch + search) centred on (cx, cy), kept off the last
    // column and the last row.
    long long llWW = (long long)iPW + iSW, llWH = (long long)iPH + iSH;
    // Example: cx = 100, pw = 11 and sw = 20 give a width of 31 and a left edge of 85. Clamping
    // the left or top edge to 0 keeps the size and shifts the window inward; only the right and
    // bottom edges shrink it.
    long long llWL = (long long)iCX - llWW / 2;
    long long llWT = (long long)iCY - llWH / 2;
    if (llWL < 0)
    {
        llWL = 0;
    }
    if (llWT < 0)
    {
        llWT = 0;
    }
    if (llWL + llWW >= m_iWidth)
    {
        llWW = m_iWidth - llWL - 1;
    }
    if (llWT + llWH >= m_iHeight)
    {
        llWH = m_iHeight - llWT - 1;
    }
    // A window smaller than the template leaves no position to place it.
    if (llWW < iPW || llWH < iPH)
    {
        return false;
    }

    // resize never lowers the capacity of these per-thread buffers, so later points reuse their
    // memory.
    gs_kWindowSamples.resize((size_t)llWW * (size_t)llWH);
    gs_kTemplateSamples.resize((size_t)iPW * (size_t)iPH);
    ExtractSamples(m_aucWorkImg, m_iWidth, m_iBytesPerPixel, (int)llWL,
        (int)llWT, (int)llWW, (int)llWH, gs_kWindowSamples.data());
    ExtractSamples(m_aucRefImg, m_iWidth, m_iBytesPerPixel, iLeft, iTop, iPW,
        iPH, gs_kTemplateSamples.data());
    int iMX = 0, iMY = 0;
    // The strides equal the widths because the samples are packed; a non-finite score is treated
    // like a failed match.
    if (!ZnccKernel::BestMatch(gs_kWindowSamples.data(), (size_t)llWW,
        (int)llWW, (int)llWH, gs_kTemplateSamples.data(), (size_t)iPW, iPW,
        iPH, rdScore, iMX, iMY) || !std::isfinite(rdScore))
    {
        return false;
    }
    // The best offset (mx, my) in the window becomes image coordinates by adding the window corner
    // and half the template: with pw = 11, mx = 10 and a left edge of 85, x is 5 + 10 + 85 = 100.
    rkPoint = Wm4::Vector2f((float)(iPW / 2 + iMX + llWL),
        (float)(iPH / 2 + iMY + llWT));
    return true;
}

bool TrackPatch::ClearResults()
{
    // The results are cleared before the checks, so an Execute without images or with bad
    // dimensions leaves empty results and still returns true.
    m_pkTrackedPoints->clear();
    m_kScores.clear();
    return m_aucWorkImg && m_aucRefImg &&
        ValidDimensions(m_iWidth, m_iHeight, m_iBytesPerPixel);
}

bool TrackPatch::Execute()
{
    if (!ClearResults())
    {
        return true;
    }

    for (const auto& rkStart : *m_pkStartPoints)
    {
        const int iId = rkStart.first;
        const Wm4::Vector2f& rkP = rkStart.second;
        // Stays zero for an id without an offset, since GetOffset then does not write it.
        Wm4::Vector2f kOffset(0.0f, 0.0f);
        GetOffset(iId, kOffset);

        int iCX, iCY, iPW, iPH, iSW, iSH;
        // The offset moves both the template and the search centre. A failed truncation or an
        // unusable size skips the point with no result.
        if (!Trunc(rkP[0] + kOffset[0], iCX) ||
            !Trunc(rkP[1] + kOffset[1], iCY) ||
            !WholeSizes(GetPatchDim(iId), GetSearchDim(iId), iPW, iPH, iSW,
                iSH))
        {
            // No template to match: no result.
            continue;
        }

        int iLeft, iTop;
        if (!TemplateCorner(iCX, iCY, iPW, iPH, m_iWidth, m_iHeight, iLeft,
            iTop))
        {
            // Out of reach: reported at its start point with the lost-point
            // score.
            (*m_pkTrackedPoints)[iId] = rkP;
            m_kScores[iId] = LOST_POINT_SCORE;
            continue;
        }

        Wm4::Vector2f kPoint;
        double dScore = 0.0;
        // A failed match leaves the id without a point or a score, unlike the lost-point case
        // above.
        if (!MatchAround(iLeft, iTop, iPW, iPH, iCX, iCY, iSW, iSH, kPoint,
            dScore))
        {
            continue;
        }
        // The print counter counts down once per matched point while it is above zero.
        if (m_iPrintCounter > 0)
        {
            m_iPrintCounter--;
        }
        (*m_pkTrackedPoints)[iId] = Wm4::Vector2f(kPoint[0] - kOffset[0],
            kPoint[1] - kOffset[1]);
        m_kScores[iId] = dScore;
    }
    return true;
}

bool TrackPatch::Execute(std::map<int, Wm4::Vector2f>& rkReference)
{
    if (!ClearResults())
    {
        return true;
    }

    for (const auto& rkStart : *m_pkStartPoints)
    {
        const int iId = rkStart.first;
        // Ids missing from the reference map are skipped.
        auto kRef = rkReference.find(iId);
        if (kRef == rkReference.end())
        {
            continue;
        }
        int iRX, iRY, iCX, iCY, iPW, iPH, iSW, iSH, iLeft, iTop;
        // No offset is used in this form: the template comes from the reference position and the
        // search from the start point. Any failure, including a template that would leave the
        // image, drops the point without a lost-point entry.
        if (!Trunc(kRef->second[0], iRX) || !Trunc(kRef->second[1], iRY) ||
            !Trunc(rkStart.second[0], iCX) || !Trunc(rkStart.second[1], iCY) ||
            !WholeSizes(GetPatchDim(iId), GetSearchDim(iId), iPW, iPH, iSW,
                iSH) ||
            !TemplateCorner(iRX, iRY, iPW, iPH, m_iWidth, m_iHeight, iLeft,
                iTop))
        {
            continue;
        }

        Wm4::Vector2f kPoint;
        double dScore = 0.0;
        if (!MatchAround(iLeft, iTop, iPW, iPH, iCX, iCY, iSW, iSH, kPoint,
            dScore))
        {
            continue;
        }
        (*m_pkTrackedPoints)[iId] = kPoint;
        m_kScores[iId] = dScore;
    }
    return true;
}

//----------------------------------------------------------------------------
// TrackPatchBuilder
//----------------------------------------------------------------------------
TrackPatchBuilder::TrackPatchBuilder(eType eKind)
    : m_eType(eKind)
{
}

ITrackPatch* TrackPatchBuilder::Create() const
{
    // Any held value outside the two kinds falls through to null.
    switch (m_eType)
    {
    case TRACKPATCH_NORMAL:
        return new TrackPatch;
    case TRACKPATCH_PYRAMID:
        return new TrackPatchPyramid;
    }
    return nullptr;
}

void TrackPatchBuilder::Toggle()
{
    // The extra + 2 and % 2 keep the result at 0 or 1 even when the held value is negative: 1
    // gives 0, 3 gives 0, and -2 gives (-1 + 2) % 2 = 1.
    m_eType = (eType)((((int)m_eType + 1) % 2 + 2) % 2);
    KxWm4::LogToCurrent(1, "%s", GetName(m_eType));
}

const char* TrackPatchBuilder::GetName(int iKind)
{
    switch (iKind)
    {
    case TRACKPATCH_NORMAL:
        return "Normal patch tracker";
    case TRACKPATCH_PYRAMID:
        return "Pyramid patch tracker";
    }
    return "";
}

}
