#include "plug/model/MeshToVisual.h"

#include "core/base/ClassicLog.h"
#include "core/math/GmColor.h"
#include "platform/mesh/VertexCache.h"
#include "plug/model/EarClipper.h"
#include "plug/model/MeshCleanup.h"
#include "plug/model/SubMesh.h"
#include "plug/shader/PlugMaterial.h"
#include "plug/visual/PlugBlendShapes.h"
#include "plug/visual/PlugVecMath.h"
#include "plug/visual/PlugVecMathX4.h"
#include "plug/visual/PlugVisualIndexed.h"
#include "plug/visual/PlugVisualSprite.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>

using namespace plug_math;

namespace {

constexpr u32 kNone = 0xFFFFFFFF;
// A vertex whose corners never share a group (its position is not finite).
constexpr u32 kNotFinite = 0xFFFFFFFE;

// The tolerances as the tests compare them: squared distances, the angle in radians, each with
// the geometric epsilon added.
constexpr PlugCornerTolerances kTolerances = kPlugCornerTolerances;
constexpr f32 kPositionLimit = kTolerances.m_Position * kTolerances.m_Position + GmEpsilon;
constexpr f32 kNormalLimit = kTolerances.m_Normal * GmPi * 0.01f + GmEpsilon;
constexpr f32 kColorLimit = kTolerances.m_Color * 0.04f + GmEpsilon;
constexpr f32 kUvLimit = kTolerances.m_Uv * kTolerances.m_Uv + GmEpsilon;

// The cosine of the normal limit, and a band around it wide enough to cover the rounding of the
// dot product and of the arc cosine many times over (the arc cosine's slope there is about -6.4).
const f32 kNormalLimitCos = std::cos(kNormalLimit);
constexpr f32 kNormalCosBand = 1e-4f;

// The angle between the directions of two normals of any length is within kNormalLimit: their
// cosine, clamped to 1, through the same test as Vec3::AngleBetweenUnit, the arc cosine taken only
// near the limit (as in NormalsWithinLimit). False for a zero-length or non-finite normal.
bool DirectionsWithinLimit(const Vec3& a, const Vec3& b) {
    const double dot = double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z;
    const double lengths = std::sqrt(double(a.x) * a.x + double(a.y) * a.y + double(a.z) * a.z) *
                           std::sqrt(double(b.x) * b.x + double(b.y) * b.y + double(b.z) * b.z);
    const double cosine = dot / lengths;
    if (!(lengths > 0.0) || std::isnan(cosine))
        return false;
    const f32 scaled = f32(std::min(cosine, 1.0)) * (1.0f - GmEpsilon);
    if (scaled >= kNormalLimitCos + kNormalCosBand)
        return true;
    if (!(scaled > kNormalLimitCos - kNormalCosBand))
        return false;
    return std::acos(scaled) <= kNormalLimit;
}

// DirectionsWithinLimit of two equal normals that are finite and not zero: their cosine comes
// within a few units of the last place of 1 in double precision, which the float rounds to 1, as
// for (1, 0, 0) with itself.
const bool kEqualDirectionsWithinLimit =
    DirectionsWithinLimit({1.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f});

// Vec3::AngleBetweenUnit(a, b) <= kNormalLimit, with the arc cosine taken only for a cosine near
// the limit: well above the limit the angle is within it, well below it (or NaN) it is not. Past
// 1 the arc cosine would be NaN: normals read from files are seldom exactly unit length, and two
// alike but slightly long ones would never share a vertex, so their directions are judged (the
// corners of one vertex mostly carry the same normal, whose answer is known without the roots).
bool NormalsWithinLimit(const Vec3& a, const Vec3& b) {
    const f32 cosine = (a.x * b.x + a.y * b.y + a.z * b.z) * (1.0f - GmEpsilon);
    if (cosine > 1.0f) {
        // A finite product past 1 comes of normals that are finite and not zero.
        if (a.x == b.x && a.y == b.y && a.z == b.z && std::isfinite(cosine))
            return kEqualDirectionsWithinLimit;
        return DirectionsWithinLimit(a, b);
    }
    if (cosine >= kNormalLimitCos + kNormalCosBand)
        return true;
    if (!(cosine > kNormalLimitCos - kNormalCosBand))
        return false;
    return Vec3::AngleBetweenUnit(a, b) <= kNormalLimit;
}

// Normals and sums are normalised only when their squared length exceeds this.
constexpr f32 kNormalizeLimit = GmEpsilonSq;

constexpr PlugMeshColor kWhite{1.0f, 1.0f, 1.0f, 1.0f};

// Gives up the reference held without destroying the nod: results carry no reference.
template <class T>
T* HandOver(CMwNodRef& held) {
    CMwNod* nod = held.Get();
    nod->AddHold();
    held.Set(nullptr);
    nod->RemoveHold();
    return static_cast<T*>(nod);
}

f32 DistanceSquared(const Vec3& a, const Vec3& b) {
    const Vec3 d = Sub(a, b);
    return Dot(d, d);
}

bool IsFinite(const PlugMeshColor& c) {
    return std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b) && std::isfinite(c.a);
}

bool IsZero(const Vec3& v) {
    return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f;
}

bool HasNan(const Vec3& v) {
    return std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z);
}

// The corner attributes of a mesh and the tolerance test between two corners. A comparison that
// cannot be made (a NaN) keeps the corners apart.
class CornerAccess {
public:
    explicit CornerAccess(const CPlugModelMesh& mesh)
        : m_Mesh(mesh), m_Normals(mesh.GetPolyFormat().Has(PlugMeshPolyFormat::s_VertexNormalBit)),
          m_Colors(mesh.GetPolyFormat().Has(PlugMeshPolyFormat::s_VertexColorBit)),
          m_Tangents(mesh.GetPolyFormat().HasTangents()),
          m_Layers(mesh.GetPolyFormat().m_UvLayerCount) {}

    const PlugMeshGroup& Group(const PlugMeshCornerRef& c) const {
        return m_Mesh.m_Groups[c.m_Group];
    }
    u32 Vertex(const PlugMeshCornerRef& c) const { return Group(c).m_Vertices[c.m_Corner]; }
    const Vec3& Position(const PlugMeshCornerRef& c) const { return m_Mesh.m_Vertices[Vertex(c)]; }
    const Vec3& Normal(const PlugMeshCornerRef& c) const { return Group(c).m_Normals[c.m_Corner]; }
    const PlugMeshColor& Color(const PlugMeshCornerRef& c) const {
        return Group(c).m_Colors[c.m_Corner];
    }
    const Vec2& Uv(const PlugMeshCornerRef& c, u32 layer) const {
        return Group(c).m_Uvs[layer + size_t(c.m_Corner) * m_Layers];
    }
    const PlugMeshTangents& Tangents(const PlugMeshCornerRef& c) const {
        return Group(c).m_Tangents[c.m_Corner];
    }

    bool Compatible(const PlugMeshCornerRef& a, const PlugMeshCornerRef& b) const {
        if (!(DistanceSquared(Position(a), Position(b)) <= kPositionLimit))
            return false;
        if (m_Normals && (!(Dot(Normal(a), Normal(a)) >= GmEpsilonSq) ||
                          !(Dot(Normal(b), Normal(b)) >= GmEpsilonSq)))
            return false;
        return AttributesCompatible(a, b, m_Normals ? Normal(b) : Vec3(),
                                    m_Layers ? Uv(b, 0) : Vec2());
    }

