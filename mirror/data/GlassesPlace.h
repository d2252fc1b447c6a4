// Where the mirror's glasses sit on a head model, shared by the build step
// that makes the data and the clip maker that knows the truth: the bridge
// in front of the bone between the eyes (s3), the frame as wide as 1.75
// spans of the outer eye corners (p1, p4).
#pragma once

#include "KxARAvatar.h"

namespace KxMirror
{

struct GlassesPlace
{
    Wm4::Vector3f Anchor;
    float Width = 0.0f, Height = 0.0f;
};

inline bool PlaceGlasses(const KxWm4::ARAvatar& rkAvatar, GlassesPlace& rkPlace)
{
    const KxWm4::ARBone* pkLeft = rkAvatar.GetHeadBonesByName("p1");
    const KxWm4::ARBone* pkRight = rkAvatar.GetHeadBonesByName("p4");
    const KxWm4::ARBone* pkBridge = rkAvatar.GetHeadBonesByName("s3");
    if (!pkLeft || !pkRight || !pkBridge)
    {
        return false;
    }
    const float fSpan = pkRight->GetPosition().X() - pkLeft->GetPosition().X();
    rkPlace.Width = 1.75f * fSpan;
    rkPlace.Height = 0.42f * rkPlace.Width;
    rkPlace.Anchor = pkBridge->GetPosition() - Wm4::Vector3f(0.0f, 0.08f * fSpan, 0.0f);
    return true;
}

}
