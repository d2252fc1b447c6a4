// The video source of the augmented-reality library: a camera or an AVI
// file opened through the capture graph. It hands out the newest frame
// without copying it (through an optional frame filter), takes it back,
// reads and sets the camera's controls and reports the frame position of a
// file.
#pragma once

#include <string>

struct CaptureHandle;

namespace KxWm4
{

class ARFilter;

class ARStream
{
public:
    enum OutputFormat
    {
        RGB24 = 0,
        RGB32 = 1,
        OUTPUT_FORMAT_QUANTITY = 2
    };

    static const char* ms_acOutputFormatNames[OUTPUT_FORMAT_QUANTITY];
    static const int ms_aiOutputFormatToNbChannels[OUTPUT_FORMAT_QUANTITY];

    enum ControlParam
    {
        Camera_Pan = 0,
        Camera_Tilt,
        Camera_Roll,
        Camera_Zoom,
        Camera_Exposure,
        Camera_Iris,
        Camera_Focus,
        Video_Brightness,
        Video_Contrast,
        Video_Hue,
        Video_Saturation,
        Video_Sharpness,
        Video_Gamma,
        Video_ColorEnable,
        Video_WhiteBalance,
        Video_BacklightCompensation,
        Video_Gain,
        CONTROL_PARAM_QUANTITY
    };

    static const char* ms_acControlParamNames[CONTROL_PARAM_QUANTITY];

    enum CapType
    {
        Cap_Full = 0,
        Cap_None = 1,
        Cap_OtherSize = 2
    };

    class OContext
    {
    public:
        // 320 x 240, RGB32.
        OContext();
        // A camera at the given size.
        OContext(int iWidth, int iHeight, OutputFormat eFormat);
        // An AVI file.
        OContext(const std::string& rkAviFile, bool bUseReferenceClock, bool bLoopAvi,
            bool bRenderSecondary, OutputFormat eFormat);

        int m_iWidth;
        int m_iHeight;
        OutputFormat m_eFormat;
        std::string m_kAviFile;
        bool m_bUseReferenceClock;
        bool m_bLoopAvi;
        bool m_bRenderSecondary;
        int m_iRendererWidth;
        int m_iRendererHeight;
        bool m_bFlipH;
        bool m_bFlipV;

        static const OContext Default;
    };

    ARStream();
    ~ARStream();

    // The stream owns its capture graph: it is not copied.
    ARStream(const ARStream&) = delete;
    ARStream& operator=(const ARStream&) = delete;

    bool Open(const OContext& rkContext);
    // A description: XML text (beginning with "<?xml"), the name of an XML
    // file, or null for the built-in default (the first camera).
    bool Open(const char* acDescription);
    void Close();
    bool IsOpen() const;

    int GetWidth() const;
    int GetHeight() const;
    int GetRendererWidth() const;
    int GetRendererHeight() const;
    float GetFPS() const;
    OutputFormat GetFormat() const;
    int GetNbChannels() const;
    bool HasAlpha() const;
    ARFilter* GetFilter() const;

    void SetRendererSize(int iWidth, int iHeight);
    void SetFilter(ARFilter* pkFilter);

    // The newest frame (through the filter), or null when none has arrived
    // yet. Valid until CaptureNext, the next GetFrame or Close. From a file
    // read without reference clock, once the newest frame has been taken,
    // it waits a little (a bounded wait) for the next one, which is being
    // read. When no newer frame has come (a file at its end, whose last
    // frame stays; a camera slower than the caller; a file whose next frame
    // is late) the same frame is handed out again: IsNewFrame then answers
    // false. The filter sees each frame once: a repeated frame is what the
    // filter made of it the first time.
    const unsigned char* GetFrame();
    // Whether the frame the last GetFrame handed out had never been handed
    // out before (since the stream was opened); false when it was a repeat
    // and after a GetFrame that gave nothing.
    bool IsNewFrame() const { return m_bNewFrame; }
    // Gives the frame taken by GetFrame back.
    void CaptureNext();

    bool HasParameter(ControlParam eParam) const;
    bool GetParameter(ControlParam eParam, double& rdValue) const;
    bool GetParameter(ControlParam eParam, double& rdValue, bool& rbAutomatic) const;
    bool GetCameraParameterRange(ControlParam eParam, long& rlMin, long& rlMax, long& rlStep,
        long& rlDefault, long& rlCaps) const;
    bool SetParameter(ControlParam eParam, double dValue);
    bool SetParameter(ControlParam eParam, double dValue, bool bAutomatic);
    bool ResetParameter(ControlParam eParam, bool bAutomatic);
    bool ResetAllParameters(bool bAutomatic);

    void GetInfo(std::string& rkText) const;

    // Current and stop frame of a file source; -1 (and -1) for a camera, on
    // failure and when closed.
    int GetCurrentFrameNumber(int* piStop);

    static CapType GetCapabilities(int iWidth, int iHeight);

private:
    // Closes the capture; the filter hears of it only when it was told of
    // the opening.
    void CloseCapture(bool bNotifyFilter);
    bool ReadControl(ControlParam eParam, long& rlValue, bool& rbAutomatic) const;

    ARFilter* m_pkFilter;
    int m_iWidth;
    int m_iHeight;
    float m_fFrameRate;
    OutputFormat m_eFormat;
    CaptureHandle* m_pkCapture;
    int m_iRendererWidth;
    int m_iRendererHeight;
    // The capture's number of the last frame handed out (-1 for none since
    // the opening), whether it was new, and what the filter made of it.
    int m_iLastFrame;
    bool m_bNewFrame;
    unsigned char* m_pucFiltered;
};

}