    // The tolerance test without the positions and the normals' lengths, which two corners of
    // one mesh vertex that are not matchless pass: they are at distance 0, their normals long
    // enough. `normalB` and `uvB` are b's normal and first texture coordinates (copies the caller
    // may keep nearer at hand).
    bool AttributesCompatible(const PlugMeshCornerRef& a, const PlugMeshCornerRef& b,
                              const Vec3& normalB, const Vec2& uvB) const {
        if (m_Normals && !NormalsWithinLimit(Normal(a), normalB))
            return false;
        if (m_Colors) {
            const PlugMeshColor& ca = Color(a);
            const PlugMeshColor& cb = Color(b);
            const f32 dr = ca.r - cb.r, dg = ca.g - cb.g, db = ca.b - cb.b, da = ca.a - cb.a;
            if (!(dr * dr + dg * dg + db * db + da * da <= kColorLimit))
                return false;
        }
        for (u32 l = 0; l < m_Layers; ++l) {
            const Vec2& ua = Uv(a, l);
            const Vec2& ub = l == 0 ? uvB : Uv(b, l);
            const f32 du = ua.x - ub.x, dv = ua.y - ub.y;
            if (!(du * du + dv * dv <= kUvLimit))
                return false;
        }
        if (m_Tangents) {
            const PlugMeshTangents& ta = Tangents(a);
            const PlugMeshTangents& tb = Tangents(b);
            if (!(Dot(ta.u, tb.u) > 0.0f) || !(Dot(ta.v, tb.v) > 0.0f))
                return false;
        }
        return true;
    }

    // True when the corner is compatible with no corner at all, itself included: a position,
    // colour or texture coordinate that is not finite, a normal too short, a tangent that is
    // zero or holds a NaN. Such a corner needs no comparison.
    bool Matchless(const PlugMeshCornerRef& c) const {
        return !IsFinite(Position(c)) || AttributesMatchless(c);
    }

    // Matchless by an attribute other than the position.
    bool AttributesMatchless(const PlugMeshCornerRef& c) const {
        if (m_Normals) {
            const Vec3& n = Normal(c);
            if (!(Dot(n, n) >= GmEpsilonSq))
                return true;
        }
        if (m_Colors && !IsFinite(Color(c)))
            return true;
        for (u32 l = 0; l < m_Layers; ++l)
            if (!IsFinite(Uv(c, l)))
                return true;
        if (m_Tangents) {
            const PlugMeshTangents& t = Tangents(c);
            if (IsZero(t.u) || IsZero(t.v) || HasNan(t.u) || HasNan(t.v))
                return true;
        }
        return false;
    }

    const CPlugModelMesh& m_Mesh;
    const bool m_Normals;
    const bool m_Colors;
    const bool m_Tangents;
    const u32 m_Layers;
};

// The corner positions of a polygon.
void PolygonPositions(const CPlugModelMesh& mesh, u32 polygon, std::vector<Vec3>& positions) {
    const PlugMeshGroup& group = mesh.GetPolygonGroup(polygon);
    const u32 first = mesh.GetPolygonCorner(polygon, 0);
    positions.resize(group.m_N);
    for (u32 c = 0; c < group.m_N; ++c)
        positions[c] = mesh.m_Vertices[group.m_Vertices[first + c]];
}

// ---- Corner grouping ----

// The comparisons of every grouping so far (PlugMeshGroupingComparisons).
constinit u64 s_Comparisons = 0;

// Why a grouping stopped.
enum class GroupingEnd { Done, TooManyVertices };

// The corners of a mesh grouped into visual vertices, and, when asked, the triangles of its
// polygons in visual vertex numbers. Visual vertex w is group w: numbered in order of creation,
// judged by its first corner. The groups of a mesh vertex are searched through a list in
// creation order; groups whose first corner is matchless are left out of it, as no corner can
// join them.
//
// Run groups every polygon of the mesh. RunPart groups a run of its polygons as Run groups a
// mesh of those polygons alone (CopySubMesh), whose vertices are numbered in order of first use:
// what it keeps per vertex is the run's, and MeshVertex gives the number in that mesh.
class CornerGrouping {
    enum class Layout { Any, NormalsOnly, UvOnly };

public:
    CornerGrouping(const CPlugModelMesh& mesh, bool keepMembers, u32 maxVertices)
        : m_Access(mesh), m_KeepMembers(keepMembers),
          m_KeepCorners(keepMembers && (m_Access.m_Colors || m_Access.m_Tangents)),
          m_Plain(!m_Access.m_Normals && !m_Access.m_Colors && !m_Access.m_Tangents &&
                  m_Access.m_Layers == 0),
          m_Layout(m_Access.m_Colors || m_Access.m_Tangents        ? Layout::Any
                   : m_Access.m_Normals && m_Access.m_Layers == 0  ? Layout::NormalsOnly
                   : !m_Access.m_Normals && m_Access.m_Layers == 1 ? Layout::UvOnly
                                                                   : Layout::Any),
          m_MaxVertices(maxVertices) {}

    GroupingEnd Run() {
        const CPlugModelMesh& mesh = m_Access.m_Mesh;
        const u32 vertexCount = mesh.GetVertexCount();
        m_ListJoins = m_KeepCorners;
        if (m_Plain) {
            m_PlainGroupOf.resize(vertexCount);
            for (u32 v = 0; v < vertexCount; ++v)
                m_PlainGroupOf[v] = IsFinite(mesh.m_Vertices[v]) ? kNone : kNotFinite;
        } else {
            m_Search.resize(vertexCount);
            for (u32 v = 0; v < vertexCount; ++v)
                m_Search[v] = {kNone, kNone, 0, IsFinite(mesh.m_Vertices[v])};
        }
        size_t corners = 0, triangles = 0;
        for (const PlugMeshGroup& group : mesh.m_Groups) {
            corners += group.m_Vertices.size();
            if (group.m_N >= 3)
                triangles += size_t(group.GetPolyCount()) * (group.m_N - 2);
        }
        Reserve(corners, triangles);
        for (u32 p = 0; p < mesh.GetPolyCount(); ++p)
            if (!PlacePolygon(p))
                return m_End;
        if (m_KeepMembers)
            GatherMembers();
        return GroupingEnd::Done;
    }

    // The polygons first .. end - 1 (first below end), whose mesh vertices are numbered by
    // `numberOf` (indexed by mesh vertex) in order of first use from `first` on, `vertices` giving
    // the mesh vertex of each number. Returns how many polygons from `first` on the grouping
    // placed whole: end - first, or fewer where a corner would pass m_MaxVertices groups. The
    // state after each length (end - first) >> k (k from 1 on) is marked, for Keep.
    u32 RunPart(u32 first, u32 end, const u32* numberOf, std::span<const u32> vertices) {
        const CPlugModelMesh& mesh = m_Access.m_Mesh;
        m_NumberOf = numberOf;
        // Keep goes back to a mark: the joinings are listed to count and sum them again.
        m_ListJoins = true;
        if (m_Plain) {
            m_PlainGroupOf.resize(vertices.size());
            for (size_t i = 0; i < vertices.size(); ++i)
                m_PlainGroupOf[i] = IsFinite(mesh.m_Vertices[vertices[i]]) ? kNone : kNotFinite;
        } else {
            m_Search.resize(vertices.size());
            for (size_t i = 0; i < vertices.size(); ++i)
                m_Search[i] = {kNone, kNone, 0, IsFinite(mesh.m_Vertices[vertices[i]])};
        }
        size_t corners = 0, triangles = 0;
        for (u32 p = first; p < end; ++p) {
            const u32 n = mesh.GetPolygonGroup(p).m_N;
            corners += n;
            triangles += n >= 3 ? n - 2 : 0;
        }
        Reserve(corners, triangles);
        for (u32 length = (end - first) / 2; length > 0; length /= 2)
            m_Marks.push_back({length});
        std::reverse(m_Marks.begin(), m_Marks.end());
        size_t mark = 0;
        for (u32 p = first; p < end; ++p) {
            if (mark < m_Marks.size() && m_Marks[mark].m_Polygons == p - first)
                m_Marks[mark++] = {p - first, VertexCount(), m_Joined.size(), m_Triangles.size(),
                                   m_Crowded};
            if (!PlacePolygon(p)) {
                m_Marks.resize(mark);
                return p - first;
            }
        }
        m_Marks.push_back(
            {end - first, VertexCount(), m_Joined.size(), m_Triangles.size(), m_Crowded});
        return end - first;
    }

