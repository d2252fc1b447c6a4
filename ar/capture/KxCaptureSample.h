// Frame buffers of the capture layer. A sample is one buffer of a fixed
// pool (the allocator); it is shared by reference count between the
// streaming thread, the sample store and the consumer, and goes back to the
// pool when its last reference is released. Pixels are never copied
// between samples: the consumer reads the buffer the source wrote.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "KxCaptureResult.h"

namespace KxCapture
{

class SampleAllocator;

class CaptureSample
{
public:
    // References; at 0 the sample returns to its allocator.
    long AddRef();
    long Release();

    unsigned char* GetPointer() const { return m_pucData; }
    // Capacity of the buffer in bytes.
    size_t GetSize() const { return m_uiSize; }
    // Bytes the source actually wrote.
    size_t GetActualDataLength() const { return m_uiActual; }
    void SetActualDataLength(size_t uiLength);
    // Start media time: the frame index for a file source, the source's
    // own frame sequence for a camera.
    int64_t GetMediaTime() const { return m_llMediaTime; }
    void SetMediaTime(int64_t llTime) { m_llMediaTime = llTime; }

private:
    friend class SampleAllocator;
    CaptureSample(SampleAllocator* pkOwner, unsigned char* pucData, size_t uiSize);

    SampleAllocator* m_pkOwner;
    unsigned char* m_pucData;
    size_t m_uiSize;
    size_t m_uiActual;
    int64_t m_llMediaTime;
    std::atomic<long> m_lReferences;
};

// A fixed pool of equally sized buffers.
class SampleAllocator
{
public:
    SampleAllocator();
    ~SampleAllocator();
    SampleAllocator(const SampleAllocator&) = delete;
    SampleAllocator& operator=(const SampleAllocator&) = delete;

    // Buffer count and size. Only while decommitted and no buffer is out;
    // E_FAIL otherwise, E_INVALIDARG for a count below 1 or a size of 0.
    HRESULT SetProperties(int iCount, size_t uiSize);
    void GetProperties(int& riCount, size_t& ruiSize) const;

    // Commit allocates the buffers; Decommit wakes any waiter and frees
    // them once all are back.
    HRESULT Commit();
    HRESULT Decommit();

    // A free buffer with one reference, waiting at most the given time
    // (milliseconds); null on time-out or when decommitted.
    CaptureSample* GetBuffer(int iTimeoutMs);

    // Buffers currently out of the pool.
    int GetOutstanding() const;

private:
    friend class CaptureSample;
    void ReturnSample(CaptureSample* pkSample);
    void FreeBuffersLocked();

    mutable std::mutex m_kMutex;
    std::condition_variable m_kFree;
    int m_iCount;
    size_t m_uiSize;
    bool m_bCommitted;
    std::vector<std::unique_ptr<unsigned char[]>> m_kBuffers;
    std::vector<CaptureSample*> m_kAll;
    std::vector<CaptureSample*> m_kFreeList;
};

}
