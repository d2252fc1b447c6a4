// A constant register whose four values the program text fixes.
#pragma once

namespace Wm4
{

class NumericalConstant
{
public:
    NumericalConstant(int iRegister, const float afData[4]) : m_iRegister(iRegister)
    {
        for (int i = 0; i < 4; i++)
        {
            m_afData[i] = afData[i];
        }
    }

    int GetRegister() const { return m_iRegister; }
    const float* GetData() const { return m_afData; }

private:
    int m_iRegister;
    float m_afData[4];
};

}