    // After RunPart with members kept: the grouping of the run's first `polygons` polygons (a
    // length RunPart marked, or the whole run), its groups' corners listed.
    void Keep(u32 polygons) {
        const auto mark = std::find_if(m_Marks.begin(), m_Marks.end(),
                                       [&](const Mark& m) { return m.m_Polygons == polygons; });
        const bool joinedLater = mark->m_Joined != m_Joined.size();
        m_VertexOf.resize(mark->m_Groups);
        m_Searched.resize(std::min<size_t>(m_Searched.size(), mark->m_Groups));
        m_NormalSums.resize(std::min<size_t>(m_NormalSums.size(), mark->m_Groups));
        m_UvSums.resize(size_t(mark->m_Groups) * m_Access.m_Layers);
        m_Joined.resize(mark->m_Joined);
        m_Triangles.resize(mark->m_Triangles);
        m_Crowded = mark->m_Crowded;
        if (joinedLater)
            SumAgain();
        m_Marks = {};
        m_Search = {};
        m_PlainGroupOf = {};
        m_NumberOf = nullptr;
        GatherMembers();
    }

    // Numbers the groups' vertices as the mesh does, from the numbers RunPart gave them.
    void NumberAsMesh(std::span<const u32> vertices) {
        for (u32& v : m_VertexOf)
            v = vertices[v];
    }

    u32 VertexCount() const { return u32(m_VertexOf.size()); }
    u32 MeshVertex(u32 w) const { return m_VertexOf[w]; }
    // The corners of group w, listed only when the mesh has colours or tangents to average.
    std::span<const PlugMeshCornerRef> Corners(u32 w) const {
        return {m_Members.data() + m_MemberStart[w], m_MemberStart[w + 1] - m_MemberStart[w]};
    }
    const std::vector<u32>& Triangles() const { return m_Triangles; }
    // AverageUv over the corners of group w, from the sums kept while grouping.
    Vec2 AverageUv(u32 w, u32 layer) const {
        const f32 count = f32(m_MemberStart[w + 1] - m_MemberStart[w]);
        const Vec2& sum = m_UvSums[size_t(w) * m_Access.m_Layers + layer];
        return {sum.x / count, sum.y / count};
    }
    // AverageNormal over the corners of group w, from the sum kept while grouping.
    Vec3 AverageNormal(u32 w) const {
        if (m_MemberStart[w + 1] - m_MemberStart[w] == 1)
            return m_Searched[w].m_Normal;
        return NormalizeAbove(m_NormalSums[w], kNormalizeLimit);
    }
    const CornerAccess& Access() const { return m_Access; }
    // The corners that took their vertex's last group past kPlugMeshVisualMaxVertexGroups.
    u64 Crowded() const { return m_Crowded; }
    // Polygons whose ear tests reached their bound (EarClipper).
    u64 CutPolygons() const { return m_Clipper.m_CutPolygons; }

private:
    // Room for the lists as a usual mesh fills them: about one group per vertex (a vertex on a
    // seam has a few), where every corner could make one. A mesh that needs more grows them.
    // Blocks sized for every corner would be mostly untouched, and the heap would grow for them
    // and shrink again at each mesh.
    void Reserve(size_t corners, size_t triangles) {
        const size_t vertices = m_Plain ? m_PlainGroupOf.size() : m_Search.size();
        const size_t groups =
            std::min<size_t>({corners, m_MaxVertices, vertices + vertices / 8 + 16});
        m_VertexOf.reserve(groups);
        if (!m_Plain)
            m_Searched.reserve(groups);
        if (m_KeepMembers) {
            if (m_Access.m_Normals)
                m_NormalSums.reserve(groups);
            m_UvSums.reserve(groups * m_Access.m_Layers);
            if (!m_ListJoins) {
                m_MemberStart.reserve(groups + 1);
                m_MemberStart.assign(1, 0);
            } else if (!m_Plain) {
                m_Joined.reserve(corners);
            }
            m_Triangles.reserve(3 * triangles);
        }
    }

    // Places the polygon's corners and, with members kept, appends its triangles. False when a
    // limit stops the grouping.
    bool PlacePolygon(u32 p) {
        const CPlugModelMesh& mesh = m_Access.m_Mesh;
        const PlugMeshPolygon& polygon = mesh.m_Polygons[p];
        const u32 n = mesh.m_Groups[polygon.m_Group].m_N;
        const u32 first = polygon.m_Index * n;
        const u32* meshVertices = mesh.m_Groups[polygon.m_Group].m_Vertices.data() + first;
        if (m_Plain && n == 3) {
            // The common case written out: a triangle of a mesh without corner attributes.
            u32 w[3];
            for (u32 c = 0; c < 3; ++c)
                if ((w[c] = PlacePlain(meshVertices[c])) == kNone)
                    return false;
            if (m_KeepMembers)
                for (u32 c = 0; c < 3; ++c)
                    m_Triangles.push_back(w[c]);
            return true;
        }
        m_CornerVertices.resize(n);
        for (u32 c = 0; c < n; ++c) {
            const u32 w =
                m_Plain ? PlacePlain(meshVertices[c]) : PlaceCorner({polygon.m_Group, first + c});
            if (w == kNone)
                return false;
            m_CornerVertices[c] = w;
        }
        if (!m_KeepMembers || n < 3)
            return true;
        if (n == 3) {
            // Three appends: an insert of a range this short costs a call of its own.
            for (u32 c = 0; c < 3; ++c)
                m_Triangles.push_back(m_CornerVertices[c]);
            return true;
        }
        m_Corners.clear();
        PolygonPositions(mesh, p, m_Positions);
        m_Clipper.Clip(m_Positions, m_Corners);
        for (u32 k : m_Corners)
            m_Triangles.push_back(m_CornerVertices[k]);
        return true;
    }

    // Place for the mesh's layout. Out of line, so that the polygon loop, which places the
    // corners of a mesh without attributes itself, stays small enough to be inlined.
    [[gnu::noinline]] u32 PlaceCorner(const PlugMeshCornerRef& corner) {
        switch (m_Layout) {
            case Layout::NormalsOnly:
                return Place<Layout::NormalsOnly>(corner);
            case Layout::UvOnly:
                return Place<Layout::UvOnly>(corner);
            case Layout::Any:
                break;
        }
        return Place<Layout::Any>(corner);
    }

    // The visual vertex of a corner: the last group it joins, or a new one. kNone when a limit
    // stops the grouping. For a layout other than Any the tests and sums are those of the
    // attributes it names, written out.
    template <Layout L>
    u32 Place(const PlugMeshCornerRef& corner) {
        constexpr bool kAny = L == Layout::Any;
        const bool normals = kAny ? m_Access.m_Normals : L == Layout::NormalsOnly;
        const u32 layers = kAny ? m_Access.m_Layers : L == Layout::UvOnly ? 1 : 0;
        const u32 meshVertex = m_Access.Vertex(corner);
        const u32 v = m_NumberOf ? m_NumberOf[meshVertex] : meshVertex;
        VertexSearch& search = m_Search[v];
        const Vec3 normal = normals ? m_Access.Normal(corner) : Vec3();
        const Vec2 uv = layers ? m_Access.Uv(corner, 0) : Vec2();
        bool matchless = !search.m_Finite;
        if constexpr (kAny)
            matchless = matchless || m_Access.AttributesMatchless(corner);
        else if constexpr (L == Layout::NormalsOnly)
            matchless = matchless || !(Dot(normal, normal) >= GmEpsilonSq);
        else
            matchless = matchless || !IsFinite(uv);
        const auto compatible = [&](const Searched& group) {
            if constexpr (kAny) {
                return m_Access.AttributesCompatible(corner, group.m_First, group.m_Normal,
                                                     group.m_Uv);
            } else if constexpr (L == Layout::NormalsOnly) {
                return NormalsWithinLimit(normal, group.m_Normal);
            } else {
                const f32 du = uv.x - group.m_Uv.x, dv = uv.y - group.m_Uv.y;
                return du * du + dv * dv <= kUvLimit;
            }
        };
        u32 last = kNone;
        if (!matchless) {
            s_Comparisons += search.m_Count;
            for (u32 g = search.m_Head; g != kNone; g = m_Searched[g].m_Next)
                if (compatible(m_Searched[g])) {
                    last = g;
                    if (m_KeepMembers) {
                        if (m_ListJoins)
                            m_Joined.push_back({g, corner});
                        else
                            ++m_MemberStart[size_t(g) + 1];
                        if (normals)
                            m_NormalSums[g] = Add(m_NormalSums[g], normal);
                        Vec2* sums = m_UvSums.data() + size_t(g) * layers;
                        for (u32 l = 0; l < layers; ++l) {
                            sums[l].x += m_Access.Uv(corner, l).x;
                            sums[l].y += m_Access.Uv(corner, l).y;
                        }
                    }
                }
            if (last != kNone)
                return last;
            // Past the bound a corner keeps its place but not its own attributes: it takes the
            // vertex of its mesh vertex's last group, whose averages it leaves alone.
            if (search.m_Count >= kPlugMeshVisualMaxVertexGroups) {
                ++m_Crowded;
                return search.m_Tail;
            }
        }
        const u32 w = u32(m_VertexOf.size());
        if (w >= m_MaxVertices) {
            m_End = GroupingEnd::TooManyVertices;
            return kNone;
        }
        m_VertexOf.push_back(v);
        m_Searched.push_back({corner, kNone, normal, uv});
        if (m_KeepMembers) {
            // The sums start from zero, as the averages' loops do.
            if (normals)
                m_NormalSums.push_back(Add(Vec3(), normal));
            for (u32 l = 0; l < layers; ++l)
                m_UvSums.push_back(
                    {0.0f + m_Access.Uv(corner, l).x, 0.0f + m_Access.Uv(corner, l).y});
            if (m_ListJoins)
                m_Joined.push_back({w, corner});
            else
                m_MemberStart.push_back(1);
        }
        if (!matchless) {
            ++search.m_Count;
            if (search.m_Tail == kNone)
                search.m_Head = w;
            else
                m_Searched[search.m_Tail].m_Next = w;
            search.m_Tail = w;
        }
        return w;
    }

