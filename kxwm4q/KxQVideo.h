// Plays one video file into a Phonon video widget, once or in a loop.
#pragma once

#include <QObject>
#include <QString>

class QWidget;

namespace Phonon
{
class MediaObject;
class VideoWidget;
}

namespace KxWm4
{

class QVideo : public QObject
{
    Q_OBJECT

public:
    // The media object gets the same parent and plays into pkVideo (no
    // output is joined when pkVideo is null).
    QVideo(Phonon::VideoWidget* pkVideo, QWidget* pkParent);
    virtual ~QVideo();

    // Bit 0 of iLoop set: start again each time the video ends. False when
    // the file is missing or the media object refuses the source; the loop
    // mode is then 0 and the file name is kept.
    bool Play(const QString& rkFile, int iLoop);
    void Stop();
    // Stops and hands out the media object for callers that drive it
    // themselves; it stays owned by this object (null once someone else
    // deleted it).
    Phonon::MediaObject* GetMedia();

protected slots:
    void Loop();

protected:
    Phonon::MediaObject* m_pkMedia;
    int m_iLoop;
    QString m_kFile;
};

}
