// Camera: a frame (location E, direction D, up U, right R) and a view
// frustum. Camera coordinates of a world point P are
// (right, up, depth) = (R.(P-E), U.(P-E), D.(P-E)).
//
// A calibrated camera is given by pinhole intrinsics K (fx, fy, cx, cy in
// pixels of a width x height image, y counted from the bottom row):
// u = cx + fx * right / depth, v = cy + fy * up / depth.
#pragma once

#include "Wm4Matrix4.h"
#include "Wm4Object.h"
#include "Wm4Vector2.h"
#include "Wm4Vector3.h"

namespace Wm4
{

class Renderer;

class Camera : public Object
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(Camera);

public:
    // Perspective, at the origin looking along -Z with up +Y and right +X,
    // 90 degree field of view, aspect 1, depth range [1, 10000], viewport
    // covering the target.
    Camera();
    virtual ~Camera();

    // Frame.
    void SetFrame(const Vector3f& rkLocation, const Vector3f& rkDVector,
        const Vector3f& rkUVector, const Vector3f& rkRVector);
    void SetLocation(const Vector3f& rkLocation);
    void SetAxes(const Vector3f& rkDVector, const Vector3f& rkUVector,
        const Vector3f& rkRVector);
    const Vector3f& GetLocation() const { return m_kLocation; }
    const Vector3f& GetDVector() const { return m_kDVector; }
    const Vector3f& GetUVector() const { return m_kUVector; }
    const Vector3f& GetRVector() const { return m_kRVector; }

    // View matrix in the row-vector convention:
    // [X Y Z 1] * V = [right up depth 1].
    void GetViewMatrix(Matrix4f& rkMatrix) const;

    // Frustum.
    enum
    {
        VF_DMIN,
        VF_DMAX,
        VF_UMIN,
        VF_UMAX,
        VF_RMIN,
        VF_RMAX,
        VF_QUANTITY
    };
    // These clear the calibrated mark.
    void SetFrustum(float fDMin, float fDMax, float fUMin, float fUMax, float fRMin, float fRMax);
    void SetFrustum(const float* afFrustum);
    // Symmetric frustum from the vertical field of view in degrees and the
    // width / height aspect ratio.
    void SetFrustum(float fUpFovDegrees, float fAspectRatio, float fDMin, float fDMax);
    // False (outputs unchanged) unless the frustum is symmetric.
    bool GetFrustum(float& rfUpFovDegrees, float& rfAspectRatio, float& rfDMin,
        float& rfDMax) const;
    const float* GetFrustum() const { return m_afFrustum; }
    float GetDMin() const { return m_afFrustum[VF_DMIN]; }
    float GetDMax() const { return m_afFrustum[VF_DMAX]; }
    float GetUMin() const { return m_afFrustum[VF_UMIN]; }
    float GetUMax() const { return m_afFrustum[VF_UMAX]; }
    float GetRMin() const { return m_afFrustum[VF_RMIN]; }
    float GetRMax() const { return m_afFrustum[VF_RMAX]; }

    // Perspective or orthographic. Orthographic clears the calibrated mark.
    void SetPerspective(bool bPerspective);
    bool IsPerspective() const { return m_bPerspective; }

    // Viewport as fractions of the target: left, right, top, bottom.
    void SetViewport(float fLeft, float fRight, float fTop, float fBottom);
    void GetViewport(float& rfLeft, float& rfRight, float& rfTop, float& rfBottom) const;

    // The renderer that last called SetCamera with this camera; null when
    // none (or when that renderer is gone).
    Renderer* GetRenderer() const { return m_pkRenderer; }

    // Intrinsics of a calibrated camera.
    struct KParam
    {
        float fx = 0.0f;
        float fy = 0.0f;
        float cx = 0.0f;
        float cy = 0.0f;
        int width = 0;
        int height = 0;
    };

    // Perspective frustum of the intrinsics with the depth range, for a
    // target of iWidth x iHeight pixels; marks the camera perspective and
    // calibrated. Without bKeepPixelScale the K image fills the target; with
    // it one K pixel is one target pixel and the target shows the centred
    // crop of the K image at offset ((Kw - W) / 2, (Kh - H) / 2), divided
    // toward zero. False (nothing changes) for fx or fy not above 0, a
    // target or K image without size, or dMin not above 0.
    bool SetFrustumFromK(const KParam& rkK, float fDMin, float fDMax, int iWidth, int iHeight,
        bool bKeepPixelScale);
    const KParam& GetK() const { return m_kK; }
    bool IsCalibrated() const { return m_bCalibrated; }
    bool GetKeepPixelScale() const { return m_bKeepPixelScale; }

    // Moves the principal point to (x, y); with bFromTop y counts from the
    // top row (cy = height - 1 - y). A calibrated camera's frustum follows.
    void SetKCenter(float fX, float fY, bool bFromTop);
    // Principal point at (width / 2, height / 2).
    void SetKCentered();

    // Frustum that the intrinsics give on a target of that size (the stored
    // depth range); false when the camera is not calibrated or a size is
    // not positive.
    bool ComputeFrustumFromK(int iWidth, int iHeight, float afFrustum[VF_QUANTITY]) const;

    // Projection matrix in the row-vector convention, clip coordinates as
    // OpenGL's (x, y, z in [-w, w]): [right up depth 1] * P = clip. A
    // calibrated camera uses the frustum of its intrinsics for that target
    // size; other cameras their frustum.
    void GetProjectionMatrix(int iWidth, int iHeight, Matrix4f& rkMatrix) const;

    // Pixel of a world point on a W x H target, y counted from the bottom.
    // With bKCrop on a calibrated camera: K pixel minus the centred-crop
    // offset ((Kw - W) / 2, (Kh - H) / 2). Otherwise the frustum (for a
    // calibrated camera the one its intrinsics give for W x H) is mapped
    // onto W x H; orthographic frusta are mapped linearly (a depth range
    // with dMin > dMax is fine). False for depth <= 0 on a perspective
    // camera, a degenerate frustum, or, with bMustBeInside, a pixel outside
    // [0, W) x [0, H). The depth range is not tested.
    bool Project(const Vector3f& rkWorld, Vector2f& rkPixel, int iWidth, int iHeight,
        bool bKCrop, bool bMustBeInside) const;

protected:
    friend class Renderer;

    void OnFrameChange();
    void OnFrustumChange();
    void OnViewportChange();
    void UpdateFrustumFromK();
    bool FrustumFromK(int iWidth, int iHeight, float fDMin, float fDMax,
        float afFrustum[VF_QUANTITY]) const;

    Vector3f m_kLocation, m_kDVector, m_kUVector, m_kRVector;
    float m_afFrustum[VF_QUANTITY];
    bool m_bPerspective;
    float m_fPortL, m_fPortR, m_fPortT, m_fPortB;

    bool m_bCalibrated;
    KParam m_kK;
    int m_iKTargetWidth, m_iKTargetHeight;
    bool m_bKeepPixelScale;

    Renderer* m_pkRenderer;
};

typedef Pointer<Camera> CameraPtr;

WM4_REGISTER_STREAM(Camera);

}