    // Place for a mesh without corner attributes: a vertex whose position is finite has one
    // group, which every corner of it joins.
    u32 PlacePlain(u32 meshVertex) {
        const u32 v = m_NumberOf ? m_NumberOf[meshVertex] : meshVertex;
        u32& group = m_PlainGroupOf[v];
        if (group < kNotFinite)
            return group;
        // A new group: nothing to sum, average or list but its vertex. It becomes the vertex's
        // group when the position is finite.
        const u32 w = u32(m_VertexOf.size());
        if (w >= m_MaxVertices) {
            m_End = GroupingEnd::TooManyVertices;
            return kNone;
        }
        m_VertexOf.push_back(v);
        if (group == kNone)
            group = w;
        return w;
    }

    // The groups' sums of normals and texture coordinates again, over the corners joined so far,
    // in the order they joined: the same additions as while grouping.
    void SumAgain() {
        std::fill(m_NormalSums.begin(), m_NormalSums.end(), Vec3());
        std::fill(m_UvSums.begin(), m_UvSums.end(), Vec2());
        for (const Joined& joined : m_Joined) {
            if (m_Access.m_Normals)
                m_NormalSums[joined.m_Group] =
                    Add(m_NormalSums[joined.m_Group], m_Access.Normal(joined.m_Corner));
            Vec2* sums = m_UvSums.data() + size_t(joined.m_Group) * m_Access.m_Layers;
            for (u32 l = 0; l < m_Access.m_Layers; ++l) {
                sums[l].x += m_Access.Uv(joined.m_Corner, l).x;
                sums[l].y += m_Access.Uv(joined.m_Corner, l).y;
            }
        }
    }

    // Each group's corner count and, when they are kept, its corners in the order they joined,
    // one block per group.
    void GatherMembers() {
        const u32 groups = VertexCount();
        if (!m_ListJoins) {
            // Counted while grouping; the groups of a mesh without corner attributes count none.
            m_MemberStart.resize(size_t(groups) + 1, 0);
            std::partial_sum(m_MemberStart.begin(), m_MemberStart.end(), m_MemberStart.begin());
            return;
        }
        m_MemberStart.assign(size_t(groups) + 1, 0);
        for (const Joined& joined : m_Joined)
            ++m_MemberStart[joined.m_Group + 1];
        std::partial_sum(m_MemberStart.begin(), m_MemberStart.end(), m_MemberStart.begin());
        if (!m_KeepCorners) {
            m_Joined = {};
            return;
        }
        std::vector<u32> at(m_MemberStart.begin(), m_MemberStart.end() - 1);
        m_Members.resize(m_Joined.size());
        for (const Joined& joined : m_Joined)
            m_Members[at[joined.m_Group]++] = joined.m_Corner;
        m_Joined = {};
    }

    struct Joined {
        u32 m_Group;
        PlugMeshCornerRef m_Corner;
    };

    CornerAccess m_Access;
    const bool m_KeepMembers;
    const bool m_KeepCorners;
    // No corner attributes (normals, colours, texture coordinates, tangents): corners are placed
    // by their vertex alone, and the groups keep no first corner, sums or corner counts.
    const bool m_Plain;
    // The layout Place is made for: normals alone, one texture layer alone, or any other.
    const Layout m_Layout;
    const u32 m_MaxVertices;
    GroupingEnd m_End = GroupingEnd::Done;
    u64 m_Crowded = 0;
    // Whether each joining of a corner is listed (m_Joined), for the corners kept or for Keep;
    // else the groups' corners are only counted, in m_MemberStart[w + 1] while grouping.
    bool m_ListJoins = false;
    // RunPart's numbers of the mesh vertices, or null (the mesh's own numbers).
    const u32* m_NumberOf = nullptr;
    // Per group: its vertex.
    std::vector<u32> m_VertexOf;
    // Per group: its first corner, the next group of its vertex's search list, and the first
    // corner's normal and first texture coordinates, read by every comparison (kept here, the
    // corner's own arrays are far apart in a large mesh).
    struct Searched {
        PlugMeshCornerRef m_First;
        u32 m_Next;
        Vec3 m_Normal;
        Vec2 m_Uv;
    };
    std::vector<Searched> m_Searched;
    // Per group of a mesh with normals, with members kept: the sum of its corners' normals in the
    // order they joined (as AverageNormal adds them).
    std::vector<Vec3> m_NormalSums;
    // Per group and texture-coordinate layer: the sums of its corners' coordinates in the order
    // they joined (as AverageUv adds them).
    std::vector<Vec2> m_UvSums;
    // Per vertex: its searched groups (the first, the last, their count) and whether its
    // position is finite.
    struct VertexSearch {
        u32 m_Head;
        u32 m_Tail;
        u32 m_Count;
        u32 m_Finite;
    };
    std::vector<VertexSearch> m_Search;
    // Per vertex of a mesh without corner attributes (m_Plain), in place of m_Search: its group,
    // kNone before its first corner, or kNotFinite for a position that is not finite (each of
    // whose corners makes a group of its own).
    std::vector<u32> m_PlainGroupOf;
    // RunPart's state after some of its polygons: the polygons placed, then the sizes of the
    // lists and the crowded count at that point.
    struct Mark {
        u32 m_Polygons = 0;
        u32 m_Groups = 0;
        size_t m_Joined = 0;
        size_t m_Triangles = 0;
        u64 m_Crowded = 0;
    };
    std::vector<Mark> m_Marks;
    // Every joining of a corner to a group, in order, when m_ListJoins; then gathered per group.
    std::vector<Joined> m_Joined;
    // Per group w: where its corners start in m_Members, one past the last entry the total.
    // Without m_ListJoins entry w + 1 holds the group's count until GatherMembers sums them.
    std::vector<u32> m_MemberStart;
    std::vector<PlugMeshCornerRef> m_Members;
    std::vector<u32> m_Triangles;
    // A polygon's visual vertices, corner positions and clipped corners, kept from polygon to
    // polygon.
    std::vector<u32> m_CornerVertices;
    std::vector<Vec3> m_Positions;
    std::vector<u32> m_Corners;
    EarClipper m_Clipper;
};

