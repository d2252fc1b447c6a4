/*
 * Pairs named 2D image points with 3D positions, and wraps scene-graph nodes as bones that cache a
 * scaled local position and a unit normal. Configure accepts a bone only when its node has exactly
 * one child, a Node named "N_" plus the bone's name, sitting at zero offset; that marker's
 * rotation, applied to NORMAL, gives the normal. The world queries read the nodes' World
 * transforms, so they reflect the last graph update. Static helpers append to caller-supplied
 * containers: they filter bones by visibility from an eye, intersect two lists by node identity,
 * or index bones by name or node ID.
 */
#include "KxARAvatar.h"

#include "Wm4Math.h"

namespace KxWm4
{

// ---------------------------------------------------------------------------
// ARRefPoint
// ---------------------------------------------------------------------------

ARRefPoint::ARRefPoint() : m_kPoint(0.0f, 0.0f), m_afPosition{0.0f, 0.0f, 0.0f}
{
}

// The 3D position stays zero until SetPosition fills it.
ARRefPoint::ARRefPoint(const std::string& rkName, const Wm4::Vector2f& rkPoint)
    : m_kName(rkName), m_kPoint(rkPoint), m_afPosition{0.0f, 0.0f, 0.0f}
{
}

ARRefPoint::ARRefPoint(const ARRefPoint& rkPoint)
    : m_kName(rkPoint.m_kName),
      m_kPoint(rkPoint.m_kPoint),
      m_afPosition{rkPoint.m_afPosition[0], rkPoint.m_afPosition[1], rkPoint.m_afPosition[2]}
{
}

ARRefPoint& ARRefPoint::operator=(const ARRefPoint& rkPoint)
{
    m_kName = rkPoint.m_kName;
    m_kPoint = rkPoint.m_kPoint;
    for (int i = 0; i < 3; i++)
    {
        m_afPosition[i] = rkPoint.m_afPosition[i];
    }
    return *this;
}

// Copies component by component into the plain float array that backs the position.
void ARRefPoint::SetPosition(const Wm4::Vector3f& rkPosition)
{
    for (int i = 0; i < 3; i++)
    {
        m_afPosition[i] = rkPosition[i];
    }
}

// ---------------------------------------------------------------------------
// ARBone
// ---------------------------------------------------------------------------

const Wm4::Vector3f ARBone::NORMAL(0.0f, -1.0f, 0.0f);

ARBone::ARBone() : m_kNormal(0.0f, 0.0f, 0.0f), m_kPosition(0.0f, 0.0f, 0.0f)
{
}

ARBone::ARBone(Wm4::Node* pkNode)
    : m_spkNode(pkNode), m_kNormal(0.0f, 0.0f, 0.0f), m_kPosition(0.0f, 0.0f, 0.0f)
{
}

ARBone::ARBone(const ARBone& rkBone)
    : m_spkNode(rkBone.m_spkNode), m_kNormal(rkBone.m_kNormal), m_kPosition(rkBone.m_kPosition)
{
}

ARBone& ARBone::operator=(const ARBone& rkBone)
{
    m_spkNode = rkBone.m_spkNode;
    m_kNormal = rkBone.m_kNormal;
    m_kPosition = rkBone.m_kPosition;
    return *this;
}

ARBone::~ARBone()
{
}

const std::string& ARBone::GetName() const
{
    // A function-local static gives a reference that outlives the call when the bone has no node.
    static const std::string s_kEmpty;
    return m_spkNode ? m_spkNode->GetName() : s_kEmpty;
}

// Example: a local translate of (0, -10, 0) with scale (2, 3, 4) gives (0, -30, 0).
bool ARBone::Configure(const Wm4::Vector3f& rkScale)
{
    if (!m_spkNode)
    {
        return false;
    }
    const Wm4::Vector3f& rkLocal = m_spkNode->Local.GetTranslate();
    // The position is written before the graph checks, so a bone that then fails still holds its
    // scaled position.
    m_kPosition = Wm4::Vector3f(rkLocal[0] * rkScale[0], rkLocal[1] * rkScale[1],
        rkLocal[2] * rkScale[2]);

    if (m_spkNode->GetQuantity() != 1)
    {
        return false;
    }
    Wm4::Node* pkChild = Wm4::DynamicCast<Wm4::Node>(m_spkNode->GetChild(0).Get());
    // A mesh child fails DynamicCast and gives null, so it is rejected like a child with the wrong
    // name.
    if (!pkChild || pkChild->GetName() != "N_" + m_spkNode->GetName())
    {
        return false;
    }
    const Wm4::Vector3f& rkOffset = pkChild->Local.GetTranslate();
    for (int i = 0; i < 3; i++)
    {
        // Any component whose magnitude is above EPSILON rejects the bone; an offset of 1e-3 on
        // one axis is enough.
        if (Wm4::Mathf::FAbs(rkOffset[i]) > Wm4::Mathf::EPSILON)
        {
            return false;
        }
    }
    // The offset is zero, so ApplyForward here adds only rotation and scale to NORMAL, and
    // Normalize removes the scale.
    Wm4::Vector3f kNormal = pkChild->Local.ApplyForward(NORMAL);
    kNormal.Normalize();
    m_kNormal = kNormal;
    return true;
}

void ARBone::SetPosition(const Wm4::Vector3f& rkPosition)
{
    m_kPosition = rkPosition;
    if (m_spkNode)
    {
        // This sets the node's unscaled local translate; world positions change only after the
        // graph's next update.
        m_spkNode->Local.SetTranslate(rkPosition);
    }
}

Wm4::Vector3f ARBone::GetWorldPosition() const
{
    return m_spkNode ? m_spkNode->World.GetTranslate() : Wm4::Vector3f(0.0f, 0.0f, 0.0f);
}

Wm4::Vector3f ARBone::GetWorldNormal() const
{
    // A zero vector is returned without a usable child; unlike Configure, the child's name is not
    // checked here.
    if (!m_spkNode || m_spkNode->GetQuantity() < 1 || !m_spkNode->GetChild(0))
    {
        return Wm4::Vector3f(0.0f, 0.0f, 0.0f);
    }
    // Rotation and scale only: the normal is a direction.
    Wm4::Vector3f kNormal = m_spkNode->GetChild(0)->World.ApplyForward(NORMAL)
        - m_spkNode->GetChild(0)->World.GetTranslate();
    kNormal.Normalize();
    return kNormal;
}

// Visible when the normal points back toward the eye. Example: the nose at (0, -10, 0) with normal
// (0, -1, 0), eye at (0, -60, 0): the direction is (0, 1, 0) and the dot is -1, so it is visible.
// A zero normal gives a dot of 0, so the bone is not visible.
bool ARBone::IsVisible(const Wm4::Vector3f& rkEye) const
{
    Wm4::Vector3f kDirection = GetWorldPosition() - rkEye;
    kDirection.Normalize();
    return GetWorldNormal().Dot(kDirection) < 0.0f;
}

int ARBone::Intersect(const std::vector<ARBone>& rkA, const std::vector<ARBone>& rkB,
    std::vector<ARBone>& rkOut)
{
    for (const ARBone& rkBone : rkA)
    {
        for (const ARBone& rkOther : rkB)
        {
            // Matches on node identity, copies the bone from a, and keeps a's order; each bone in
            // a is appended at most once.
            if (rkBone.m_spkNode == rkOther.m_spkNode)
            {
                rkOut.push_back(rkBone);
                break;
            }
        }
    }
    // Returns the whole size of rkOut, which includes anything it held before the call.
    return (int)rkOut.size();
}

int ARBone::ComputeVisibilitySet(const std::vector<ARBone>& rkBones,
    const Wm4::Vector3f& rkEye, std::vector<ARBone>& rkOut)
{
    for (const ARBone& rkBone : rkBones)
    {
        if (rkBone.IsVisible(rkEye))
        {
            rkOut.push_back(rkBone);
        }
    }
    return (int)rkOut.size();
}

int ARBone::ComputeMap(const std::vector<ARBone>& rkBones,
    std::map<std::string, ARBone>& rkOut)
{
    for (const ARBone& rkBone : rkBones)
    {
        // insert keeps the first bone on a duplicate key, so bones without a node share the empty
        // name and only one of them stays.
        rkOut.insert(std::map<std::string, ARBone>::value_type(rkBone.GetName(), rkBone));
    }
    return (int)rkOut.size();
}

int ARBone::ComputeMap(const std::vector<ARBone>& rkBones, std::map<int, ARBone>& rkOut)
{
    for (const ARBone& rkBone : rkBones)
    {
        // Bones without a node all share key 0.
        int iKey = rkBone.m_spkNode ? (int)rkBone.m_spkNode->GetID() : 0;
        rkOut.insert(std::map<int, ARBone>::value_type(iKey, rkBone));
    }
    return (int)rkOut.size();
}

}
