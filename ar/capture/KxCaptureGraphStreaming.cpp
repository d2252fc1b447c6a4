// The capture graph's streaming thread: started and stopped with the graph,
// it paces a clocked source, reads each frame into a pool buffer and hands
// it to the sample store; a file read on demand is held until the newest
// sample has been lent.
#include "KxCaptureGraph.h"

#include <chrono>

using namespace KxCapture;

HRESULT GraphManager::Run()
{
    std::unique_lock<std::mutex> kLock(m_kLock);
    if (!m_bBuilt || !m_kSource)
    {
        return E_FAIL;
    }
    if (m_bRunning)
    {
        return S_OK;
    }
    if (Failed(m_kAllocator.Commit()) || !m_kSource->Start())
    {
        return E_FAIL;
    }
    m_bStopping = false;
    m_bRunning = true;
    m_kThread = std::thread(&GraphManager::StreamingThread, this);
    return S_OK;
}

HRESULT GraphManager::Stop()
{
    {
        std::lock_guard<std::mutex> kLock(m_kLock);
        m_bStopping = true;
    }
    m_kWake.notify_all();
    // Joined without the lock: the thread may be waiting for it inside the
    // sample callback.
    if (m_kThread.joinable())
    {
        m_kThread.join();
    }
    std::lock_guard<std::mutex> kLock(m_kLock);
    if (m_bRunning && m_kSource)
    {
        m_kSource->Stop();
    }
    m_bRunning = false;
    return S_OK;
}

bool GraphManager::IsRunning() const
{
    std::lock_guard<std::mutex> kLock(m_kLock);
    return m_bRunning;
}

void GraphManager::StreamingThread()
{
    typedef std::chrono::steady_clock Clock;
    Clock::time_point kDue = Clock::now();
    bool bPaced = false;
    std::chrono::duration<double> kPacing(0.0);
    {
        std::lock_guard<std::mutex> kLock(m_kLock);
        double dPacing = m_kSource->GetPacing();
        bPaced = dPacing > 0.0;
        kPacing = std::chrono::duration<double>(dPacing);
    }

    for (;;)
    {
        int64_t llSeek = -1;
        // Nothing to do between frames unless the graph stops, the file
        // ended or a seek is asked for: the lock is left to the consumer.
        if (m_bStopping.load(std::memory_order_acquire) || m_bEnded.load(std::memory_order_acquire)
            || m_llSeekRequest.load(std::memory_order_acquire) >= 0)
        {
            std::unique_lock<std::mutex> kLock(m_kLock);
            m_kWake.wait(kLock, [this] { return m_bStopping || !m_bEnded || m_llSeekRequest >= 0; });
            if (m_bStopping)
            {
                break;
            }
            llSeek = m_llSeekRequest;
            m_llSeekRequest = -1;
        }
        if (llSeek >= 0)
        {
            bool bSeeked = m_kSource->Seek(llSeek);
            std::lock_guard<std::mutex> kLock(m_kLock);
            m_bEnded = !bSeeked;
            kDue = Clock::now();
            continue;
        }

        if (bPaced)
        {
            std::unique_lock<std::mutex> kLock(m_kLock);
            m_kWake.wait_until(kLock, kDue, [this] { return m_bStopping || m_llSeekRequest >= 0; });
            if (m_bStopping)
            {
                break;
            }
            if (m_llSeekRequest >= 0)
            {
                continue;
            }
        }

        CaptureSample* pkSample = m_kAllocator.GetBuffer(100);
        if (!pkSample)
        {
            continue;
        }
        int64_t llMediaTime = 0;
        size_t uiLength = 0;
        CaptureSource::ReadStatus eStatus = m_kSource->Read(pkSample->GetPointer(),
            pkSample->GetSize(), llMediaTime, uiLength);
        bool bLeave = false;
        bool bEndedNow = false;
        switch (eStatus)
        {
        case CaptureSource::READ_FRAME:
            pkSample->SetMediaTime(llMediaTime);
            pkSample->SetActualDataLength(uiLength);
            // A frame held back for a stop or a seek is dropped: the top of
            // the loop handles either.
            if (!m_bOnDemand || HoldUntilNewestLent())
            {
                SampleCB(0.0, pkSample);
            }
            break;
        case CaptureSource::READ_END:
        {
            std::lock_guard<std::mutex> kLock(m_kLock);
            m_bEnded = true;
            m_bComplete = true;
            bEndedNow = true;
            break;
        }
        case CaptureSource::READ_MALFORMED:
        {
            std::lock_guard<std::mutex> kLock(m_kLock);
            ++m_iMalformed;
            break;
        }
        case CaptureSource::READ_FAILED:
        {
            std::lock_guard<std::mutex> kLock(m_kLock);
            m_bFailed = true;
            m_kFailure = m_kSource->GetFailure();
            bLeave = true;
            bEndedNow = true;
            break;
        }
        case CaptureSource::READ_NONE:
            break;
        }
        pkSample->Release();
        if (bEndedNow)
        {
            // No sample comes until a looping file is rewound: a consumer
            // waiting for one hears it now rather than at its time-out.
            m_kSampled.notify_all();
        }
        if (bLeave)
        {
            break;
        }
        if (bPaced && eStatus == CaptureSource::READ_FRAME)
        {
            kDue += std::chrono::duration_cast<Clock::duration>(kPacing);
            Clock::time_point kNow = Clock::now();
            if (kDue + std::chrono::duration_cast<Clock::duration>(kPacing) < kNow)
            {
                // Fell behind (a stall): do not burst to catch up.
                kDue = kNow;
            }
        }
    }
}

bool GraphManager::HoldUntilNewestLent()
{
    std::unique_lock<std::mutex> kLock(m_kLock);
    m_bHolding = true;
    m_kWake.wait(kLock, [this]
        { return m_bStopping || m_llSeekRequest >= 0 || m_iLentNewest >= m_iCounter; });
    m_bHolding = false;
    return !m_bStopping && m_llSeekRequest < 0;
}
