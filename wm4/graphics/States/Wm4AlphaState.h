// Blending and alpha test.
#pragma once

#include "Wm4ColorRGB.h"
#include "Wm4GlobalState.h"

namespace Wm4
{

// A render state holding blend factors and an alpha test against Reference. GetStateType returns
// ALPHA, which is the slot GlobalState uses for its default alpha state.
class AlphaState : public GlobalState
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(AlphaState);

public:
    virtual StateType GetStateType() const override { return ALPHA; }

    // Blending off, SBF_SRC_ALPHA and DBF_ONE_MINUS_SRC_ALPHA, alpha test
    // off (TF_ALWAYS against 0), constant colour transparent black.
    AlphaState();
    virtual ~AlphaState();

    enum SrcBlendMode
    {
        SBF_ZERO,
        SBF_ONE,
        SBF_DST_COLOR,
        SBF_ONE_MINUS_DST_COLOR,
        SBF_SRC_ALPHA,
        SBF_ONE_MINUS_SRC_ALPHA,
        SBF_DST_ALPHA,
        SBF_ONE_MINUS_DST_ALPHA,
        SBF_SRC_ALPHA_SATURATE,
        SBF_CONSTANT_COLOR,
        SBF_ONE_MINUS_CONSTANT_COLOR,
        SBF_CONSTANT_ALPHA,
        SBF_ONE_MINUS_CONSTANT_ALPHA,
        // Not a mode: the count of modes, which sizes ms_aacSrcBlend and is passed to ReadEnum
        // when loading.
        SBF_QUANTITY
    };

    enum DstBlendMode
    {
        DBF_ZERO,
        DBF_ONE,
        DBF_SRC_COLOR,
        DBF_ONE_MINUS_SRC_COLOR,
        DBF_SRC_ALPHA,
        DBF_ONE_MINUS_SRC_ALPHA,
        DBF_DST_ALPHA,
        DBF_ONE_MINUS_DST_ALPHA,
        DBF_CONSTANT_COLOR,
        DBF_ONE_MINUS_CONSTANT_COLOR,
        DBF_CONSTANT_ALPHA,
        DBF_ONE_MINUS_CONSTANT_ALPHA,
        // Count of destination modes; sizes ms_aacDstBlend and bounds loading.
        DBF_QUANTITY
    };

    enum TestMode
    {
        TF_NEVER,
        TF_LESS,
        TF_EQUAL,
        TF_LEQUAL,
        TF_GREATER,
        TF_NOTEQUAL,
        TF_GEQUAL,
        TF_ALWAYS,
        // Count of test functions; sizes ms_aacTestMode and bounds loading.
        TF_QUANTITY
    };

    // Public fields set directly by users; Save and Load stream them in declaration order.
    bool BlendEnabled;
    SrcBlendMode SrcBlend;
    DstBlendMode DstBlend;
    bool TestEnabled;
    TestMode Test;
    float Reference;        // alpha test reference in [0, 1]
    ColorRGBA ConstantColor;

    // Names in enumeration order.
    static const char* ms_aacSrcBlend[SBF_QUANTITY];
    static const char* ms_aacDstBlend[DBF_QUANTITY];
    static const char* ms_aacTestMode[TF_QUANTITY];
};

typedef Pointer<AlphaState> AlphaStatePtr;

// Registers the class with the stream system so saved AlphaStates can be read back.
WM4_REGISTER_STREAM(AlphaState);

}
