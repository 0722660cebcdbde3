#include "plug/model/MeshToSurfaces.h"

#include "core/base/ClassicLog.h"
#include "core/math/GmSurf.h"
#include "plug/model/MeshCleanup.h"
#include "plug/model/PlugModelMesh.h"
#include "plug/model/SubMesh.h"
#include "plug/shader/PlugMaterial.h"
#include "plug/shader/PlugShader.h"
#include "plug/tree/PlugGenerationBudget.h"
#include "plug/tree/PlugSurface.h"
#include "plug/tree/PlugTree.h"
#include "plug/visual/PlugVecMath.h"
#include "plug/visual/PlugVisualPrimitives.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr u32 kDisplaySegments = 10;
constexpr GmColor kShapeVisualColor{0.0f, 0.0f, 1.0f, 0.2f};
constexpr GmColor kEllipsoidVisualColor{1.0f, 1.0f, 1.0f, 1.0f};
constexpr GmColor kShapeShaderColor{0.0f, 0.0f, 1.0f, 0.5f};

bool IsCollidable(const CPlugMaterial& material) {
    return ((MaterialCollisionWord(material) >> 8) & 0xFF) != kNotCollidableType;
}

// A geom holding a new shape of the kind, its word from material number `number`.
CMwNodRef NewGeom(const CPlugModelMesh& mesh, u32 number, GmSurfType kind,
                  CPlugSurfaceGeom*& geom) {
    CMwNodRef held(new CPlugSurfaceGeom);
    geom = static_cast<CPlugSurfaceGeom*>(held.Get());
    geom->m_Surf = std::make_unique<GmSurf>();
    if (kind == GmSurfType::Sphere)
        geom->m_Surf->InitSphere();
    else
        geom->m_Surf->InitEllipsoid();
    const u16 word = MeshMaterialCollisionWord(mesh, number);
    geom->SetMaterial(word & 0xFF, word >> 8);
    return held;
}

bool HasFiniteCorners(const CPlugModelMesh& mesh, u32 polygon) {
    const PlugMeshGroup& group = mesh.GetPolygonGroup(polygon);
    const u32* corners = group.m_Vertices.data() + mesh.GetPolygonCorner(polygon, 0);
    return std::all_of(corners, corners + group.m_N,
                       [&](u32 v) { return IsFinite(mesh.m_Vertices[v]); });
}

// Whether the plane a collision mesh computes for the triangle (GmSurfMesh::UpdateTrianglePlane,
// in floats) is finite: the corners of a finite triangle may lie too far apart for it.
bool HasFinitePlane(const CPlugModelMesh& mesh, u32 polygon) {
    const PlugMeshGroup& group = mesh.GetPolygonGroup(polygon);
    const u32* corners = group.m_Vertices.data() + mesh.GetPolygonCorner(polygon, 0);
    GmSurfMesh shape;
    shape.m_Vertices.SetCount(3);
    shape.m_Triangles.SetCount(1);
    shape.m_Triangles[0] = GmSurfMeshTriangle{};
    for (u32 c = 0; c < 3; ++c) {
        shape.m_Vertices[c] = mesh.m_Vertices[corners[c]];
        shape.m_Triangles[0].indices[c] = c;
    }
    shape.UpdateTrianglePlane(0);
    return IsFinite(shape.m_Triangles[0].normal) && std::isfinite(shape.m_Triangles[0].distance);
}

// The polygons of the part that `keep` accepts, in order: the part itself when that is all of
// them, else a copy. `dropped` counts the others.
template <class Keep>
CMwNodRef KeepPolygons(CMwNodRef part, Keep keep, u32& dropped) {
    const auto& mesh = static_cast<const CPlugModelMesh&>(*part.Get());
    std::vector<u32> kept;
    kept.reserve(mesh.GetPolyCount());
    for (u32 p = 0; p < mesh.GetPolyCount(); ++p)
        if (keep(mesh, p))
            kept.push_back(p);
    if (kept.size() == mesh.GetPolyCount())
        return part;
    dropped += mesh.GetPolyCount() - u32(kept.size());
    return CopySubMesh(mesh, kept, {});
}

