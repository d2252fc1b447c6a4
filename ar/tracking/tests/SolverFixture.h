// Synthetic head, camera and projector shared by the solver tests and the
// benchmark.
#pragma once

#include <cmath>
#include <random>
#include <vector>

#include "KxARPose.h"
#include "KxPoseSolver.h"

namespace KxTest
{

// A pinhole projector written independently of the solvers: the camera
// sits at the origin looking along +Y (right +X, up +Z); the pose turns a
// model point by Rx(Rx) Rz(Rz), then about the viewing axis by the 2D
// angle, and pushes it to depth Ty; the pixel is
//   u = x2D + fx * right / depth,  v = y2D + fy * up / depth,
// v counted from the bottom row. Points at or behind the camera are left
// out, as a real camera projection leaves them out.
class PinholeProjector : public Kx::IProjector
{
public:
    PinholeProjector(const std::vector<Wm4::Vector3f>& rkModel, float fFx,
        float fFy)
        : Model(rkModel), Fx(fFx), Fy(fFy)
    {
    }
    virtual ~PinholeProjector() = default;

    virtual void Project(const float afPose[6],
        std::vector<Wm4::Vector2f>* pkOut) override
    {
        Calls++;
        const double dRx = afPose[0], dRz = afPose[1], dTy = afPose[2];
        const double dT = afPose[5];
        for (const Wm4::Vector3f& rkP : Model)
        {
            // Rz, then Rx, then the turn about Y.
            double dX1 = std::cos(dRz) * rkP[0] - std::sin(dRz) * rkP[1];
            double dY1 = std::sin(dRz) * rkP[0] + std::cos(dRz) * rkP[1];
            double dZ1 = rkP[2];
            double dX2 = dX1;
            double dY2 = std::cos(dRx) * dY1 - std::sin(dRx) * dZ1;
            double dZ2 = std::sin(dRx) * dY1 + std::cos(dRx) * dZ1;
            double dX3 = std::cos(dT) * dX2 + std::sin(dT) * dZ2;
            double dY3 = dY2 + dTy;
            double dZ3 = -std::sin(dT) * dX2 + std::cos(dT) * dZ2;
            if (dY3 <= 0.0)
            {
                continue;
            }
            pkOut->push_back(Wm4::Vector2f(
                (float)(afPose[3] + Fx * dX3 / dY3),
                (float)(afPose[4] + Fy * dZ3 / dY3)));
        }
    }

    std::vector<Wm4::Vector3f> Model;
    float Fx, Fy;
    int Calls = 0;
};

// The same camera reached through the head pose, as the trackers reach it:
// the pose vector goes into an ARPose, its 2DHalf transformation places
// the model point, and its 2D position is the principal point.
class ARPoseProjector : public Kx::IProjector
{
public:
    ARPoseProjector(const std::vector<Wm4::Vector3f>& rkModel, float fFx,
        float fFy)
        : Model(rkModel), Fx(fFx), Fy(fFy)
    {
    }
    virtual ~ARPoseProjector() = default;

    virtual void Project(const float afPose[6],
        std::vector<Wm4::Vector2f>* pkOut) override
    {
        KxWm4::ARPose kPose;
        float afV[6];
        for (int j = 0; j < 6; j++)
        {
            afV[j] = afPose[j];
        }
        kPose.Set(afV);
        Wm4::Transformation kT;
        float fCx = 0.0f, fCy = 0.0f;
        kPose.GetTransformation2DHalf(kT, fCx, fCy);
        for (const Wm4::Vector3f& rkP : Model)
        {
            // Camera at the origin looking along +Y, right +X, up +Z.
            Wm4::Vector3f kW = kT.ApplyForward(rkP);
            if (kW[1] <= 0.0f)
            {
                continue;
            }
            pkOut->push_back(Wm4::Vector2f(fCx + Fx * kW[0] / kW[1],
                fCy + Fy * kW[2] / kW[1]));
        }
    }

    std::vector<Wm4::Vector3f> Model;
    float Fx, Fy;
};

// 20 or more points spread over a head-sized volume (model units).
inline std::vector<Wm4::Vector3f> MakeHead(int iCount, unsigned uiSeed)
{
    std::mt19937 kRng(uiSeed);
    std::uniform_real_distribution<float> kX(-70.0f, 70.0f);
    std::uniform_real_distribution<float> kY(-60.0f, 40.0f);
    std::uniform_real_distribution<float> kZ(-90.0f, 90.0f);
    std::vector<Wm4::Vector3f> kModel;
    for (int i = 0; i < iCount; i++)
    {
        kModel.push_back(Wm4::Vector3f(kX(kRng), kY(kRng), kZ(kRng)));
    }
    return kModel;
}

const float FX = 420.0f, FY = 400.0f, CX = 160.0f, CY = 120.0f;
// A pose that is not special in any component.
const float TRUTH[6] = {0.12f, -0.25f, 650.0f, 171.0f, 113.0f, 0.07f};
// The truth pushed 20 units deeper: where the recovery cases start.
const float DEEPER_START[6] = {TRUTH[0], TRUTH[1], TRUTH[2] + 20.0f, TRUTH[3],
    TRUTH[4], TRUTH[5]};

// Fills a solver with the model, the projections of the truth as image
// points, the camera and the projector, and sets its start pose.
template <class P>
inline void Fill(Kx::IPoseSolver& rkSolver, P& rkProjector,
    const float afStart[6])
{
    rkSolver.m_pkProjector = &rkProjector;
    rkSolver.m_kModelPoints = rkProjector.Model;
    rkSolver.m_kImagePoints.clear();
    rkProjector.Project(TRUTH, &rkSolver.m_kImagePoints);
    rkSolver.m_kWeights.clear();
    rkSolver.m_fFx = FX;
    rkSolver.m_fFy = FY;
    rkSolver.m_fCx = CX;
    rkSolver.m_fCy = CY;
    for (int j = 0; j < 6; j++)
    {
        rkSolver.m_afPose[j] = afStart[j];
    }
}

// Largest distance in pixels between the projections of two poses.
inline float MaxReprojection(Kx::IProjector& rkProjector,
    const float afA[6], const float afB[6])
{
    std::vector<Wm4::Vector2f> kA, kB;
    rkProjector.Project(afA, &kA);
    rkProjector.Project(afB, &kB);
    float fMax = 0.0f;
    for (size_t i = 0; i < kA.size() && i < kB.size(); i++)
    {
        fMax = std::fmax(fMax, (kA[i] - kB[i]).Length());
    }
    return fMax;
}

}
