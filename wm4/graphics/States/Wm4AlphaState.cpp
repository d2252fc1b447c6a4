/*
 * Streams, sizes and describes an AlphaState. Save writes the GlobalState part, then the blend
 * flag, the source and destination factors as ints, the test flag, the test function as an int,
 * the reference and the constant colour. Load reads them back in that order, and GetDiskUsed must
 * count exactly these fields.
 */
#include "Wm4AlphaState.h"

#include "Wm4StreamHelpers.h"
#include "Wm4StringTree.h"

namespace Wm4
{

WM4_IMPLEMENT_RTTI(Wm4, AlphaState, GlobalState);
WM4_IMPLEMENT_STREAM(AlphaState);
WM4_IMPLEMENT_DEFAULT_FACTORY(AlphaState);

// These tables must list names in enum order with one entry per value; SaveStrings indexes them by
// the current field values.
const char* AlphaState::ms_aacSrcBlend[SBF_QUANTITY] = {
    "SBF_ZERO",
    "SBF_ONE",
    "SBF_DST_COLOR",
    "SBF_ONE_MINUS_DST_COLOR",
    "SBF_SRC_ALPHA",
    "SBF_ONE_MINUS_SRC_ALPHA",
    "SBF_DST_ALPHA",
    "SBF_ONE_MINUS_DST_ALPHA",
    "SBF_SRC_ALPHA_SATURATE",
    "SBF_CONSTANT_COLOR",
    "SBF_ONE_MINUS_CONSTANT_COLOR",
    "SBF_CONSTANT_ALPHA",
    "SBF_ONE_MINUS_CONSTANT_ALPHA"
};

const char* AlphaState::ms_aacDstBlend[DBF_QUANTITY] = {
    "DBF_ZERO",
    "DBF_ONE",
    "DBF_SRC_COLOR",
    "DBF_ONE_MINUS_SRC_COLOR",
    "DBF_SRC_ALPHA",
    "DBF_ONE_MINUS_SRC_ALPHA",
    "DBF_DST_ALPHA",
    "DBF_ONE_MINUS_DST_ALPHA",
    "DBF_CONSTANT_COLOR",
    "DBF_ONE_MINUS_CONSTANT_COLOR",
    "DBF_CONSTANT_ALPHA",
    "DBF_ONE_MINUS_CONSTANT_ALPHA"
};

const char* AlphaState::ms_aacTestMode[TF_QUANTITY] = {
    "TF_NEVER",
    "TF_LESS",
    "TF_EQUAL",
    "TF_LEQUAL",
    "TF_GREATER",
    "TF_NOTEQUAL",
    "TF_GEQUAL",
    "TF_ALWAYS"
};

AlphaState::AlphaState()
    : BlendEnabled(false), SrcBlend(SBF_SRC_ALPHA), DstBlend(DBF_ONE_MINUS_SRC_ALPHA),
      TestEnabled(false), Test(TF_ALWAYS), Reference(0.0f),
      ConstantColor(0.0f, 0.0f, 0.0f, 0.0f)
{
}

AlphaState::~AlphaState()
{
}


void AlphaState::Load(Stream& rkStream, Stream::Link* pkLink)
{
    GlobalState::Load(rkStream, pkLink);
    rkStream.Read(BlendEnabled);
    // ReadEnum is given each enum's count and the same default the constructor uses.
    SrcBlend = ReadEnum(rkStream, SBF_QUANTITY, SBF_SRC_ALPHA);
    DstBlend = ReadEnum(rkStream, DBF_QUANTITY, DBF_ONE_MINUS_SRC_ALPHA);
    rkStream.Read(TestEnabled);
    Test = ReadEnum(rkStream, TF_QUANTITY, TF_ALWAYS);
    rkStream.Read(Reference);
    rkStream.Read(ConstantColor);
}

void AlphaState::Link(Stream& rkStream, Stream::Link* pkLink)
{
    GlobalState::Link(rkStream, pkLink);
}

bool AlphaState::Register(Stream& rkStream) const
{
    return GlobalState::Register(rkStream);
}

void AlphaState::Save(Stream& rkStream) const
{
    GlobalState::Save(rkStream);
    rkStream.Write(BlendEnabled);
    rkStream.Write((int)SrcBlend);
    rkStream.Write((int)DstBlend);
    rkStream.Write(TestEnabled);
    rkStream.Write((int)Test);
    rkStream.Write(Reference);
    rkStream.Write(ConstantColor);
}

int AlphaState::GetDiskUsed(const StreamVersion& rkVersion) const
{
    // Two bools, three enums stored as ints, the reference float and the constant colour counted
    // as four floats.
    return GlobalState::GetDiskUsed(rkVersion) + 2 * Stream::BOOL_SIZE + 3 * Stream::INT_SIZE
        + Stream::FLOAT_SIZE + 4 * Stream::FLOAT_SIZE;
}

// The title argument is not used; the tree is headed by the type and the object's name.
StringTree* AlphaState::SaveStrings(const char*)
{
    StringTree* pkTree = new StringTree;
    pkTree->Append(Format(&TYPE, GetName()));
    pkTree->Append(Format("blend =", BlendEnabled));
    // SrcBlend, DstBlend and Test index the name tables directly, so each must be below its
    // QUANTITY.
    pkTree->Append(Format("src blend =", ms_aacSrcBlend[SrcBlend]));
    pkTree->Append(Format("dst blend =", ms_aacDstBlend[DstBlend]));
    pkTree->Append(Format("test =", TestEnabled));
    pkTree->Append(Format("test func =", ms_aacTestMode[Test]));
    pkTree->Append(Format("test ref =", Reference));
    pkTree->Append(Format("constant color =", ConstantColor));
    // The GlobalState strings are appended last as a child tree.
    pkTree->Append(GlobalState::SaveStrings());
    return pkTree;
}

}