// The mesh's collidable polygons, ready for triangulation: the extraction of the collidable
// materials, without the polygons numbered -1 that it sorts under material 0, nor those with a
// corner that is not finite (counted in `dropped`).
CMwNodRef CollidablePart(const CPlugModelMesh& mesh, std::span<const u32> collidable,
                         u32& dropped) {
    CMwNodRef part = ExtractSubMeshByMaterials(mesh, collidable);
    if (!part)
        return part;
    const bool numbered = static_cast<const CPlugModelMesh&>(*part.Get())
                              .GetPolyFormat()
                              .Has(PlugMeshPolyFormat::s_MaterialIndexBit);
    u32 unnumbered = 0;
    part = KeepPolygons(
        std::move(part),
        [numbered](const CPlugModelMesh& m, u32 p) {
            return !numbered || m.m_PolyMaterials[p] != CPlugModelMesh::s_NoMaterial;
        },
        unnumbered);
    return KeepPolygons(std::move(part), HasFiniteCorners, dropped);
}

// At most the triangles of the mesh's crystal: n - 2 for each polygon of n corners of a present,
// collidable material. Kept for the generation (keyed by the mesh's polygon list): a mesh named
// by many nodes is counted once.
u64 CountCollidableTriangles(const CPlugModelMesh& mesh) {
    return CPlugGenerationBudget::Remember(&mesh.m_Polygons, [&] {
        std::vector<u8> collidable(mesh.m_Materials.size());
        for (u32 k = 0; k < mesh.m_Materials.size(); ++k) {
            const CPlugMaterial* material = mesh.GetMaterial(k);
            collidable[k] = material && IsCollidable(*material);
        }
        const bool numbered = mesh.GetPolyFormat().Has(PlugMeshPolyFormat::s_MaterialIndexBit);
        u64 triangles = 0;
        for (u32 p = 0; p < mesh.GetPolyCount(); ++p) {
            const u32 number = numbered ? mesh.m_PolyMaterials[p] : 0;
            const u32 n = mesh.GetPolygonGroup(p).m_N;
            if (number < collidable.size() && collidable[number] && n >= 3)
                triangles += n - 2;
        }
        return triangles;
    });
}

// The crystal of a mesh's collidable polygons, or null when the mesh has none or holds more than
// a collision mesh may.
CMwNodRef MakeCrystal(const CPlugModelMesh& mesh) {
    std::vector<u32> collidable;
    for (u32 k = 0; k < mesh.m_Materials.size(); ++k) {
        const CPlugMaterial* material = mesh.GetMaterial(k);
        if (material && IsCollidable(*material))
            collidable.push_back(k);
    }
    if (collidable.empty())
        return {};
    u32 dropped = 0;
    CMwNodRef held = CollidablePart(mesh, collidable, dropped);
    if (!held)
        return {};
    {
        auto& part = static_cast<CPlugModelMesh&>(*held.Get());
        // Without numbers every polygon belongs to material 0, the part's entry 0: numbered so,
        // it keeps that entry (and its word) through the clean-up, which drops what nothing
        // names.
        part.SetPolyIsMaterialIndex(true);
        part.SetPolyIsVertexNormal(false);
        part.SetPolyIsVertexColor(false);
        part.SetPolyVertexUvLayerCount(0);
        part.SetPolyIsVertexTangent(false);
        TriangulateMeshByEars(part);
        CleanupMesh(part, true);
    }
    held = KeepPolygons(std::move(held), HasFinitePlane, dropped);
    if (dropped != 0)
        ClassicLogFormatLine("CPlugModelMesh: %u collidable polygons with a corner or a plane that "
                             "is not finite are left out of the collision mesh",
                             dropped);
    CMwNodRef crystal(new CPlugSurfaceCrystal);
    auto& surface = static_cast<CPlugSurfaceCrystal&>(*crystal.Get());
    if (!MeshToCollisionMesh(static_cast<CPlugModelMesh&>(*held.Get()), surface.m_Mesh))
        return {};
    return crystal;
}

// Sets a static flag of the visual; a change marks its geometry pending.
void SetStaticFlag(CPlugVisual& visual, u32 bit) {
    if (visual.m_Flags & bit)
        return;
    visual.m_Flags |= bit;
    visual.RaisePending(CPlugVisual::s_PendingGeometryBit);
}

