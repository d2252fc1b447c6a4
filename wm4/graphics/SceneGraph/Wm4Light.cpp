/*
 * Implements lights: construction with a validated type, a spot angle whose cosine and sine are
 * cached, and a direction setter that builds a full frame. Load, Save and GetDiskUsed all cover
 * the same fields in one fixed order. SaveStrings prints most of them, with the type shown by
 * name.
 */
#include "Wm4Light.h"

#include "Wm4StreamHelpers.h"
#include "Wm4StringTree.h"

namespace Wm4
{

WM4_IMPLEMENT_RTTI(Wm4, Light, Object);
WM4_IMPLEMENT_STREAM(Light);
WM4_IMPLEMENT_DEFAULT_FACTORY(Light);

const char* Light::ms_aacType[LT_QUANTITY] = {
    "LT_AMBIENT",
    "LT_DIRECTIONAL",
    "LT_POINT",
    "LT_SPOT"
};

Light::Light(LightType eType)
    : Type(eType), Intensity(1.0f), Constant(1.0f), Linear(0.0f), Quadratic(0.0f),
      Attenuate(false), On(true), Position(Vector3f::ZERO), DVector(-Vector3f::UNIT_Z),
      UVector(Vector3f::UNIT_Y), RVector(Vector3f::UNIT_X), Exponent(1.0f),
      Angle(Mathf::PI), CosAngle(-1.0f), SinAngle(0.0f)
{
    // An out-of-range type falls back to ambient, so Type always indexes ms_aacType.
    if (Type < 0 || Type >= LT_QUANTITY)
    {
        Type = LT_AMBIENT;
    }
}

Light::~Light()
{
}

void Light::SetAngle(float fAngle)
{
    // The angle is clamped to [0, pi]. An input of 4, for example, gives pi, cosine -1 and sine
    // about 0, which match the constructor's defaults.
    Angle = Mathf::Clamp(fAngle, 0.0f, Mathf::PI);
    CosAngle = Mathf::Cos(Angle);
    SinAngle = Mathf::Sin(Angle);
}

void Light::SetDirection(const Vector3f& rkDirection)
{
    Vector3f kD = rkDirection;
    // Normalize returns the length; a zero direction leaves all three vectors unchanged.
    if (kD.Normalize() == 0.0f)
    {
        return;
    }
    DVector = kD;

    // Any vector not parallel to D gives the rest of the frame.
    Vector3f kHelper =
        Mathf::FAbs(kD[0]) <= Mathf::FAbs(kD[1]) && Mathf::FAbs(kD[0]) <= Mathf::FAbs(kD[2])
        ? Vector3f::UNIT_X
        : (Mathf::FAbs(kD[1]) <= Mathf::FAbs(kD[2]) ? Vector3f::UNIT_Y : Vector3f::UNIT_Z);
    // The helper is the axis of D's smallest component, the one farthest from parallel, so the
    // cross product cannot vanish. For D = (0,0,1) the helper is X, giving R = (0,1,0) and then U
    // = (1,0,0).
    RVector = kD.UnitCross(kHelper);
    // U is unit length without normalising, because R and D are unit and perpendicular.
    UVector = RVector.Cross(kD);
}

void Light::Load(Stream& rkStream, Stream::Link* pkLink)
{
    Object::Load(rkStream, pkLink);
    // The type is read with the LT_QUANTITY bound and an ambient fallback. Every read below must
    // follow the order of the writes in Save.
    Type = ReadEnum(rkStream, LT_QUANTITY, LT_AMBIENT);
    rkStream.Read(Ambient);
    rkStream.Read(Diffuse);
    rkStream.Read(Specular);
    rkStream.Read(Intensity);
    rkStream.Read(Constant);
    rkStream.Read(Linear);
    rkStream.Read(Quadratic);
    rkStream.Read(Attenuate);
    rkStream.Read(On);
    rkStream.Read(Position);
    rkStream.Read(DVector);
    rkStream.Read(UVector);
    rkStream.Read(RVector);
    rkStream.Read(Exponent);
    rkStream.Read(Angle);
    // CosAngle and SinAngle are taken as stored, not recomputed from Angle.
    rkStream.Read(CosAngle);
    rkStream.Read(SinAngle);
}

void Light::Link(Stream& rkStream, Stream::Link* pkLink)
{
    Object::Link(rkStream, pkLink);
}

bool Light::Register(Stream& rkStream) const
{
    return Object::Register(rkStream);
}

void Light::Save(Stream& rkStream) const
{
    Object::Save(rkStream);
    rkStream.Write((int)Type);
    rkStream.Write(Ambient);
    rkStream.Write(Diffuse);
    rkStream.Write(Specular);
    rkStream.Write(Intensity);
    rkStream.Write(Constant);
    rkStream.Write(Linear);
    rkStream.Write(Quadratic);
    rkStream.Write(Attenuate);
    rkStream.Write(On);
    rkStream.Write(Position);
    rkStream.Write(DVector);
    rkStream.Write(UVector);
    rkStream.Write(RVector);
    rkStream.Write(Exponent);
    rkStream.Write(Angle);
    rkStream.Write(CosAngle);
    rkStream.Write(SinAngle);
}

int Light::GetDiskUsed(const StreamVersion& rkVersion) const
{
    // The sizes are 9 floats for three RGB colours, 4 for intensity and the three attenuation
    // terms, 2 bools, 12 for four vectors, and 4 for exponent, angle, cosine and sine.
    return Object::GetDiskUsed(rkVersion) + Stream::INT_SIZE + 9 * Stream::FLOAT_SIZE
        + 4 * Stream::FLOAT_SIZE + 2 * Stream::BOOL_SIZE + 12 * Stream::FLOAT_SIZE
        + 4 * Stream::FLOAT_SIZE;
}

StringTree* Light::SaveStrings(const char*)
{
    StringTree* pkTree = new StringTree;
    pkTree->Append(Format(&TYPE, GetName()));
    // The name is indexed by Type, since the table is in enumeration order.
    pkTree->Append(Format("type =", ms_aacType[Type]));
    pkTree->Append(Format("ambient =", Ambient));
    pkTree->Append(Format("diffuse =", Diffuse));
    pkTree->Append(Format("specular =", Specular));
    pkTree->Append(Format("intensity =", Intensity));
    pkTree->Append(Format("attenuation constant =", Constant));
    pkTree->Append(Format("attenuation linear =", Linear));
    pkTree->Append(Format("attenuation quadratic =", Quadratic));
    pkTree->Append(Format("attenuate =", Attenuate));
    pkTree->Append(Format("on =", On));
    pkTree->Append(Format("position =", Position));
    pkTree->Append(Format("d vector =", DVector));
    pkTree->Append(Format("u vector =", UVector));
    pkTree->Append(Format("r vector =", RVector));
    pkTree->Append(Format("exponent =", Exponent));
    // The cached cosine and sine are not printed.
    pkTree->Append(Format("angle =", Angle));
    pkTree->Append(Object::SaveStrings());
    return pkTree;
}

}
