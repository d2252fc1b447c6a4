/*
 * Holds a head pose in one of two forms and turns it into Wm4 transformations, a six-float pose
 * vector, a stream record and readable strings. The pose vector maps to a rotation from Euler
 * angles (Rx, 0, Rz), a translation of (0, Ty, 0) and the first three 2D components. Converting
 * between forms keeps only the rotation, and each transformation getter converts first when the
 * pose has the other form. Both getters build their rotation and scale through GetRotateScale.
 */
#include "KxARPose.h"

#include <cmath>

#include "Wm4Stream.h"
#include "Wm4StringTree.h"

namespace KxWm4
{

const char* ARPose::ms_acFormNames[ARPose::FORM_QUANTITY] =
{
    "2DHalf",
    "3D"
};

ARPose ARPose::DEFAULT(ARPose::POSE_2DHALF);

// Identity rotation, zero translation, unit scale and 2D components (320, 240, 0, 4/3); only the
// form comes from the argument.
ARPose::ARPose(Form eForm)
    : m_kTranslate(0.0f, 0.0f, 0.0f),
      // Spelled out: DEFAULT is built during static initialisation.
      m_kRotate(1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f),
      m_kScale(1.0f, 1.0f, 1.0f),
      m_k2DComponent(320.0f, 240.0f, 0.0f, 4.0f / 3.0f),
      m_eForm(eForm)
{
}

ARPose::ARPose(const ARPose& rkPose)
    : m_kTranslate(rkPose.m_kTranslate),
      m_kRotate(rkPose.m_kRotate),
      m_kScale(rkPose.m_kScale),
      m_k2DComponent(rkPose.m_k2DComponent),
      m_eForm(rkPose.m_eForm)
{
}

ARPose& ARPose::operator=(const ARPose& rkPose)
{
    m_kTranslate = rkPose.m_kTranslate;
    m_kRotate = rkPose.m_kRotate;
    m_kScale = rkPose.m_kScale;
    m_k2DComponent = rkPose.m_k2DComponent;
    m_eForm = rkPose.m_eForm;
    return *this;
}

ARPose::~ARPose()
{
}

// Needs six floats. Example: {0.1, 0.2, 50, 300, 200, 0} gives a rotation from Euler (0.1, 0,
// 0.2), translate (0, 50, 0) and 2D components (300, 200, 0, the old fourth value).
void ARPose::Set(float* afV)
{
    SetRxRz(afV[0], afV[1]);
    SetTy(afV[2]);
    m_k2DComponent[0] = afV[3];
    m_k2DComponent[1] = afV[4];
    m_k2DComponent[2] = afV[5];
}

void ARPose::Get(float* afV) const
{
    // A rotation with a nonzero Y angle does not survive Get followed by Set, since the Y angle is
    // dropped here.
    GetRxRz(afV[0], afV[1]);
    afV[2] = GetTy();
    afV[3] = m_k2DComponent[0];
    afV[4] = m_k2DComponent[1];
    afV[5] = m_k2DComponent[2];
}

void ARPose::SetRxRz(float fRx, float fRz)
{
    m_kRotate.FromEulerAnglesXYZ(fRx, 0.0f, fRz);
}

void ARPose::GetRxRz(float& rfRx, float& rfRz) const
{
    float fRy;
    m_kRotate.ToEulerAnglesXYZ(rfRx, fRy, rfRz);
}

void ARPose::SetTy(float fTy)
{
    m_kTranslate = Wm4::Vector3f(0.0f, fTy, 0.0f);
}

float ARPose::GetTy() const
{
    return m_kTranslate[1];
}

void ARPose::SetForm(Form eForm, bool bConvert)
{
    if (eForm == m_eForm)
    {
        return;
    }
    // Converting replaces the whole pose with a new one of the other form, so translate, scale and
    // all four 2D components fall back to the constructor's values.
    if (!bConvert)
    {
        m_eForm = eForm;
        return;
    }
    *this = m_eForm == POSE_3D ? To2DHalfPose() : To3DPose();
}

ARPose ARPose::To2DHalfPose() const
{
    ARPose kPose(POSE_2DHALF);
    kPose.m_kRotate = m_kRotate;
    return kPose;
}

ARPose ARPose::To3DPose() const
{
    ARPose kPose(POSE_3D);
    kPose.m_kRotate = m_kRotate;
    return kPose;
}

// Callers pass a freshly built transformation, so for a unit scale its default scale stays; (2, 2,
// 2) takes the uniform path and (1, 2, 1) the non-uniform one.
void ARPose::GetRotateScale(Wm4::Transformation& rkB) const
{
    rkB.SetRotate(m_kRotate);
    if (m_kScale[0] == 1.0f && m_kScale[1] == 1.0f && m_kScale[2] == 1.0f)
    {
        return;
    }
    if (m_kScale[0] == m_kScale[1] && m_kScale[1] == m_kScale[2])
    {
        rkB.SetUniformScale(m_kScale[0]);
    }
    else
    {
        rkB.SetScale(m_kScale);
    }
}

void ARPose::GetTransformation3D(Wm4::Transformation& rkT) const
{
    // A 2DHalf pose is converted first, so its own translation and scale are ignored here: the
    // result is its rotation alone.
    if (m_eForm != POSE_3D)
    {
        To3DPose().GetTransformation3D(rkT);
        return;
    }
    Wm4::Transformation kA, kB;
    kA.SetTranslate(m_kTranslate);
    GetRotateScale(kB);
    rkT.Product(kA, kB);
}

void ARPose::GetTransformation2DHalf(Wm4::Transformation& rkT, float& rfX,
    float& rfY) const
{
    if (m_eForm != POSE_2DHALF)
    {
        To2DHalfPose().GetTransformation2DHalf(rkT, rfX, rfY);
        return;
    }
    Wm4::Transformation kA, kB;
    Wm4::Matrix3f kTurn;
    // The 2D angle turns the head about Y, the axis along which Ty sets the depth.
    kTurn.FromEulerAnglesXYZ(0.0f, m_k2DComponent[2], 0.0f);
    kA.SetRotate(kTurn);
    kA.SetTranslate(m_kTranslate);
    GetRotateScale(kB);
    rkT.Product(kA, kB);
    rfX = m_k2DComponent[0];
    rfY = m_k2DComponent[1];
}

void ARPose::GetTransformation2DHalf(Wm4::Transformation& rkT,
    Wm4::Vector4f& rkC) const
{
    if (m_eForm != POSE_2DHALF)
    {
        To2DHalfPose().GetTransformation2DHalf(rkT, rkC);
        return;
    }
    Wm4::Transformation kA, kB;
    kA.SetTranslate(m_kTranslate);
    GetRotateScale(kB);
    rkT.Product(kA, kB);
    rkC = m_k2DComponent;
}

void ARPose::Write(Wm4::Stream& rkStream) const
{
    rkStream.Write(m_kTranslate);
    rkStream.Write(m_kRotate);
    rkStream.Write(m_kScale);
    rkStream.Write(m_k2DComponent);
    rkStream.Write((int)m_eForm);
}

void ARPose::Read(Wm4::Stream& rkStream)
{
    Wm4::Vector3f kTranslate, kScale;
    Wm4::Matrix3f kRotate;
    Wm4::Vector4f k2D;
    // Values are read into locals and checked before any member changes, so a short, non-finite or
    // unknown-form record leaves the pose as it was.
    int iForm = -1;
    rkStream.Read(kTranslate);
    rkStream.Read(kRotate);
    rkStream.Read(kScale);
    rkStream.Read(k2D);
    rkStream.Read(iForm);
    if (rkStream.HasFailed())
    {
        return;
    }

    bool bFinite = true;
    for (int i = 0; i < 3; i++)
    {
        bFinite = bFinite && std::isfinite(kTranslate[i]) &&
            std::isfinite(kScale[i]);
    }
    for (int i = 0; i < 9; i++)
    {
        bFinite = bFinite && std::isfinite(kRotate(i / 3, i % 3));
    }
    for (int i = 0; i < 4; i++)
    {
        bFinite = bFinite && std::isfinite(k2D[i]);
    }
    // Only 0 and 1 pass; FORM_QUANTITY (2) or any other integer fails the stream.
    if (!bFinite || (iForm != POSE_2DHALF && iForm != POSE_3D))
    {
        rkStream.SetFailed();
        return;
    }

    m_kTranslate = kTranslate;
    m_kRotate = kRotate;
    m_kScale = kScale;
    m_k2DComponent = k2D;
    m_eForm = (Form)iForm;
}

void ARPose::SaveStrings(Wm4::StringTree* pkTree) const
{
    if (!pkTree)
    {
        return;
    }
    const int iForm = (int)m_eForm;
    // An out-of-range form prints an empty name instead of indexing past the table.
    pkTree->Append(Wm4::Format("pose form =",
        iForm >= 0 && iForm < FORM_QUANTITY ? ms_acFormNames[iForm] : ""));
    // Only 2DHalf poses list the 2D components; both branches format the whole translate and
    // rotate even where the label names one part.
    if (m_eForm == POSE_3D)
    {
        pkTree->Append(Wm4::Format("pose trans =", m_kTranslate));
        pkTree->Append(Wm4::Format("pose rotate =", m_kRotate));
        pkTree->Append(Wm4::Format("pose scale =", m_kScale));
    }
    else
    {
        pkTree->Append(Wm4::Format("pose transY =", m_kTranslate));
        pkTree->Append(Wm4::Format("pose rotateXZ =", m_kRotate));
        pkTree->Append(Wm4::Format("pose scale =", m_kScale));
        pkTree->Append(Wm4::Format("pose 2D components =", m_k2DComponent));
    }
}

}
