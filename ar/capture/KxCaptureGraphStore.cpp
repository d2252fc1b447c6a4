// The capture graph's sample store: samples filed by number as the
// streaming thread delivers them, the newest lent to the consumer and given
// back, the waits for a sample, and the faults and end reported once.
#include "KxCaptureGraph.h"

#include <algorithm>
#include <chrono>

using namespace KxCapture;

// Files a delivered sample under the next number and wakes waiting consumers. The store takes its
// own reference with AddRef, so the sample stays alive after the streaming thread's Release; the
// time argument is unused, and the start time comes from the sample's media time.
HRESULT GraphManager::SampleCB(double, CaptureSample* pkSample)
{
    if (!pkSample)
    {
        return E_INVALIDARG;
    }
    bool bWake = false;
    {
        std::lock_guard<std::mutex> kLock(m_kLock);
        size_t uiNeeded = static_cast<size_t>(m_iWidth) * m_iHeight
            * GetPixelFormatBytes(m_ePixelFormat);
        // The needed length is width × height × bytes per pixel; for example, 640 × 480 at 4 bytes
        // is 1228800. A zero product also counts as malformed.
        if (uiNeeded == 0 || pkSample->GetActualDataLength() < uiNeeded
            || pkSample->GetSize() < uiNeeded)
        {
            // A short sample is never filed: flipping it, or lending it as a
            // whole frame, would run past its data.
            ++m_iMalformed;
            return S_OK;
        }

        // Older samples that nobody holds go back to the pool before the new one is filed, so the
        // store keeps only the newest and the lent ones. With 5 lent and 4 unlent, filing 6
        // releases 4 and keeps 5.
        ReleaseStoreLocked(false);
        m_llLastMediaStart = pkSample->GetMediaTime();
        ++m_iCounter;
        pkSample->AddRef();
        m_kStore[m_iCounter] = SampleEntry{0, m_llLastMediaStart, pkSample};

        // Only RGB32 is flipped, because FlipImageInPlace moves whole 32-bit pixels. The flip
        // happens once, before any consumer can borrow the sample.
        if ((m_bFlipH || m_bFlipV) && m_ePixelFormat == PIXELFORMAT_RGB32)
        {
            FlipImageInPlace(m_bFlipH, m_iHeight,
                reinterpret_cast<uint32_t*>(pkSample->GetPointer()), m_iWidth, m_bFlipV);
        }
        // The number is published only after filing and flipping, so a lock-free GetSampleCounter
        // reader that sees it finds a finished sample.
        m_iPublished.store(m_iCounter, std::memory_order_release);
        bWake = m_iSleepers > 0;
    }
    if (bWake)
    {
        m_kSampled.notify_all();
    }
    return S_OK;
}

// The caller holds m_kLock. With bAll every entry goes, lent or not; otherwise only entries with
// use count 0 go. Erasing drops the store's reference.
void GraphManager::ReleaseStoreLocked(bool bAll)
{
    for (auto it = m_kStore.begin(); it != m_kStore.end();)
    {
        if (bAll || it->second.iUseCount == 0)
        {
            it->second.pkSample->Release();
            it = m_kStore.erase(it);
        }
        else
        {
            ++it;
        }
    }
}

// Example with 2 rows of 3 pixels (abc/def): a vertical flip gives def/abc, a horizontal flip
// cba/fed, and both flips fed/cba, which is the whole array reversed. An odd middle row or column
// stays in place.
void GraphManager::FlipImageInPlace(bool bFlipH, int iRows, uint32_t* puiPixels,
    int iRowLength, bool bFlipV)
{
    if (!puiPixels || iRows <= 0 || iRowLength <= 0)
    {
        return;
    }
    if (bFlipH && bFlipV)
    {
        size_t uiCount = static_cast<size_t>(iRows) * iRowLength;
        for (size_t i = 0; i < uiCount / 2; ++i)
        {
            std::swap(puiPixels[i], puiPixels[uiCount - 1 - i]);
        }
    }
    else if (bFlipV)
    {
        for (int i = 0; i < iRows / 2; ++i)
        {
            std::swap_ranges(puiPixels + static_cast<size_t>(i) * iRowLength,
                puiPixels + static_cast<size_t>(i + 1) * iRowLength,
                puiPixels + static_cast<size_t>(iRows - 1 - i) * iRowLength);
        }
    }
    else if (bFlipH)
    {
        for (int r = 0; r < iRows; ++r)
        {
            uint32_t* puiRow = puiPixels + static_cast<size_t>(r) * iRowLength;
            for (int j = 0; j < iRowLength / 2; ++j)
            {
                std::swap(puiRow[j], puiRow[iRowLength - 1 - j]);
            }
        }
    }
}