// One run of polygons of a mesh cut for visuals, and, when kept, its grouping (null when its
// single polygon does not fit): RunPart's, kept for the run's polygons.
struct CutRun {
    u32 m_First = 0;
    u32 m_Length = 0;
    std::unique_ptr<CornerGrouping> m_Grouping;
};

// The cut of CutMeshForVisuals, run by run: `onRun` (a CutRun). Each run is grouped once, on the
// mesh itself: a run first grows while its distinct vertices fit, then the grouping of its polygons
// says how many fit, and the run is halved until it fits; with `keepMembers` the grouping of what
// is kept goes with it. A run of the whole mesh comes with its grouping in the mesh's own numbers.
template <class OnRun>
void CutIntoRuns(const CPlugModelMesh& mesh, u32 maxVertices, bool keepMembers, OnRun&& onRun) {
    const u32 polygonCount = mesh.GetPolyCount();
    // When every vertex fits, the whole mesh is usually one run: it is grouped first in the
    // mesh's own numbers, with no numbering by first use and no joins listed for Keep. Only
    // corners that split their vertex into more groups than the bound allows (seams, positions
    // that are not finite) send it to the runs below.
    if (polygonCount > 0 && mesh.GetVertexCount() <= maxVertices) {
        auto whole = std::make_unique<CornerGrouping>(mesh, keepMembers, maxVertices);
        if (whole->Run() == GroupingEnd::Done) {
            onRun(CutRun{0, polygonCount, std::move(whole)});
            return;
        }
    }
    // The run's number of a mesh vertex v is numberOf[v] when vertices[numberOf[v]] is v.
    std::vector<u32> numberOf(mesh.GetVertexCount(), 0);
    std::vector<u32> vertices;
    for (u32 start = 0; start < polygonCount;) {
        vertices.clear();
        u32 end = start;
        for (; end < polygonCount; ++end) {
            const PlugMeshGroup& group = mesh.GetPolygonGroup(end);
            const u32* corners = group.m_Vertices.data() + mesh.GetPolygonCorner(end, 0);
            const size_t before = vertices.size();
            for (u32 c = 0; c < group.m_N; ++c) {
                const u32 v = corners[c];
                if (numberOf[v] >= vertices.size() || vertices[numberOf[v]] != v) {
                    numberOf[v] = u32(vertices.size());
                    vertices.push_back(v);
                }
            }
            if (vertices.size() > maxVertices && end > start) {
                vertices.resize(before);
                break;
            }
        }
        auto grouping = std::make_unique<CornerGrouping>(mesh, keepMembers, maxVertices);
        const u32 fits = grouping->RunPart(start, end, numberOf.data(), vertices);
        // The counts of a run's first polygons never fall as it grows: the halving keeps the
        // first length at or below the longest that fits.
        u32 length = end - start;
        while (length > fits && length > 1)
            length /= 2;
        if (length > fits) {
            grouping.reset();
        } else if (keepMembers) {
            grouping->Keep(length);
            if (start == 0 && length == polygonCount)
                grouping->NumberAsMesh(vertices);
        }
        onRun(CutRun{start, length, std::move(grouping)});
        start += length;
    }
}

// ---- Averages over corner lists ----

Vec3 AverageNormal(const CornerAccess& access, std::span<const PlugMeshCornerRef> corners) {
    if (corners.size() == 1)
        return access.Normal(corners[0]);
    Vec3 sum;
    for (const PlugMeshCornerRef& c : corners)
        sum = Add(sum, access.Normal(c));
    return NormalizeAbove(sum, kNormalizeLimit);
}

PlugMeshColor AverageColor(const CornerAccess& access, std::span<const PlugMeshCornerRef> corners) {
    f32 r = 0.0f, g = 0.0f, b = 0.0f;
    for (const PlugMeshCornerRef& c : corners) {
        const PlugMeshColor& color = access.Color(c);
        r += color.r;
        g += color.g;
        b += color.b;
    }
    const f32 count = f32(corners.size());
    return {r / count, g / count, b / count, access.Color(corners[0]).a};
}

Vec2 AverageUv(const CornerAccess& access, std::span<const PlugMeshCornerRef> corners, u32 layer) {
    f32 u = 0.0f, v = 0.0f;
    for (const PlugMeshCornerRef& c : corners) {
        const Vec2& uv = access.Uv(c, layer);
        u += uv.x;
        v += uv.y;
    }
    const f32 count = f32(corners.size());
    return {u / count, v / count};
}

PlugMeshTangents AverageTangents(const CornerAccess& access,
                                 std::span<const PlugMeshCornerRef> corners, const Vec3& normal) {
    PlugMeshTangents t = access.Tangents(corners[0]);
    if (corners.size() > 1) {
        Vec3 u, v;
        for (const PlugMeshCornerRef& c : corners) {
            u = Add(u, access.Tangents(c).u);
            v = Add(v, access.Tangents(c).v);
        }
        t = {NormalizeAbove(u, kNormalizeLimit), NormalizeAbove(v, kNormalizeLimit)};
    }
    Vec3 v = NormalizeAbove(Cross(normal, t.u), kNormalizeLimit);
    const Vec3 u = Cross(v, normal);
    if (!(Dot(v, t.v) > 0.0f))
        v = Neg(v);
    return {u, v};
}

// ---- The polygon visual ----

// Per-vertex face normals of the mesh and of each frame after the first: block f holds one
// accumulator per mesh vertex, each the normalised sum of the unit face normals of the
// polygons using the vertex (once per corner). The face normals of a few dozen polygons are made
// first, four at a time (their chains of roots and divisions side by side, and the next four's
// beside them), then added in polygon order.
std::vector<Vec3> FaceNormalAccumulators(const CPlugModelMesh& mesh, u32 frames) {
    static constexpr Vec3 kZero{};
    const u32 vertexCount = mesh.GetVertexCount();
    const u32 blocks = std::max(1u, frames);
    std::vector<Vec3> sums(size_t(blocks) * vertexCount);
    for (u32 f = 0; f < blocks; ++f) {
        const Vec3* positions =
            f == 0 ? mesh.m_Vertices.data() : mesh.m_Frames.data() + size_t(f) * vertexCount;
        Vec3* block = sums.data() + size_t(f) * vertexCount;
        // The polygons waiting, their corner lists, first three corner positions and normals.
        constexpr u32 kWaiting = 32;
        const u32* pending[kWaiting];
        u32 sizes[kWaiting];
        const Vec3* p0[kWaiting];
        const Vec3* p1[kWaiting];
        const Vec3* p2[kWaiting];
        Vec3 normals[kWaiting];
        u32 count = 0;
        const auto flush = [&] {
            // Lanes past `count` work on zeros, their results left unused.
            for (u32 i = count; i % 4 != 0; ++i)
                p0[i] = p1[i] = p2[i] = &kZero;
            for (u32 i = 0; i < count; i += 4) {
                const Vec3x4 first = LoadX4(p0 + i);
                const Vec3x4 e1 = NormalizeAboveX4(SubX4(LoadX4(p1 + i), first), kNormalizeLimit);
                const Vec3x4 e2 = NormalizeAboveX4(SubX4(LoadX4(p2 + i), first), kNormalizeLimit);
                StoreX4(NormalizeAboveX4(CrossX4(e1, e2), kNormalizeLimit), normals + i);
            }
            for (u32 i = 0; i < count; ++i)
                for (u32 c = 0; c < sizes[i]; ++c)
                    block[pending[i][c]] = Add(block[pending[i][c]], normals[i]);
            count = 0;
        };
        for (u32 p = 0; p < mesh.GetPolyCount(); ++p) {
            const PlugMeshGroup& group = mesh.GetPolygonGroup(p);
            if (group.m_N < 3)
                continue;
            const u32* corners = group.m_Vertices.data() + mesh.GetPolygonCorner(p, 0);
            pending[count] = corners;
            sizes[count] = group.m_N;
            p0[count] = &positions[corners[0]];
            p1[count] = &positions[corners[1]];
            p2[count] = &positions[corners[2]];
            if (++count == kWaiting)
                flush();
        }
        if (count)
            flush();
    }
    MapX4(
        sums.data(), sums.size(),
        [](const Vec3x4& sum) { return NormalizeAboveX4(sum, kNormalizeLimit); },
        [](const Vec3& sum) { return NormalizeAbove(sum, kNormalizeLimit); });
    return sums;
}

