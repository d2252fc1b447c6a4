// Run-time type record: a name and the record of the base class. Records are
// compared by address, so each class has exactly one (its static TYPE).
#pragma once

namespace Wm4
{

class Rtti
{
public:
    // The name must outlive the record (a string literal). Constant
    // initialisation: usable from any static initialiser.
    constexpr Rtti(const char* acName, const Rtti* pkBaseType)
        : m_acName(acName), m_pkBaseType(pkBaseType)
    {
    }

    const char* GetName() const { return m_acName; }
    const Rtti* GetBaseType() const { return m_pkBaseType; }

    bool IsExactly(const Rtti& rkType) const { return &rkType == this; }
    // True for this type and every type it derives from.
    bool IsDerived(const Rtti& rkType) const
    {
        for (const Rtti* pkSearch = this; pkSearch; pkSearch = pkSearch->m_pkBaseType)
        {
            if (pkSearch == &rkType)
            {
                return true;
            }
        }
        return false;
    }

private:
    const char* m_acName;
    const Rtti* m_pkBaseType;
};

}

// Inside a class declaration (public section).
#define WM4_DECLARE_RTTI \
public: \
    static const Wm4::Rtti TYPE; \
    virtual const Wm4::Rtti& GetType() const override { return TYPE; }

// In the class' source file. The type name is "<nsname>.<classname>", for
// instance WM4_IMPLEMENT_RTTI(KxWm4, ARAvatar, Wm4::Object) gives
// "KxWm4.ARAvatar".
#define WM4_IMPLEMENT_RTTI(nsname, classname, baseclassname) \
    const Wm4::Rtti classname::TYPE(#nsname "." #classname, &baseclassname::TYPE)
