/*
 * Turns a KxCapture graph into a frame source for AR rendering. Open turns an OContext into an XML
 * description, opens and starts the capture, and reads back the size, frame rate and delivered
 * pixel format. GetFrame hands out the current frame and logs graph faults. It runs the attached
 * ARFilter only when the capture's frame number changes and caches the filter's result otherwise.
 * The stream holds one reference on its filter and sends it OnOpen, OnClose and
 * OnRendererSizeChange around opening, closing, resizing and filter swaps. Camera controls are
 * read, set and reset through the graph by control number.
 */
#include "KxARStream.h"

#include <cstring>

#include "KxARFilter.h"
#include "KxCaptureGraph.h"
#include "KxCaptureLocale.h"
#include "KxLogHandler.h"

using KxCapture::CFormat;
using KxCapture::CNumericScope;

namespace KxWm4
{

// Indexed by OutputFormat. The name becomes the element inside pixel_format in the description
// Open builds.
const char* ARStream::ms_acOutputFormatNames[OUTPUT_FORMAT_QUANTITY] =
{
    "RGB24",
    "RGB32"
};

// RGB24 gives 3 bytes per pixel and RGB32 gives 4. Filters read this through GetNbChannels.
const int ARStream::ms_aiOutputFormatToNbChannels[OUTPUT_FORMAT_QUANTITY] =
{
    3,
    4
};

// Indexed by control number, and GetInfo prints these names. Numbers below 7 go to the graph's
// interface 0 and the rest to interface 1, through ControlAddress.
const char* ARStream::ms_acControlParamNames[CONTROL_PARAM_QUANTITY] =
{
    "Camera_Pan",
    "Camera_Tilt",
    "Camera_Roll",
    "Camera_Zoom",
    "Camera_Exposure",
    "Camera_Iris",
    "Camera_Focus",
    "Video_Brightness",
    "Video_Contrast",
    "Video_Hue",
    "Video_Saturation",
    "Video_Sharpness",
    "Video_Gamma",
    "Video_ColorEnable",
    "Video_WhiteBalance",
    "Video_BacklightCompensation",
    "Video_Gain"
};

// The shared default is a 320 by 240 RGB32 camera with no AVI file and no flips, and a renderer
// size of 0 that Open replaces with the stream size.
const ARStream::OContext ARStream::OContext::Default;

namespace
{
// The upper limit in bytes for a generated description. It is also passed to CFormat for GetInfo's
// lines.
const size_t gs_uiMaxDescription = 2048;

LogHandler* Logger()
{
    return LogHandler::Get();
}

const char* Flag(bool bValue)
{
    return bValue ? "true" : "false";
}

// Text for an XML attribute value between double quotes.
std::string EscapeAttribute(const std::string& rkValue)
{
    // A path such as a"b&c.avi becomes a&quot;b&amp;c.avi, so it cannot end the attribute early or
    // break the XML.
    std::string kOut;
    kOut.reserve(rkValue.size());
    for (char c : rkValue)
    {
        switch (c)
        {
        case '&': kOut += "&amp;"; break;
        case '<': kOut += "&lt;"; break;
        case '>': kOut += "&gt;"; break;
        case '"': kOut += "&quot;"; break;
        case '\'': kOut += "&apos;"; break;
        default: kOut += c; break;
        }
    }
    return kOut;
}

// Interface and property of a control number.
void ControlAddress(int iControl, int& riProperty, int& riInterface)
{
    // Control 7 becomes property 0 on interface 1 and control 8 becomes property 1 on interface 1.
    // Controls 0 to 6 keep their own number on interface 0.
    if (iControl < 7)
    {
        riProperty = iControl;
        riInterface = 0;
    }
    else
    {
        riProperty = iControl - 7;
        riInterface = 1;
    }
}

bool ValidControl(int iControl)
{
    // Checked before ControlAddress and any graph call, so an out-of-range number only makes the
    // call return false.
    return iControl >= 0 && iControl < ARStream::CONTROL_PARAM_QUANTITY;
}
}

ARStream::OContext::OContext()
    : OContext(320, 240, RGB32)
{
}

ARStream::OContext::OContext(int iWidth, int iHeight, OutputFormat eFormat)
    : m_iWidth(iWidth),
      m_iHeight(iHeight),
      m_eFormat(eFormat),
      m_bUseReferenceClock(false),
      m_bLoopAvi(false),
      m_bRenderSecondary(false),
      m_iRendererWidth(0),
      m_iRendererHeight(0),
      m_bFlipH(false),
      m_bFlipV(false)
{
}

// Width and height are not written into an AVI description, so they stay 0 from the delegated
// constructor.
ARStream::OContext::OContext(const std::string& rkAviFile, bool bUseReferenceClock,
    bool bLoopAvi, bool bRenderSecondary, OutputFormat eFormat)
    : OContext(0, 0, eFormat)
{
    m_kAviFile = rkAviFile;
    m_bUseReferenceClock = bUseReferenceClock;
    m_bLoopAvi = bLoopAvi;
    m_bRenderSecondary = bRenderSecondary;
}

ARStream::ARStream()
    : m_pkFilter(nullptr),
      m_iWidth(0),
      m_iHeight(0),
      m_fFrameRate(0.0f),
      m_eFormat(RGB24),
      m_pkCapture(nullptr),
      m_iRendererWidth(0),
      m_iRendererHeight(0),
      m_iLastFrame(-1),
      m_bNewFrame(false),
      m_pucFiltered(nullptr)
{
}

// Close runs first so that the filter gets OnClose while the stream still holds its reference. The
// member is cleared before DecrementReferences because that call may delete the filter.
ARStream::~ARStream()
{
    Close();
    if (m_pkFilter)
    {
        ARFilter* pkFilter = m_pkFilter;
        m_pkFilter = nullptr;
        pkFilter->DecrementReferences();
    }
}

bool ARStream::Open(const OContext& rkContext)
{
    if (IsOpen())
    {
        Close();
    }
    // The size and rate are cleared so that a failed open reports 0 rather than the previous
    // stream's values. The renderer size comes from the context, and 0 means it will follow the
    // stream size.
    m_iWidth = 0;
    m_iHeight = 0;
    m_fFrameRate = 0.0f;
    m_eFormat = rkContext.m_eFormat;
    m_iRendererWidth = rkContext.m_iRendererWidth;
    m_iRendererHeight = rkContext.m_iRendererHeight;

    // The range is checked before the table lookup below, so an invalid format never indexes
    // ms_acOutputFormatNames.
    if (rkContext.m_eFormat < 0 || rkContext.m_eFormat >= OUTPUT_FORMAT_QUANTITY)
    {
        LogToCurrent(3, "Unable to open connection to the video stream");
        return false;
    }
    const char* acPixel = ms_acOutputFormatNames[rkContext.m_eFormat];

    // For a 640 by 480 RGB32 camera without flips, the result after the XML declaration is
    // <kxvid_input><camera show_format_dialog="false" friendly_name="" frame_width="640"
    // frame_height="480"><pixel_format><RGB32 flip_h="false"
    // flip_v="false"/></pixel_format></camera></kxvid_input>.
    std::string kDescription = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kxvid_input>";
    if (!rkContext.m_kAviFile.empty())
    {
        kDescription += "<avi_file file_name=\"" + EscapeAttribute(rkContext.m_kAviFile)
            + "\" use_reference_clock=\"" + Flag(rkContext.m_bUseReferenceClock)
            + "\" render_secondary=\"" + Flag(rkContext.m_bRenderSecondary)
            + "\" loop_avi=\"" + Flag(rkContext.m_bLoopAvi) + "\">";
    }
    else
    {
        kDescription += CFormat(256,
            "<camera show_format_dialog=\"false\" friendly_name=\"\" frame_width=\"%d\" frame_height=\"%d\">",
            rkContext.m_iWidth, rkContext.m_iHeight);
    }
    kDescription += std::string("<pixel_format><") + acPixel + " flip_h=\""
        + Flag(rkContext.m_bFlipH) + "\" flip_v=\"" + Flag(rkContext.m_bFlipV)
        + "\"/></pixel_format>";
    kDescription += rkContext.m_kAviFile.empty() ? "</camera>" : "</avi_file>";
    kDescription += "</kxvid_input>\n";
    // A description longer than 2048 bytes is refused rather than passed on. This can happen with
    // a long AVI path.
    if (kDescription.size() > gs_uiMaxDescription)
    {
        LogToCurrent(3, "Unable to open connection to the video stream");
        return false;
    }
    return Open(kDescription.c_str());
}

// The renderer size left by the last context or SetRendererSize is kept. If either side is 0, it
// becomes the stream size below.
bool ARStream::Open(const char* acDescription)
{
    if (IsOpen())
    {
        Close();
    }

    m_pkCapture = CaptureOpen(acDescription);
    if (!m_pkCapture)
    {
        LogToCurrent(3, "Unable to open connection to the video stream");
        return false;
    }

    int iWidth = 0, iHeight = 0;
    double dRate = 0.0;
    // A missing graph or a zero or negative size counts as a failure. These early paths use
    // CloseCapture(false) because the filter has not yet received OnOpen.
    if (!m_pkCapture->pkGraph
        || CaptureGetFormat(m_pkCapture->pkGraph, &iWidth, &iHeight, nullptr) != 0
        || iWidth <= 0 || iHeight <= 0)
    {
        LogToCurrent(3, "Unable to retrieve video stream size");
        CloseCapture(false);
        return false;
    }
    m_iWidth = iWidth;
    m_iHeight = iHeight;
    if (!m_pkCapture->pkGraph || CaptureGetFormat(m_pkCapture->pkGraph, nullptr, nullptr, &dRate) != 0)
    {
        LogToCurrent(3, "Unable to retrieve video stream fps");
        CloseCapture(false);
        return false;
    }
    m_fFrameRate = static_cast<float>(dRate);

    // The frames are what the graph delivers, whatever format was asked
    // for before: a description of its own may name another one.
    KxCapture::PixelFormat ePixel = m_pkCapture->pkGraph->GetPixelFormat();
    if (ePixel == KxCapture::PIXELFORMAT_RGB24)
    {
        m_eFormat = RGB24;
    }
    else if (ePixel == KxCapture::PIXELFORMAT_RGB32)
    {
        m_eFormat = RGB32;
    }
    else
    {
        // Any other format is refused, because GetNbChannels and the filters handle only 3 or 4
        // channels.
        LogToCurrent(3, "Unsupported video stream pixel format %s",
            KxCapture::g_aacPixelFormatNames[ePixel]);
        CloseCapture(false);
        return false;
    }

    // A context with a 0 by 0 renderer on a 640 by 480 camera gives a 640 by 480 renderer.
    if (m_iRendererWidth == 0 || m_iRendererHeight == 0)
    {
        m_iRendererWidth = m_iWidth;
        m_iRendererHeight = m_iHeight;
    }

    // OnOpen runs before CaptureStart, so the filter is ready before the first frame.
    if (m_pkFilter)
    {
        m_pkFilter->OnOpen(*this);
    }

    // From here on the filter has had OnOpen, so a failed start goes through Close, which pairs it
    // with OnClose.
    if (CaptureStart(m_pkCapture) != 0)
    {
        LogToCurrent(3, "Unable to start video stream capture");
        Close();
        return false;
    }

    CNumericScope kC;
    LogToCurrent(1, "Video stream capture %dx%d at %f on renderer %dx%d", m_iWidth, m_iHeight,
        static_cast<double>(m_fFrameRate), m_iRendererWidth, m_iRendererHeight);
    return true;
}

void ARStream::Close()
{
    CloseCapture(true);
}

// Returns at once when nothing is open, so Close and the destructor may run repeatedly.
void ARStream::CloseCapture(bool bNotifyFilter)
{
    if (!m_pkCapture)
    {
        return;
    }
    // Any sample still lent by the last GetFrame is given back to the graph before the capture is
    // closed.
    CaptureNext();
    CaptureClose(m_pkCapture);
    m_pkCapture = nullptr;
    // Resetting the frame number and the cached filtered pointer makes the first frame after a
    // reopen count as new.
    m_iLastFrame = -1;
    m_bNewFrame = false;
    m_pucFiltered = nullptr;
    if (bNotifyFilter && m_pkFilter)
    {
        m_pkFilter->OnClose(*this);
    }
}

bool ARStream::IsOpen() const
{
    return m_pkCapture != nullptr;
}

int ARStream::GetWidth() const
{
    return m_iWidth;
}

int ARStream::GetHeight() const
{
    return m_iHeight;
}

int ARStream::GetRendererWidth() const
{
    return m_iRendererWidth;
}

int ARStream::GetRendererHeight() const
{
    return m_iRendererHeight;
}

float ARStream::GetFPS() const
{
    return m_fFrameRate;
}

ARStream::OutputFormat ARStream::GetFormat() const
{
    return m_eFormat;
}

// Returns 0 for a format outside the table, which ARFilterFaceDetect::Process treats as an
// unusable frame.
int ARStream::GetNbChannels() const
{
    if (m_eFormat < 0 || m_eFormat >= OUTPUT_FORMAT_QUANTITY)
    {
        return 0;
    }
    return ms_aiOutputFormatToNbChannels[m_eFormat];
}

// True only for RGB32, whose 4 channels include alpha.
bool ARStream::HasAlpha() const
{
    return GetNbChannels() > 3;
}

ARFilter* ARStream::GetFilter() const
{
    return m_pkFilter;
}

// Filters hear only of real changes, and this works whether or not the stream is open.
void ARStream::SetRendererSize(int iWidth, int iHeight)
{
    if (iWidth == m_iRendererWidth && iHeight == m_iRendererHeight)
    {
        return;
    }
    m_iRendererWidth = iWidth;
    m_iRendererHeight = iHeight;
    if (m_pkFilter)
    {
        m_pkFilter->OnRendererSizeChange(*this);
    }
}

// The stream keeps one reference on its current filter, and the order of steps matters. The old
// filter gets OnClose while still referenced. The new filter is referenced before the old one is
// released. OnOpen reaches the new filter only when a capture is open. Passing null detaches and
// releases the current filter.
void ARStream::SetFilter(ARFilter* pkFilter)
{
    if (pkFilter == m_pkFilter)
    {
        return;
    }
    if (IsOpen() && m_pkFilter)
    {
        m_pkFilter->OnClose(*this);
    }
    if (pkFilter)
    {
        pkFilter->IncrementReferences();
    }
    ARFilter* pkOld = m_pkFilter;
    m_pkFilter = pkFilter;
    // The new filter has seen no frame yet.
    m_iLastFrame = -1;
    m_pucFiltered = nullptr;
    if (pkOld)
    {
        pkOld->DecrementReferences();
    }
    if (IsOpen() && m_pkFilter)
    {
        m_pkFilter->OnOpen(*this);
    }
}

// Returns null when the stream is closed or no frame can be grabbed. With a filter attached, it
// returns what Process gave back for the current frame number.
const unsigned char* ARStream::GetFrame()
{
    if (!m_pkCapture)
    {
        return nullptr;
    }
    if (m_pkCapture->pkGraph)
    {
        int iLevel = 0;
        std::string kMessage;
        // All queued fault messages are written to the log on each call, at the level the graph
        // reported.
        while (m_pkCapture->pkGraph->TakeFault(iLevel, kMessage))
        {
            LogToCurrent(iLevel, "Video stream capture: %s", kMessage.c_str());
        }
        if (m_pkCapture->pkGraph->TakeEnd())
        {
            LogToCurrent(2, "Video stream capture: end of the file, its last frame stays");
        }
    }
    // Cleared before grabbing so that a failed grab reports no new frame.
    m_bNewFrame = false;
    unsigned char* pucPixels = CaptureGrabFrame(m_pkCapture);
    if (!pucPixels)
    {
        return nullptr;
    }
    // The capture numbers its frames in the order they arrive.
    const int iNumber = m_pkCapture->kLent.iNumber;
    m_bNewFrame = iNumber != m_iLastFrame;
    m_iLastFrame = iNumber;
    if (m_pkFilter)
    {
        // A repeated frame number returns the cached result instead of running the filter again.
        // Running it again would repeat detection and, when faces are drawn, draw again on the
        // same bytes. A null cache, as after SetFilter or a reopen, forces a run.
        if (m_bNewFrame || !m_pucFiltered)
        {
            m_pucFiltered = m_pkFilter->Process(*this, pucPixels);
        }
        return m_pucFiltered;
    }
    return pucPixels;
}

void ARStream::CaptureNext()
{
    // Does nothing when no sample is lent or no graph exists.
    if (!m_pkCapture || !m_pkCapture->bLent || !m_pkCapture->pkGraph)
    {
        return;
    }
    m_pkCapture->pkGraph->ReleaseSample(m_pkCapture->kLent, true);
    m_pkCapture->bLent = 0;
}

// Shared by the read-based calls. It fails when the stream is closed, the number is out of range
// or the graph reports failure, which is how HasParameter tells that a control is unsupported.
bool ARStream::ReadControl(ControlParam eParam, long& rlValue, bool& rbAutomatic) const
{
    if (!m_pkCapture || !m_pkCapture->pkGraph || !ValidControl(eParam))
    {
        return false;
    }
    int iProperty = 0, iInterface = 0;
    ControlAddress(eParam, iProperty, iInterface);
    return KxCapture::Succeeded(m_pkCapture->pkGraph->GetProperty(iProperty, iInterface,
        &rlValue, &rbAutomatic));
}

bool ARStream::HasParameter(ControlParam eParam) const
{
    long lValue = 0;
    bool bAutomatic = false;
    return ReadControl(eParam, lValue, bAutomatic);
}

bool ARStream::GetParameter(ControlParam eParam, double& rdValue) const
{
    long lValue = 0;
    bool bAutomatic = false;
    if (!ReadControl(eParam, lValue, bAutomatic))
    {
        return false;
    }
    rdValue = static_cast<double>(lValue);
    return true;
}

bool ARStream::GetParameter(ControlParam eParam, double& rdValue, bool& rbAutomatic) const
{
    long lValue = 0;
    bool bAutomatic = false;
    if (!ReadControl(eParam, lValue, bAutomatic))
    {
        return false;
    }
    rdValue = static_cast<double>(lValue);
    rbAutomatic = bAutomatic;
    return true;
}

// Unlike ReadControl, this passes the control number to the graph unchanged, not split by
// ControlAddress.
bool ARStream::GetCameraParameterRange(ControlParam eParam, long& rlMin, long& rlMax,
    long& rlStep, long& rlDefault, long& rlCaps) const
{
    if (!m_pkCapture || !m_pkCapture->pkGraph || !ValidControl(eParam))
    {
        return false;
    }
    return m_pkCapture->pkGraph->GetPropertyRange(eParam, &rlMin, &rlMax, &rlStep, &rlDefault,
        &rlCaps);
}

// Reads the control first to keep its current automatic flag, and fails when the control cannot be
// read.
bool ARStream::SetParameter(ControlParam eParam, double dValue)
{
    long lValue = 0;
    bool bAutomatic = false;
    if (!ReadControl(eParam, lValue, bAutomatic))
    {
        return false;
    }
    return CaptureSetCameraProperty(m_pkCapture->pkGraph, dValue, eParam, bAutomatic);
}

// Sets the value and the flag without reading the control first. Only an open graph and a valid
// number are required.
bool ARStream::SetParameter(ControlParam eParam, double dValue, bool bAutomatic)
{
    if (!m_pkCapture || !m_pkCapture->pkGraph || !ValidControl(eParam))
    {
        return false;
    }
    return CaptureSetCameraProperty(m_pkCapture->pkGraph, dValue, eParam, bAutomatic);
}

bool ARStream::ResetParameter(ControlParam eParam, bool bAutomatic)
{
    if (!m_pkCapture || !m_pkCapture->pkGraph || !ValidControl(eParam))
    {
        return false;
    }
    int iProperty = 0, iInterface = 0;
    ControlAddress(eParam, iProperty, iInterface);
    return KxCapture::Succeeded(m_pkCapture->pkGraph->ResetProperty(iProperty, bAutomatic,
        iInterface));
}

bool ARStream::ResetAllParameters(bool bAutomatic)
{
    if (!m_pkCapture || !m_pkCapture->pkGraph)
    {
        return false;
    }
    return KxCapture::Succeeded(m_pkCapture->pkGraph->ResetAllProperties(bAutomatic));
}

// For an available control this prints a line such as "Video_Gain = 12.000000", followed by its
// range in brackets or by "[---]" when the range cannot be read. A control that cannot be read
// prints "NOT AVAILABLE".
void ARStream::GetInfo(std::string& rkText) const
{
    if (!IsOpen())
    {
        rkText = "Video stream closed\n";
        return;
    }
    rkText = CFormat(gs_uiMaxDescription, "Video stream capture %dx%d at %f\n", m_iWidth,
        m_iHeight, static_cast<double>(m_fFrameRate));
    for (int i = 0; i < CONTROL_PARAM_QUANTITY; ++i)
    {
        ControlParam eParam = static_cast<ControlParam>(i);
        const char* acName = ms_acControlParamNames[i];
        double dValue = 0.0;
        if (!HasParameter(eParam))
        {
            rkText += CFormat(gs_uiMaxDescription, "%s NOT AVAILABLE\n", acName);
        }
        else if (GetParameter(eParam, dValue))
        {
            rkText += CFormat(gs_uiMaxDescription, "%s = %lf\n", acName, dValue);
            long lMin = 0, lMax = 0, lStep = 0, lDefault = 0, lCaps = 0;
            if (GetCameraParameterRange(eParam, lMin, lMax, lStep, lDefault, lCaps))
            {
                rkText += CFormat(gs_uiMaxDescription,
                    "\t[Min=%ld Max=%ld Step=%ld Default=%ld Caps=%ld]\n", lMin, lMax, lStep,
                    lDefault, lCaps);
            }
            else
            {
                rkText += CFormat(gs_uiMaxDescription, "\t[---]\n");
            }
        }
        else
        {
            rkText += CFormat(gs_uiMaxDescription, "%s ---\n", acName);
        }
    }
}

// Returns -1, and writes -1 to *piStop when given, when no capture is open. Otherwise it returns
// the graph's position.
int ARStream::GetCurrentFrameNumber(int* piStop)
{
    if (!m_pkCapture || !m_pkCapture->pkGraph)
    {
        if (piStop)
        {
            *piStop = -1;
        }
        return -1;
    }
    return CaptureGetPosition(m_pkCapture->pkGraph, piStop);
}

// Logging is silenced for the probes, which live in an inner block so that they are closed and
// destroyed before the level is restored. Asking 1280 by 720 of a camera that opens at 640 by 480
// gives Cap_OtherSize. Failing 1280 by 720 but opening 320 by 240 also gives Cap_OtherSize, and
// failing both gives Cap_None.
ARStream::CapType ARStream::GetCapabilities(int iWidth, int iHeight)
{
    LogHandler* pkLog = Logger();
    int iSavedLevel = pkLog ? pkLog->BeginSilent() : 0;

    CapType eResult = Cap_None;
    {
        ARStream kProbe;
        if (kProbe.Open(OContext(iWidth, iHeight, RGB32)))
        {
            eResult = (kProbe.GetWidth() == iWidth && kProbe.GetHeight() == iHeight)
                ? Cap_Full : Cap_OtherSize;
            kProbe.Close();
        }
        else if (!(iWidth == 320 && iHeight == 240))
        {
            ARStream kFallback;
            if (kFallback.Open(OContext(320, 240, RGB32)))
            {
                kFallback.Close();
                eResult = Cap_OtherSize;
            }
        }
    }

    if (pkLog)
    {
        pkLog->EndSilent(iSavedLevel);
    }
    return eResult;
}

}
