// Test access to the video player's bookkeeping.
#pragma once

#include "KxQVideo.h"

#include <phonon/MediaObject>
#include <phonon/MediaSource>

namespace KxTest
{
class VideoProbe : public KxWm4::QVideo
{
public:
    using KxWm4::QVideo::QVideo;

    int LoopMode() const { return m_iLoop; }
    const QString& File() const { return m_kFile; }
    Phonon::MediaObject* Media() const { return m_pkMedia; }
    // What the media object's finished() signal triggers.
    void SimulateEnd() { Loop(); }
};
}
