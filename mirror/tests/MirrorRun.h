// The mirror in a window of the test program, on a clip made once per
// picture size for the whole program (in a temporary folder).
#pragma once

#include "MirrorClip.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <string>
#include <utility>

namespace KxMirrorTesting
{

struct Clip
{
    std::string Video, Truth;
    std::vector<KxMirrorClip::TrueFrame> Frames;
    bool Valid = false;
};

// The clip of that size, made on first use; invalid (with the reason in
// rkError) when it cannot be made.
inline const Clip& ClipOf(int iWidth, int iHeight, std::string& rkError)
{
    static QTemporaryDir s_kFolder;
    static std::map<std::pair<int, int>, Clip> s_kClips;
    Clip& rkClip = s_kClips[{iWidth, iHeight}];
    if (!rkClip.Valid)
    {
        const std::string kBase = s_kFolder.path().toStdString() + "/clip-"
            + std::to_string(iWidth) + "x" + std::to_string(iHeight);
        rkClip.Video = kBase + ".avi";
        rkClip.Truth = kBase + ".txt";
        rkClip.Valid = KxMirrorClip::MakeClip(rkClip.Video, rkClip.Truth, iWidth, iHeight,
                           KxMirrorClip::ClipPlan(), rkError)
            && KxMirrorClip::ReadTruth(rkClip.Truth, rkClip.Frames);
    }
    return rkClip;
}

// A window with the mirror as its decorator, set up as the program does.
class MirrorRun
{
public:
    MirrorRun() { m_kWindow.setAttribute(Qt::WA_DeleteOnClose, false); }
    ~MirrorRun()
    {
        m_pkMirror.reset();
        m_kWindow.Terminate();
    }
    MirrorRun(const MirrorRun&) = delete;
    MirrorRun& operator=(const MirrorRun&) = delete;

    bool Start(const KxMirror::Settings& rkSettings, std::string& rkError)
    {
        m_pkMirror.reset(new KxMirror::Mirror(m_kWindow, rkSettings));
        if (!m_pkMirror->Prepare(rkError))
            return false;
        const KxMirror::Settings& rkS = m_pkMirror->GetSettings();
        if (!m_kWindow.Initialize(QStringLiteral("Mirror"), 0, 0, rkS.Width, rkS.Height,
                Wm4::ColorRGBA(0.0f, 0.0f, 0.0f, 1.0f), KxWm4::QWindowContext()))
        {
            rkError = "no OpenGL window";
            return false;
        }
        m_kWindow.show();
        return m_pkMirror->Begin(rkError);
    }
    // One turn of the program's loop; false once a file has no frame left.
    bool Step()
    {
        m_kWindow.Refresh();
        QCoreApplication::processEvents();
        return !m_pkMirror->IsFinished();
    }
    // Every frame of the file (at most iMostTurns turns).
    void RunToEnd(int iMostTurns)
    {
        for (int i = 0; i < iMostTurns && Step(); i++)
        {
        }
    }
    KxMirror::Mirror& Mirror() { return *m_pkMirror; }
    Kx::ARWindow& Window() { return m_kWindow; }

private:
    Kx::ARWindow m_kWindow;
    std::unique_ptr<KxMirror::Mirror> m_pkMirror;
};

}
