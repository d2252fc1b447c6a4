/*
 * Checks QVideo's bookkeeping through VideoProbe, which exposes the loop mode, file name and media
 * object and lets a test call the end-of-video handler. A fixture writes two short clips into a
 * temporary folder and parents a video widget to a shared widget. Before each end of playback, the
 * tests switch the media object's source to the other clip, so a restart shows as the source going
 * back to the played clip.
 */
#include "VideoClip.h"
#include "VideoProbe.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QPointer>
#include <QTemporaryDir>
#include <QUrl>
#include <QWidget>

#include <phonon/VideoWidget>

using KxTest::VideoProbe;

namespace
{
class QVideoBookkeeping : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_kDir.isValid());
        m_kClip = m_kDir.filePath(QStringLiteral("clip.avi"));
        m_kOther = m_kDir.filePath(QStringLiteral("other.avi"));
        ASSERT_TRUE(KxTest::WriteClip(m_kClip, 5));
        ASSERT_TRUE(KxTest::WriteClip(m_kOther, 5));
        // The video widget becomes a child of m_kParent, so it is deleted along with the fixture.
        m_pkVideo = new Phonon::VideoWidget(&m_kParent);
    }

    static QString SourceFile(const Phonon::MediaObject* pkMedia)
    {
        return pkMedia->currentSource().url().toLocalFile();
    }

    QTemporaryDir m_kDir;
    QString m_kClip;
    QString m_kOther;
    QWidget m_kParent;
    Phonon::VideoWidget* m_pkVideo = nullptr;
};
}

TEST_F(QVideoBookkeeping, StartsIdleAndSharesItsParent)
{
    VideoProbe kVideo(m_pkVideo, &m_kParent);
    EXPECT_EQ(kVideo.LoopMode(), 0);
    EXPECT_TRUE(kVideo.File().isEmpty());
    ASSERT_NE(kVideo.Media(), nullptr);
    EXPECT_EQ(kVideo.Media()->parent(), &m_kParent);
    EXPECT_EQ(kVideo.parent(), &m_kParent);
}

TEST_F(QVideoBookkeeping, PlayStoresTheModeAndFailuresClearIt)
{
    struct Case
    {
        const char* acWhat;
        QString kFile;
        int iLoop;
        bool bResult;
        int iModeAfter;
    };
    // File() is expected to hold the given name even when Play fails. The loop mode keeps the
    // value passed, such as 3, only on success and drops to 0 otherwise.
    const Case akCases[] =
    {
        { "once", m_kClip, 0, true, 0 },
        { "loop", m_kClip, 1, true, 1 },
        { "other bits kept", m_kClip, 3, true, 3 },
        { "missing file", m_kDir.filePath(QStringLiteral("missing.avi")), 1, false, 0 },
        { "missing file URL",
            QUrl::fromLocalFile(m_kDir.filePath(QStringLiteral("missing.avi"))).toString(),
            1, false, 0 },
        { "folder", m_kDir.path(), 1, false, 0 },
        { "empty name", QString(), 1, false, 0 },
        { "missing resource", QStringLiteral(":/no/such.avi"), 1, false, 0 },
    };
    for (const Case& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.acWhat);
        VideoProbe kVideo(m_pkVideo, &m_kParent);
        EXPECT_EQ(kVideo.Play(rkCase.kFile, rkCase.iLoop), rkCase.bResult);
        EXPECT_EQ(kVideo.LoopMode(), rkCase.iModeAfter);
        EXPECT_EQ(kVideo.File(), rkCase.kFile);
    }
}

