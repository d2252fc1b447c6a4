// Head pose: where the head model sits in front of the camera.
//
// A pose has two forms. The 3D form is a rigid placement (translate,
// rotate, scale). The 2DHalf form is the trackers' form: the head keeps a
// depth Ty in front of the camera and turns about its X and Z axes, while
// its image position and in-plane turn are carried as 2D components; the
// image position is applied by moving the camera's principal point there.
//
// Trackers and solvers see a pose as the six-float pose vector
//   (Rx, Rz, Ty, 2D x, 2D y, 2D angle).
#pragma once

#include "Wm4Matrix3.h"
#include "Wm4Transformation.h"
#include "Wm4Vector3.h"
#include "Wm4Vector4.h"

namespace Wm4
{
class Stream;
class StringTree;
}

namespace KxWm4
{

class ARPose
{
public:
    enum Form : int
    {
        POSE_2DHALF = 0,
        POSE_3D = 1,
        FORM_QUANTITY = 2
    };

    // "2DHalf", "3D", indexed by Form.
    static const char* ms_acFormNames[FORM_QUANTITY];

    // Modifiable default pose (2DHalf, all defaults): the initial state of
    // the head models and key frames made by the stream factories; head
    // scale calibration updates its scale and depth.
    static ARPose DEFAULT;

    // Size of the stream form in bytes.
    static constexpr int STREAM_SIZE = 80;

    ARPose(Form eForm = POSE_2DHALF);
    ARPose(const ARPose& rkPose);
    ARPose& operator=(const ARPose& rkPose);
    ~ARPose();

    const Wm4::Vector3f& GetTranslate() const { return m_kTranslate; }
    Wm4::Vector3f& EditTranslate() { return m_kTranslate; }
    void SetTranslate(const Wm4::Vector3f& rkTranslate) { m_kTranslate = rkTranslate; }
    const Wm4::Matrix3f& GetRotate() const { return m_kRotate; }
    Wm4::Matrix3f& EditRotate() { return m_kRotate; }
    void SetRotate(const Wm4::Matrix3f& rkRotate) { m_kRotate = rkRotate; }
    const Wm4::Vector3f& GetScale() const { return m_kScale; }
    Wm4::Vector3f& EditScale() { return m_kScale; }
    void SetScale(const Wm4::Vector3f& rkScale) { m_kScale = rkScale; }
    // (x, y, angle, 4/3): image position of the head centre in pixels, the
    // in-plane turn in radians, and a fourth value handed on to the users
    // of the four-component transformation.
    const Wm4::Vector4f& Get2DComponent() const { return m_k2DComponent; }
    Wm4::Vector4f& Edit2DComponent() { return m_k2DComponent; }
    void Set2DComponent(const Wm4::Vector4f& rk2D) { m_k2DComponent = rk2D; }
    Form GetForm() const { return m_eForm; }

    // The pose vector: rotate = FromEulerAnglesXYZ(Rx, 0, Rz), translate =
    // (0, Ty, 0), 2D x, y and angle. Set leaves the scale, the fourth 2D
    // component and the form alone; Get drops the rotation's Y angle.
    void Set(float* afV);
    void Get(float* afV) const;
    void SetRxRz(float fRx, float fRz);
    void GetRxRz(float& rfRx, float& rfRz) const;
    // translate = (0, Ty, 0): x and z are cleared.
    void SetTy(float fTy);
    float GetTy() const;

    // Nothing happens when the pose already has the form. Without convert
    // only the form changes; with convert the pose is replaced by its
    // conversion, which keeps the rotation only.
    void SetForm(Form eForm, bool bConvert);

    // Scaled, rotated, then translated. A pose in the 2DHalf form gives the
    // transformation of its conversion (rotation only).
    void GetTransformation3D(Wm4::Transformation& rkT) const;
    // Scaled, rotated, turned about Y by the 2D angle, then translated; x
    // and y receive the 2D position (the principal point to use). A pose
    // in the 3D form gives the result of its conversion.
    void GetTransformation2DHalf(Wm4::Transformation& rkT, float& rfX,
        float& rfY) const;
    // The same without the turn about Y; c receives all four 2D components
    // for effects that apply the turn themselves.
    void GetTransformation2DHalf(Wm4::Transformation& rkT,
        Wm4::Vector4f& rkC) const;

    // The 80-byte stream form: translate, rotate (row by row), scale, the
    // 2D components, the form. Read leaves the pose unchanged and fails the
    // stream when the data is short, the form unknown or a value is not a
    // finite number.
    void Write(Wm4::Stream& rkStream) const;
    void Read(Wm4::Stream& rkStream);

    // Appends the readable description; nothing for a null tree.
    void SaveStrings(Wm4::StringTree* pkTree) const;

protected:
    ARPose To2DHalfPose() const;
    ARPose To3DPose() const;

    // B = rotation with the scale rule shared by the transformations.
    void GetRotateScale(Wm4::Transformation& rkB) const;

    Wm4::Vector3f m_kTranslate;
    Wm4::Matrix3f m_kRotate;
    Wm4::Vector3f m_kScale;
    Wm4::Vector4f m_k2DComponent;
    Form m_eForm;
};

}
