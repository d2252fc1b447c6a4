// How the interpolating glasses nodes choose the views they blend (not
// installed).
//
// The views lie on a lattice of angle pairs (x angle, y angle): cell
// (r, c) of a rows x cols table. Every square of four neighbouring cells
// (r, c), (r, c + 1), (r + 1, c), (r + 1, c + 1) is cut along its diagonal
// from (r, c) to (r + 1, c + 1) into two triangles; a table of one row or
// one column is a chain of segments, a single cell a point. A head pose is
// drawn from the corners of the triangle (or segment) that holds it, with
// its barycentric weights in the plane of the angles. Neighbouring
// triangles share their edges, so the weights change continuously with the
// head's direction; on a view's own direction that view weighs 1, and just
// beside it close to 1.
#pragma once

#include "Wm4Vector2.h"
#include "Wm4Vector3.h"

#include <vector>

namespace KxWm4
{
namespace IBRSupport
{

// The views of one blend, nearest first (by the distance between their
// direction and the probe direction; equal distances: lower index first).
// With fewer than three corners the last one is repeated with weight 0.
struct ViewBlend
{
    int Index[3];
    float Distance[3];
    // Sum 1, none negative.
    float Weight[3];
};

// The blend for the pose (x, y angles in radians, already clamped to the
// table) over the lattice akAngles (rows x cols pairs, row by row, radians)
// whose directions are rkDirections (same order) and the probe direction
// rkProbe. A pose outside every triangle (a table that is not a regular
// lattice) takes the triangle it is least outside of, its negative weights
// dropped. When no triangle can be used (the angles are not numbers, or
// all cells lie on one line) the nearest view is drawn alone. Nothing is
// allocated.
void BlendFromLattice(const Wm4::Vector2f* akAngles, int iCols, int iRows,
    const Wm4::Vector2f& rkPose, const std::vector<Wm4::Vector3f>& rkDirections,
    const Wm4::Vector3f& rkProbe, ViewBlend& rkBlend);

}
}
