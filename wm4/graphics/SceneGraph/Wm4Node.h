// Grouping node: owns an ordered list of child slots.
#pragma once

#include "Wm4Spatial.h"

namespace Wm4
{

class Node : public Spatial
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(Node);

public:
    Node();
    virtual ~Node();

    // Number of child slots, empty slots included.
    int GetQuantity() const { return (int)m_kChild.size(); }
    // Number of occupied slots.
    int GetUsed() const;

    // Puts the child in the first empty slot, else appends it; returns the
    // slot. -1 (nothing changes) for null, for a child of another node, or
    // when the child is this node or one of its ancestors. A child of this
    // node keeps its slot and that slot is returned.
    int AttachChild(Spatial* pkChild);
    // Empties the child's slot; returns the slot or -1.
    int DetachChild(Spatial* pkChild);
    // Empties slot i; returns the child that was there (may be null).
    SpatialPtr DetachChildAt(int i);
    // Puts the child in slot i, growing the list with empty slots as needed;
    // returns the child that was there. Refused (null returned, nothing
    // changes) for i < 0 and for the children AttachChild refuses; a child
    // of this node in another slot is refused as well.
    SpatialPtr SetChild(int i, Spatial* pkChild);
    // Null when out of range or empty.
    SpatialPtr GetChild(int i) const;
    // Drops empty slots, keeping the order of the children.
    void Compress();

    virtual void GetVisibleSet(Culler& rkCuller, bool bNoCull) override;

    // Lookups: the Spatial's, then every child in slot order.
    virtual Object* GetObjectByName(const std::string& rkName) override;
    virtual void GetAllObjectsByName(const std::string& rkName,
        std::vector<Object*>& rkObjects) override;
    virtual Object* GetObjectByID(unsigned int uiID) override;

protected:
    virtual void UpdateWorldData(double dAppTime) override;
    virtual void UpdateWorldBound() override;
    virtual void UpdateState(std::vector<GlobalState*>* akGStack,
        std::vector<Light*>* pkLStack) override;

    // False for null, this node, an ancestor, or a child of another node.
    bool CanAdopt(const Spatial* pkChild) const;
    // Culler entries for the node's own effects around the children's.
    void BeginEffects(Culler& rkCuller);
    void EndEffects(Culler& rkCuller);

    std::vector<SpatialPtr> m_kChild;
};

typedef Pointer<Node> NodePtr;

WM4_REGISTER_STREAM(Node);

}
