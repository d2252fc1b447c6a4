// The C-style handle functions over a capture graph: open, start, grab the
// newest frame (giving the previous one back), close.
#include "KxCaptureGraph.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

using namespace KxCapture;

CaptureHandle* CaptureOpen(const char* acDescription)
{
    // calloc zeroes the handle, so bLent starts at 0 and nothing is given back before the first
    // grab. The process exits when this allocation fails.
    CaptureHandle* pkHandle = static_cast<CaptureHandle*>(calloc(1, sizeof(CaptureHandle)));
    if (!pkHandle)
    {
        printf("malloc error!!\n");
        fflush(stdout);
        exit(1);
    }
    pkHandle->pkGraph = new (std::nothrow) GraphManager();
    if (!pkHandle->pkGraph)
    {
        free(pkHandle);
        return nullptr;
    }

    HRESULT hr;
    // A null description takes the built-in default text. A "<?xml" prefix, compared over 5
    // characters, is parsed as XML text. Anything else is treated as a file name.
    if (!acDescription)
    {
        hr = pkHandle->pkGraph->BuildFromXmlText(GetDefaultCaptureDescText());
    }
    else if (strncmp(acDescription, "<?xml", 5) == 0)
    {
        hr = pkHandle->pkGraph->BuildFromXmlText(acDescription);
    }
    else
    {
        hr = pkHandle->pkGraph->BuildFromXmlFile(acDescription);
    }
    if (Succeeded(hr))
    {
        hr = pkHandle->pkGraph->StartSampling();
    }
    // A failed build or sampling setup frees both the graph and the handle, so the caller gets
    // null and has nothing to close.
    if (Failed(hr))
    {
        delete pkHandle->pkGraph;
        free(pkHandle);
        return nullptr;
    }
    return pkHandle;
}

int CaptureClose(CaptureHandle* pkHandle)
{
    if (!pkHandle)
    {
        return -1;
    }
    int iResult = -1;
    if (pkHandle->pkGraph)
    {
        // The give-back is forced so that the lent sample's count drops to 0 whatever it was,
        // before Stop and TearDown release the store.
        if (pkHandle->bLent)
        {
            pkHandle->pkGraph->ReleaseSample(pkHandle->kLent, true);
            pkHandle->bLent = 0;
        }
        pkHandle->pkGraph->Stop();
        pkHandle->pkGraph->TearDown();
        delete pkHandle->pkGraph;
        pkHandle->pkGraph = nullptr;
        iResult = 0;
    }
    // The handle is freed even without a graph; -1 then only says that no graph was closed.
    free(pkHandle);
    return iResult;
}

int CaptureStart(CaptureHandle* pkHandle)
{
    if (!pkHandle || !pkHandle->pkGraph)
    {
        return -1;
    }
    return Succeeded(pkHandle->pkGraph->Run()) ? 0 : -1;
}

unsigned char* CaptureGrabFrame(CaptureHandle* pkHandle)
{
    if (!pkHandle || !pkHandle->pkGraph)
    {
        return nullptr;
    }
    // The previous frame is given back first, so the pointer from the last grab must not be used
    // after this call.
    if (pkHandle->bLent)
    {
        if (Failed(pkHandle->pkGraph->ReleaseSample(pkHandle->kLent, false)))
        {
            return nullptr;
        }
        pkHandle->bLent = 0;
    }
    // For an on-demand file, this waits up to 100 ms for a frame newer than the one just given
    // back. Other sources return at once and may lend the same frame again.
    pkHandle->pkGraph->WaitForUnlentSample(GraphManager::NEXT_FILE_FRAME_WAIT_MS);
    void* pvPixels = nullptr;
    int64_t llStart = 0;
    // On failure bLent stays 0, so the next grab gives nothing back.
    if (Failed(pkHandle->pkGraph->AcquireLatestSample(&pkHandle->kLent, &pvPixels, &llStart)))
    {
        return nullptr;
    }
    pkHandle->llLentStart = llStart;
    pkHandle->bLent = 1;
    return static_cast<unsigned char*>(pvPixels);
}

int CaptureGetFormat(GraphManager* pkGraph, int* piWidth, int* piHeight, double* pdRate)
{
    if (pkGraph)
    {
        pkGraph->GetFormat(piWidth, piHeight, pdRate);
    }
    // Returns 0 even for a null graph; the outputs are then left untouched.
    return 0;
}

bool CaptureSetCameraProperty(GraphManager* pkGraph, double dValue, int iControl, bool bAutomatic)
{
    return pkGraph && pkGraph->SetCameraProperty(dValue, iControl, bAutomatic);
}

int CaptureGetPosition(GraphManager* pkGraph, int* piStop)
{
    if (!pkGraph)
    {
        if (piStop)
        {
            *piStop = -1;
        }
        return -1;
    }
    return pkGraph->GetPosition(piStop);
}
