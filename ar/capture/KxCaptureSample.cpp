/*
 * Keeps a fixed pool of equal-sized, reference-counted sample buffers. The calls go in this order:
 * SetProperties, Commit, GetBuffer and Release as often as needed, then Decommit. GetBuffer hands
 * out a free sample with one reference, and the last Release puts it back on the free list, waking
 * one waiting GetBuffer. Once the pool is decommitted, the buffers are freed as soon as every
 * sample is back, at Decommit or at the last return.
 */
#include "KxCaptureSample.h"

#include <chrono>

namespace KxCapture
{

CaptureSample::CaptureSample(SampleAllocator* pkOwner, unsigned char* pucData, size_t uiSize)
    : m_pkOwner(pkOwner),
      m_pucData(pucData),
      m_uiSize(uiSize),
      m_uiActual(0),
      m_llMediaTime(0),
      m_lReferences(0)
{
}

long CaptureSample::AddRef()
{
    return ++m_lReferences;
}

long CaptureSample::Release()
{
    long lCount = --m_lReferences;
    if (lCount == 0)
    {
        m_pkOwner->ReturnSample(this);
    }
    return lCount;
}

void CaptureSample::SetActualDataLength(size_t uiLength)
{
    // The length is clamped to the buffer size: 150 in a 100-byte buffer records 100.
    m_uiActual = uiLength < m_uiSize ? uiLength : m_uiSize;
}

SampleAllocator::SampleAllocator()
    : m_iCount(0),
      m_uiSize(0),
      m_bCommitted(false)
{
}

SampleAllocator::~SampleAllocator()
{
    std::lock_guard<std::mutex> kLock(m_kMutex);
    m_bCommitted = false;
    for (CaptureSample* pkSample : m_kAll)
    {
        delete pkSample;
    }
    m_kAll.clear();
    m_kFreeList.clear();
    m_kBuffers.clear();
}

HRESULT SampleAllocator::SetProperties(int iCount, size_t uiSize)
{
    if (iCount < 1 || uiSize == 0)
    {
        return E_INVALIDARG;
    }
    std::lock_guard<std::mutex> kLock(m_kMutex);
    // Resizing is refused while the pool is committed or any sample is still out.
    if (m_bCommitted || m_kFreeList.size() != m_kAll.size())
    {
        return E_FAIL;
    }
    m_iCount = iCount;
    m_uiSize = uiSize;
    return S_OK;
}

void SampleAllocator::GetProperties(int& riCount, size_t& ruiSize) const
{
    std::lock_guard<std::mutex> kLock(m_kMutex);
    riCount = m_iCount;
    ruiSize = m_uiSize;
}

HRESULT SampleAllocator::Commit()
{
    std::lock_guard<std::mutex> kLock(m_kMutex);
    if (m_bCommitted)
    {
        return S_OK;
    }
    if (m_iCount < 1 || m_uiSize == 0)
    {
        return E_FAIL;
    }
    if (m_kFreeList.size() != m_kAll.size())
    {
        return E_FAIL;
    }
    // Buffers left from an earlier commit are dropped first, because the new set uses the current
    // count and size.
    FreeBuffersLocked();
    for (int i = 0; i < m_iCount; ++i)
    {
        std::unique_ptr<unsigned char[]> kBuffer(new (std::nothrow) unsigned char[m_uiSize]());
        // A failed allocation frees the buffers already made and leaves the pool uncommitted.
        if (!kBuffer)
        {
            FreeBuffersLocked();
            return E_FAIL;
        }
        CaptureSample* pkSample = new CaptureSample(this, kBuffer.get(), m_uiSize);
        m_kBuffers.push_back(std::move(kBuffer));
        m_kAll.push_back(pkSample);
        m_kFreeList.push_back(pkSample);
    }
    m_bCommitted = true;
    return S_OK;
}

HRESULT SampleAllocator::Decommit()
{
    std::lock_guard<std::mutex> kLock(m_kMutex);
    m_bCommitted = false;
    if (m_kFreeList.size() == m_kAll.size())
    {
        FreeBuffersLocked();
    }
    m_kFree.notify_all();
    return S_OK;
}

CaptureSample* SampleAllocator::GetBuffer(int iTimeoutMs)
{
    std::unique_lock<std::mutex> kLock(m_kMutex);
    // Waits until a sample is free or the pool is decommitted; a negative timeout means no wait.
    // Returns null on time-out or when decommitted.
    bool bReady = m_kFree.wait_for(kLock, std::chrono::milliseconds(iTimeoutMs < 0 ? 0 : iTimeoutMs),
        [this] { return !m_bCommitted || !m_kFreeList.empty(); });
    if (!bReady || !m_bCommitted || m_kFreeList.empty())
    {
        return nullptr;
    }
    CaptureSample* pkSample = m_kFreeList.back();
    m_kFreeList.pop_back();
    pkSample->m_uiActual = 0;
    pkSample->m_llMediaTime = 0;
    // The fields are reset for the new holder, who owns this single reference.
    pkSample->m_lReferences = 1;
    return pkSample;
}

int SampleAllocator::GetOutstanding() const
{
    std::lock_guard<std::mutex> kLock(m_kMutex);
    return static_cast<int>(m_kAll.size() - m_kFreeList.size());
}

void SampleAllocator::ReturnSample(CaptureSample* pkSample)
{
    std::lock_guard<std::mutex> kLock(m_kMutex);
    m_kFreeList.push_back(pkSample);
    // After Decommit, the last sample to come back frees the whole pool.
    if (!m_bCommitted && m_kFreeList.size() == m_kAll.size())
    {
        FreeBuffersLocked();
    }
    m_kFree.notify_one();
}

// The caller holds m_kMutex. Every sample and its storage are deleted, so no sample pointer may be
// used afterwards.
void SampleAllocator::FreeBuffersLocked()
{
    for (CaptureSample* pkSample : m_kAll)
    {
        delete pkSample;
    }
    m_kAll.clear();
    m_kFreeList.clear();
    m_kBuffers.clear();
}

}