// Writes the little-endian bytes of a value.
void PutFloat(u8* at, f32 value) {
    std::memcpy(at, &value, sizeof value);
}

// One vertex's skin influences: `count` bones and count - 1 weights, more than four reduced to
// the four heaviest.
struct SkinInfluences {
    u32 m_Count = 0;
    u32 m_Bones[4] = {};
    f32 m_Weights[3] = {};
};

SkinInfluences VertexInfluences(const CPlugModelMesh& mesh, u32 v,
                                std::vector<PlugMeshInfluence>& list) {
    const u32 k = mesh.GetVertexInfluenceCount();
    const u32* bones = mesh.m_VertexBones.data() + size_t(v) * k;
    const f32* weights = k >= 2 ? mesh.m_VertexWeights.data() + size_t(v) * (k - 1) : nullptr;
    SkinInfluences out;
    out.m_Count = std::min(k, 4u);
    if (k <= 4) {
        std::copy(bones, bones + k, out.m_Bones);
        if (k >= 2)
            std::copy(weights, weights + k - 1, out.m_Weights);
        return out;
    }
    // The last influence's weight is the rest of 1.
    list.clear();
    f32 rest = 1.0f;
    for (u32 i = 0; i < k; ++i) {
        const f32 weight = i + 1 < k ? weights[i] : rest;
        rest -= weight;
        list.push_back({bones[i], weight});
    }
    NormalizeVertexInfluences(list, 4);
    for (u32 i = 0; i < 4; ++i)
        out.m_Bones[i] = list[i].m_Bone;
    for (u32 i = 0; i < 3; ++i)
        out.m_Weights[i] = list[i].m_Weight;
    return out;
}

// The skin of a visual without frames. False (the visual unskinned) when a bone number does not
// fit a byte.
bool MakeSkin(CPlugVisual& visual, const CPlugModelMesh& mesh, const CornerGrouping& grouping,
              const std::vector<u32>& vertexOrder) {
    const u32 n = grouping.VertexCount();
    std::vector<SkinInfluences> influences(n);
    std::vector<PlugMeshInfluence> list;
    for (u32 j = 0; j < n; ++j) {
        influences[j] = VertexInfluences(mesh, grouping.MeshVertex(vertexOrder[j]), list);
        for (u32 i = 0; i < influences[j].m_Count; ++i)
            if (influences[j].m_Bones[i] > 0xFF) {
                ClassicLogFormatLine("MeshToVisual: bone %u does not fit the skin's bytes; the "
                                     "visual has no skin",
                                     influences[j].m_Bones[i]);
                return false;
            }
    }
    const u32 count = std::min(mesh.GetVertexInfluenceCount(), 4u);
    visual.SetSkinIndexCount(count);
    PlugVisualSkin& skin = *visual.m_Skin;
    skin.m_Flag = mesh.m_Bones.empty() ? 1 : 0;
    const u32 entryBytes = kPlugSkinEntryBytes[count];
    skin.Allocate(n, entryBytes);
    for (u32 j = 0; j < n; ++j) {
        u8* entry = skin.m_Data.get() + size_t(j) * entryBytes;
        for (u32 i = 0; i < count; ++i)
            entry[i] = u8(influences[j].m_Bones[i]);
        for (u32 i = 0; i + 1 < count; ++i)
            PutFloat(entry + 4 + 4 * i, influences[j].m_Weights[i]);
    }
    skin.m_Bones.resize(mesh.m_Bones.size());
    return true;
}

// Per mesh vertex, its visual vertices in creation order: vertices[start[v] .. start[v + 1]).
void VisualVerticesByMeshVertex(const CornerGrouping& grouping, u32 meshVertices,
                                std::vector<u32>& start, std::vector<u32>& vertices) {
    start.assign(size_t(meshVertices) + 1, 0);
    for (u32 w = 0; w < grouping.VertexCount(); ++w)
        ++start[grouping.MeshVertex(w) + 1];
    std::partial_sum(start.begin(), start.end(), start.begin());
    std::vector<u32> at(start.begin(), start.end() - 1);
    vertices.resize(grouping.VertexCount());
    for (u32 w = 0; w < grouping.VertexCount(); ++w)
        vertices[at[grouping.MeshVertex(w)]++] = w;
}

// The entries the blend shapes would hold (visual vertices listed, and offsets over all targets);
// counted in 64 bits so that a hostile mesh cannot make them wrap.
u64 BlendShapeEntries(const CPlugModelMesh& mesh, const std::vector<u32>& start) {
    u64 total = 0;
    for (const PlugMeshBlendShape& shape : mesh.m_BlendShapes) {
        u64 listed = 0;
        for (u32 v : shape.m_Vertices)
            listed += start[v + 1] - start[v];
        total += listed * (1 + u64(shape.m_Targets.size()));
    }
    return total;
}

void MakeBlendShapes(CPlugVisualIndexedTriangles& visual, const CPlugModelMesh& mesh,
                     const std::vector<u32>& start, const std::vector<u32>& byVertex,
                     const std::vector<u32>& inverse) {
    CMwNodRef held(new CPlugBlendShapes);
    auto& shapes = static_cast<CPlugBlendShapes&>(*held.Get());
    shapes.m_Id = mesh.m_BlendShapesId;
    const u32 n = visual.GetOwnVertexCount();
    const SPlugVertex3D* records = visual.GetOwnVertices();
    shapes.m_RestVertices.resize(n);
    for (u32 j = 0; j < n; ++j)
        shapes.m_RestVertices[j] = {records[j].m_Position, records[j].m_Normal, 0};
    shapes.m_IsBlendNormals = 0;
    shapes.m_Targets.resize(mesh.m_BlendShapes.size());
    std::vector<u32> sources;
    for (size_t s = 0; s < mesh.m_BlendShapes.size(); ++s) {
        const PlugMeshBlendShape& shape = mesh.m_BlendShapes[s];
        PlugBlendTarget& target = shapes.m_Targets[s];
        target.m_Name = shape.m_Id;
        sources.clear();
        for (u32 k = 0; k < shape.m_Vertices.size(); ++k) {
            const u32 v = shape.m_Vertices[k];
            for (u32 i = start[v]; i < start[v + 1]; ++i) {
                target.m_VertexIndices.push_back(inverse[byVertex[i]]);
                sources.push_back(k);
            }
        }
        target.m_Keys.resize(shape.m_Targets.size());
        for (size_t t = 0; t < shape.m_Targets.size(); ++t) {
            PlugBlendKey& key = target.m_Keys[t];
            key.m_Weight = shape.m_Targets[t].m_Value;
            key.m_Offsets.resize(sources.size());
            for (size_t i = 0; i < sources.size(); ++i)
                key.m_Offsets[i] = {shape.m_Targets[t].m_Positions[sources[i]], Vec3()};
        }
    }
    shapes.m_BlendVals.SetCount(u32(shapes.m_Targets.size()));
    for (u32 i = 0; i < shapes.m_BlendVals.m_Count; ++i)
        shapes.m_BlendVals[i] = 0.0f;
    visual.SetBlendShapes(&shapes);
}

// Sets or clears a static hint; a change marks the geometry changed.
void SetHint(CPlugVisual& visual, u32 bit, bool on) {
    if (((visual.m_Flags & bit) != 0) == on)
        return;
    visual.m_Flags ^= bit;
    visual.RaisePending(CPlugVisual::s_PendingGeometryBit);
}

