#pragma once
// The visuals that build their own geometry from a few parameters: CPlugVisualSphere (an indexed
// triangle sphere with poles and rings), CPlugVisualBoxQuads (an axis-aligned box of six quads)
// and CPlugVisualTrianglesBox, the box form of the triangles visual with its cube texture
// layouts. CPlugVisualTriangles::BuildBoxTriangles, which fills any triangles visual with the box,
// is defined with them.
#include "core/math/GmColor.h"
#include "plug/visual/PlugVisualIndexed.h"
#include "plug/visual/PlugVisualQuads.h"

// The sphere's segments are at most this: 181 × 361 − 2 = 65 339 vertices, the most a 16-bit
// index reaches.
inline constexpr u32 kPlugSphereMaxSegments = 181;
// Vertices of the sphere of m segments (3 ≤ m ≤ 181): m (2m − 1) − 2.
inline constexpr u32 PlugSphereVertexCount(u32 m) {
    return m * (2 * m - 1) - 2;
}

class CPlugVisualSphere : public CPlugVisualIndexedTriangles {
    MW_DECLARE_CLASS(CPlugVisualSphere, CPlugVisualIndexedTriangles, 0x0900B000)
public:
    CPlugVisualSphere() = default;
    CPlugVisualSphere(const CPlugVisualSphere& source) = default;

    // Eight segments of radius 1 in blue.
    void InitDefault() override;
    CPlugVisual* Clone() override { return new CPlugVisualSphere(*this); }
    // One element per vertex with the sphere's coordinates (see Generate), written in the first
    // two floats of each element whatever the set's format. Vertices past the sphere that the
    // count names (a count read from a file need not be a sphere's) keep zeros.
    void MakeDefaultTexCoords(TexCoordSet& set, u32) override;

    // Rebuilds the sphere: `segments` raised to 3 and cut to 181, north pole copies, rings and
    // south pole copies with the colour, the triangles from the north cap down, the box, and
    // every texture-coordinate set refilled.
    void Generate(u32 segments, f32 radius, const GmColor& colour);

    // Carried by clones only.
    u32 m_Extra[2] = {};

private:
    // Fills the first two floats of the set's elements (at most its count) with the sphere's
    // coordinates for the current vertex count.
    void FillTexCoords(TexCoordSet& set);
};

class CPlugVisualBoxQuads : public CPlugVisualQuads {
    MW_DECLARE_CLASS(CPlugVisualBoxQuads, CPlugVisualQuads, 0x09018000)
public:
    CPlugVisualBoxQuads() = default;
    CPlugVisualBoxQuads(const CPlugVisualBoxQuads& source) = default;

    CPlugVisual* Clone() override { return new CPlugVisualBoxQuads(*this); }
    // The box from corner p (the smaller) to corner q: 24 new opaque white vertices, four per
    // face, and the bounding box. Nothing pending is raised; the sets stay as they are.
    void Generate(const Vec3& p, const Vec3& q);
};

// The box form of the triangles visual. It has no class record: it answers with the triangles'
// identity, is saved as one and comes back from a file as the plain form. Only the constructor
// makes one.
class CPlugVisualTrianglesBox : public CPlugVisualTriangles {
public:
    CPlugVisualTrianglesBox() = default;
    CPlugVisualTrianglesBox(const CPlugVisualTrianglesBox& source) = default;

    // A clone stays a box form.
    CPlugVisual* Clone() override { return new CPlugVisualTrianglesBox(*this); }
    // 36 two-float elements by the cube layout: 0 puts every face on the whole square, 1 and 2
    // put the faces on a grid of three columns and two rows; any other layout gives zeros.
    void MakeDefaultTexCoords(TexCoordSet& set, u32 layout) override;
};
