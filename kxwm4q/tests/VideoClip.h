// Short generated video clips for the playback tests.
#pragma once

#include <QString>

namespace KxTest
{
// Writes an MJPG AVI of iFrames frames (64 x 48, 10 frames a second) to
// rkPath; false when no encoder could write it.
bool WriteClip(const QString& rkPath, int iFrames);
}
