// The capture graph built: the camera or file chosen from a description,
// the sample pool set up and torn down, the camera controls and the format.
// The streaming thread, the sample store and the C-style handle functions
// live in files of their own.
#include "KxCaptureGraph.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <tinyxml.h>

#include "KxCaptureFile.h"
#include "Wm4System.h"

using namespace KxCapture;

namespace KxCapture
{

static_assert(GraphManager::BUFFER_COUNT == FRAME_POOL_BUFFERS,
    "the frame size limit counts the buffers of the pool");

// Synthetic devices are listed before V4L2 ones, and FindCaptureDevice takes the first match or
// the front of this list, so a synthetic device wins over a camera that matches the same pattern.
std::vector<CaptureDevice> EnumerateCaptureDevices()
{
    std::vector<CaptureDevice> kDevices;
    for (const SyntheticDevicePtr& rkSynthetic : GetSyntheticDevices())
    {
        CaptureDevice kDevice;
        kDevice.kDisplayName = rkSynthetic->kDisplayName;
        kDevice.kFriendlyName = rkSynthetic->kFriendlyName;
        kDevice.kSynthetic = rkSynthetic;
        kDevices.push_back(kDevice);
    }
    for (const V4L2DeviceInfo& rkInfo : EnumerateV4L2Devices())
    {
        CaptureDevice kDevice;
        kDevice.kDisplayName = rkInfo.kPath;
        kDevice.kFriendlyName = rkInfo.kCard;
        kDevice.kV4L2 = rkInfo;
        kDevices.push_back(kDevice);
    }
    return kDevices;
}

// Names match by substring, not equality: the pattern "USB" matches the friendly name "HD USB
// Camera". E_FAIL only when no device exists at all; a null pattern or no match still succeeds
// with the first device listed.
HRESULT FindCaptureDevice(const char* acPattern, bool bMatchDisplayName,
    const char* acIeee1394Id, CaptureDevice& rkDevice)
{
    std::vector<CaptureDevice> kDevices = EnumerateCaptureDevices();
    if (kDevices.empty())
    {
        return E_FAIL;
    }
    if (acPattern)
    {
        for (const CaptureDevice& rkCandidate : kDevices)
        {
            // Matching by display name ignores the IEEE 1394 identifier entirely.
            if (bMatchDisplayName)
            {
                if (rkCandidate.kDisplayName.find(acPattern) != std::string::npos)
                {
                    rkDevice = rkCandidate;
                    return S_OK;
                }
                continue;
            }
            if (rkCandidate.kFriendlyName.find(acPattern) == std::string::npos)
            {
                continue;
            }
            // No device here carries an IEEE 1394 external identifier, so a
            // requested identifier never matches.
            if (acIeee1394Id)
            {
                continue;
            }
            rkDevice = rkCandidate;
            return S_OK;
        }
    }
    // The fallback for a null pattern or an unmatched one.
    rkDevice = kDevices.front();
    return S_OK;
}

}