TEST_F(QVideoBookkeeping, EndOfVideoRestartsOnlyWhileLooping)
{
    VideoProbe kVideo(m_pkVideo, &m_kParent);
    Phonon::MediaObject* pkMedia = kVideo.Media();

    // Looping: the end puts the file back as the source.
    ASSERT_TRUE(kVideo.Play(m_kClip, 1));
    // Switching to the other clip first makes a restart visible, because the end handler must put
    // m_kClip back.
    pkMedia->setCurrentSource(Phonon::MediaSource(QUrl::fromLocalFile(m_kOther)));
    kVideo.SimulateEnd();
    EXPECT_EQ(SourceFile(pkMedia), m_kClip);

    // Stop ends the loop: the caller's own source stays.
    kVideo.Stop();
    EXPECT_EQ(kVideo.LoopMode(), 0);
    pkMedia->setCurrentSource(Phonon::MediaSource(QUrl::fromLocalFile(m_kOther)));
    kVideo.SimulateEnd();
    EXPECT_EQ(SourceFile(pkMedia), m_kOther);

    // So does handing the media object out.
    ASSERT_TRUE(kVideo.Play(m_kClip, 1));
    // Handing out the media object through GetMedia clears the loop mode, so the caller can then
    // drive the media object itself.
    EXPECT_EQ(kVideo.GetMedia(), pkMedia);
    EXPECT_EQ(kVideo.LoopMode(), 0);
    pkMedia->setCurrentSource(Phonon::MediaSource(QUrl::fromLocalFile(m_kOther)));
    kVideo.SimulateEnd();
    EXPECT_EQ(SourceFile(pkMedia), m_kOther);

    // Playing once, or with bit 0 clear, never restarts.
    for (int iLoop : { 0, 2 })
    {
        ASSERT_TRUE(kVideo.Play(m_kClip, iLoop));
        pkMedia->setCurrentSource(Phonon::MediaSource(QUrl::fromLocalFile(m_kOther)));
        kVideo.SimulateEnd();
        EXPECT_EQ(SourceFile(pkMedia), m_kOther) << "loop " << iLoop;
    }

    // A failed looping Play after a looping one: the old connection restarts
    // nothing.
    ASSERT_TRUE(kVideo.Play(m_kClip, 1));
    EXPECT_FALSE(kVideo.Play(m_kDir.filePath(QStringLiteral("gone.avi")), 1));
    EXPECT_EQ(kVideo.LoopMode(), 0);
    pkMedia->setCurrentSource(Phonon::MediaSource(QUrl::fromLocalFile(m_kOther)));
    // Invoking the finished signal by name with a direct connection emits it at once, so this goes
    // through the real connection rather than SimulateEnd.
    QMetaObject::invokeMethod(pkMedia, "finished", Qt::DirectConnection);
    EXPECT_EQ(SourceFile(pkMedia), m_kOther);
}

TEST_F(QVideoBookkeeping, FinishedSignalDrivesTheLoop)
{
    VideoProbe kVideo(m_pkVideo, &m_kParent);
    Phonon::MediaObject* pkMedia = kVideo.Media();
    // Several looping calls keep one connection; the signal restarts.
    ASSERT_TRUE(kVideo.Play(m_kClip, 1));
    ASSERT_TRUE(kVideo.Play(m_kClip, 1));
    pkMedia->setCurrentSource(Phonon::MediaSource(QUrl::fromLocalFile(m_kOther)));
    QMetaObject::invokeMethod(pkMedia, "finished", Qt::DirectConnection);
    EXPECT_EQ(SourceFile(pkMedia), m_kClip);
}

TEST_F(QVideoBookkeeping, WorksWithoutAVideoWidgetAndParent)
{
    // A null widget and a null parent are allowed, and Play still succeeds with a real clip.
    VideoProbe kVideo(nullptr, nullptr);
    EXPECT_TRUE(kVideo.Play(m_kClip, 1));
    kVideo.Stop();
    EXPECT_EQ(kVideo.LoopMode(), 0);
}

TEST_F(QVideoBookkeeping, SurvivesItsMediaObjectBeingDeletedElsewhere)
{
    VideoProbe* pkVideo = new VideoProbe(m_pkVideo, &m_kParent);
    ASSERT_TRUE(pkVideo->Play(m_kClip, 1));
    // Deleting the media object from outside must leave the probe with a null media pointer, and
    // every later call must cope with that.
    delete pkVideo->GetMedia();
    EXPECT_EQ(pkVideo->GetMedia(), nullptr);
    EXPECT_FALSE(pkVideo->Play(m_kClip, 1));
    EXPECT_EQ(pkVideo->LoopMode(), 0);
    pkVideo->SimulateEnd();
    pkVideo->Stop();
    delete pkVideo;
}

TEST_F(QVideoBookkeeping, GoesWithItsParent)
{
    QWidget* pkParent = new QWidget;
    VideoProbe* pkVideo = new VideoProbe(new Phonon::VideoWidget(pkParent), pkParent);
    ASSERT_TRUE(pkVideo->Play(m_kClip, 1));
    QPointer<Phonon::MediaObject> spkMedia = pkVideo->Media();
    QPointer<QObject> spkVideo = pkVideo;
    // Both the probe and its media object were given this parent, so deleting the parent deletes
    // them and both QPointers turn null.
    delete pkParent;
    EXPECT_TRUE(spkVideo.isNull());
    EXPECT_TRUE(spkMedia.isNull());
}
