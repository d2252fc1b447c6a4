// Depth test and depth writes.
#pragma once

#include "Wm4GlobalState.h"

namespace Wm4
{

class ZBufferState : public GlobalState
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(ZBufferState);

public:
    virtual StateType GetStateType() const override { return ZBUFFER; }

    enum CompareMode
    {
        CF_NEVER,
        CF_LESS,
        CF_EQUAL,
        CF_LEQUAL,
        CF_GREATER,
        CF_NOTEQUAL,
        CF_GEQUAL,
        CF_ALWAYS,
        CF_QUANTITY
    };

    // Enabled, writable, CF_LEQUAL: a background drawn at depth 1.0 still
    // passes after the depth buffer is cleared to 1.0.
    ZBufferState();
    virtual ~ZBufferState();

    bool Enabled;
    bool Writable;
    CompareMode Compare;

    static const char* ms_aacCompareMode[CF_QUANTITY];
};

typedef Pointer<ZBufferState> ZBufferStatePtr;

WM4_REGISTER_STREAM(ZBufferState);

}
