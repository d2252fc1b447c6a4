/*
 * Builds culling planes from a camera and sorts the objects the scene graph reports into a main
 * visible set and an overlay set. ComputeVisibleSet rebuilds the planes, keeping any pushed extra
 * planes after the camera's, and then lets the scene call IsVisible and Insert during its
 * traversal. Each plane owns one bit of m_uiPlaneState; IsVisible tests only planes whose bit is
 * set and clears the bits of planes a bound lies wholly inside. Insert records a draw layer beside
 * each main-set entry, and these layers are used at the end to move the layer-2 entries ahead.
 */
#include "Wm4Culler.h"

#include "Wm4Camera.h"
#include "Wm4Spatial.h"

namespace Wm4
{

Culler::Culler(int iMaxQuantity, int iGrowBy, const Camera* pkCamera)
    : m_pkCamera(pkCamera), m_uiPlaneState(0), m_iCameraPlanes(0),
      m_kVisible(iMaxQuantity, iGrowBy), m_kOverlay(iMaxQuantity, iGrowBy)
{
}

Culler::~Culler()
{
}

bool Culler::PushPlane(const Plane3f& rkPlane)
{
    // The cap keeps every plane index below 32, so each plane's bit fits in the unsigned state
    // mask.
    if ((int)m_kPlane.size() >= VS_MAX_PLANE_QUANTITY)
    {
        return false;
    }
    m_kPlane.push_back(rkPlane);
    // The new plane at index n-1 gets bit n-1; with six camera planes, the first pushed plane is
    // index 6 and gets bit value 64.
    m_uiPlaneState |= 1u << (m_kPlane.size() - 1);
    return true;
}

void Culler::PopPlane()
{
    // Camera planes are never popped, so this does nothing once only they remain.
    if ((int)m_kPlane.size() > m_iCameraPlanes)
    {
        m_kPlane.pop_back();
        // After pop_back the size equals the popped plane's index, so exactly that plane's bit is
        // cleared.
        m_uiPlaneState &= ~(1u << m_kPlane.size());
    }
}

void Culler::ComputeCameraPlanes()
{
    // Keep the extra planes pushed by the application after the camera's.
    std::vector<Plane3f> kExtra(m_kPlane.begin() + m_iCameraPlanes, m_kPlane.end());
    // Planes and state are rebuilt from scratch each pass, so bits that IsVisible switched off in
    // the previous pass are set again.
    m_kPlane.clear();
    m_iCameraPlanes = 0;
    m_uiPlaneState = 0;

    if (m_pkCamera)
    {
        const Vector3f& rkE = m_pkCamera->GetLocation();
        const Vector3f& rkD = m_pkCamera->GetDVector();
        const Vector3f& rkU = m_pkCamera->GetUVector();
        const Vector3f& rkR = m_pkCamera->GetRVector();
        float fDMin = m_pkCamera->GetDMin(), fDMax = m_pkCamera->GetDMax();
        float fUMin = m_pkCamera->GetUMin(), fUMax = m_pkCamera->GetUMax();
        float fRMin = m_pkCamera->GetRMin(), fRMax = m_pkCamera->GetRMax();
        // This is the eye's distance along D. The near plane is D·X = D·E + DMin and the far plane
        // is -D·X = -(D·E + DMax), so both normals face into the depth slab.
        float fDE = rkD.Dot(rkE);

        // Near and far, unless the depth range is empty or reversed (then
        // the depth is not culled).
        bool bDepthPlanes = fDMin < fDMax;
        if (bDepthPlanes)
        {
            m_kPlane.push_back(Plane3f(rkD, fDE + fDMin));
            m_kPlane.push_back(Plane3f(-rkD, -(fDE + fDMax)));
        }

        // Perspective side planes need a positive near distance; a perspective camera with DMin of
        // 0 or less gets no side planes at all.
        if (m_pkCamera->IsPerspective() && fDMin > 0.0f)
        {
            // Side planes through the eye.
            Vector3f kN;
            // For an orthonormal frame, R*DMin - D*RMin is perpendicular to the frustum edge
            // D*DMin + R*RMin, and the plane passes through the eye.
            kN = rkR * fDMin - rkD * fRMin;
            kN.Normalize();
            m_kPlane.push_back(Plane3f(kN, rkE));
            kN = rkD * fRMax - rkR * fDMin;
            kN.Normalize();
            m_kPlane.push_back(Plane3f(kN, rkE));
            kN = rkU * fDMin - rkD * fUMin;
            kN.Normalize();
            m_kPlane.push_back(Plane3f(kN, rkE));
            kN = rkD * fUMax - rkU * fDMin;
            kN.Normalize();
            m_kPlane.push_back(Plane3f(kN, rkE));
        }
        else if (!m_pkCamera->IsPerspective())
        {
            // The orthographic box uses four planes parallel to the camera axes, offset from the
            // eye by the R and U extents.
            float fRE = rkR.Dot(rkE), fUE = rkU.Dot(rkE);
            m_kPlane.push_back(Plane3f(rkR, fRE + fRMin));
            m_kPlane.push_back(Plane3f(-rkR, -(fRE + fRMax)));
            m_kPlane.push_back(Plane3f(rkU, fUE + fUMin));
            m_kPlane.push_back(Plane3f(-rkU, -(fUE + fUMax)));
        }
    }

    // Extra planes are appended again after the camera's; any that would exceed 32 are dropped.
    m_iCameraPlanes = (int)m_kPlane.size();
    for (const Plane3f& rkPlane : kExtra)
    {
        if ((int)m_kPlane.size() < VS_MAX_PLANE_QUANTITY)
        {
            m_kPlane.push_back(rkPlane);
        }
    }
    // Every plane starts the pass active.
    for (size_t i = 0; i < m_kPlane.size(); i++)
    {
        m_uiPlaneState |= 1u << i;
    }
}

bool Culler::IsVisible(const BoundingVolume& rkBound)
{
    // Testing runs from last to first, so pushed extra planes are checked before the camera's, and
    // the first plane the bound lies outside of rejects it.
    for (int i = (int)m_kPlane.size() - 1; i >= 0; i--)
    {
        unsigned int uiMask = 1u << i;
        if (m_uiPlaneState & uiMask)
        {
            int iSide = rkBound.WhichSide(m_kPlane[i]);
            if (iSide < 0)
            {
                return false;
            }
            if (iSide > 0)
            {
                // Wholly inside: what lies within needs no test here.
                m_uiPlaneState &= ~uiMask;
            }
        }
    }
    return true;
}

void Culler::ComputeVisibleSet(Spatial* pkScene)
{
    // The sets and layer lists are cleared first, so each pass starts from nothing.
    m_kVisible.Clear();
    m_kOverlay.Clear();
    m_kVisibleLayer.clear();
    m_kBracketLayer.clear();
    // The planes must exist before the traversal, because the scene calls IsVisible during it.
    ComputeCameraPlanes();

    if (pkScene)
    {
        pkScene->OnGetVisibleSet(*this, false);
    }

    // m_kVisibleLayer holds one layer per main-set entry, in the same order.
    m_kVisible.MoveAhead(m_kVisibleLayer, Spatial::DL_EARLY);
    m_kVisibleLayer.clear();
}

void Culler::Insert(Spatial* pkObject, Effect* pkGlobalEffect)
{
    // A null object marks a bracket end; with no open bracket, it goes to the main set at the
    // normal layer.
    int iLayer = Spatial::DL_NORMAL;
    if (pkObject)
    {
        iLayer = pkObject->GetInheritedDrawLayer();
        if (pkGlobalEffect)
        {
            m_kBracketLayer.push_back(iLayer);
        }
    }
    else if (!m_kBracketLayer.empty())
    {
        // The end of a bracket goes where its start went.
        iLayer = m_kBracketLayer.back();
        m_kBracketLayer.pop_back();
    }

    // Overlay entries get no layer record, because only the main set is reordered.
    if (iLayer == Spatial::DL_OVERLAY)
    {
        m_kOverlay.Insert(pkObject, pkGlobalEffect);
    }
    else
    {
        m_kVisible.Insert(pkObject, pkGlobalEffect);
        // This keeps m_kVisibleLayer the same length as the number of main-set inserts.
        m_kVisibleLayer.push_back(iLayer);
    }
}

}
