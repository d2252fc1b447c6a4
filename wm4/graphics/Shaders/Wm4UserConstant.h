// A program constant whose value the application supplies: an effect keeps
// the values and connects them to the constant by name (see Shader).
#pragma once

#include <string>

namespace Wm4
{

class UserConstant
{
public:
    UserConstant(const std::string& rkName, int iBaseRegister, int iRegisterQuantity)
        : m_kName(rkName), m_iBaseRegister(iBaseRegister), m_iRegisterQuantity(iRegisterQuantity)
    {
    }

    const std::string& GetName() const { return m_kName; }
    int GetBaseRegister() const { return m_iBaseRegister; }
    // Registers of four floats each: the connected data holds
    // 4 * GetRegisterQuantity() floats.
    int GetRegisterQuantity() const { return m_iRegisterQuantity; }

private:
    std::string m_kName;
    int m_iBaseRegister;
    int m_iRegisterQuantity;
};

}