void ShowShape(CPlugTree& node, const GmSurf& shape) {
    CMwNodRef visual;
    bool updateBox = true;
    switch (shape.m_GmSurfType) {
        case GmSurfType::Sphere: {
            auto* sphere = new CPlugVisualSphere;
            visual.Set(sphere);
            sphere->Generate(kDisplaySegments, shape.m_Radius, kShapeVisualColor);
            break;
        }
        case GmSurfType::Ellipsoid: {
            auto* sphere = new CPlugVisualSphere;
            visual.Set(sphere);
            sphere->Generate(kDisplaySegments, 1.0f, kEllipsoidVisualColor);
            Iso4 scale;
            scale.SetScale(shape.m_Radii, Vec3());
            sphere->TransformAffine(scale);
            updateBox = false;
            break;
        }
        case GmSurfType::Box: {
            auto* box = new CPlugVisualBoxQuads;
            visual.Set(box);
            const Aabb& b = shape.m_Box;
            box->Generate(plug_math::Sub(b.centre, b.halfSize),
                          plug_math::Add(b.centre, b.halfSize));
            break;
        }
        default:
            node.SetVisual(nullptr, nullptr, nullptr, false);
            return;
    }
    // A shape's visual is of a fixed size: charged once made.
    auto& made = static_cast<CPlugVisual&>(*visual.Get());
    if (!CPlugGenerationBudget::Take(0, CPlugGenerationBudget::CountVisual(made),
                                     "a collision shape's display") ||
        !CPlugGenerationBudget::TakeBytes(CPlugGenerationBudget::CountVisualBytes(made),
                                          "a collision shape's display")) {
        node.SetVisual(nullptr, nullptr, nullptr, false);
        return;
    }
    CMwNodRef shader(new CPlugShaderApply);
    static_cast<CPlugShaderApply&>(*shader.Get()).SetColor(kShapeShaderColor, false, false);
    node.SetVisual(static_cast<CPlugVisual*>(visual.Get()), static_cast<CPlugShader*>(shader.Get()),
                   nullptr, false);
    // The box is taken once the node holds the new visual.
    if (updateBox)
        node.UpdateBBox(true);
}

// One display run: triangles [first, first + count) of the mesh, three vertices each.
void ShowRun(CPlugTree& holder, const GmSurfMesh& mesh, u32 first, u32 count) {
    const u32 vertexCount = 3 * count;
    PlugVertexArray vertices = PlugAllocateVertices(vertexCount);
    CFastBuffer<u16> indices;
    indices.Reserve(vertexCount);
    for (u32 t = 0; t < count; ++t) {
        const GmSurfMeshTriangle& triangle = mesh.m_Triangles[first + t];
        const GmColor color = MaterialIdColor(triangle.materialId);
        for (u32 c = 0; c < 3; ++c) {
            SPlugVertex3D& v = vertices[3 * t + c];
            v.m_Position = mesh.m_Vertices[triangle.indices[c]];
            v.m_Normal = triangle.normal;
            v.m_Color[0] = color.r;
            v.m_Color[1] = color.g;
            v.m_Color[2] = color.b;
            v.m_Color[3] = color.a;
            indices.Add(u16(3 * t + c));
        }
    }
    CMwNodRef held(new CPlugVisualIndexedTriangles);
    auto& visual = static_cast<CPlugVisualIndexedTriangles&>(*held.Get());
    visual.SetGeometry(vertexCount, std::move(vertices), std::move(indices));
    visual.SetUseVertexColor(true);
    visual.ComputeBBox();
    SetStaticFlag(visual, CPlugVisual::s_GeometryStaticBit);
    SetStaticFlag(visual, CPlugVisual::s_IndexationStaticBit);
    CMwNodRef shader(new CPlugShaderApply);
    auto& apply = static_cast<CPlugShaderApply&>(*shader.Get());
    apply.SetUseAmbientDiffuse(false, false);
    apply.SetEmissive(true, Vec3(), true);
    apply.SetBiasZ(1);
    holder.SetVisual(&visual, &apply, nullptr, false);
}

