// Intrusive smart pointer for any type that offers IncrementReferences and
// DecrementReferences (engine objects, log handlers, screen polygons, ...).
#pragma once

#include <cstddef>

namespace Wm4
{

// Works with any T offering IncrementReferences and DecrementReferences; a non-null pointer always
// holds one of the object's references.
template <class T>
class Pointer
{
public:
    // Implicit, so a raw T* converts wherever a Pointer is expected; null takes no reference.
    Pointer(T* pkObject = nullptr) : m_pkObject(pkObject)
    {
        if (m_pkObject)
        {
            m_pkObject->IncrementReferences();
        }
    }

    Pointer(const Pointer& rkPointer) : m_pkObject(rkPointer.m_pkObject)
    {
        if (m_pkObject)
        {
            m_pkObject->IncrementReferences();
        }
    }

    ~Pointer()
    {
        if (m_pkObject)
        {
            m_pkObject->DecrementReferences();
        }
    }

    // The implicit conversion lets a Pointer be passed as a T* and tested against null; the T*
    // returned does not hold a reference.
    operator T*() const { return m_pkObject; }
    T& operator*() const { return *m_pkObject; }
    T* operator->() const { return m_pkObject; }
    T* Get() const { return m_pkObject; }

    // The new object is incremented before the old one is decremented. If the old object's
    // destruction would release the new one, the new one still survives. m_pkObject is already
    // updated when that destruction runs.
    Pointer& operator=(T* pkObject)
    {
        if (m_pkObject != pkObject)
        {
            if (pkObject)
            {
                pkObject->IncrementReferences();
            }
            T* pkOld = m_pkObject;
            m_pkObject = pkObject;
            if (pkOld)
            {
                pkOld->DecrementReferences();
            }
        }
        return *this;
    }

    // Self-assignment and assigning the same object are harmless, since equal addresses skip all
    // counting.
    Pointer& operator=(const Pointer& rkPointer)
    {
        return operator=(rkPointer.m_pkObject);
    }

    bool operator==(T* pkObject) const { return m_pkObject == pkObject; }
    bool operator!=(T* pkObject) const { return m_pkObject != pkObject; }
    bool operator==(const Pointer& rkPointer) const { return m_pkObject == rkPointer.m_pkObject; }
    bool operator!=(const Pointer& rkPointer) const { return m_pkObject != rkPointer.m_pkObject; }

protected:
    T* m_pkObject;
};

}
