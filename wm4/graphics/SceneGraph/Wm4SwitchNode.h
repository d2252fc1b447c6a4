// A node of which only the active child is drawn.
#pragma once

#include "Wm4Node.h"

namespace Wm4
{

class SwitchNode : public Node
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(SwitchNode);

public:
    enum
    {
        SN_INVALID_CHILD = -1
    };

    // No active child.
    SwitchNode();
    virtual ~SwitchNode();

    // Any value below 0 means no active child. An index without a child in
    // its slot draws nothing.
    void SetActiveChild(int iActiveChild)
    {
        m_iActiveChild = iActiveChild >= 0 ? iActiveChild : (int)SN_INVALID_CHILD;
    }
    int GetActiveChild() const { return m_iActiveChild; }
    void DisableAllChildren() { m_iActiveChild = SN_INVALID_CHILD; }

    // Only the active child enters the visible set.
    virtual void GetVisibleSet(Culler& rkCuller, bool bNoCull) override;

protected:
    int m_iActiveChild;
};

typedef Pointer<SwitchNode> SwitchNodePtr;

WM4_REGISTER_STREAM(SwitchNode);

}
