#pragma once
// A concrete visual for the tests, the fuzz target and the benchmark: its vertex count is a plain
// field, and every geometry operation that needs vertices of its own does nothing.
#include "plug/visual/PlugVisual.h"
#include "plug/visual/PlugVisual3D.h"

#include <algorithm>
#include <vector>

class CPlugVisualTest : public CPlugVisual {
    MW_DECLARE_CLASS(CPlugVisualTest, CPlugVisual, 0x09FF6000)
public:
    CPlugVisualTest() = default;
    CPlugVisualTest(const CPlugVisualTest& source) : CPlugVisual(source) {}

    CPlugVisual* Clone() override { return new CPlugVisualTest(*this); }
    u32 GetVertexFormat3D() override { return 0; }
    void GetVertices3D(i32* format, u32* count, const SPlugVertex3D** data) override {
        *format = -1;
        *count = 0;
        *data = nullptr;
    }
    i32 GetVertexFormat2D() override { return -1; }
    void GetVertices2D(i32*, u32*, const void**) override {}
    u32 GetVertexCount() override { return m_Count; }
    u32 GetTexCoordVertexCount() override { return m_Count; }
    u32 CopyVertices(SPlugVertex3D*) override { return 0; }
    u32 GetIndexCount(const u16** data) override {
        *data = nullptr;
        return 0;
    }
    void CopyIndices(u16*) override {}
    void FlipFaces() override {}
    void TransformRigid(const Iso4&) override {}
    bool RayTest(const Vec3&, const Vec3&, bool, f32, f32*, Vec3*, SPlugRayHit*,
                 const Vec4* = nullptr) override {
        return false;
    }
    // The base resizes the per-vertex data from the old count, then the count changes.
    void SetVertexCount(u32 n) override {
        CPlugVisual::SetVertexCount(n);
        m_Count = n;
    }

    u32 m_Count = 0;
};

// A concrete 3D visual: an index list of its own (not archived), given directly or, as strips
// do, only through CopyIndices; turning the faces over reverses every triangle's winding and
// negates the normals, as indexed triangles do.
class CPlugVisual3DTest : public CPlugVisual3D {
    MW_DECLARE_CLASS(CPlugVisual3DTest, CPlugVisual3D, 0x09FF7000)
public:
    CPlugVisual3DTest() = default;
    CPlugVisual3DTest(const CPlugVisual3DTest& source)
        : CPlugVisual3D(source), m_Indices(source.m_Indices) {}

    CPlugVisual* Clone() override { return new CPlugVisual3DTest(*this); }
    u32 GetIndexCount(const u16** data) override {
        *data = m_CopyOnly ? nullptr : m_Indices.data();
        return u32(m_Indices.size());
    }
    void CopyIndices(u16* destination) override {
        std::copy(m_Indices.begin(), m_Indices.end(), destination);
    }
    void FlipFaces() override {
        for (size_t t = 0; t + 3 <= m_Indices.size(); t += 3)
            std::swap(m_Indices[t + 1], m_Indices[t + 2]);
        NegateNormalsWithFaces();
    }

    std::vector<u16> m_Indices;
    bool m_CopyOnly = false;
};

extern const CMwClassList g_PlugVisualTestClassList;

// n own vertices: position (i, i * i mod 7, i mod 3), normal (0, 0, 1), colour (1, 1, 1, 1).
void FillSampleVertices(CPlugVisual3D& visual, u32 n);

// Gives the visual n vertices, `sets` texture-coordinate sets (format `format`, or i % 3 for set
// i when it is above 2) whose floats count up, a skin of k indices per vertex with entry bytes
// (vertex + byte) & 0xFF and `bones` bone matrices.
void FillSampleVisual(CPlugVisual& visual, u32 n, u32 sets, u32 format, u32 k, u32 bones);
