#include "KxTrackPatch.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <locale>
#include <sstream>

#include <opencv2/imgproc.hpp>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "KxLogHandler.h"
#include "KxZncc.h"

namespace Kx
{

namespace
{

// Float to int toward zero; false when the value is not a number or lies
// outside the range of int (such a point cannot be inside any image).
bool Trunc(float fValue, int& riOut)
{
    if (!std::isfinite(fValue) || fValue <= (float)INT_MIN ||
        fValue >= (float)INT_MAX)
    {
        return false;
    }
    riOut = (int)fValue;
    return true;
}

// Template and search sizes in whole pixels; false when one of them does
// not fit an int or the template is empty.
bool WholeSizes(const Wm4::Vector2f& rkPatch, const Wm4::Vector2f& rkSearch,
    int& riPW, int& riPH, int& riSW, int& riSH)
{
    return Trunc(rkPatch[0], riPW) && Trunc(rkPatch[1], riPH) &&
        Trunc(rkSearch[0], riSW) && Trunc(rkSearch[1], riSH) &&
        riPW > 0 && riPH > 0;
}

// Top-left corner of a pw x ph template centred on (x, y); false when the
// template does not lie wholly inside the width x height image.
bool TemplateCorner(int iX, int iY, int iPW, int iPH, int iWidth,
    int iHeight, int& riLeft, int& riTop)
{
    long long llLeft = (long long)iX - iPW / 2;
    long long llTop = (long long)iY - iPH / 2;
    if (llLeft < 0 || llTop < 0 || llLeft + iPW > iWidth ||
        llTop + iPH > iHeight)
    {
        return false;
    }
    riLeft = (int)llLeft;
    riTop = (int)llTop;
    return true;
}

// clamp(v, 0, m): 0 when min(v, m) is negative, else min(v, m).
long long Clamp0(long long llValue, long long llMax)
{
    long long llMin = llValue < llMax ? llValue : llMax;
    return llMin < 0 ? 0 : llMin;
}

// Whole samples of 0 .. 255 as floats (the finest pyramid level holds
// nothing else) into packed bytes; false, at the first other value, when
// there is one.
bool WholeBytesScalar(const float* afRow, int iFrom, int iW,
    unsigned char* aucOut)
{
    for (int x = iFrom; x < iW; x++)
    {
        const float fV = afRow[x];
        if (!(fV >= 0.0f && fV <= 255.0f) || fV != (float)(int)fV)
        {
            return false;
        }
        aucOut[x] = (unsigned char)fV;
    }
    return true;
}

#if defined(__x86_64__) || defined(__i386__)
// Eight at a time; returns the first sample left to the scalar loop, or -1
// when a sample is not a whole byte.
__attribute__((target("avx2"))) int WholeBytesAvx2(const float* afRow,
    int iW, unsigned char* aucOut)
{
    const __m256i kHigh = _mm256_set1_epi32(~255);
    int x = 0;
    for (; x + 8 <= iW; x += 8)
    {
        const __m256 kV = _mm256_loadu_ps(afRow + x);
        const __m256i kI = _mm256_cvttps_epi32(kV);
        // Equal after the round trip (NaN never is) and within 0 .. 255.
        const __m256 kSame = _mm256_cmp_ps(_mm256_cvtepi32_ps(kI), kV,
            _CMP_EQ_OQ);
        if (_mm256_movemask_ps(kSame) != 0xff ||
            !_mm256_testz_si256(kI, kHigh))
        {
            return -1;
        }
        const __m128i kWords = _mm_packus_epi32(_mm256_castsi256_si128(kI),
            _mm256_extracti128_si256(kI, 1));
        _mm_storel_epi64((__m128i*)(aucOut + x),
            _mm_packus_epi16(kWords, kWords));
    }
    return x;
}

bool HasAvx2()
{
    __builtin_cpu_init();
    static const bool s_bHas = __builtin_cpu_supports("avx2");
    return s_bHas;
}
#endif

bool WholeBytes(const cv::Mat& rkIn, std::vector<unsigned char>& rkOut)
{
    rkOut.resize(rkIn.total());
    for (int y = 0; y < rkIn.rows; y++)
    {
        const float* afRow = rkIn.ptr<float>(y);
        unsigned char* aucRow = rkOut.data() + (size_t)y * rkIn.cols;
        int x = 0;
#if defined(__x86_64__) || defined(__i386__)
        if (HasAvx2())
        {
            x = WholeBytesAvx2(afRow, rkIn.cols, aucRow);
            if (x < 0)
            {
                return false;
            }
        }
#endif
        if (!WholeBytesScalar(afRow, x, rkIn.cols, aucRow))
        {
            return false;
        }
    }
    return true;
}

thread_local std::vector<unsigned char> gs_kWindowBytes, gs_kTemplateBytes;

// Best correlation of a template inside a window; false for a flat
// template, which has no texture to find (a Fourier match would score it 1
// at every place), and for a pair the matcher refuses (no exception leaves
// the trackers). Float matrices go to the direct kernel, through its exact
// 8-bit form when they hold whole bytes only; anything else to OpenCV's
// matchTemplate, which gives the same scores.
bool Correlate(const cv::Mat& rkWindow, const cv::Mat& rkTemplate,
    double& rdMax, cv::Point& rkLoc)
{
    if (rkWindow.type() == CV_32FC1 && rkTemplate.type() == CV_32FC1)
    {
        int iX = 0, iY = 0;
        bool bFound;
        if (WholeBytes(rkTemplate, gs_kTemplateBytes) &&
            WholeBytes(rkWindow, gs_kWindowBytes))
        {
            bFound = ZnccKernel::BestMatch(gs_kWindowBytes.data(),
                (size_t)rkWindow.cols, rkWindow.cols, rkWindow.rows,
                gs_kTemplateBytes.data(), (size_t)rkTemplate.cols,
                rkTemplate.cols, rkTemplate.rows, rdMax, iX, iY);
        }
        else
        {
            bFound = ZnccKernel::BestMatch(rkWindow.ptr<float>(),
                rkWindow.step1(), rkWindow.cols, rkWindow.rows,
                rkTemplate.ptr<float>(), rkTemplate.step1(), rkTemplate.cols,
                rkTemplate.rows, rdMax, iX, iY);
        }
        if (!bFound)
        {
            return false;
        }
        rkLoc = cv::Point(iX, iY);
        return std::isfinite(rdMax);
    }
    try
    {
        cv::Scalar kMean, kDeviation;
        cv::meanStdDev(rkTemplate, kMean, kDeviation);
        if (!(kDeviation[0] > 1e-6))
        {
            return false;
        }
        cv::Mat kResult;
        cv::matchTemplate(rkWindow, rkTemplate, kResult, cv::TM_CCOEFF_NORMED);
        cv::minMaxLoc(kResult, nullptr, &rdMax, nullptr, &rkLoc);
        return std::isfinite(rdMax);
    }
    catch (const cv::Exception&)
    {
        return false;
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Byte 1 of 16 pixels at a time for 3- and 4-byte pixels; returns the
// first pixel left to the caller. Reads only the row's own pixels.
__attribute__((target("ssse3"))) int ExtractRowSsse3(
    const unsigned char* aucPixels, int iBpp, int iW, unsigned char* aucOut)
{
    int j = 0;
    if (iBpp == 3)
    {
        const __m128i kPick0 = _mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1,
            -1, -1, -1, -1, -1, -1, -1);
        const __m128i kPick1 = _mm_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, 9,
            12, 15, -1, -1, -1, -1, -1);
        const __m128i kPick2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1,
            -1, -1, -1, 2, 5, 8, 11, 14);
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
    const size_t uiSample = iBytesPerPixel > 1 ? 1 : 0;
    const size_t uiBpp = (size_t)iBytesPerPixel;
    for (int i = 0; i < iH; i++)
    {
        const unsigned char* aucPixelRow = aucPixels +
            uiBpp * ((size_t)iLeft + (size_t)iWidth * (size_t)(iTop + i));
        const unsigned char* aucRow = aucPixelRow + uiSample;
        unsigned char* aucOutRow = aucOut + (size_t)i * iW;
        int j = 0;
        if (uiBpp == 1)
        {
            std::copy(aucRow, aucRow + iW, aucOutRow);
            continue;
        }
#if defined(__x86_64__) || defined(__i386__)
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
    if (llWW < iPW || llWH < iPH)
    {
        return false;
    }

    gs_kWindowSamples.resize((size_t)llWW * (size_t)llWH);
    gs_kTemplateSamples.resize((size_t)iPW * (size_t)iPH);
    ExtractSamples(m_aucWorkImg, m_iWidth, m_iBytesPerPixel, (int)llWL,
        (int)llWT, (int)llWW, (int)llWH, gs_kWindowSamples.data());
    ExtractSamples(m_aucRefImg, m_iWidth, m_iBytesPerPixel, iLeft, iTop, iPW,
        iPH, gs_kTemplateSamples.data());
    int iMX = 0, iMY = 0;
    if (!ZnccKernel::BestMatch(gs_kWindowSamples.data(), (size_t)llWW,
        (int)llWW, (int)llWH, gs_kTemplateSamples.data(), (size_t)iPW, iPW,
        iPH, rdScore, iMX, iMY) || !std::isfinite(rdScore))
    {
        return false;
    }
    rkPoint = Wm4::Vector2f((float)(iPW / 2 + iMX + llWL),
        (float)(iPH / 2 + iMY + llWT));
    return true;
}

bool TrackPatch::Execute()
{
    m_pkTrackedPoints->clear();
    m_kScores.clear();
    if (!m_aucWorkImg || !m_aucRefImg ||
        !ValidDimensions(m_iWidth, m_iHeight, m_iBytesPerPixel))
    {
        return true;
    }

    for (const auto& rkStart : *m_pkStartPoints)
    {
        const int iId = rkStart.first;
        const Wm4::Vector2f& rkP = rkStart.second;
        Wm4::Vector2f kOffset(0.0f, 0.0f);
        GetOffset(iId, kOffset);

        int iCX, iCY, iPW, iPH, iSW, iSH;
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
        if (!MatchAround(iLeft, iTop, iPW, iPH, iCX, iCY, iSW, iSH, kPoint,
            dScore))
        {
            continue;
        }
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
    m_pkTrackedPoints->clear();
    m_kScores.clear();
    if (!m_aucWorkImg || !m_aucRefImg ||
        !ValidDimensions(m_iWidth, m_iHeight, m_iBytesPerPixel))
    {
        return true;
    }

    for (const auto& rkStart : *m_pkStartPoints)
    {
        const int iId = rkStart.first;
        auto kRef = rkReference.find(iId);
        if (kRef == rkReference.end())
        {
            continue;
        }
        int iRX, iRY, iCX, iCY, iPW, iPH, iSW, iSH, iLeft, iTop;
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
// TrackPatchPyramid
//----------------------------------------------------------------------------
TrackPatchPyramid::TrackPatchPyramid()
    : m_pkStartPoints(new std::map<int, StartEstimate>),
      m_pkWorkPyramid(new std::vector<cv::Mat>),
      m_pkRefPyramid(new std::vector<cv::Mat>)
{
}

TrackPatchPyramid::~TrackPatchPyramid()
{
    ReleasePyramid(*m_pkWorkPyramid);
    ReleasePyramid(*m_pkRefPyramid);
}

void TrackPatchPyramid::AddStartPoint(int iId, int iX, int iY)
{
    // Real division: doubling back to level 0 gives the start point itself.
    Wm4::Vector2f kCoarse((float)iX / 4.0f, (float)iY / 4.0f);
    m_pkStartPoints->insert(std::make_pair(iId,
        StartEstimate(kCoarse, kCoarse)));
}

void TrackPatchPyramid::ClearStartPoints()
{
    m_pkStartPoints->clear();
}

void TrackPatchPyramid::SetRefImg(unsigned char* aucPixels)
{
    ReleasePyramid(*m_pkRefPyramid);
    BuildPyramid(aucPixels, *m_pkRefPyramid);
}

void TrackPatchPyramid::SetWorkImg(unsigned char* aucPixels)
{
    ReleasePyramid(*m_pkWorkPyramid);
    BuildPyramid(aucPixels, *m_pkWorkPyramid);
}

void TrackPatchPyramid::BuildPyramid(const unsigned char* aucPixels,
    std::vector<cv::Mat>& rkPyramid)
{
    if (!aucPixels || !ValidDimensions(m_iWidth, m_iHeight, m_iBytesPerPixel))
    {
        return;
    }
    cv::Mat kLevel0;
    GetSubRect(aucPixels, m_iWidth, m_iBytesPerPixel, 0, 0, m_iWidth,
        m_iHeight, kLevel0);
    rkPyramid.push_back(kLevel0);
    for (int iLevel = 1; iLevel < LEVEL_QUANTITY; iLevel++)
    {
        const cv::Mat& rkPrev = rkPyramid.back();
        cv::Size kSize(rkPrev.cols / 2, rkPrev.rows / 2);
        if (kSize.width <= 0 || kSize.height <= 0)
        {
            // Too small to halve: the coarser levels stay missing and no
            // point matches there.
            break;
        }
        cv::Mat kNext;
        try
        {
            cv::pyrDown(rkPrev, kNext, kSize);
        }
        catch (const cv::Exception&)
        {
            break;
        }
        rkPyramid.push_back(kNext);
    }
}

void TrackPatchPyramid::ReleasePyramid(std::vector<cv::Mat>& rkPyramid)
{
    rkPyramid.clear();
}

bool TrackPatchPyramid::MatchLevel(const Wm4::Vector2f& rkStart,
    const cv::Mat& rkR, const cv::Mat& rkW, const Wm4::Vector2f& rkPatch,
    const Wm4::Vector2f& rkSearch, Wm4::Vector2f& rkEstimate,
    double& rdScore)
{
    const long long llCols = rkW.cols, llRows = rkW.rows;
    int iSX, iSY, iPW, iPH, iEX, iEY;
    if (rkW.empty() || rkR.empty() ||
        !Trunc(rkStart[0], iSX) || !Trunc(rkStart[1], iSY) ||
        !Trunc(rkPatch[0], iPW) || !Trunc(rkPatch[1], iPH) ||
        !Trunc(rkEstimate[0], iEX) || !Trunc(rkEstimate[1], iEY) ||
        !std::isfinite(rkSearch[0]) || !std::isfinite(rkSearch[1]) ||
        iPW <= 0 || iPH <= 0)
    {
        return false;
    }

    // Template centred on the start point, cut by the border.
    const long long llHW = iPW / 2, llHH = iPH / 2;
    const long long llLeft = Clamp0((long long)iSX - llHW, llCols);
    const long long llRight = Clamp0((long long)iSX + llHW, llCols);
    const long long llTop = Clamp0((long long)iSY - llHH, llRows);
    const long long llBottom = Clamp0((long long)iSY + llHH, llRows);
    const long long llTW = llRight - llLeft + 1;
    const long long llTH = llBottom - llTop + 1;
    if (iPW > llTW || iPH > llTH || llLeft + llTW > rkR.cols ||
        llTop + llTH > rkR.rows)
    {
        return false;
    }

    // Half window, made odd.
    long long llKX = (long long)std::trunc((double)rkSearch[0] * 0.5);
    long long llKY = (long long)std::trunc((double)rkSearch[1] * 0.5);
    if (llKX % 2 == 0)
    {
        llKX++;
    }
    if (llKY % 2 == 0)
    {
        llKY++;
    }

    const long long llWL = Clamp0((long long)iEX - llKX, llCols - llKX);
    const long long llWT = Clamp0((long long)iEY - llKY, llRows - llKY);
    const long long llWR = Clamp0((long long)iEX + llKX, llCols - 1);
    const long long llWB = Clamp0((long long)iEY + llKY, llRows - 1);
    const long long llRW = (llWR - llWL + 1) - llTW + 1;
    const long long llRH = (llWB - llWT + 1) - llTH + 1;
    if (llRW <= 0 || llRH <= 0)
    {
        return false;
    }

    cv::Mat kTemplate = rkR(cv::Rect((int)llLeft, (int)llTop, (int)llTW,
        (int)llTH));
    cv::Mat kWindow = rkW(cv::Rect((int)llWL, (int)llWT,
        (int)(llWR - llWL + 1), (int)(llWB - llWT + 1)));
    double dMax = 0.0;
    cv::Point kLoc;
    if (!Correlate(kWindow, kTemplate, dMax, kLoc))
    {
        return false;
    }

    // The estimate moves to where the start point's pixel of the template
    // lies in the best match. Away from the border the window is centred
    // on the estimate and this is the shift of the best match from the
    // centre of the result; at the border the clamped window is not
    // centred, so the shift is taken from the window's real position. A
    // template cut by the left or top border (an even size may lose one
    // column or row) holds the start point less than a half size in.
    rkEstimate[0] += (float)(llWL + kLoc.x + ((long long)iSX - llLeft) - iEX);
    rkEstimate[1] += (float)(llWT + kLoc.y + ((long long)iSY - llTop) - iEY);
    rdScore = dMax;
    return true;
}

bool TrackPatchPyramid::Execute()
{
    m_pkTrackedPoints->clear();
    m_kScores.clear();

    for (int iLevel = LEVEL_QUANTITY - 1; iLevel >= 0; iLevel--)
    {
        const float fDivisor = (float)(1 << (LEVEL_QUANTITY - 1 - iLevel));
        const bool bHaveLevel = iLevel < (int)m_pkRefPyramid->size() &&
            iLevel < (int)m_pkWorkPyramid->size() &&
            (*m_pkRefPyramid)[iLevel].size() == (*m_pkWorkPyramid)[iLevel].size();

        for (auto& rkEntry : *m_pkStartPoints)
        {
            const int iId = rkEntry.first;
            Wm4::Vector2f& rkStart = rkEntry.second.first;
            Wm4::Vector2f& rkStored = rkEntry.second.second;

            Wm4::Vector2f kPatch = GetPatchDim(iId);
            Wm4::Vector2f kSearch;
            auto kCustom = m_kCustomSearchDim.find(iId);
            if (kCustom != m_kCustomSearchDim.end())
            {
                kSearch = kCustom->second;
            }
            else
            {
                for (int i = 0; i < 2; i++)
                {
                    float fLevelSearch = m_kDefaultSearchDim[i] / fDivisor;
                    kSearch[i] = kPatch[i] + 5.0f > fLevelSearch
                        ? kPatch[i] + 5.0f : fLevelSearch;
                }
            }

            Wm4::Vector2f kEstimate = rkStored;
            Wm4::Vector2f kOffset;
            if (GetOffset(iId, kOffset))
            {
                kEstimate[0] += kOffset[0];
                kEstimate[1] += kOffset[1];
            }

            double dScore = 0.0;
            bool bMatched = bHaveLevel && MatchLevel(rkStart,
                (*m_pkRefPyramid)[iLevel], (*m_pkWorkPyramid)[iLevel],
                kPatch, kSearch, kEstimate, dScore);

            rkStart[0] *= 2.0f;
            rkStart[1] *= 2.0f;

            if (iLevel > 0)
            {
                const Wm4::Vector2f& rkFrom = bMatched ? kEstimate : rkStored;
                rkStored = Wm4::Vector2f(2.0f * rkFrom[0], 2.0f * rkFrom[1]);
            }
            else if (bMatched)
            {
                (*m_pkTrackedPoints)[iId] = kEstimate;
                m_kScores[iId] = dScore;
            }
        }
    }
    return true;
}

bool TrackPatchPyramid::Execute(std::map<int, Wm4::Vector2f>&)
{
    return false;
}

bool TrackPatchPyramid::GetStartPoint(int iId, Wm4::Vector2f& rkStart,
    Wm4::Vector2f& rkEstimate) const
{
    auto kIter = m_pkStartPoints->find(iId);
    if (kIter == m_pkStartPoints->end())
    {
        return false;
    }
    rkStart = kIter->second.first;
    rkEstimate = kIter->second.second;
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