void ShowMesh(CPlugTree& node, const GmSurfMesh& mesh) {
    const u32 total = mesh.m_Triangles.m_Count;
    const u32 runs = total / kSurfaceDisplayRunTriangles + 1;
    // The crystal's triangles again, each with three vertices of its own (their bytes), and a
    // child node for every run after the first.
    constexpr u64 kTriangleBytes = 3 * (sizeof(SPlugVertex3D) + sizeof(u16));
    if (!CPlugGenerationBudget::Take(runs - 1, total, "a collision mesh's display") ||
        !CPlugGenerationBudget::TakeBytes(kTriangleBytes * total, "a collision mesh's display")) {
        node.SetVisual(nullptr, nullptr, nullptr, false);
        return;
    }
    for (u32 r = 0; r < runs; ++r) {
        const u32 first = r * kSurfaceDisplayRunTriangles;
        const u32 count = std::min(kSurfaceDisplayRunTriangles, total - first);
        if (r == 0) {
            ShowRun(node, mesh, first, count);
            continue;
        }
        const CMwNodRef child(new CPlugTree);
        ShowRun(static_cast<CPlugTree&>(*child.Get()), mesh, first, count);
        node.AddChild(static_cast<CPlugTree*>(child.Get()));
    }
}

} // namespace

u16 MaterialCollisionWord(const CPlugMaterial& material) {
    return u16(material.m_MaterialFlags & 0xFFFF);
}

u16 MeshMaterialCollisionWord(const CPlugModelMesh& mesh, u32 number) {
    if (number >= mesh.m_Materials.size())
        return 0;
    const CPlugMaterial* material = mesh.GetMaterial(number);
    return material ? MaterialCollisionWord(*material) : 0;
}

bool MeshToSurfaces(std::span<CPlugModelMesh* const> meshes, std::span<const Iso4> locations,
                    CFastBuffer<CMwNodRef>& surfaces, std::vector<Iso4>& outLocations) {
    if (meshes.size() != locations.size()) {
        ClassicLogFormatLine("CPlugModelMesh: %zu collision meshes are given %zu locations",
                             meshes.size(), locations.size());
        return false;
    }
    if (std::find(meshes.begin(), meshes.end(), nullptr) != meshes.end()) {
        ClassicLogFormatLine("CPlugModelMesh: a collision mesh is missing from its list");
        return false;
    }
    // Each surface is charged to a generation of its own, or to the one under way.
    const CPlugGenerationBudget generation;
    const auto append = [&](CMwNodRef&& surface, const Iso4& location) {
        static_cast<CPlugSurface&>(*surface.Get()).UpdateBBox();
        surfaces.Add(std::move(surface));
        outLocations.push_back(location);
    };
    // Shapes whose size or place is not finite (overflowing once placed included) are left out.
    u32 unplaced = 0;
    for (size_t m = 0; m < meshes.size(); ++m) {
        const CPlugModelMesh& mesh = *meshes[m];
        const Iso4& at = locations[m];
        for (const PlugMeshSphere& sphere : mesh.m_Spheres) {
            Iso4 location;
            location.t = sphere.m_Center;
            location.MultInPlaceBy(at);
            if (!std::isfinite(sphere.m_Radius) || !IsFinite(location)) {
                ++unplaced;
                continue;
            }
            if (!CPlugGenerationBudget::Take(1, 0, "a collision sphere"))
                continue;
            CPlugSurfaceGeom* geom = nullptr;
            CMwNodRef held = NewGeom(mesh, sphere.m_Material, GmSurfType::Sphere, geom);
            geom->m_Surf->m_Radius = sphere.m_Radius;
            append(std::move(held), location);
        }
        for (const PlugMeshEllipsoid& ellipsoid : mesh.m_Ellipsoids) {
            Iso4 location = ellipsoid.m_Location;
            location.MultInPlaceBy(at);
            if (!IsFinite(ellipsoid.m_Radii) || !IsFinite(location)) {
                ++unplaced;
                continue;
            }
            if (!CPlugGenerationBudget::Take(1, 0, "a collision ellipsoid"))
                continue;
            CPlugSurfaceGeom* geom = nullptr;
            CMwNodRef held = NewGeom(mesh, ellipsoid.m_Material, GmSurfType::Ellipsoid, geom);
            geom->m_Surf->m_Radii = ellipsoid.m_Radii;
            append(std::move(held), location);
        }
        if (mesh.GetPolyCount() == 0)
            continue;
        if (!IsFinite(at)) {
            ++unplaced;
            continue;
        }
        // Its collidable triangles, or what the crystal's making walks when that is more: a mesh
        // named by many nodes is walked again for each.
        if (!CPlugGenerationBudget::Take(
                1, std::max(CountCollidableTriangles(mesh), CountMeshWalk(mesh)),
                "a collision mesh"))
            continue;
        // The crystal's bytes, known once it is made.
        CMwNodRef crystal = MakeCrystal(mesh);
        if (crystal &&
            CPlugGenerationBudget::TakeBytes(CPlugGenerationBudget::CountSurfaceBytes(
                                                 static_cast<CPlugSurface&>(*crystal.Get())),
                                             "a collision mesh"))
            append(std::move(crystal), at);
    }
    if (unplaced != 0)
        ClassicLogFormatLine(
            "CPlugModelMesh: %u collision spheres, ellipsoids or meshes whose size "
            "or place is not finite are left out",
            unplaced);
    return true;
}