CPlugVisual* PolygonVisual(const CPlugModelMesh& mesh, CPlugMaterial* material, bool optimize,
                           const CornerGrouping* given) {
    const PlugMeshPolyFormat& format = mesh.GetPolyFormat();
    const bool normals = format.Has(PlugMeshPolyFormat::s_VertexNormalBit);
    const bool colors = format.Has(PlugMeshPolyFormat::s_VertexColorBit);
    bool wantU = false, wantV = false;
    if (material && format.HasTangents()) {
        u32 u = 0, v = 0;
        material->GetTangentNeeds(u, v);
        wantU = u != 0;
        wantV = v != 0;
    }

    std::optional<CornerGrouping> own;
    if (!given && own.emplace(mesh, true, kPlugMeshVisualMaxVertices).Run() != GroupingEnd::Done) {
        ClassicLogFormatLine("MeshToVisual: no visual: its visual would need more than %u "
                             "vertices, past 16-bit indices",
                             kPlugMeshVisualMaxVertices);
        return nullptr;
    }
    const CornerGrouping& grouping = given ? *given : *own;
    if (grouping.Crowded())
        ClassicLogFormatLine("MeshToVisual: %" PRIu64 " corners find no room among the %u groups "
                             "of distinct attributes of their vertex; each shares the vertex of "
                             "the last group, without its own attributes",
                             grouping.Crowded(), kPlugMeshVisualMaxVertexGroups);
    if (grouping.CutPolygons())
        EarClipper::LogCut("MeshToVisual", grouping.CutPolygons());
    const u32 n = grouping.VertexCount();
    const u32 frames = mesh.GetFrameCount();
    const u64 records = u64(n) * (frames >= 2 ? frames : 1);
    const std::vector<u32>& triangles = grouping.Triangles();
    const u64 indexCount = triangles.size();
    if (records > kPlugMeshVisualMaxRecords || indexCount > kPlugMeshVisualMaxRecords * 3ull) {
        ClassicLogFormatLine("MeshToVisual: no visual: %" PRIu64 " vertex records and %" PRIu64
                             " indices are past the limits",
                             records, indexCount);
        return nullptr;
    }
    const bool blendShapes = !mesh.m_BlendShapes.empty() && frames == 0;
    std::vector<u32> byVertexStart, byVertex;
    if (blendShapes) {
        VisualVerticesByMeshVertex(grouping, mesh.GetVertexCount(), byVertexStart, byVertex);
        if (BlendShapeEntries(mesh, byVertexStart) > kPlugMeshVisualMaxRecords) {
            ClassicLogFormatLine("MeshToVisual: no visual: the blend shapes would list more than "
                                 "%u entries",
                                 kPlugMeshVisualMaxRecords);
            return nullptr;
        }
    }

    // The triangles in their order, in the grouping's vertex numbers.
    std::vector<u32> ordered, vertexOrder;
    std::span<const u32> orderedTriangles = triangles;
    if (optimize) {
        OptimizeMeshVertexCache(triangles, n, ordered, vertexOrder);
        orderedTriangles = ordered;
    } else {
        vertexOrder.resize(n);
        std::iota(vertexOrder.begin(), vertexOrder.end(), 0u);
    }
    std::vector<u32> inverse(n);
    for (u32 j = 0; j < n; ++j)
        inverse[vertexOrder[j]] = j;

    const bool faceNormals = !normals || frames != 0;
    const std::vector<Vec3> accumulators =
        faceNormals ? FaceNormalAccumulators(mesh, frames) : std::vector<Vec3>();
    const CornerAccess& access = grouping.Access();
    const u32 vertexCount = mesh.GetVertexCount();
    PlugVertexArray block = PlugAllocateVertices(u32(records));
    std::vector<Vec3> tangentU(wantU ? records : 0), tangentV(wantV ? records : 0);
    for (u32 j = 0; j < n; ++j) {
        const u32 w = vertexOrder[j];
        const u32 v = grouping.MeshVertex(w);
        SPlugVertex3D& record = block[j];
        record.m_Position = mesh.m_Vertices[v];
        record.m_Normal = normals ? grouping.AverageNormal(w) : accumulators[v];
        const PlugMeshColor color = colors ? AverageColor(access, grouping.Corners(w)) : kWhite;
        std::memcpy(record.m_Color, &color, sizeof color);
        PlugMeshTangents tangents;
        if (wantU || wantV) {
            // Without corner normals the vertex's face normal stands in for the group's.
            tangents = AverageTangents(access, grouping.Corners(w), record.m_Normal);
            if (wantU)
                tangentU[j] = tangents.u;
            if (wantV)
                tangentV[j] = tangents.v;
        }
        for (u32 f = 1; f < frames; ++f) {
            const size_t at = j + size_t(f) * n;
            SPlugVertex3D& copy = block[at];
            copy.m_Position = mesh.m_Frames[size_t(f) * vertexCount + v];
            copy.m_Normal = accumulators[size_t(f) * vertexCount + v];
            std::memcpy(copy.m_Color, record.m_Color, sizeof copy.m_Color);
            if (wantU)
                tangentU[at] = tangents.u;
            if (wantV)
                tangentV[at] = tangents.v;
        }
    }

    CFastBuffer<u16> indices;
    indices.Reserve(u32(indexCount));
    indices.m_Count = u32(indexCount);
    for (size_t i = 0; i < indexCount; ++i)
        indices.m_Items[i] = u16(inverse[orderedTriangles[i]]);

    CMwNodRef held(new CPlugVisualIndexedTriangles);
    auto& visual = static_cast<CPlugVisualIndexedTriangles&>(*held.Get());
    visual.SetGeometry(u32(records), std::move(block), std::move(indices));
    visual.m_SubVisuals.resize(frames);
    for (u32 f = 0; f < frames; ++f)
        visual.m_SubVisuals[f] = {f * n, 0, u32(indexCount)};
    visual.SetGeometryDirty(true);
    visual.m_TangentU = std::move(tangentU);
    visual.m_TangentV = std::move(tangentV);

    if (blendShapes)
        MakeBlendShapes(visual, mesh, byVertexStart, byVertex, inverse);
    if (mesh.GetVertexInfluenceCount() != 0 && frames == 0)
        MakeSkin(visual, mesh, grouping, vertexOrder);

    u32 sets = format.m_UvLayerCount;
    if (mesh.m_Materials.size() == 1) {
        if (CPlugMaterial* only = mesh.GetMaterial(0)) {
            only->UpdateShaderRequirements();
            sets = only->GetTexCoordCount();
        }
    }
    sets = std::min(sets, kPlugVisualMaxTexCoordSets);
    for (u32 i = 0; i < sets; ++i) {
        TexCoordSet set;
        set.m_Format = 0;
        set.Allocate(u32(records));
        auto* uvs = reinterpret_cast<Vec2*>(set.m_Data.get());
        if (i < format.m_UvLayerCount)
            for (u32 j = 0; j < n; ++j) {
                const Vec2 uv = grouping.AverageUv(vertexOrder[j], i);
                for (u32 f = 0; f < std::max(1u, frames); ++f)
                    uvs[j + size_t(f) * n] = uv;
            }
        visual.AddTexCoordSet(set);
    }

    SetHint(visual, CPlugVisual::s_GeometryStaticBit, mesh.m_BlendShapes.empty());
    SetHint(visual, CPlugVisual::s_IndexationStaticBit, true);
    visual.SetUseVertexColor(colors);
    visual.ComputeBBox();
    return HandOver<CPlugVisual>(held);
}

// ---- The sprite visual ----

