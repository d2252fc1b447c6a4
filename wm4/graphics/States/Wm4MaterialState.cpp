/*
 * Gives the material state its stream support. Load and Save move the four colours, then Alpha and
 * Shininess, after the GlobalState part, in one fixed order. GetDiskUsed must add exactly the
 * bytes Save writes, and SaveStrings lists the same fields for display. Link and Register only
 * forward to GlobalState because every field is a colour or a float.
 */
#include "Wm4MaterialState.h"

#include "Wm4StringTree.h"

namespace Wm4
{

WM4_IMPLEMENT_RTTI(Wm4, MaterialState, GlobalState);
WM4_IMPLEMENT_STREAM(MaterialState);
WM4_IMPLEMENT_DEFAULT_FACTORY(MaterialState);

MaterialState::MaterialState()
    : Emissive(0.0f, 0.0f, 0.0f), Ambient(0.2f, 0.2f, 0.2f), Diffuse(0.8f, 0.8f, 0.8f),
      Specular(0.0f, 0.0f, 0.0f), Alpha(1.0f), Shininess(1.0f)
{
}

MaterialState::~MaterialState()
{
}

void MaterialState::Load(Stream& rkStream, Stream::Link* pkLink)
{
    GlobalState::Load(rkStream, pkLink);
    // Must read in the order Save writes; a change here has to be mirrored in Save and
    // GetDiskUsed.
    rkStream.Read(Emissive);
    rkStream.Read(Ambient);
    rkStream.Read(Diffuse);
    rkStream.Read(Specular);
    rkStream.Read(Alpha);
    rkStream.Read(Shininess);
}

void MaterialState::Link(Stream& rkStream, Stream::Link* pkLink)
{
    GlobalState::Link(rkStream, pkLink);
}

bool MaterialState::Register(Stream& rkStream) const
{
    return GlobalState::Register(rkStream);
}

void MaterialState::Save(Stream& rkStream) const
{
    GlobalState::Save(rkStream);
    rkStream.Write(Emissive);
    rkStream.Write(Ambient);
    rkStream.Write(Diffuse);
    rkStream.Write(Specular);
    rkStream.Write(Alpha);
    rkStream.Write(Shininess);
}

int MaterialState::GetDiskUsed(const StreamVersion& rkVersion) const
{
    // 14 floats: three per colour for Emissive, Ambient, Diffuse and Specular (12), plus Alpha and
    // Shininess.
    return GlobalState::GetDiskUsed(rkVersion) + 14 * Stream::FLOAT_SIZE;
}

StringTree* MaterialState::SaveStrings(const char*)
{
    StringTree* pkTree = new StringTree;
    pkTree->Append(Format(&TYPE, GetName()));
    pkTree->Append(Format("emissive =", Emissive));
    pkTree->Append(Format("ambient =", Ambient));
    pkTree->Append(Format("diffuse =", Diffuse));
    pkTree->Append(Format("specular =", Specular));
    pkTree->Append(Format("alpha =", Alpha));
    pkTree->Append(Format("shininess =", Shininess));
    pkTree->Append(GlobalState::SaveStrings());
    return pkTree;
}

}
