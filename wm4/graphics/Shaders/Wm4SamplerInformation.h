// A texture sampler a program reads, and the texture unit it reads from.
#pragma once

#include <string>

namespace Wm4
{

class SamplerInformation
{
public:
    enum Type
    {
        SAMPLER_1D,
        SAMPLER_2D,
        SAMPLER_3D,
        SAMPLER_CUBE,
        SAMPLER_PROJ,
        MAX_SAMPLER_TYPES
    };

    SamplerInformation(const std::string& rkName, Type eType, int iTextureUnit)
        : m_kName(rkName), m_eType(eType), m_iTextureUnit(iTextureUnit)
    {
    }

    const std::string& GetName() const { return m_kName; }
    Type GetType() const { return m_eType; }
    int GetTextureUnit() const { return m_iTextureUnit; }
    // Texture dimension: 1, 2 or 3 (a cube map is addressed in 3D, a
    // projected 2D texture in 2D).
    int GetDimension() const
    {
        switch (m_eType)
        {
        case SAMPLER_1D:
            return 1;
        case SAMPLER_3D:
        case SAMPLER_CUBE:
            return 3;
        default:
            return 2;
        }
    }

private:
    std::string m_kName;
    Type m_eType;
    int m_iTextureUnit;
};

}
