/*
 * Builds a procedural, skinned and textured head for tracker tests. The shape is an ellipsoid with
 * Gaussian face relief, tessellated as a latitude-longitude mesh. Named landmark bones are placed
 * on that mesh by ray casting, and a skin controller binds each vertex to its two nearest bones.
 * The texture is painted either from value noise with drawn brows, eyes and lips or from a
 * supplied face photo. The constructor's order matters: bones ray-cast against the finished mesh,
 * the controller weights vertices by distance to the bones, and PlacePhoto reads bone positions,
 * so the bones must exist before the texture is built. Frame holds a four-bytes-per-pixel buffer
 * with helpers to convert, add noise to, save and compare it.
 */
#include "KxSyntheticHead.h"

#include "Wm4IndexBuffer.h"
#include "Wm4Main.h"
#include "Wm4Math.h"
#include "Wm4Program.h"
#include "Wm4SkinController.h"
#include "Wm4System.h"
#include "Wm4VertexBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>

namespace KxSynthetic
{

namespace
{

// Half extents of the head's ellipsoid: width (X), depth (Y), height (Z).
const float HEAD_X = 7.5f, HEAD_Y = 9.5f, HEAD_Z = 11.5f;

// One landmark: U is the horizontal angle from the face centre and E the elevation, both fed to
// FaceDirection to place the bone.
struct Landmark
{
    const char* Name;
    float U, E;  // face coordinates, radians
};

// Left names at -u, their mirrors at +u, axis names at u = 0.
const Landmark gs_akLandmarks[] = {
    {"p1", -0.40f, 0.20f}, {"p2", -0.13f, 0.20f}, {"p5", -0.10f, -0.15f},
    {"p7", -0.22f, -0.42f}, {"p9", -0.45f, 0.37f}, {"p10", -0.12f, 0.38f},
    {"p13", -0.75f, 0.20f}, {"p14", -0.70f, -0.25f}, {"p15", -0.45f, -0.60f},
    {"p3", 0.13f, 0.20f}, {"p4", 0.40f, 0.20f}, {"p6", 0.10f, -0.15f},
    {"p8", 0.22f, -0.42f}, {"p11", 0.12f, 0.38f}, {"p12", 0.45f, 0.37f},
    {"p16", 0.75f, 0.20f}, {"p17", 0.70f, -0.25f}, {"p18", 0.45f, -0.60f},
    {"c1", -0.55f, 0.00f}, {"c2", -0.35f, -0.12f}, {"c3", -0.30f, -0.30f},
    {"c4", -0.60f, -0.45f}, {"c5", -0.25f, -0.62f},
    {"c6", 0.55f, 0.00f}, {"c7", 0.35f, -0.12f}, {"c8", 0.30f, -0.30f},
    {"c9", 0.60f, -0.45f}, {"c10", 0.25f, -0.62f},
    {"s1", 0.0f, 0.62f}, {"s2", 0.0f, 0.37f}, {"s3", 0.0f, 0.22f}, {"s4", 0.0f, 0.05f},
    {"s5", 0.0f, -0.08f}, {"s6", 0.0f, -0.22f}, {"s7", 0.0f, -0.36f}, {"s8", 0.0f, -0.42f},
    {"s9", 0.0f, -0.48f}, {"s10", 0.0f, -0.58f}, {"s11", 0.0f, -0.72f},
};
// BuildBones pushes bones in table order, so index i here is also the index into m_kBonePositions
// and m_kBoneNormals.
const int LANDMARK_QUANTITY = (int)(sizeof(gs_akLandmarks) / sizeof(gs_akLandmarks[0]));

// An unnormalised bump exp(-(x/sigma)^2): 1 at x = 0 and about 0.37 at x = ±sigma. The "> 0.5"
// tests in BuildTexture therefore select |x| below about 0.83 sigma, since exp(-t^2) > 0.5 needs
// t^2 < ln 2.
float Gauss(float fX, float fSigma)
{
    float fT = fX / fSigma;
    return std::exp(-fT * fT);
}

// Face coordinates of a direction: horizontal angle from the face centre
// and elevation.
void FaceCoordinates(const Wm4::Vector3f& rkD, float& rfU, float& rfE)
{
    // U is 0 for (0, -1, 0), the face centre, and grows toward +X. The input is taken as a unit
    // vector, and z is clamped so that rounding just past ±1 cannot make asin return NaN.
    rfU = std::atan2(rkD[0], -rkD[1]);
    rfE = std::asin(std::max(-1.0f, std::min(1.0f, rkD[2])));
}

// Radial relief of the face over the ellipsoid.
float Relief(const Wm4::Vector3f& rkD)
{
    // The back half (y >= 0) gets no relief, so the features only bulge the front.
    if (rkD[1] >= 0.0f)
    {
        return 0.0f;
    }
    float fU = 0.0f, fE = 0.0f;
    FaceCoordinates(rkD, fU, fE);
    const float fAU = std::fabs(fU);
    float fR = 0.0f;
    // Nose: a ridge from the bridge to the tip, and the nostrils' width.
    fR += 2.4f * Gauss(fU, 0.10f) * Gauss(fE + 0.10f, 0.12f);
    fR += 0.8f * Gauss(fU, 0.07f) * Gauss(fE - 0.12f, 0.10f);
    fR += 0.5f * Gauss(fAU - 0.09f, 0.05f) * Gauss(fE + 0.16f, 0.05f);
    // Brow ridge and eye sockets.
    fR += 0.9f * Gauss(fE - 0.36f, 0.08f) * Gauss(fU, 0.55f);
    // This is the only term that subtracts. It carves the sockets near |u| = 0.27, e = 0.21, close
    // to the eye centres midway between p1 and p2 (u = -0.265, e = 0.20).
    fR -= 0.8f * Gauss(fAU - 0.27f, 0.13f) * Gauss(fE - 0.21f, 0.08f);
    // Cheekbones, lips and chin.
    fR += 0.6f * Gauss(fAU - 0.45f, 0.18f) * Gauss(fE - 0.02f, 0.12f);
    fR += 0.5f * Gauss(fU, 0.20f) * Gauss(fE + 0.42f, 0.07f);
    fR += 1.1f * Gauss(fU, 0.25f) * Gauss(fE + 0.72f, 0.12f);
    // Fades out toward the sides and the back.
    return fR * std::min(1.0f, -rkD[1] * 2.0f);
}

// Deterministic lattice noise in [0, 1].
float Hash(int iX, int iY, int iZ, unsigned int uiSeed)
{
    // Mixes the integer lattice coordinates and the seed with multiplies and xor-shifts, so the
    // same corner and seed always give the same value.
    std::uint32_t h = uiSeed;
    h ^= (std::uint32_t)iX * 0x8da6b343u;
    h ^= (std::uint32_t)iY * 0xd8163841u;
    h ^= (std::uint32_t)iZ * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    h *= 0x27d4eb2du;
    h ^= h >> 16;
    // Keeps the low 24 bits, which a float holds exactly, and divides by 2^24 - 1, so 0 and 1 are
    // both reachable.
    return (float)(h & 0xffffffu) / (float)0xffffffu;
}

float ValueNoise(float fX, float fY, float fZ, unsigned int uiSeed)
{
    // floor rather than a cast, so negative coordinates pick the lower lattice point: -0.3 gives
    // cell -1 with fraction 0.7.
    int iX = (int)std::floor(fX), iY = (int)std::floor(fY), iZ = (int)std::floor(fZ);
    float fU = fX - iX, fV = fY - iY, fW = fZ - iZ;
    // Smoothstep 3t^2 - 2t^3 gives zero slope at lattice points, so the noise shows no creases
    // along cell faces. For example, t = 0.25 becomes 0.15625 and t = 0.5 stays 0.5.
    fU = fU * fU * (3.0f - 2.0f * fU);
    fV = fV * fV * (3.0f - 2.0f * fV);
    fW = fW * fW * (3.0f - 2.0f * fW);
    float afC[2][2][2];
    for (int a = 0; a < 2; a++)
    {
        for (int b = 0; b < 2; b++)
        {
            for (int c = 0; c < 2; c++)
            {
                afC[a][b][c] = Hash(iX + a, iY + b, iZ + c, uiSeed);
            }
        }
    }
    // Trilinear blend of the eight corner values; the result stays within the corners' range, so
    // within [0, 1].
    auto kLerp = [](float fA, float fB, float fT) { return fA + (fB - fA) * fT; };
    float fX00 = kLerp(afC[0][0][0], afC[1][0][0], fU);
    float fX10 = kLerp(afC[0][1][0], afC[1][1][0], fU);
    float fX01 = kLerp(afC[0][0][1], afC[1][0][1], fU);
    float fX11 = kLerp(afC[0][1][1], afC[1][1][1], fU);
    return kLerp(kLerp(fX00, fX10, fV), kLerp(fX01, fX11, fV), fW);
}

// A rotation carrying (0, -1, 0) to the unit vector n.
Wm4::Matrix3f NormalRotation(const Wm4::Vector3f& rkNormal)
{
    // The matrix's columns are e0, e1 and e2, and e1 = -n, so (0, 1, 0) maps to -n and (0, -1, 0)
    // maps to n.
    Wm4::Vector3f kE1 = -rkNormal;
    kE1.Normalize();
    // The helper axis is Z unless e1 lies within about 26 degrees of Z (|z| >= 0.9); then X is
    // used, so the cross product below never nears zero length.
    Wm4::Vector3f kT = std::fabs(kE1[2]) < 0.9f ? Wm4::Vector3f(0.0f, 0.0f, 1.0f)
                                                : Wm4::Vector3f(1.0f, 0.0f, 0.0f);
    Wm4::Vector3f kE0 = kE1.Cross(kT);
    kE0.Normalize();
    // e0 and e1 are orthonormal, so e0 x e1 completes a right-handed frame without renormalising.
    Wm4::Vector3f kE2 = kE0.Cross(kE1);
    return Wm4::Matrix3f(kE0[0], kE1[0], kE2[0], kE0[1], kE1[1], kE2[1], kE0[2], kE1[2],
        kE2[2]);
}

}

// ---------------------------------------------------------------------------
// SyntheticHead
// ---------------------------------------------------------------------------

SyntheticHead::SyntheticHead(const HeadOptions& rkOptions)
{
    m_spkHead = new Wm4::Node;
    m_spkHead->SetName("SyntheticHead");
    // Order is required: BuildBones ray-casts against the mesh, BuildSkinController weights
    // vertices by distance to the bones, and BuildTexture's photo placement reads bone positions.
    BuildMesh(rkOptions);
    BuildBones();
    BuildSkinController();
    BuildTexture(rkOptions);
    for (Wm4::NodePtr& rspkBone : m_kBones)
    {
        m_spkHead->AttachChild(rspkBone);
    }
    m_spkHead->AttachChild(m_spkSkin);
    // Propagates transforms and bounds from the root, so the bones' world positions are current
    // before an avatar uses the head.
    m_spkHead->UpdateGS();
    m_spkHead->UpdateRS();
}

SyntheticHead::~SyntheticHead()
{
}

int SyntheticHead::GetTriangleQuantity() const
{
    // Three indices per triangle; BuildMesh writes 6 * rings * segments indices, so a 4 x 4 mesh
    // has 32 triangles.
    return m_spkSkin->IBuffer->GetIndexQuantity() / 3;
}

const std::vector<std::string>& SyntheticHead::GetLandmarkNames()
{
    // Built once on first use, in table order, so it lines up with the bone indices.
    static const std::vector<std::string> s_kNames = []()
    {
        std::vector<std::string> kNames;
        for (const Landmark& rkLandmark : gs_akLandmarks)
        {
            kNames.push_back(rkLandmark.Name);
        }
        return kNames;
    }();
    return s_kNames;
}

// Linear search by name. An unknown name returns false and leaves both outputs untouched.
bool SyntheticHead::GetBone(const std::string& rkName, Wm4::Vector3f& rkPosition,
    Wm4::Vector3f& rkNormal) const
{
    for (int i = 0; i < LANDMARK_QUANTITY; i++)
    {
        if (rkName == gs_akLandmarks[i].Name)
        {
            rkPosition = m_kBonePositions[i];
            rkNormal = m_kBoneNormals[i];
            return true;
        }
    }
    return false;
}

Wm4::Vector3f SyntheticHead::FaceDirection(float fU, float fE)
{
    // For unit vectors this is the inverse of FaceCoordinates: (0, 0) gives (0, -1, 0), and u =
    // pi/2 gives +X.
    return Wm4::Vector3f(std::cos(fE) * std::sin(fU), -std::cos(fE) * std::cos(fU),
        std::sin(fE));
}

Wm4::Vector3f SyntheticHead::SurfacePoint(const Wm4::Vector3f& rkDirection)
{
    Wm4::Vector3f kD = rkDirection;
    kD.Normalize();
    // The lower face narrows toward the jaw.
    float fHalfX = HEAD_X * (1.0f - 0.22f * std::max(0.0f, -kD[2]));
    // Along a unit d, the ellipsoid x^2/a^2 + y^2/b^2 + z^2/c^2 = 1 lies at distance 1 / sqrt(sum
    // of d_i^2 / a_i^2). For d = (0, -1, 0) this gives 9.5 before relief.
    float fInv = kD[0] * kD[0] / (fHalfX * fHalfX) + kD[1] * kD[1] / (HEAD_Y * HEAD_Y)
        + kD[2] * kD[2] / (HEAD_Z * HEAD_Z);
    float fRadius = 1.0f / std::sqrt(fInv);
    return kD * (fRadius + Relief(kD));
}

void SyntheticHead::BuildMesh(const HeadOptions& rkOptions)
{
    // At least 4 rings and segments, so the mesh never degenerates.
    const int iRings = std::max(4, rkOptions.Rings);
    const int iSegments = std::max(4, rkOptions.Segments);
    Wm4::Attributes kAttr;
    kAttr.SetPChannels(3);
    kAttr.SetNChannels(3);
    kAttr.SetTChannels(0, 2);
    // The pole rows and the seam column are duplicated so texture coordinates can run fully from 0
    // to 1; a 4 x 4 mesh has 25 vertices.
    const int iVertices = (iRings + 1) * (iSegments + 1);
    Wm4::VertexBuffer* pkVB = new Wm4::VertexBuffer(kAttr, iVertices);
    int v = 0;
    for (int r = 0; r <= iRings; r++)
    {
        // theta runs from 0 at the top pole (+Z) to pi at the bottom.
        const float fTheta = Wm4::Mathf::PI * (float)r / (float)iRings;
        for (int s = 0; s <= iSegments; s++, v++)
        {
            // The seam is at the back of the head (+Y); the face centre is
            // at s = iSegments / 2.
            const float fPhi = Wm4::Mathf::HALF_PI
                + Wm4::Mathf::TWO_PI * (float)s / (float)iSegments;
            Wm4::Vector3f kD(std::sin(fTheta) * std::cos(fPhi),
                std::sin(fTheta) * std::sin(fPhi), std::cos(fTheta));
            pkVB->Position3(v) = SurfacePoint(kD);
            pkVB->Normal3(v) = kD;
            // t = 1 at the top ring and 0 at the bottom, matching BuildTexture's bottom-first
            // rows.
            pkVB->TCoord2(0, v) =
                Wm4::Vector2f((float)s / (float)iSegments, 1.0f - (float)r / (float)iRings);
        }
    }
    // Two triangles per quad, so six indices per quad.
    Wm4::IndexBuffer* pkIB = new Wm4::IndexBuffer(6 * iRings * iSegments);
    int* aiIndex = pkIB->GetData();
    int i = 0;
    for (int r = 0; r < iRings; r++)
    {
        for (int s = 0; s < iSegments; s++)
        {
            // i2 and i3 are the same columns one ring lower (larger theta).
            const int i0 = r * (iSegments + 1) + s, i1 = i0 + 1, i2 = i0 + iSegments + 1,
                      i3 = i2 + 1;
            // Counter-clockwise seen from outside.
            aiIndex[i++] = i0;
            aiIndex[i++] = i2;
            aiIndex[i++] = i1;
            aiIndex[i++] = i1;
            aiIndex[i++] = i2;
            aiIndex[i++] = i3;
        }
    }
    // Normals averaged from the faces (the poles and the seam share
    // positions, so their normals are the sphere's, set above).
    m_spkSkin = new Wm4::TriMesh(pkVB, pkIB, false, -2);
    std::vector<Wm4::Vector3f> kNormals((size_t)iVertices, Wm4::Vector3f(0.0f, 0.0f, 0.0f));
    // The cross product is left unnormalised, so larger triangles weigh more in each vertex's sum.
    for (int t = 0; t < 6 * iRings * iSegments; t += 3)
    {
        const Wm4::Vector3f kP0 = pkVB->Position3(aiIndex[t]);
        const Wm4::Vector3f kP1 = pkVB->Position3(aiIndex[t + 1]);
        const Wm4::Vector3f kP2 = pkVB->Position3(aiIndex[t + 2]);
        const Wm4::Vector3f kN = (kP1 - kP0).Cross(kP2 - kP0);
        for (int k = 0; k < 3; k++)
        {
            kNormals[aiIndex[t + k]] += kN;
        }
    }
    // Only interior rings are rewritten. Pole rows meet only degenerate-edged triangles and keep
    // the radial direction set earlier.
    for (int r = 1; r < iRings; r++)
    {
        for (int s = 0; s <= iSegments; s++)
        {
            const int iV = r * (iSegments + 1) + s;
            // The seam's two copies share their sums.
            Wm4::Vector3f kN = kNormals[iV];
            if (s == 0 || s == iSegments)
            {
                // Both seam copies take the combined sum, so shading has no crease where s = 0
                // meets s = iSegments.
                kN = kNormals[r * (iSegments + 1)] + kNormals[r * (iSegments + 1) + iSegments];
            }
            // A zero sum keeps the radial normal set earlier instead of a NaN.
            if (kN.Normalize() > 0.0f)
            {
                pkVB->Normal3(iV) = kN;
            }
        }
    }
    m_spkSkin->SetName("SyntheticSkin");
    // false keeps Wm4 from recomputing normals, so the averaged ones above survive.
    m_spkSkin->UpdateMS(false);
}

void SyntheticHead::BuildBones()
{
    // Each landmark sits where the ray from the head centre through its
    // face direction meets the mesh as drawn, with the normal interpolated
    // there from the vertex normals.
    const Wm4::VertexBuffer* pkVB = m_spkSkin->VBuffer;
    const int* aiIndex = m_spkSkin->IBuffer->GetData();
    const int iIndices = m_spkSkin->IBuffer->GetIndexQuantity();
    for (const Landmark& rkLandmark : gs_akLandmarks)
    {
        const Wm4::Vector3f kD = FaceDirection(rkLandmark.U, rkLandmark.E);
        // Fallback used if no triangle is hit: the analytic surface point and the radial
        // direction.
        Wm4::Vector3f kP = SurfacePoint(kD), kN = kD;
        float fBest = Wm4::Mathf::MAX_REAL;
        // Ray-triangle test with the ray starting at the origin (the head centre), so s = -v0. fB1
        // and fB2 are barycentric weights and fT is the distance along the unit direction.
        for (int t = 0; t < iIndices; t += 3)
        {
            const Wm4::Vector3f kV0 = pkVB->Position3(aiIndex[t]);
            const Wm4::Vector3f kE1 = pkVB->Position3(aiIndex[t + 1]) - kV0;
            const Wm4::Vector3f kE2 = pkVB->Position3(aiIndex[t + 2]) - kV0;
            const Wm4::Vector3f kQ = kD.Cross(kE2);
            const float fDet = kE1.Dot(kQ);
            if (std::fabs(fDet) < 1e-12f)
            {
                continue;
            }
            const Wm4::Vector3f kS = -kV0;
            const float fB1 = kS.Dot(kQ) / fDet;
            const Wm4::Vector3f kR = kS.Cross(kE1);
            const float fB2 = kD.Dot(kR) / fDet;
            const float fT = kE2.Dot(kR) / fDet;
            // The small tolerances keep hits that land exactly on shared edges. fT > 0 keeps hits
            // in front, and fT < fBest keeps the nearest one.
            if (fB1 < -1e-6f || fB2 < -1e-6f || fB1 + fB2 > 1.0f + 1e-6f || fT <= 0.0f
                || fT >= fBest)
            {
                continue;
            }
            fBest = fT;
            kP = kD * fT;
            // The normal is interpolated from the three vertex normals with the same barycentric
            // weights, so it matches the shading at that point.
            kN = pkVB->Normal3(aiIndex[t]) * (1.0f - fB1 - fB2)
                + pkVB->Normal3(aiIndex[t + 1]) * fB1 + pkVB->Normal3(aiIndex[t + 2]) * fB2;
        }
        kN.Normalize();
        Wm4::Node* pkBone = new Wm4::Node;
        pkBone->SetName(rkLandmark.Name);
        pkBone->Local.SetTranslate(kP);
        // A child with no translation whose rotation maps (0, -1, 0) to the landmark's normal, so
        // the bone carries both position and facing.
        Wm4::Node* pkMarker = new Wm4::Node;
        pkMarker->SetName(std::string("N_") + rkLandmark.Name);
        pkMarker->Local.SetRotate(NormalRotation(kN));
        pkBone->AttachChild(pkMarker);
        m_kBones.push_back(pkBone);
        m_kBonePositions.push_back(kP);
        m_kBoneNormals.push_back(kN);
    }
}

void SyntheticHead::BuildSkinController()
{
    Wm4::VertexBuffer* pkVB = m_spkSkin->VBuffer;
    const int iVertices = pkVB->GetVertexQuantity();
    const int iBones = (int)m_kBones.size();
    Wm4::SkinController* pkController = new Wm4::SkinController(iVertices, iBones);
    for (int b = 0; b < iBones; b++)
    {
        pkController->SetBone(b, m_kBones[b]);
    }
    // Each vertex follows its two nearest bones, by inverse distance.
    for (int v = 0; v < iVertices; v++)
    {
        const Wm4::Vector3f kP = pkVB->Position3(v);
        // Tracks the nearest and second-nearest bone; a new nearest pushes the old one down to
        // second.
        int aiBest[2] = {-1, -1};
        float afDist[2] = {1e30f, 1e30f};
        for (int b = 0; b < iBones; b++)
        {
            float fD = (kP - m_kBonePositions[b]).Length();
            if (fD < afDist[0])
            {
                aiBest[1] = aiBest[0];
                afDist[1] = afDist[0];
                aiBest[0] = b;
                afDist[0] = fD;
            }
            else if (fD < afDist[1])
            {
                aiBest[1] = b;
                afDist[1] = fD;
            }
        }
        // The 1e-3 avoids dividing by zero when a vertex sits on a bone, and the two weights are
        // scaled to sum to 1. For distances 1 and 3 the weights come out about 0.75 and 0.25.
        const float fW0 = 1.0f / (afDist[0] + 1e-3f), fW1 = 1.0f / (afDist[1] + 1e-3f);
        for (int k = 0; k < 2; k++)
        {
            const int b = aiBest[k];
            pkController->SetWeight(v, b, (k == 0 ? fW0 : fW1) / (fW0 + fW1));
            // The offset is the vertex position minus the bone position, both in model space.
            pkController->SetOffset(v, b, kP - m_kBonePositions[b]);
        }
    }
    m_spkSkin->AttachController(pkController);
}

void SyntheticHead::BuildTexture(const HeadOptions& rkOptions)
{
    // At least 16 texels a side.
    const int iSize = std::max(16, rkOptions.TextureSize);
    unsigned char* aucData = new unsigned char[4 * (size_t)iSize * (size_t)iSize];
    const unsigned int uiSeed = rkOptions.Seed;
    const Wm4::Image* pkPhoto = rkOptions.FacePhoto;
    // A photo is used only with data, at least 2 x 2 pixels (bilinear sampling needs a neighbour)
    // and at least three bytes per pixel; otherwise the procedural skin is drawn.
    const bool bPhoto = pkPhoto && pkPhoto->GetData() && pkPhoto->GetWidth() > 1
        && pkPhoto->GetHeight() > 1 && pkPhoto->GetBytesPerPixel() >= 3;
    const PhotoPlacement kPlace = bPhoto ? PlacePhoto(rkOptions) : PhotoPlacement();
    for (int y = 0; y < iSize; y++)
    {
        // Rows bottom first: t = 0 is the bottom of the head.
        const float fTheta = Wm4::Mathf::PI * (1.0f - ((float)y + 0.5f) / (float)iSize);
        for (int x = 0; x < iSize; x++)
        {
            const float fPhi =
                Wm4::Mathf::HALF_PI + Wm4::Mathf::TWO_PI * ((float)x + 0.5f) / (float)iSize;
            const Wm4::Vector3f kD(std::sin(fTheta) * std::cos(fPhi),
                std::sin(fTheta) * std::sin(fPhi), std::cos(fTheta));
            unsigned char* aucTexel = aucData + 4 * ((size_t)y * (size_t)iSize + (size_t)x);
            // Alpha is always opaque.
            aucTexel[3] = 255;
            if (bPhoto)
            {
                float afPhoto[3];
                PhotoTexel(*pkPhoto, kPlace, kD, afPhoto);
                for (int c = 0; c < 3; c++)
                {
                    float fValue = std::max(0.0f, std::min(1.0f, afPhoto[c]));
                    aucTexel[c] = (unsigned char)std::lround(255.0f * fValue);
                }
                continue;
            }
            // Solid noise over the unit sphere: seamless around the head.
            float fNoise = 0.0f, fAmplitude = 0.5f, fFrequency = 4.0f;
            for (int o = 0; o < 5; o++)
            {
                fNoise += fAmplitude
                    * ValueNoise(kD[0] * fFrequency, kD[1] * fFrequency, kD[2] * fFrequency,
                        uiSeed + 977u * (unsigned int)o);
                fAmplitude *= 0.7f;
                fFrequency *= 2.1f;
            }
            // Divides by the sum of amplitudes, 0.5 * (1 - 0.7^5) / 0.3 ≈ 1.387, which brings the
            // noise back into [0, 1].
            fNoise /= 0.5f * (1.0f - std::pow(0.7f, 5.0f)) / (1.0f - 0.7f);
            // Shade spans 0.25 to 1.35 before the clamp below, giving a wide contrast range for
            // the trackers.
            float fShade = 0.25f + 1.1f * fNoise;
            float afColor[3] = {0.86f * fShade, 0.62f * fShade, 0.50f * fShade};
            // Freckles.
            if (ValueNoise(kD[0] * 40.0f, kD[1] * 40.0f, kD[2] * 40.0f, uiSeed ^ 0x5151u) > 0.80f)
            {
                afColor[0] *= 0.55f;
                afColor[1] *= 0.45f;
                afColor[2] *= 0.40f;
            }
            // Brows, eyes and lips on the face.
            float fU = 0.0f, fE = 0.0f;
            FaceCoordinates(kD, fU, fE);
            // Features are drawn only on the front half, as in Relief.
            if (kD[1] < 0.0f)
            {
                const float fAU = std::fabs(fU);
                if (Gauss(fAU - 0.28f, 0.14f) * Gauss(fE - 0.375f, 0.025f) > 0.5f)
                {
                    afColor[0] *= 0.35f;
                    afColor[1] *= 0.30f;
                    afColor[2] *= 0.28f;
                }
                // The eye is centred at |u| = 0.265, e = 0.20, midway between the p1/p2 and p3/p4
                // landmarks. A narrower bump inside it marks the iris.
                const float fEye = Gauss(fAU - 0.265f, 0.10f) * Gauss(fE - 0.20f, 0.035f);
                if (fEye > 0.5f)
                {
                    const bool bIris = Gauss(fAU - 0.265f, 0.035f) * Gauss(fE - 0.20f, 0.03f) > 0.5f;
                    afColor[0] = bIris ? 0.20f : 0.92f;
                    afColor[1] = bIris ? 0.30f : 0.90f;
                    afColor[2] = bIris ? 0.45f : 0.88f;
                }
                // The lips sit at e = -0.42, the same elevation as the s8 landmark and Relief's
                // lip bump.
                if (Gauss(fU, 0.20f) * Gauss(fE + 0.42f, 0.05f) > 0.5f)
                {
                    afColor[0] = 0.70f * fShade + 0.1f;
                    afColor[1] *= 0.55f;
                    afColor[2] *= 0.55f;
                }
            }
            for (int c = 0; c < 3; c++)
            {
                // Never as dark as the background.
                float fValue = std::max(0.12f, std::min(1.0f, afColor[c]));
                aucTexel[c] = (unsigned char)std::lround(255.0f * fValue);
            }
        }
    }
    Wm4::Image* pkImage =
        new Wm4::Image(Wm4::Image::IT_RGBA8888, iSize, iSize, aucData, "SyntheticSkinImage");
    m_spkTexture = new Wm4::Texture("SyntheticSkinTexture", pkImage);
    m_spkTexture->SetFilterType(Wm4::Texture::LINEAR);
    // REPEAT across the horizontal seam, which joins at the back of the head; CLAMP_EDGE
    // vertically, so the poles do not sample the opposite edge.
    m_spkTexture->SetWrapType(0, Wm4::Texture::REPEAT);
    m_spkTexture->SetWrapType(1, Wm4::Texture::CLAMP_EDGE);
}

SyntheticHead::PhotoPlacement SyntheticHead::PlacePhoto(const HeadOptions& rkOptions) const
{
    // The picture lies on the head's front plane (X right, Z up): an
    // affine map takes the bones' eye centres (between p1 and p2, between
    // p3 and p4) and mouth (s8) to the picture's.
    auto kBone = [&](const char* acName) {
        Wm4::Vector3f kP, kN;
        GetBone(acName, kP, kN);
        return kP;
    };
    // The eye centres are midpoints of the corner landmarks, matching the photo's eye points given
    // in HeadOptions.
    const Wm4::Vector3f kLeft = (kBone("p1") + kBone("p2")) * 0.5f;
    const Wm4::Vector3f kRight = (kBone("p3") + kBone("p4")) * 0.5f;
    const Wm4::Vector3f kMouth = kBone("s8");
    PhotoPlacement kPlace;
    kPlace.EyesZ = 0.5f * (kLeft[2] + kRight[2]);
    kPlace.CentreX = 0.5f * (kLeft[0] + kRight[0]);
    // Photo pixels per model unit, from the eye spacing. For example, eyes 100 px apart in the
    // photo and 5 units apart on the head give 20.
    kPlace.ScaleX = (rkOptions.FaceRightEye[0] - rkOptions.FaceLeftEye[0])
        / (kRight[0] - kLeft[0]);
    kPlace.EyesRow = 0.5f * (rkOptions.FaceLeftEye[1] + rkOptions.FaceRightEye[1]);
    // Photo rows grow downward while Z grows upward. Mouth row minus eye row over eye Z minus
    // mouth Z is therefore positive, and PhotoTexel subtracts the Z term.
    kPlace.ScaleZ = (rkOptions.FaceMouth[1] - kPlace.EyesRow) / (kPlace.EyesZ - kMouth[2]);
    kPlace.CentreColumn = 0.5f * (rkOptions.FaceLeftEye[0] + rkOptions.FaceRightEye[0]);
    return kPlace;
}

void SyntheticHead::PhotoTexel(const Wm4::Image& rkPhoto, const PhotoPlacement& rkPlace,
    const Wm4::Vector3f& rkDirection, float afColor[3])
{
    // Each point of the surface takes the picture's colour straight in
    // front of it, so the sides and the back repeat the nearest part of the
    // picture.
    const Wm4::Vector3f kP = SurfacePoint(rkDirection);
    const int iW = rkPhoto.GetWidth(), iH = rkPhoto.GetHeight();
    // Clamped to the image, so points beyond the photo take its edge pixels.
    const float fColumn = std::max(0.0f, std::min((float)(iW - 1),
        rkPlace.CentreColumn + rkPlace.ScaleX * (kP[0] - rkPlace.CentreX)));
    const float fRow = std::max(0.0f, std::min((float)(iH - 1),
        rkPlace.EyesRow - rkPlace.ScaleZ * (kP[2] - rkPlace.EyesZ)));
    // Bilinear; the image's rows are stored bottom row first.
    const int iX0 = std::min(iW - 2, (int)fColumn), iY0 = std::min(iH - 2, (int)fRow);
    const float fA = fColumn - (float)iX0, fB = fRow - (float)iY0;
    const int iBpp = rkPhoto.GetBytesPerPixel();
    const unsigned char* aucData = rkPhoto.GetData();
    auto kAt = [&](int iX, int iY, int c) {
        // Row coordinates count from the top, so row iY is read from stored row iH - 1 - iY.
        return (float)aucData[((size_t)(iH - 1 - iY) * (size_t)iW + (size_t)iX) * iBpp + c];
    };
    for (int c = 0; c < 3; c++)
    {
        afColor[c] = ((1.0f - fA) * (1.0f - fB) * kAt(iX0, iY0, c)
            + fA * (1.0f - fB) * kAt(iX0 + 1, iY0, c) + (1.0f - fA) * fB * kAt(iX0, iY0 + 1, c)
            + fA * fB * kAt(iX0 + 1, iY0 + 1, c)) / 255.0f;
    }
}

KxWm4::ARAvatar* SyntheticHead::CreateAvatar(const KxWm4::ARPose& rkPose) const
{
    KxWm4::ARAvatar* pkAvatar = new KxWm4::ARAvatar(rkPose);
    pkAvatar->SetName("SyntheticAvatar");
    pkAvatar->SetHead(m_spkHead);
    // BuildCache runs after SetHead so it sees the finished head.
    pkAvatar->BuildCache();
    return pkAvatar;
}

// ---------------------------------------------------------------------------
// Frame
// ---------------------------------------------------------------------------

const BonePixel* Frame::FindBone(const std::string& rkName) const
{
    // Returns the first bone with that name, or nullptr if none matches.
    for (const BonePixel& rkBone : Bones)
    {
        if (rkBone.Name == rkName)
        {
            return &rkBone;
        }
    }
    return nullptr;
}

// The source is four bytes per pixel. bBlueFirst swaps channels 0 and 2, and a fourth output byte
// is written only when iBytesPerPixel is 4.
std::vector<unsigned char> Frame::Convert(int iBytesPerPixel, bool bBlueFirst) const
{
    const size_t uiPixels = (size_t)Width * (size_t)Height;
    std::vector<unsigned char> kOut(uiPixels * (size_t)iBytesPerPixel);
    for (size_t i = 0; i < uiPixels; i++)
    {
        const unsigned char* aucIn = &Pixels[4 * i];
        unsigned char* aucOut = &kOut[(size_t)iBytesPerPixel * i];
        aucOut[0] = bBlueFirst ? aucIn[2] : aucIn[0];
        aucOut[1] = aucIn[1];
        aucOut[2] = bBlueFirst ? aucIn[0] : aucIn[2];
        if (iBytesPerPixel == 4)
        {
            aucOut[3] = aucIn[3];
        }
    }
    return kOut;
}

Wm4::Image* Frame::CreateImage(Wm4::Image::FormatMode eFormat, const char* acName) const
{
    // Any format other than IT_RGB888 is built as IT_RGBA8888.
    const int iBytes = eFormat == Wm4::Image::IT_RGB888 ? 3 : 4;
    std::vector<unsigned char> kBytes = Convert(iBytes, false);
    unsigned char* aucData = new unsigned char[kBytes.size()];
    std::copy(kBytes.begin(), kBytes.end(), aucData);
    return new Wm4::Image(iBytes == 3 ? Wm4::Image::IT_RGB888 : Wm4::Image::IT_RGBA8888, Width,
        Height, aucData, acName);
}

void Frame::AddNoise(float fSigma, unsigned int uiSeed)
{
    // A fixed seed gives the same noise on every run, so test images are repeatable.
    std::mt19937 kEngine(uiSeed);
    std::normal_distribution<float> kNormal(0.0f, fSigma);
    // Steps four bytes at a time and changes only the first three, leaving alpha alone.
    for (size_t i = 0; i < Pixels.size(); i += 4)
    {
        for (int c = 0; c < 3; c++)
        {
            float fValue = (float)Pixels[i + c] + kNormal(kEngine);
            // Clamped to 0..255 before rounding, so strong noise saturates instead of wrapping.
            Pixels[i + c] = (unsigned char)std::lround(std::max(0.0f, std::min(255.0f, fValue)));
        }
    }
}

bool Frame::SavePPM(const std::string& rkPath) const
{
    // Refuses empty frames and buffers whose size is not Width * Height * 4.
    if (Width <= 0 || Height <= 0 || Pixels.size() != (size_t)Width * (size_t)Height * 4)
    {
        return false;
    }
    FILE* pkFile = std::fopen(rkPath.c_str(), "wb");
    if (!pkFile)
    {
        return false;
    }
    std::fprintf(pkFile, "P6\n%d %d\n255\n", Width, Height);
    for (int y = Height - 1; y >= 0; y--)
    {
        for (int x = 0; x < Width; x++)
        {
            // Only three bytes per pixel are written, so alpha is dropped.
            std::fwrite(PixelAt(x, y), 1, 3, pkFile);
        }
    }
    // fclose reports write errors that were still buffered.
    return std::fclose(pkFile) == 0;
}

double Frame::MeanAbsoluteDifference(const Frame& rkA, const Frame& rkB)
{
    // -1 is returned for frames that cannot be compared; a real mean is never negative.
    if (rkA.Width != rkB.Width || rkA.Height != rkB.Height || rkA.Pixels.empty()
        || rkA.Pixels.size() != rkB.Pixels.size())
    {
        return -1.0;
    }
    double dSum = 0.0;
    const size_t uiPixels = (size_t)rkA.Width * (size_t)rkA.Height;
    for (size_t i = 0; i < uiPixels; i++)
    {
        for (int c = 0; c < 3; c++)
        {
            dSum += std::abs((int)rkA.Pixels[4 * i + c] - (int)rkB.Pixels[4 * i + c]);
        }
    }
    // Mean over the three colour channels only, so the result lies in 0..255 and alpha is ignored.
    return dSum / (3.0 * (double)uiPixels);
}

}
