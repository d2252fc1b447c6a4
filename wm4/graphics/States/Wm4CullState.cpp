/*
 * Streams, sizes and describes a CullState. After the GlobalState part, Save writes Enabled and
 * then the front and cull modes as ints. Load reads them in the same order with ReadEnum defaults
 * matching the constructor, and GetDiskUsed counts one bool and two ints.
 */
#include "Wm4CullState.h"

#include "Wm4StreamHelpers.h"
#include "Wm4StringTree.h"

namespace Wm4
{

WM4_IMPLEMENT_RTTI(Wm4, CullState, GlobalState);
WM4_IMPLEMENT_STREAM(CullState);
WM4_IMPLEMENT_DEFAULT_FACTORY(CullState);

// Indexed by FrontFace and CullFace in SaveStrings, so the names must follow enum order.
const char* CullState::ms_aacFrontMode[FT_QUANTITY] = {"FT_CCW", "FT_CW"};
const char* CullState::ms_aacCullMode[CT_QUANTITY] = {"CT_FRONT", "CT_BACK"};

CullState::CullState() : Enabled(true), FrontFace(FT_CCW), CullFace(CT_BACK)
{
}

CullState::~CullState()
{
}

void CullState::Load(Stream& rkStream, Stream::Link* pkLink)
{
    GlobalState::Load(rkStream, pkLink);
    rkStream.Read(Enabled);
    FrontFace = ReadEnum(rkStream, FT_QUANTITY, FT_CCW);
    // If ReadEnum falls back, it uses the constructor's default CT_BACK.
    CullFace = ReadEnum(rkStream, CT_QUANTITY, CT_BACK);
}

void CullState::Link(Stream& rkStream, Stream::Link* pkLink)
{
    GlobalState::Link(rkStream, pkLink);
}

bool CullState::Register(Stream& rkStream) const
{
    return GlobalState::Register(rkStream);
}

void CullState::Save(Stream& rkStream) const
{
    GlobalState::Save(rkStream);
    rkStream.Write(Enabled);
    rkStream.Write((int)FrontFace);
    rkStream.Write((int)CullFace);
}

int CullState::GetDiskUsed(const StreamVersion& rkVersion) const
{
    return GlobalState::GetDiskUsed(rkVersion) + Stream::BOOL_SIZE + 2 * Stream::INT_SIZE;
}

// The title argument is not used. The mode fields index the name tables directly and must be below
// their QUANTITY.
StringTree* CullState::SaveStrings(const char*)
{
    StringTree* pkTree = new StringTree;
    pkTree->Append(Format(&TYPE, GetName()));
    pkTree->Append(Format("enabled =", Enabled));
    pkTree->Append(Format("front face =", ms_aacFrontMode[FrontFace]));
    pkTree->Append(Format("cull face =", ms_aacCullMode[CullFace]));
    pkTree->Append(GlobalState::SaveStrings());
    return pkTree;
}

}