HRESULT GraphManager::AcquireLatestSample(LentSample* pkRecord, void** ppvPixels,
    int64_t* pllStartTime)
{
    std::unique_lock<std::mutex> kLock(m_kLock);
    // Filing releases only entries older than the one it adds, so the newest number stays in the
    // store until a full release. E_INVALIDARG then means no sample yet.
    auto it = m_kStore.find(m_iCounter);
    if (it == m_kStore.end())
    {
        return E_INVALIDARG;
    }
    // Lending the same newest sample again is not a new lend, so a held file frame is let go once
    // per number.
    const bool bFirstLend = it->first > m_iLentNewest;
    if (bFirstLend)
    {
        m_iLentNewest = it->first;
    }
    SampleEntry& rkEntry = it->second;
    ++rkEntry.iUseCount;
    if (ppvPixels)
    {
        *ppvPixels = rkEntry.pkSample->GetPointer();
    }
    if (pllStartTime)
    {
        *pllStartTime = rkEntry.llStartTime;
    }
    if (pkRecord)
    {
        pkRecord->iNumber = it->first;
        pkRecord->llStartTime = rkEntry.llStartTime;
    }
    m_llPosition = rkEntry.llStartTime;
    if (bFirstLend && m_bHolding)
    {
        // The streaming thread may file the frame it holds.
        kLock.unlock();
        m_kWake.notify_all();
    }
    return S_OK;
}

void GraphManager::WaitForUnlentSample(int iTimeoutMs)
{
    if (!m_bOnDemand || iTimeoutMs <= 0)
    {
        return;
    }
    std::unique_lock<std::mutex> kLock(m_kLock);
    auto kNothingToWaitFor = [this] {
        return m_iCounter > m_iLentNewest || m_bComplete || m_bFailed || m_bStopping
            || !m_bRunning;
    };
    if (m_iCounter == 0 || kNothingToWaitFor())
    {
        return;
    }
    // The count lets SampleCB skip notifying m_kSampled when no one waits.
    ++m_iSleepers;
    m_kSampled.wait_for(kLock, std::chrono::milliseconds(iTimeoutMs), kNothingToWaitFor);
    --m_iSleepers;
}

// Always returns S_OK. A number no longer in the store is ignored, and a plain give-back never
// takes a count below 0.
HRESULT GraphManager::ReleaseSample(const LentSample& rkRecord, bool bForce)
{
    bool bWake = false;
    {
        std::lock_guard<std::mutex> kLock(m_kLock);
        // A looping, seekable file that has ended is rewound here: a seek to 0 is posted for the
        // streaming thread, which waits on m_kWake while the file is ended.
        if (m_bLoop && m_bComplete && m_kSource && m_kSource->CanSeek())
        {
            m_bComplete = false;
            m_llSeekRequest = 0;
            bWake = true;
        }
        auto it = m_kStore.find(rkRecord.iNumber);
        if (it != m_kStore.end())
        {
            if (bForce)
            {
                it->second.iUseCount = 0;
            }
            else if (it->second.iUseCount > 0)
            {
                --it->second.iUseCount;
            }
        }
    }
    if (bWake)
    {
        m_kWake.notify_all();
    }
    return S_OK;
}

int GraphManager::GetSampleCounter() const
{
    return m_iPublished.load(std::memory_order_acquire);
}

int GraphManager::GetStoredSampleCount() const
{
    std::lock_guard<std::mutex> kLock(m_kLock);
    return static_cast<int>(m_kStore.size());
}

// Returns the allocator's configured count, not how many buffers are free or lent.
int GraphManager::GetBufferCount() const
{
    int iCount = 0;
    size_t uiSize = 0;
    m_kAllocator.GetProperties(iCount, uiSize);
    return iCount;
}

bool GraphManager::WaitForSample(int iAfter, int iTimeoutMs)
{
    if (m_iPublished.load(std::memory_order_acquire) > iAfter)
    {
        return true;
    }
    std::unique_lock<std::mutex> kLock(m_kLock);
    ++m_iSleepers;
    // A negative timeout counts as 0, so the condition is checked once. An end or failure stops
    // the wait early, and the result is then false unless a newer sample came.
    m_kSampled.wait_for(kLock, std::chrono::milliseconds(std::max(iTimeoutMs, 0)),
        [this, iAfter] { return m_iCounter > iAfter || m_bComplete || m_bFailed; });
    --m_iSleepers;
    return m_iCounter > iAfter;
}

bool GraphManager::TakeFault(int& riLevel, std::string& rkMessage)
{
    std::lock_guard<std::mutex> kLock(m_kLock);
    // A failure is reported before malformed frames, one report per call, so the consumer calls
    // until false.
    if (m_bFailed && !m_bFailureReported)
    {
        m_bFailureReported = true;
        riLevel = 3;
        rkMessage = m_kFailure.empty() ? std::string("the video source stopped") : m_kFailure;
        return true;
    }
    if (m_iMalformed != m_iMalformedReported)
    {
        // Only frames dropped since the last report are counted: with 5 malformed and 2 reported,
        // the message says 3.
        int iNew = m_iMalformed - m_iMalformedReported;
        m_iMalformedReported = m_iMalformed;
        riLevel = 2;
        rkMessage = std::to_string(iNew) + " malformed video frame(s) dropped";
        return true;
    }
    return false;
}

bool GraphManager::TakeEnd()
{
    std::lock_guard<std::mutex> kLock(m_kLock);
    // A looping file is rewound at the next give-back instead.
    const bool bRewinds = m_bLoop && m_kSource && m_kSource->CanSeek();
    // The end is reported at most once, and never for a looping seekable file, because that file
    // is rewound at the next ReleaseSample.
    if (!m_bComplete || bRewinds || m_bEndReported)
    {
        return false;
    }
    m_bEndReported = true;
    return true;
}
