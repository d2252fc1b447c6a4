// Real playback of a generated clip through Phonon's back end. Needs an X
// display (xvfb-run) and a back end that decodes MJPG AVI files; skips with
// a message otherwise.
#include "VideoClip.h"
#include "VideoProbe.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <phonon/BackendCapabilities>
#include <phonon/VideoWidget>

using KxTest::VideoProbe;

namespace
{
const int gs_iWaitMs = 30000;

class QVideoPlayback : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
        {
            GTEST_SKIP() << "needs an X display (run under xvfb-run); platform is "
                         << QGuiApplication::platformName().toStdString();
        }
        ASSERT_TRUE(m_kDir.isValid());
        m_kClip = m_kDir.filePath(QStringLiteral("clip.avi"));
        ASSERT_TRUE(KxTest::WriteClip(m_kClip, 6));  // 0.6 s
        m_kWindow.resize(160, 120);
        m_pkVideo = new Phonon::VideoWidget(&m_kWindow);
        m_pkVideo->resize(160, 120);
        m_kWindow.show();
    }

    // Runs the event loop until iEnds ends of the video were seen, an error
    // was reported or the time ran out. Answers the number of ends.
    int WaitForEnds(Phonon::MediaObject* pkMedia, int iEnds, bool& rbError)
    {
        int iSeen = 0;
        rbError = false;
        QEventLoop kLoop;
        QTimer kDeadline;
        kDeadline.setSingleShot(true);
        QObject::connect(&kDeadline, &QTimer::timeout, &kLoop, &QEventLoop::quit);
        QMetaObject::Connection kEnd = QObject::connect(pkMedia,
            &Phonon::MediaObject::finished, &kLoop, [&]() {
                if (++iSeen >= iEnds)
                {
                    kLoop.quit();
                }
            }, Qt::QueuedConnection);
        QMetaObject::Connection kState = QObject::connect(pkMedia,
            &Phonon::MediaObject::stateChanged, &kLoop,
            [&](Phonon::State eNew, Phonon::State) {
                if (eNew == Phonon::ErrorState)
                {
                    rbError = true;
                    kLoop.quit();
                }
            });
        kDeadline.start(gs_iWaitMs);
        kLoop.exec();
        QObject::disconnect(kEnd);
        QObject::disconnect(kState);
        return iSeen;
    }

    QTemporaryDir m_kDir;
    QString m_kClip;
    QWidget m_kWindow;
    Phonon::VideoWidget* m_pkVideo = nullptr;
};
}

TEST_F(QVideoPlayback, PlaysAGeneratedClipToItsEnd)
{
    VideoProbe kVideo(m_pkVideo, &m_kWindow);
    ASSERT_TRUE(kVideo.Play(m_kClip, 0));
    bool bError = false;
    const int iEnds = WaitForEnds(kVideo.Media(), 1, bError);
    if (bError)
    {
        GTEST_SKIP() << "the Phonon back end cannot play the clip: "
                     << kVideo.Media()->errorString().toStdString();
    }
    EXPECT_EQ(iEnds, 1) << "no end of video within " << gs_iWaitMs << " ms";
    EXPECT_EQ(kVideo.LoopMode(), 0);
}

TEST_F(QVideoPlayback, LoopingRestartsUntilStopped)
{
    VideoProbe kVideo(m_pkVideo, &m_kWindow);
    ASSERT_TRUE(kVideo.Play(m_kClip, 1));
    bool bError = false;
    const int iEnds = WaitForEnds(kVideo.Media(), 2, bError);
    if (bError)
    {
        GTEST_SKIP() << "the Phonon back end cannot play the clip: "
                     << kVideo.Media()->errorString().toStdString();
    }
    // A second end means the clip was started again after the first.
    EXPECT_EQ(iEnds, 2) << "the clip did not play twice within " << gs_iWaitMs << " ms";
    kVideo.Stop();
    EXPECT_EQ(kVideo.LoopMode(), 0);
    EXPECT_EQ(kVideo.Media()->state(), Phonon::StoppedState);
}
