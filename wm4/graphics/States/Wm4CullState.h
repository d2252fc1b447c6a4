// Face culling. Counter-clockwise faces (seen from the camera) are front
// faces; back faces are culled.
#pragma once

#include "Wm4GlobalState.h"

namespace Wm4
{

class CullState : public GlobalState
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(CullState);

public:
    virtual StateType GetStateType() const override { return CULL; }

    enum FrontMode
    {
        FT_CCW,
        FT_CW,
        FT_QUANTITY
    };

    enum CullMode
    {
        CT_FRONT,
        CT_BACK,
        CT_QUANTITY
    };

    // Enabled, front faces counter-clockwise, back faces culled.
    CullState();
    virtual ~CullState();

    bool Enabled;
    FrontMode FrontFace;
    CullMode CullFace;

    static const char* ms_aacFrontMode[FT_QUANTITY];
    static const char* ms_aacCullMode[CT_QUANTITY];
};

typedef Pointer<CullState> CullStatePtr;

WM4_REGISTER_STREAM(CullState);

}
