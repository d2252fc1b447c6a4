// Calibration of the head model on a key frame with clicked landmarks:
// the bundle adjustment gives the head pose in that view, a per-axis head
// scale and the landmark positions; the command then places the key frame
// and the head at that pose and moves the head's bones, the glasses attach
// node and the shadow coordinates to the fitted face.
//
// Nothing here updates the scene: the caller runs UpdateGS on it after
// Exec.
#pragma once

#include "KxARAvatarModifier.h"
#include "KxBundle.h"

#include "Wm4Camera.h"
#include "Wm4Node.h"

#include <vector>

namespace Kx
{

class BundleCommand
{
public:
    BundleCommand();
    // Every member is copied (the head node is shared).
    BundleCommand(const BundleCommand& rkCommand);
    BundleCommand& operator=(const BundleCommand& rkCommand);
    virtual ~BundleCommand();

    // The scene camera (its principal point is moved), the key frames for
    // the adjustment (copied), the modifier of the head model, and the
    // scene node that places the head.
    void Set(Wm4::Camera* pkCamera, std::vector<Wm4::Pointer<KxWm4::ARKeyFrame>>& rkKeyFrames,
        ARAvatarModifier* pkModifier, Wm4::Pointer<Wm4::Node> spkHeadNode);
    // Camera constants of the adjustment: focal lengths and image size in
    // pixels, head distance in model units.
    void SetParams(float fFx, float fFy, float fDepth, float fWidth, float fHeight);

    // Runs the adjustment and applies it. True also when the adjustment
    // fails; nothing changes then, and IsAdjusted tells.
    bool Exec();

    // Whether the last Exec applied a successful adjustment.
    bool IsAdjusted() const { return m_bAdjusted; }
    // The last adjustment's result (scales, pose, landmarks, report).
    const BundlePose& GetBundle() const { return m_kLastBundle; }

protected:
    Wm4::Camera* m_pkCamera;
    std::vector<Wm4::Pointer<KxWm4::ARKeyFrame>> m_kKeyFrames;
    ARAvatarModifier* m_pkModifier;
    Wm4::Pointer<Wm4::Node> m_spkHeadNode;
    float m_fFx, m_fFy, m_fDepth, m_fWidth, m_fHeight;
    bool m_bAdjusted;
    BundlePose m_kLastBundle;
};

}