CPlugVisual* SpriteVisual(const CPlugModelMesh& mesh) {
    const u32 count = mesh.GetSpriteCount();
    if (count > kPlugMeshVisualMaxRecords) {
        ClassicLogFormatLine("MeshToVisual: no visual: %u sprites are more than %u", count,
                             kPlugMeshVisualMaxRecords);
        return nullptr;
    }
    const PlugMeshSpriteFormat& format = mesh.GetSpriteFormat();
    CMwNodRef held(new CPlugVisualSprite);
    auto& visual = static_cast<CPlugVisualSprite&>(*held.Get());
    const bool atlas = format.Has(PlugMeshSpriteFormat::s_TextureAtlasBit);
    visual.SetSpriteFlags((format.m_Flags & 0x3F) |
                          (atlas ? CPlugVisualSprite::s_UseTextureAtlasBit : 0));
    visual.m_GlobalDirection = format.m_GlobalDirection;
    visual.m_PivotPoint = format.m_PivotPoint;
    if (!visual.SetAtlasGrid(u32(format.m_AtlasCountX) | (u32(format.m_AtlasCountY) << 16)))
        ClassicLogFormatLine("MeshToVisual: an atlas grid of %u x %u cells is refused; the sprites "
                             "keep one cell",
                             u32(format.m_AtlasCountX), u32(format.m_AtlasCountY));
    visual.SetVertexCount(count);
    const bool diameter = format.Has(PlugMeshSpriteFormat::s_DiameterBit);
    const bool color = format.Has(PlugMeshSpriteFormat::s_ColorBit);
    const bool angle = format.Has(PlugMeshSpriteFormat::s_RotAngleBit);
    const bool ratio = format.Has(PlugMeshSpriteFormat::s_XYRatioBit);
    for (u32 i = 0; i < count; ++i) {
        const PlugMeshColor c = color ? mesh.m_SpriteColors[i] : kWhite;
        visual.SetSprite(i, mesh.m_Vertices[mesh.m_SpriteVertices[i]],
                         diameter ? mesh.m_SpriteDiameters[i] : 1.0f, GmColor{c.r, c.g, c.b, c.a},
                         angle ? mesh.m_SpriteRotAngles[i] : 0.0f,
                         ratio ? mesh.m_SpriteXYRatios[i] : 1.0f,
                         atlas ? mesh.m_SpriteAtlasCells[i] : 0);
    }
    visual.ComputeBBox();
    return HandOver<CPlugVisual>(held);
}

} // namespace

// A grouping made by the cut, for the visual of `m_For`; it reads the corners of the mesh that was
// cut, which it holds.
struct CPlugMeshCornerGroups {
    std::unique_ptr<CornerGrouping> m_Grouping;
    const CPlugModelMesh* m_For = nullptr;
    CMwNodRef m_Source;
};

void PlugMeshCornerGroupsDelete::operator()(CPlugMeshCornerGroups* groups) const {
    delete groups;
}

PlugMeshCornerRef GetMeshCornerRef(const CPlugModelMesh& mesh, u32 polygon, u32 corner) {
    return {mesh.m_Polygons[polygon].m_Group, mesh.GetPolygonCorner(polygon, corner)};
}

bool AreCornersCompatible(const CPlugModelMesh& mesh, u32 polygonA, u32 cornerA, u32 polygonB,
                          u32 cornerB) {
    return CornerAccess(mesh).Compatible(GetMeshCornerRef(mesh, polygonA, cornerA),
                                         GetMeshCornerRef(mesh, polygonB, cornerB));
}

Vec3 AverageCornerNormal(const CPlugModelMesh& mesh, std::span<const PlugMeshCornerRef> corners) {
    return AverageNormal(CornerAccess(mesh), corners);
}

PlugMeshColor AverageCornerColor(const CPlugModelMesh& mesh,
                                 std::span<const PlugMeshCornerRef> corners) {
    return AverageColor(CornerAccess(mesh), corners);
}

Vec2 AverageCornerUv(const CPlugModelMesh& mesh, std::span<const PlugMeshCornerRef> corners,
                     u32 layer) {
    return AverageUv(CornerAccess(mesh), corners, layer);
}

PlugMeshTangents AverageCornerTangents(const CPlugModelMesh& mesh,
                                       std::span<const PlugMeshCornerRef> corners,
                                       const Vec3& normal) {
    return AverageTangents(CornerAccess(mesh), corners, normal);
}

u64 TriangulatePolygon(const CPlugModelMesh& mesh, u32 polygon, std::vector<u32>& triangles,
                       bool* cut) {
    triangles.clear();
    std::vector<Vec3> positions;
    PolygonPositions(mesh, polygon, positions);
    EarClipper clipper;
    const u64 work = clipper.Clip(positions, triangles);
    if (cut)
        *cut = clipper.m_CutPolygons != 0;
    return work;
}

void OptimizeMeshVertexCache(std::span<const u32> indices, u32 vertexCount,
                             std::vector<u32>& ordered, std::vector<u32>& vertexOrder) {
    switch (platform::OptimizeVertexCache(indices, vertexCount, ordered, vertexOrder)) {
        case platform::VertexCacheOrder::Ordered:
            break;
        case platform::VertexCacheOrder::Crowded:
            ClassicLogFormatLine("MeshToVisual: the %zu triangles crowd their vertices (ordering "
                                 "them would take more than %u steps a triangle); they keep their "
                                 "order",
                                 indices.size() / 3, platform::kVertexCacheWorkPerTriangle);
            break;
        case platform::VertexCacheOrder::Failed:
            ClassicLogFormatLine("MeshToVisual: no vertex-cache order for %zu triangles over %u "
                                 "vertices; they keep their order",
                                 indices.size() / 3, vertexCount);
            break;
    }
}

u64 PlugMeshGroupingComparisons() {
    return s_Comparisons;
}

u32 CountMeshVisualVertices(const CPlugModelMesh& mesh) {
    if (mesh.FindBrokenRule())
        return kPlugMeshVisualCountRefused;
    CornerGrouping grouping(mesh, false, kPlugMeshVisualCountRefused);
    return grouping.Run() == GroupingEnd::Done ? grouping.VertexCount()
                                               : kPlugMeshVisualCountRefused;
}

std::vector<u32> CutMeshForVisuals(const CPlugModelMesh& mesh, u32 maxVertices) {
    std::vector<u32> starts;
    CutIntoRuns(mesh, maxVertices, false,
                [&](const CutRun& run) { starts.push_back(run.m_First); });
    return starts;
}

std::vector<PlugMeshVisualPart> MeshVisualParts(CPlugModelMesh& mesh, u32 maxVertices, bool* cut) {
    std::vector<PlugMeshVisualPart> parts;
    ForEachMeshVisualPart(mesh, maxVertices, cut,
                          [&](PlugMeshVisualPart&& part) { parts.push_back(std::move(part)); });
    return parts;
}

void ForEachMeshVisualPart(CPlugModelMesh& mesh, u32 maxVertices, bool* cut,
                           const std::function<void(PlugMeshVisualPart&&)>& onPart,
                           PlugMeshRules rules) {
    *cut = false;
    if (rules == PlugMeshRules::Check && mesh.FindBrokenRule()) {
        onPart({CMwNodRef(&mesh), nullptr});
        return;
    }
    std::vector<u32> polygons;
    // Made at the first run that is copied: its tables have the mesh's size, not the run's.
    std::optional<CSubMeshCopier> copier;
    CutIntoRuns(mesh, maxVertices, true, [&](CutRun&& run) {
        PlugMeshVisualPart part;
        if (run.m_Grouping && run.m_Length == mesh.GetPolyCount()) {
            // The whole mesh fits one visual: no copy, its grouping in the mesh's numbers.
            part.m_Mesh.Set(&mesh);
        } else {
            polygons.resize(run.m_Length);
            std::iota(polygons.begin(), polygons.end(), run.m_First);
            if (!copier)
                copier.emplace(mesh);
            part.m_Mesh = copier->Copy(polygons);
            *cut = true;
        }
        if (run.m_Grouping)
            part.m_Groups.reset(new CPlugMeshCornerGroups{
                std::move(run.m_Grouping), static_cast<CPlugModelMesh*>(part.m_Mesh.Get()),
                CMwNodRef(&mesh)});
        onPart(std::move(part));
    });
}

CPlugVisual* MeshToVisual(const CPlugModelMesh& mesh, CPlugMaterial* material,
                          bool optimizeVertexCache, const CPlugMeshCornerGroups* groups,
                          PlugMeshRules rules) {
    if (mesh.GetVertexCount() == 0 || (mesh.GetPolyCount() == 0 && mesh.GetSpriteCount() == 0))
        return nullptr;
    const char* rule = rules == PlugMeshRules::Check ? mesh.FindBrokenRule() : nullptr;
    if (rule) {
        ClassicLogFormatLine("MeshToVisual: no visual for a mesh that breaks a rule: %s", rule);
        return nullptr;
    }
    if (!mesh.GetPolyCount())
        return SpriteVisual(mesh);
    return PolygonVisual(mesh, material, optimizeVertexCache,
                         groups && groups->m_For == &mesh ? groups->m_Grouping.get() : nullptr);
}
