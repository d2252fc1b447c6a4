/*
 * Maps each renderer-constant kind to the name a program uses for it and back, and converts
 * between a light's values and its light index. The name table is ordered exactly like the Type
 * enumeration, so a type's integer value indexes its name, and GetType builds its reverse map from
 * that table once. Light values sit in blocks of LIGHT_VALUES per light, and GetLight and
 * GetLightType depend on that layout.
 */
#include "Wm4RendererConstant.h"

#include <cstring>
#include <map>

namespace Wm4
{

// Expands to light n's nine names in the same order as the LIGHT0_ enumerators, joining n into
// each literal; for example, n = 2 gives "Light2Diffuse".
#define WM4_LIGHT_NAMES(n) \
    "Light" #n "ModelPosition", "Light" #n "ModelDirection", "Light" #n "WorldPosition", \
        "Light" #n "WorldDirection", "Light" #n "Ambient", "Light" #n "Diffuse", \
        "Light" #n "Specular", "Light" #n "SpotCutoff", "Light" #n "Attenuation"

// Entry i must name enumerator i: 24 matrices, 4 material, 8 camera, 9 projector and 8 * 9 light
// names make the 117 entries up to QUANTITY.
const char* const RendererConstant::ms_aacName[RendererConstant::QUANTITY] = {
    "WMatrix", "VMatrix", "PMatrix", "WVMatrix", "VPMatrix", "WVPMatrix",
    "WMatrixT", "VMatrixT", "PMatrixT", "WVMatrixT", "VPMatrixT", "WVPMatrixT",
    "WMatrixI", "VMatrixI", "PMatrixI", "WVMatrixI", "VPMatrixI", "WVPMatrixI",
    "WMatrixIT", "VMatrixIT", "PMatrixIT", "WVMatrixIT", "VPMatrixIT", "WVPMatrixIT",

    "MaterialEmissive", "MaterialAmbient", "MaterialDiffuse", "MaterialSpecular",

    "CameraModelPosition", "CameraModelDirection", "CameraModelUp", "CameraModelRight",
    "CameraWorldPosition", "CameraWorldDirection", "CameraWorldUp", "CameraWorldRight",

    "ProjectorModelPosition", "ProjectorModelDirection", "ProjectorModelUp",
    "ProjectorModelRight", "ProjectorWorldPosition", "ProjectorWorldDirection",
    "ProjectorWorldUp", "ProjectorWorldRight", "ProjectorMatrix",

    WM4_LIGHT_NAMES(0), WM4_LIGHT_NAMES(1), WM4_LIGHT_NAMES(2), WM4_LIGHT_NAMES(3),
    WM4_LIGHT_NAMES(4), WM4_LIGHT_NAMES(5), WM4_LIGHT_NAMES(6), WM4_LIGHT_NAMES(7)};

#undef WM4_LIGHT_NAMES

RendererConstant::RendererConstant(Type eType, int iBaseRegister, int iRegisterQuantity)
    : m_eType(eType), m_iBaseRegister(iBaseRegister), m_iRegisterQuantity(iRegisterQuantity)
{
    // Zeroes all 4 * MAX_REGISTERS floats so a constant reads zeros until the renderer fills it.
    std::memset(m_afData, 0, sizeof(m_afData));
}

RendererConstant::Type RendererConstant::GetType(const std::string& rkName)
{
    // Built on first use: safe from any static initialiser.
    static const std::map<std::string, Type> s_kTypes = []()
    {
        std::map<std::string, Type> kTypes;
        for (int i = 0; i < QUANTITY; i++)
        {
            kTypes[ms_aacName[i]] = (Type)i;
        }
        return kTypes;
    }();

    std::map<std::string, Type>::const_iterator pkIter = s_kTypes.find(rkName);
    // QUANTITY doubles as the not-found result; "WMatrix" gives W_MATRIX (0), and "wmatrix" gives
    // QUANTITY.
    return pkIter != s_kTypes.end() ? pkIter->second : QUANTITY;
}

const char* RendererConstant::GetName(Type eType)
{
    return (int)eType >= 0 && (int)eType < QUANTITY ? ms_aacName[eType] : nullptr;
}

int RendererConstant::GetLight(Type eType)
{
    if ((int)eType < (int)LIGHT0_MODEL_POSITION || (int)eType >= (int)QUANTITY)
    {
        return -1;
    }
    // Integer division by the block size: LIGHT2_DIFFUSE is 45 + 2 * 9 + 5 = 68, and (68 - 45) / 9
    // = 2.
    return ((int)eType - (int)LIGHT0_MODEL_POSITION) / LIGHT_VALUES;
}

RendererConstant::Type RendererConstant::GetLightType(int iLight, Type eLight0Type)
{
    // Only the nine LIGHT0_ types are accepted as the base, since a later light's type plus iLight
    // blocks would land on the wrong light or past LIGHT7.
    if (iLight < 0 || iLight >= LIGHTS || (int)eLight0Type < (int)LIGHT0_MODEL_POSITION
        || (int)eLight0Type > (int)LIGHT0_ATTENUATION)
    {
        return QUANTITY;
    }
    // For example, LIGHT0_DIFFUSE (50) and light 2 give 50 + 2 * 9 = 68, LIGHT2_DIFFUSE.
    return (Type)((int)eLight0Type + iLight * LIGHT_VALUES);
}

}
