// The three-level pyramid patch tracker and its matching of one level
// (the direct ZNCC kernel where the samples are whole bytes, OpenCV's
// matchTemplate otherwise).
#include "KxTrackPatch.h"
#include "KxTrackPatchGeometry.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "KxZncc.h"

namespace Kx
{

using namespace TrackPatchGeometry;

namespace
{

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
}