bool MeshToCollisionMesh(const CPlugModelMesh& mesh, GmSurfMesh& shape) {
    const u32 polygons = mesh.GetPolyCount();
    if (polygons == 0)
        return true;
    if (mesh.GetVertexCount() > kGmSurfMeshMaxVertices || polygons > kGmSurfMeshMaxTriangles) {
        ClassicLogFormatLine("CPlugModelMesh: %u vertices and %u polygons are too many for a "
                             "collision mesh",
                             mesh.GetVertexCount(), polygons);
        return false;
    }
    shape.m_Vertices.SetCount(mesh.GetVertexCount());
    std::copy(mesh.m_Vertices.begin(), mesh.m_Vertices.end(), shape.m_Vertices.m_Items);
    const bool numbered = mesh.GetPolyFormat().Has(PlugMeshPolyFormat::s_MaterialIndexBit);
    const bool materials = !mesh.m_Materials.empty();
    u32 count = 0;
    for (u32 p = 0; p < polygons; ++p)
        count += mesh.GetPolygonGroup(p).m_N >= 3;
    shape.m_Triangles.SetCount(count);
    u32 t = 0;
    for (u32 p = 0; p < polygons; ++p) {
        const PlugMeshGroup& group = mesh.GetPolygonGroup(p);
        if (group.m_N < 3)
            continue;
        const u32 number = numbered ? mesh.m_PolyMaterials[p] : 0;
        u16 word = 0;
        if (materials)
            word = MeshMaterialCollisionWord(mesh, number);
        else if (numbered && number != CPlugModelMesh::s_NoMaterial)
            word = u16(number & 0xFFFF);
        GmSurfMeshTriangle& triangle = shape.m_Triangles[t] = GmSurfMeshTriangle{};
        const u32 corner = mesh.GetPolygonCorner(p, 0);
        for (u32 c = 0; c < 3; ++c)
            triangle.indices[c] = group.m_Vertices[corner + c];
        triangle.materialId = u8(word);
        triangle.materialType = u8(word >> 8);
        shape.UpdateTrianglePlane(t);
        ++t;
    }
    shape.BuildTree();
    return true;
}

GmColor MaterialIdColor(u8 id) {
    const u32 v = (u32(id) + 1) % 64;
    // Level k of {0, 1/3, 2/3, 1} as k / 3, rounded once.
    const auto level = [v](u32 high, u32 low) {
        return f32(2 * ((v >> high) & 1) + ((v >> low) & 1)) / 3.0f;
    };
    return GmColor{level(3, 0), level(4, 1), level(5, 2), 1.0f};
}

void AddSurfaceDisplayVisual(CPlugTree& node, CPlugSurface* surface) {
    if (surface && surface->IsKindOf(CPlugSurfaceGeom::s_ClassId)) {
        const GmSurf* shape = static_cast<CPlugSurfaceGeom*>(surface)->m_Surf.get();
        if (shape) {
            ShowShape(node, *shape);
            return;
        }
    } else if (surface && surface->IsKindOf(CPlugSurfaceCrystal::s_ClassId)) {
        ShowMesh(node, static_cast<CPlugSurfaceCrystal*>(surface)->m_Mesh);
        return;
    }
    node.SetVisual(nullptr, nullptr, nullptr, false);
}