namespace
{
std::wstring Widen(const std::string& rkText)
{
    // UTF-8 to code points; a byte that starts no valid sequence is taken
    // as it is.
    std::wstring kWide;
    size_t uiSize = rkText.size();
    for (size_t i = 0; i < uiSize;)
    {
        unsigned char ucLead = static_cast<unsigned char>(rkText[i]);
        // Worked case: lead 0xC3 gives iMore 1 and mask 0x1F, so 3; next byte 0xA9 gives (3 << 6)
        // | 0x29 = 0xE9, and two bytes are consumed.
        int iMore = ucLead >= 0xF0 ? 3 : ucLead >= 0xE0 ? 2 : ucLead >= 0xC0 ? 1 : 0;
        uint32_t uiCode = ucLead & (0x3F >> iMore);
        // Bytes below 0xC0 (ASCII and stray continuation bytes) have iMore 0, so they take the
        // invalid path, which pushes them unchanged and advances one byte.
        bool bValid = iMore > 0;
        for (int k = 1; bValid && k <= iMore; ++k)
        {
            // A sequence cut off by the end of the text leaves its lead byte as a single
            // character; the rest are then handled one by one.
            if (i + k >= uiSize)
            {
                bValid = false;
                break;
            }
            unsigned char ucNext = static_cast<unsigned char>(rkText[i + k]);
            bValid = (ucNext & 0xC0) == 0x80;
            uiCode = (uiCode << 6) | (ucNext & 0x3F);
        }
        if (!bValid)
        {
            kWide.push_back(static_cast<wchar_t>(ucLead));
            ++i;
            continue;
        }
        kWide.push_back(static_cast<wchar_t>(uiCode));
        i += 1 + iMore;
    }
    return kWide;
}

// Interface 0 maps properties 0..6 to controls 0..6, interface 1 maps properties 0..9 to controls
// 7..16 (property 2 becomes 9); any other pair is refused.
bool ControlOf(int iProperty, int iInterface, int& riControl)
{
    if (iInterface == 0 && iProperty >= 0 && iProperty <= 6)
    {
        riControl = iProperty;
        return true;
    }
    if (iInterface == 1 && iProperty >= 0 && iProperty <= 9)
    {
        riControl = 7 + iProperty;
        return true;
    }
    return false;
}

bool HasControls(const CaptureSource* pkSource)
{
    return pkSource && pkSource->HasControls();
}

// Loads a description file. Only regular files of at most
// MAX_DESCRIPTION_BYTES are read: a folder would make the XML reader size its
// buffer from a bogus length, a pipe would block the caller, and a large
// file may nest deeply enough to exhaust the parser's stack.
bool LoadXmlFile(const char* acPath, TiXmlDocument& rkDocument)
{
    // Opened without blocking so that a pipe is seen, not waited on.
    int iFile = open(acPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (iFile < 0)
    {
        return false;
    }
    struct stat kStat;
    // The checks use fstat on the descriptor already opened, so they apply to the same file that
    // is read, not to whatever the path names later.
    if (fstat(iFile, &kStat) != 0 || !S_ISREG(kStat.st_mode)
        || kStat.st_size > static_cast<off_t>(MAX_DESCRIPTION_BYTES))
    {
        close(iFile);
        return false;
    }
    // Once fdopen succeeds the stream owns the descriptor, so from here only fclose closes it.
    FILE* pkFile = fdopen(iFile, "rb");
    if (!pkFile)
    {
        close(iFile);
        return false;
    }
    // The size is read again through the stream: a file that grew since
    // is refused as well.
    bool bLoaded = false;
    if (fseek(pkFile, 0, SEEK_END) == 0)
    {
        long lSize = ftell(pkFile);
        if (lSize >= 0 && lSize <= static_cast<long>(MAX_DESCRIPTION_BYTES)
            && fseek(pkFile, 0, SEEK_SET) == 0)
        {
            // The text the parser will see (up to a first NUL) must not end
            // inside a UTF-8 sequence.
            char acText[MAX_DESCRIPTION_BYTES];
            // lSize is bounded by MAX_DESCRIPTION_BYTES, so the read fits in acText; the buffer is
            // not NUL-terminated, which is why strnlen is bounded by uiRead.
            const size_t uiRead = fread(acText, 1, static_cast<size_t>(lSize), pkFile);
            if (uiRead == static_cast<size_t>(lSize)
                && !EndsInsideUtf8Sequence(acText, strnlen(acText, uiRead))
                && fseek(pkFile, 0, SEEK_SET) == 0)
            {
                bLoaded = rkDocument.LoadFile(pkFile);
            }
        }
    }
    fclose(pkFile);
    return bLoaded;
}
}

// m_llSeekRequest of -1 is the no-seek-requested value that TearDown restores.
GraphManager::GraphManager()
    : m_iSleepers(0),
      m_iPublished(0),
      m_llLastMediaStart(0),
      m_iCounter(0),
      m_iLentNewest(0),
      m_bHolding(false),
      m_bOnDemand(false),
      m_iBufferCount(0),
      m_bBuilt(false),
      m_iWidth(0),
      m_iHeight(0),
      m_dRate(0.0),
      m_ePixelFormat(PIXELFORMAT_RGB32),
      m_bFlipH(false),
      m_bFlipV(false),
      m_bLoop(false),
      m_bRunning(false),
      m_bStopping(false),
      m_bEnded(false),
      m_bComplete(false),
      m_bEndReported(false),
      m_llSeekRequest(-1),
      m_llPosition(0),
      m_iMalformed(0),
      m_iMalformedReported(0),
      m_bFailed(false),
      m_bFailureReported(false)
{
}

// TearDown returns early on a graph that was never built, so the store is released here again
// under the lock to cover that case.
GraphManager::~GraphManager()
{
    TearDown();
    std::lock_guard<std::mutex> kLock(m_kLock);
    ReleaseStoreLocked(true);
}

HRESULT GraphManager::BuildFromXmlText(const char* acText)
{
    TiXmlDocument kDocument;
    HRESULT hr = ParseXmlText(acText, kDocument);
    return Failed(hr) ? hr : BuildFromXml(kDocument);
}

HRESULT GraphManager::BuildFromXmlFile(const char* acPath)
{
    if (!acPath)
    {
        return E_INVALIDARG;
    }
    TiXmlDocument kDocument;
    if (!LoadXmlFile(acPath, kDocument))
    {
        // Second try: the name looked up in the engine's search folders; a failure there is
        // E_INVALIDARG.
        const char* acFound = Wm4::System::GetPath(acPath, Wm4::System::SM_READ);
        if (acFound)
        {
            std::string kFound(acFound);
            // The document is emptied so nothing from the failed first load remains.
            kDocument = TiXmlDocument();
            if (!LoadXmlFile(kFound.c_str(), kDocument))
            {
                return E_INVALIDARG;
            }
        }
    }
    return BuildFromXml(kDocument);
}

HRESULT GraphManager::BuildFromXml(const TiXmlDocument& rkDocument)
{
    // A built graph must be torn down before it can be built again.
    if (m_bBuilt)
    {
        return E_FAIL;
    }
    CaptureDesc kDesc;
    HRESULT hr = ReadCaptureDesc(rkDocument, kDesc);
    if (Failed(hr))
    {
        return hr;
    }
    return BuildFromDesc(kDesc);
}

HRESULT GraphManager::BuildFromDesc(const CaptureDesc& rkDesc)
{
    if (m_bBuilt)
    {
        return E_FAIL;
    }
    HRESULT hr = E_FAIL;
    std::unique_ptr<CaptureSource> kSource;
    if (rkDesc.eSource == CaptureDesc::SOURCE_CAMERA)
    {
        CaptureDevice kDevice;
        // Optional fields of the description become null pointers, which FindCaptureDevice reads
        // as no pattern and no identifier.
        hr = FindCaptureDevice(rkDesc.bHasName ? rkDesc.kName.c_str() : nullptr,
            rkDesc.bMatchDisplayName,
            rkDesc.bHasIeee1394Id ? rkDesc.kIeee1394Id.c_str() : nullptr, kDevice);
        if (Failed(hr))
        {
            return hr;
        }
        // The format dialog has no counterpart here: the request (or the
        // device's current format) is used as it is.
        if (kDevice.kSynthetic)
        {
            kSource = OpenSyntheticSource(kDevice.kSynthetic, rkDesc, hr);
        }
        else
        {
            kSource = OpenV4L2Source(kDevice.kV4L2, rkDesc, hr);
        }
    }
    else
    {
        kSource = OpenFileSource(rkDesc, hr);
    }
    // A missing source always fails, even if the opener left a success code in hr.
    if (!kSource)
    {
        return Failed(hr) ? hr : E_FAIL;
    }
    return BuildFromSource(std::move(kSource), rkDesc);
}

HRESULT GraphManager::BuildFromSource(std::unique_ptr<CaptureSource> kSource,
    const CaptureDesc& rkDesc)
{
    if (m_bBuilt)
    {
        return E_FAIL;
    }
    if (!kSource)
    {
        return E_INVALIDARG;
    }
    const ConnectedFormat& rkFormat = kSource->GetFormat();
    int iBytes = GetPixelFormatBytes(rkFormat.ePixelFormat);
    // Each pool buffer must hold a whole frame and stay within its share of the pool limit: with 4
    // bytes per pixel, 640x480 needs a sample size of at least 1,228,800 bytes.
    if (!IsFrameSizeAllowed(rkFormat.iWidth, rkFormat.iHeight, iBytes)
        || rkFormat.uiSampleSize > MAX_FRAME_POOL_BYTES / FRAME_POOL_BUFFERS
        || rkFormat.uiSampleSize < static_cast<size_t>(rkFormat.iWidth) * rkFormat.iHeight * iBytes)
    {
        return E_FAIL;
    }
    // The allocator is sized before the lock is taken and before any member changes, so a failure
    // leaves the graph unbuilt and untouched.
    HRESULT hr = m_kAllocator.SetProperties(BUFFER_COUNT, rkFormat.uiSampleSize);
    if (Failed(hr))
    {
        return hr;
    }

    std::lock_guard<std::mutex> kLock(m_kLock);
    m_iWidth = rkFormat.iWidth;
    m_iHeight = rkFormat.iHeight;
    m_dRate = rkFormat.dRate;
    m_ePixelFormat = rkFormat.ePixelFormat;
    // Flips apply only when RGB32 was requested; other formats ignore bFlipH and bFlipV.
    m_bFlipH = rkDesc.ePixelFormat == PIXELFORMAT_RGB32 && rkDesc.bFlipH;
    m_bFlipV = rkDesc.ePixelFormat == PIXELFORMAT_RGB32 && rkDesc.bFlipV;
    // Looping needs seeking back to the start, so it is kept only for file sources that can seek.
    m_bLoop = rkDesc.eSource == CaptureDesc::SOURCE_FILE && rkDesc.bLoop && kSource->CanSeek();
    // A file without reference clock has no pace of its own: reading it
    // faster than it is taken would only decode frames nobody sees.
    m_bOnDemand = rkDesc.eSource == CaptureDesc::SOURCE_FILE && kSource->GetPacing() <= 0.0;
    m_kSourceName = Widen(kSource->GetName());
    m_kSource = std::move(kSource);
    m_bBuilt = true;
    return S_OK;
}

// The pool is decommitted, its buffer count set to BUFFER_COUNT when it differs, and committed
// again, keeping the sample size chosen at build.
HRESULT GraphManager::StartSampling()
{
    std::lock_guard<std::mutex> kLock(m_kLock);
    if (!m_bBuilt)
    {
        return E_FAIL;
    }
    m_iBufferCount = BUFFER_COUNT;
    HRESULT hr = m_kAllocator.Decommit();
    if (Failed(hr))
    {
        return hr;
    }
    int iCount = 0;
    size_t uiSize = 0;
    m_kAllocator.GetProperties(iCount, uiSize);
    if (iCount != m_iBufferCount)
    {
        hr = m_kAllocator.SetProperties(m_iBufferCount, uiSize);
        if (Failed(hr))
        {
            return hr;
        }
    }
    return m_kAllocator.Commit();
}

HRESULT GraphManager::TearDown()
{
    // The streaming thread is joined before the lock is taken.
    Stop();
    std::lock_guard<std::mutex> kLock(m_kLock);
    if (!m_bBuilt)
    {
        return E_FAIL;
    }
    // Samples handed out are released before the source that filled them is destroyed.
    ReleaseStoreLocked(true);
    m_kSource.reset();
    // Flags of the last run are cleared so a later build starts with no end or seek pending.
    m_kAllocator.Decommit();
    m_bBuilt = false;
    m_bEnded = false;
    m_bComplete = false;
    m_llSeekRequest = -1;
    return S_OK;
}

// E_INVALIDARG for an unknown property/interface pair or a source without controls;
// E_PROP_ID_UNSUPPORTED when the source refuses the control.
HRESULT GraphManager::GetProperty(int iProperty, int iInterface, long* plValue,
    bool* pbAutomatic)
{
    int iControl = 0;
    if (!ControlOf(iProperty, iInterface, iControl) || !HasControls(m_kSource.get()))
    {
        return E_INVALIDARG;
    }
    long lValue = 0, lFlags = 0;
    if (!m_kSource->GetControl(iControl, lValue, lFlags))
    {
        return E_PROP_ID_UNSUPPORTED;
    }
    if (plValue)
    {
        *plValue = lValue;
    }
    if (pbAutomatic)
    {
        *pbAutomatic = lFlags == CaptureSource::FLAG_AUTO;
    }
    return S_OK;
}

// Takes a control index (0..CONTROL_QUANTITY-1) directly, not a property/interface pair; outputs
// are written only on success.
bool GraphManager::GetPropertyRange(int iControl, long* plMin, long* plMax, long* plStep,
    long* plDefault, long* plCaps)
{
    if (iControl < 0 || iControl >= CaptureSource::CONTROL_QUANTITY
        || !HasControls(m_kSource.get()))
    {
        return false;
    }
    long lMin = 0, lMax = 0, lStep = 0, lDefault = 0, lCaps = 0;
    if (!m_kSource->GetControlRange(iControl, lMin, lMax, lStep, lDefault, lCaps))
    {
        return false;
    }
    if (plMin) *plMin = lMin;
    if (plMax) *plMax = lMax;
    if (plStep) *plStep = lStep;
    if (plDefault) *plDefault = lDefault;
    if (plCaps) *plCaps = lCaps;
    return true;
}

// Resets one control to the default that its range reports, in the requested mode.
HRESULT GraphManager::ResetProperty(int iProperty, bool bAutomatic, int iInterface)
{
    int iControl = 0;
    if (!ControlOf(iProperty, iInterface, iControl) || !HasControls(m_kSource.get()))
    {
        return E_INVALIDARG;
    }
    long lMin = 0, lMax = 0, lStep = 0, lDefault = 0, lCaps = 0;
    if (!m_kSource->GetControlRange(iControl, lMin, lMax, lStep, lDefault, lCaps))
    {
        return E_PROP_ID_UNSUPPORTED;
    }
    long lFlags = bAutomatic ? CaptureSource::FLAG_AUTO : CaptureSource::FLAG_MANUAL;
    return m_kSource->SetControl(iControl, lDefault, lFlags) ? S_OK : E_FAIL;
}

// Tries all 17 pairs (7 on interface 0, 10 on interface 1) and succeeds if at least one reset
// worked.
HRESULT GraphManager::ResetAllProperties(bool bAutomatic)
{
    int iReset = 0;
    for (int i = 0; i <= 6; ++i)
    {
        if (Succeeded(ResetProperty(i, bAutomatic, 0)))
        {
            ++iReset;
        }
    }
    for (int i = 0; i <= 9; ++i)
    {
        if (Succeeded(ResetProperty(i, bAutomatic, 1)))
        {
            ++iReset;
        }
    }
    return iReset > 0 ? S_OK : E_FAIL;
}

bool GraphManager::SetCameraProperty(double dValue, int iControl, bool bAutomatic)
{
    if (iControl < 0 || iControl >= CaptureSource::CONTROL_QUANTITY
        || !HasControls(m_kSource.get()))
    {
        return false;
    }
    // Bounds keep the truncated value within 32 bits: -2147483648.9 truncates toward zero to
    // -2147483648, while 2147483648.0 itself is refused.
    if (!std::isfinite(dValue) || dValue >= 2147483648.0 || dValue <= -2147483649.0)
    {
        return false;
    }
    long lValue = static_cast<long>(dValue);
    long lFlags = bAutomatic ? CaptureSource::FLAG_AUTO : CaptureSource::FLAG_MANUAL;
    return m_kSource->SetControl(iControl, lValue, lFlags);
}

// -1 for both values when the source cannot seek or has no known stop position.
int GraphManager::GetPosition(int* piStop)
{
    std::lock_guard<std::mutex> kLock(m_kLock);
    int64_t llStop = -1;
    if (!m_kSource || !m_kSource->CanSeek() || !m_kSource->GetStopPosition(llStop))
    {
        if (piStop)
        {
            *piStop = -1;
        }
        return -1;
    }
    if (piStop)
    {
        *piStop = static_cast<int>(static_cast<uint32_t>(llStop & 0xFFFFFFFF));
    }
    // Only the low 32 bits are returned, reinterpreted as int: position 0x100000005 reads as 5.
    return static_cast<int>(static_cast<uint32_t>(m_llPosition & 0xFFFFFFFF));
}

// Read under the lock, since a build may change the format; null pointers are skipped.
void GraphManager::GetFormat(int* piWidth, int* piHeight, double* pdRate) const
{
    std::lock_guard<std::mutex> kLock(m_kLock);
    if (piWidth)
    {
        *piWidth = m_iWidth;
    }
    if (piHeight)
    {
        *piHeight = m_iHeight;
    }
    if (pdRate)
    {
        *pdRate = m_dRate;
    }
}

PixelFormat GraphManager::GetPixelFormat() const
{
    std::lock_guard<std::mutex> kLock(m_kLock);
    return m_ePixelFormat;
}
