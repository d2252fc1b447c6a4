#include "KxQVideo.h"

#include <QFileInfo>
#include <QUrl>
#include <QWidget>

#include <phonon/MediaObject>
#include <phonon/MediaSource>
#include <phonon/Path>
#include <phonon/VideoWidget>

namespace KxWm4
{

namespace
{
// A name without a URL scheme (or with "file:") names a local file or a Qt
// resource, which has to exist; anything else is left to the back end.
bool IsMissingLocalFile(const QString& rkFile)
{
    if (rkFile.isEmpty())
    {
        return true;
    }
    if (rkFile.startsWith(QLatin1String(":/")))
    {
        return !QFileInfo::exists(rkFile);
    }
    const QUrl kUrl(rkFile);
    const QString kScheme = kUrl.scheme();
    // A single letter is a drive letter, not a scheme.
    if (kScheme.size() > 1 && kScheme != QLatin1String("file"))
    {
        return false;
    }
    const QString kPath = kScheme == QLatin1String("file") ? kUrl.toLocalFile() : rkFile;
    return !QFileInfo(kPath).isFile();
}

// A source from a file name: a local file, a Qt resource or a URL. Phonon
// marks this constructor deprecated in favour of URLs, but it is the one
// that also opens Qt resources.
Phonon::MediaSource MakeSource(const QString& rkFile)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return Phonon::MediaSource(rkFile);
#pragma GCC diagnostic pop
}
}

QVideo::QVideo(Phonon::VideoWidget* pkVideo, QWidget* pkParent)
    : QObject(pkParent), m_pkMedia(nullptr), m_iLoop(0)
{
    m_pkMedia = new Phonon::MediaObject(pkParent);
    // The media object is handed out (GetMedia) and shares the parent: should
    // anyone else delete it, forget it rather than delete it twice.
    connect(m_pkMedia, &QObject::destroyed, this, [this]() { m_pkMedia = nullptr; });
    if (pkVideo)
    {
        Phonon::createPath(m_pkMedia, pkVideo);
    }
}

QVideo::~QVideo()
{
    delete m_pkMedia;
}

bool QVideo::Play(const QString& rkFile, int iLoop)
{
    m_iLoop = iLoop;
    m_kFile = rkFile;

    if (!m_pkMedia || IsMissingLocalFile(rkFile))
    {
        m_iLoop = 0;
        return false;
    }

    const Phonon::MediaSource kSource = MakeSource(rkFile);
    m_pkMedia->setCurrentSource(kSource);
    if (kSource.type() == Phonon::MediaSource::Invalid
        || m_pkMedia->errorType() != Phonon::NoError
        || m_pkMedia->state() == Phonon::ErrorState)
    {
        m_iLoop = 0;
        return false;
    }

    if (m_iLoop & 1)
    {
        // One connection whatever the number of looping calls.
        connect(m_pkMedia, &Phonon::MediaObject::finished, this, &QVideo::Loop,
            Qt::UniqueConnection);
    }
    m_pkMedia->play();
    return true;
}

void QVideo::Stop()
{
    m_iLoop = 0;
    if (m_pkMedia)
    {
        m_pkMedia->stop();
    }
}

Phonon::MediaObject* QVideo::GetMedia()
{
    m_iLoop = 0;
    if (m_pkMedia)
    {
        m_pkMedia->stop();
    }
    return m_pkMedia;
}

void QVideo::Loop()
{
    if ((m_iLoop & 1) && m_pkMedia)
    {
        m_pkMedia->setCurrentSource(MakeSource(m_kFile));
        m_pkMedia->play();
    }
}

}
