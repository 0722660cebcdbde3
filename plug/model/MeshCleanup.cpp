#include "plug/model/MeshCleanup.h"

#include "core/base/ClassicHash.h"
#include "core/base/ClassicLog.h"
#include "plug/model/EarClipper.h"
#include "plug/model/MeshToVisual.h"
#include "plug/model/PlugModelMesh.h"
#include "plug/visual/PlugVecMath.h"
#include "plug/visual/PlugVecMathX4.h"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <numeric>
#include <unordered_map>
#include <utility>

using namespace plug_math;

namespace {

constexpr f32 kWeldDistance = 0.00001f;
constexpr f32 kRelativeAreaLimit = 1e-10f;
constexpr f32 kAbsoluteAreaLimit = 0.00001f;
constexpr f64 kNormalDuplicateLimit = 0.00001;
// Influence weights are divided by their sum only above this.
constexpr f32 kInfluenceSumLimit = 0.00001f;
// A normal is renormalised only when its squared length exceeds this.
constexpr f32 kNormalEpsilon = GmEpsilonSq;
constexpr u32 kNone = 0xFFFFFFFF;

bool Has(const CPlugModelMesh& mesh, u32 bit) {
    return mesh.GetPolyFormat().Has(bit);
}

// ---- Rebuilding the polygon part ----

// The polygon part of a mesh, taken out of it while the mesh receives the polygons to keep.
struct PolygonPart {
    std::vector<PlugMeshGroup> m_Groups;
    std::vector<PlugMeshPolygon> m_Polygons;
    std::vector<u32> m_Materials;
    std::vector<u32> m_SmoothingGroups;

    const PlugMeshGroup& GroupOf(u32 polygon) const {
        return m_Groups[m_Polygons[polygon].m_Group];
    }
    // The first corner of a polygon in its group's arrays.
    size_t FirstCorner(u32 polygon) const {
        return size_t(m_Polygons[polygon].m_Index) * GroupOf(polygon).m_N;
    }
};

PolygonPart TakePolygons(CPlugModelMesh& mesh) {
    PolygonPart part{std::move(mesh.m_Groups), std::move(mesh.m_Polygons),
                     std::move(mesh.m_PolyMaterials), std::move(mesh.m_PolySmoothingGroups)};
    mesh.ClearPolygons();
    return part;
}

// Appends to the mesh a polygon of `n` corners whose corner k is corner corners[k] of polygon p of
// the part, with every attribute the mesh's format carries.
void AppendPolygon(CPlugModelMesh& mesh, const PolygonPart& part, u32 p, const u32* corners,
                   u32 n) {
    const PlugMeshPolyFormat& format = mesh.GetPolyFormat();
    const PlugMeshGroup& from = part.GroupOf(p);
    const size_t first = part.FirstCorner(p);
    const u32 q = mesh.AddPolygon(n);
    PlugMeshGroup& to = mesh.m_Groups[mesh.m_Polygons[q].m_Group];
    const size_t at = size_t(mesh.m_Polygons[q].m_Index) * n;
    const bool normals = format.Has(PlugMeshPolyFormat::s_VertexNormalBit);
    const bool colors = format.Has(PlugMeshPolyFormat::s_VertexColorBit);
    const bool tangents = format.HasTangents();
    const size_t layers = format.m_UvLayerCount;
    for (u32 k = 0; k < n; ++k) {
        const size_t src = first + corners[k];
        const size_t dst = at + k;
        to.m_Vertices[dst] = from.m_Vertices[src];
        if (normals)
            to.m_Normals[dst] = from.m_Normals[src];
        if (colors)
            to.m_Colors[dst] = from.m_Colors[src];
        for (size_t l = 0; l < layers; ++l)
            to.m_Uvs[l + dst * layers] = from.m_Uvs[l + src * layers];
        if (tangents)
            to.m_Tangents[dst] = from.m_Tangents[src];
    }
    if (format.Has(PlugMeshPolyFormat::s_MaterialIndexBit))
        mesh.m_PolyMaterials[q] = part.m_Materials[p];
    if (format.Has(PlugMeshPolyFormat::s_SmoothingGroupBit))
        mesh.m_PolySmoothingGroups[q] = part.m_SmoothingGroups[p];
}

// 0, 1, ..., n - 1, grown as needed.
const u32* Identity(std::vector<u32>& corners, u32 n) {
    if (corners.size() < n) {
        corners.resize(n);
        std::iota(corners.begin(), corners.end(), 0u);
    }
    return corners.data();
}

// True when the polygon part is laid as appending its polygons in order lays it: one group per
// corner count, each group's slots named by its polygons in order, and none left unnamed (a load
// lets other layouts through).
bool IsLaidInOrder(const CPlugModelMesh& mesh) {
    std::vector<u32> named(mesh.m_Groups.size(), 0);
    for (const PlugMeshPolygon& polygon : mesh.m_Polygons)
        if (polygon.m_Index != named[polygon.m_Group]++)
            return false;
    std::vector<u32> counts;
    counts.reserve(mesh.m_Groups.size());
    for (size_t g = 0; g < mesh.m_Groups.size(); ++g) {
        if (named[g] != mesh.m_Groups[g].GetPolyCount())
            return false;
        counts.push_back(mesh.m_Groups[g].m_N);
    }
    std::sort(counts.begin(), counts.end());
    return std::adjacent_find(counts.begin(), counts.end()) == counts.end();
}

// Moves corners [from, from + n) of a corner array laid `width` entries a corner to [to, to + n).
template <class T>
void MoveCorners(std::vector<T>& items, size_t width, size_t from, size_t to, size_t n) {
    if (!items.empty())
        std::copy_n(items.begin() + ptrdiff_t(from * width), n * width,
                    items.begin() + ptrdiff_t(to * width));
}

// True when a part laid in order, whose arrays of attributes the format leaves out are dropped,
// is already what keeping every polygon makes of it: each group first met in its own rank (none
// empty), and every array of the size the compaction gives it.
bool KeepsEveryPolygonAsLaid(const CPlugModelMesh& mesh) {
    const PlugMeshPolyFormat& format = mesh.GetPolyFormat();
    const size_t polygons = mesh.m_Polygons.size();
    if (format.Has(PlugMeshPolyFormat::s_MaterialIndexBit) &&
        mesh.m_PolyMaterials.size() != polygons)
        return false;
    if (format.Has(PlugMeshPolyFormat::s_SmoothingGroupBit) &&
        mesh.m_PolySmoothingGroups.size() != polygons)
        return false;
    // Laid in order, a group's first polygon is the one of slot 0.
    u32 met = 0;
    for (const PlugMeshPolygon& polygon : mesh.m_Polygons)
        if (polygon.m_Index == 0 && polygon.m_Group != met++)
            return false;
    if (met != mesh.m_Groups.size())
        return false;
    const size_t layers = format.m_UvLayerCount;
    const auto sized = [](const auto& items, size_t n) {
        return items.empty() || items.size() == n;
    };
    for (const PlugMeshGroup& group : mesh.m_Groups) {
        const size_t corners = size_t(group.GetPolyCount()) * group.m_N;
        if (group.m_Vertices.size() != corners || !sized(group.m_Normals, corners) ||
            !sized(group.m_Colors, corners) || !sized(group.m_Uvs, corners * layers) ||
            !sized(group.m_Tangents, corners))
            return false;
    }
    return true;
}

// Keeps the polygons p with keep[p], in order, with every attribute the format carries; the
// result is what appending them in order to an empty polygon part gives (the arrays and lists of
// attributes the format leaves out are dropped). A part laid in order is compacted where it
// lies; any other is laid again.
void KeepPolygons(CPlugModelMesh& mesh, const std::vector<u8>& keep) {
    const u32 polygons = mesh.GetPolyCount();
    if (!IsLaidInOrder(mesh)) {
        const PolygonPart part = TakePolygons(mesh);
        std::vector<u32> corners;
        for (u32 p = 0; p < polygons; ++p)
            if (keep[p]) {
                const u32 n = part.GroupOf(p).m_N;
                AppendPolygon(mesh, part, p, Identity(corners, n), n);
            }
        return;
    }
    const PlugMeshPolyFormat& format = mesh.GetPolyFormat();
    const bool materials = format.Has(PlugMeshPolyFormat::s_MaterialIndexBit);
    const bool smoothing = format.Has(PlugMeshPolyFormat::s_SmoothingGroupBit);
    const size_t layers = format.m_UvLayerCount;
    for (PlugMeshGroup& group : mesh.m_Groups) {
        if (!format.Has(PlugMeshPolyFormat::s_VertexNormalBit))
            group.m_Normals.clear();
        if (!format.Has(PlugMeshPolyFormat::s_VertexColorBit))
            group.m_Colors.clear();
        if (layers == 0)
            group.m_Uvs.clear();
        if (!format.HasTangents())
            group.m_Tangents.clear();
    }
    if (!materials)
        mesh.m_PolyMaterials.clear();
    if (!smoothing)
        mesh.m_PolySmoothingGroups.clear();
    // Nothing dropped from a part that the compaction would leave as it is (the usual case of a
    // clean-up that finds nothing to drop).
    if (std::find(keep.begin(), keep.end(), u8(0)) == keep.end() && KeepsEveryPolygonAsLaid(mesh)) {
        mesh.ReindexGroups();
        return;
    }
    // Groups are numbered anew in order of their first kept polygon.
    std::vector<u32> rank(mesh.m_Groups.size(), kNone);
    std::vector<u32> kept(mesh.m_Groups.size(), 0);
    u32 ranked = 0;
    u32 q = 0;
    for (u32 p = 0; p < polygons; ++p) {
        if (!keep[p])
            continue;
        const PlugMeshPolygon record = mesh.m_Polygons[p];
        PlugMeshGroup& group = mesh.m_Groups[record.m_Group];
        if (rank[record.m_Group] == kNone)
            rank[record.m_Group] = ranked++;
        const u32 index = kept[record.m_Group]++;
        if (index != record.m_Index) {
            const size_t n = group.m_N;
            const size_t from = size_t(record.m_Index) * n, to = size_t(index) * n;
            MoveCorners(group.m_Vertices, 1, from, to, n);
            MoveCorners(group.m_Normals, 1, from, to, n);
            MoveCorners(group.m_Colors, 1, from, to, n);
            MoveCorners(group.m_Uvs, layers, from, to, n);
            MoveCorners(group.m_Tangents, 1, from, to, n);
        }
        mesh.m_Polygons[q] = {rank[record.m_Group], index};
        if (materials)
            mesh.m_PolyMaterials[q] = mesh.m_PolyMaterials[p];
        if (smoothing)
            mesh.m_PolySmoothingGroups[q] = mesh.m_PolySmoothingGroups[p];
        ++q;
    }
    mesh.m_Polygons.resize(q);
    if (materials)
        mesh.m_PolyMaterials.resize(q);
    if (smoothing)
        mesh.m_PolySmoothingGroups.resize(q);
    std::vector<PlugMeshGroup> groups(ranked);
    for (size_t g = 0; g < rank.size(); ++g) {
        if (rank[g] == kNone)
            continue;
        PlugMeshGroup& group = mesh.m_Groups[g];
        const size_t corners = size_t(kept[g]) * group.m_N;
        group.m_Vertices.resize(corners);
        if (!group.m_Normals.empty())
            group.m_Normals.resize(corners);
        if (!group.m_Colors.empty())
            group.m_Colors.resize(corners);
        if (!group.m_Uvs.empty())
            group.m_Uvs.resize(corners * layers);
        if (!group.m_Tangents.empty())
            group.m_Tangents.resize(corners);
        groups[rank[g]] = std::move(group);
    }
    mesh.m_Groups = std::move(groups);
    mesh.ReindexGroups();
}

// ---- The weld's sweep ----

// The squared distance test of the weld, in the order the reference sweep computes it.
bool Close(const Vec3& a, const Vec3& b, f32 distanceSq) {
    const f32 dx = b.x - a.x;
    const f32 dy = b.y - a.y;
    const f32 dz = b.z - a.z;
    return dx * dx + dy * dy + dz * dz < distanceSq;
}

// The positions of the weld in ascending x, one array per axis, so that a window is tested
// several vertices at a time. Each array is written whole before it is read.
struct SortedPositions {
    explicit SortedPositions(u32 n)
        : m_X(std::make_unique_for_overwrite<f32[]>(n)),
          m_Y(std::make_unique_for_overwrite<f32[]>(n)),
          m_Z(std::make_unique_for_overwrite<f32[]>(n)) {}

    Vec3 At(u32 j) const { return {m_X[j], m_Y[j], m_Z[j]}; }
    void Set(u32 j, const Vec3& p) {
        m_X[j] = p.x;
        m_Y[j] = p.y;
        m_Z[j] = p.z;
    }

    std::unique_ptr<f32[]> m_X;
    std::unique_ptr<f32[]> m_Y;
    std::unique_ptr<f32[]> m_Z;
};

// The vertices of the sweep's x window filed by (y, z) cells of twice the weld distance d, so
// that a vertex's window candidates are found in the few cells around it rather than by scanning
// a window that may hold a whole plane x = const. The coordinates within d of a vertex's own lie
// in two such cells on each axis, where cells of d would give three: four cells are looked at
// rather than nine.
//
// A vertex b passes the distance test with a only when |b.y - a.y| < d and |b.z - a.z| < d (a
// rounded square or sum never drops below one of its parts). A coordinate v of magnitude up to
// half of T, the smallest power of two at or above d 2^24, goes to the cell floor(v / 2d); the
// keys are monotonic in v, so b's cell lies between the cells of a - d and a + d. Above T / 2
// floats are at least d apart, so a b within d has a's very coordinate: such a coordinate gets a
// key of its own (its bits; a key that happens to equal a cell's only adds candidates).
// Non-finite coordinates never pass the test and are not filed.
//
// Each cell lists its vertices in ascending order, linked through m_Next; vertices that have left
// the window are dropped from a list's head as they are met. The table of cells is reached
// through hashes that scatter over memory: filing and looking up go by blocks whose slots are
// fetched ahead.
class WeldCells {
public:
    WeldCells(const SortedPositions& positions, const u32* into, u32 n, f32 distance)
        : m_Positions(positions), m_Into(into), m_D(distance), m_InverseD(0.5 / f64(distance)),
          m_Next(new u32[n]) {
        f64 t = 1.0;
        const f64 least = f64(distance) * 16777216.0;
        while (t < least)
            t *= 2.0;
        while (t / 2.0 >= least)
            t /= 2.0;
        m_Half = t / 2.0;
    }

    // The vertices at sorted positions i + 1 to hi - 1 not merged yet that pass the distance test
    // with a, the vertex at position i, in ascending order.
    void Gather(u32 i, u32 hi, f32 distanceSq, std::vector<u32>& members) {
        File(std::max(m_Filed, i + 1), hi);
        m_Filed = std::max(m_Filed, hi);
        const Vec3 a = m_Positions.At(i);
        if (!std::isfinite(a.y) || !std::isfinite(a.z))
            return;
        i64 y[2], z[2];
        Range(a.y, y);
        Range(a.z, z);
        u64 keys[9];
        u32 count = 0;
        for (i64 ky = y[0]; ky <= y[1]; ++ky)
            for (i64 kz = z[0]; kz <= z[1]; ++kz) {
                if (count == std::size(keys)) {
                    Visit(keys, count, i, a, distanceSq, members);
                    count = 0;
                }
                keys[count++] = Key(ky, kz);
            }
        Visit(keys, count, i, a, distanceSq, members);
        std::sort(members.begin(), members.end());
    }

private:
    // A table slot: a cell's key and its list (m_Last is kNone while the slot is empty; it stays
    // the cell's last filed vertex as m_First moves on).
    struct Cell {
        u64 m_Key = 0;
        u32 m_First = kNone;
        u32 m_Last = kNone;
    };

    static u64 Key(i64 y, i64 z) { return u64(u32(i32(y))) << 32 | u32(i32(z)); }

    // The hash of a key, mixed through every bit so that the cells of a regular grid do not
    // crowd into runs of the table.
    static u64 Hash(u64 key) {
        u64 h = (key ^ (key >> 30)) * 0xBF58476D1CE4E5B9ull;
        h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
        return h ^ (h >> 31);
    }

    // The slot of a key: its cell's, or the empty one where it would go.
    size_t SlotOf(u64 key, u64 hash) const {
        const size_t mask = m_Cells.size() - 1;
        for (size_t slot = size_t(hash) & mask;; slot = (slot + 1) & mask)
            if (m_Cells[slot].m_Last == kNone || m_Cells[slot].m_Key == key)
                return slot;
    }

    // Doubles the table.
    void Grow() {
        std::vector<Cell> old(m_Cells.size() * 2);
        old.swap(m_Cells);
        for (const Cell& cell : old)
            if (cell.m_Last != kNone)
                m_Cells[SlotOf(cell.m_Key, Hash(cell.m_Key))] = cell;
    }

    // floor(v / 2d), as v times 1 / 2d: any rounding is monotonic in v, which is all the bound
    // needs. The quotients stay within 2^25 in magnitude.
    i64 CellOf(f64 v) const {
        const f64 q = v * m_InverseD;
        const i64 t = i64(q);
        return q < f64(t) ? t - 1 : t;
    }

    // The key of a finite coordinate, within 32 bits.
    i64 KeyOf(f32 v) const {
        if (std::fabs(f64(v)) <= m_Half)
            return CellOf(v);
        const i64 own = i64(std::bit_cast<u32>(std::fabs(v)));
        return v > 0 ? own : -own;
    }

    // The first and last keys of the coordinates within d of v. Those of a coordinate up to T / 2
    // are all cells (the next float above T / 2 is d or more above it).
    void Range(f32 v, i64 out[2]) const {
        if (std::fabs(f64(v)) > m_Half) {
            out[0] = out[1] = KeyOf(v);
            return;
        }
        out[0] = CellOf(f64(v) - f64(m_D));
        out[1] = CellOf(f64(v) + f64(m_D));
    }

    // Files the vertices at sorted positions from to hi - 1 that can merge, by blocks.
    void File(u32 from, u32 hi) {
        constexpr u32 kBlock = 16;
        u32 block[kBlock];
        u64 keys[kBlock], hashes[kBlock];
        for (u32 start = from; start < hi; start += kBlock) {
            u32 count = 0;
            for (u32 j = start; j < std::min(hi, start + kBlock); ++j) {
                const f32 y = m_Positions.m_Y[j], z = m_Positions.m_Z[j];
                if (m_Into[j] != kNone || !std::isfinite(y) || !std::isfinite(z))
                    continue;
                block[count] = j;
                keys[count] = Key(KeyOf(y), KeyOf(z));
                hashes[count] = Hash(keys[count]);
                ++count;
            }
            while (2 * (m_Count + count) > m_Cells.size())
                Grow();
            const size_t mask = m_Cells.size() - 1;
            for (u32 k = 0; k < count; ++k)
                __builtin_prefetch(&m_Cells[hashes[k] & mask]);
            for (u32 k = 0; k < count; ++k) {
                Cell& cell = m_Cells[SlotOf(keys[k], hashes[k])];
                const u32 j = block[k];
                m_Next[j] = kNone;
                if (cell.m_Last == kNone) {
                    cell.m_Key = keys[k];
                    cell.m_First = j;
                    ++m_Count;
                } else if (cell.m_First == kNone) {
                    cell.m_First = j;
                } else {
                    m_Next[cell.m_Last] = j;
                }
                cell.m_Last = j;
            }
        }
    }

    // Tests the vertices after i in the cells of the keys.
    void Visit(const u64* keys, u32 count, u32 i, const Vec3& a, f32 distanceSq,
               std::vector<u32>& members) {
        u64 hashes[9];
        const size_t mask = m_Cells.size() - 1;
        for (u32 k = 0; k < count; ++k) {
            hashes[k] = Hash(keys[k]);
            __builtin_prefetch(&m_Cells[hashes[k] & mask]);
        }
        for (u32 k = 0; k < count; ++k) {
            Cell& cell = m_Cells[SlotOf(keys[k], hashes[k])];
            if (cell.m_Last == kNone)
                continue;
            // Vertices at or before i have left the window for good.
            while (cell.m_First != kNone && cell.m_First <= i)
                cell.m_First = m_Next[cell.m_First];
            for (u32 j = cell.m_First; j != kNone; j = m_Next[j])
                if (m_Into[j] == kNone && Close(a, m_Positions.At(j), distanceSq))
                    members.push_back(j);
        }
    }

    const SortedPositions& m_Positions;
    const u32* m_Into;
    const f32 m_D;
    const f64 m_InverseD;
    f64 m_Half = 0.0;
    // Set for each vertex as it is filed.
    std::unique_ptr<u32[]> m_Next;
    std::vector<Cell> m_Cells = std::vector<Cell>(1024);
    size_t m_Count = 0;
    // Positions below this are filed (or were out of every window filed).
    u32 m_Filed = 0;
};

// Windows up to this size are scanned directly.
constexpr u32 kDirectWindow = 128;

// Appends to `members` the vertices at sorted positions from to hi - 1 not merged yet that pass
// the distance test with a, in ascending order. The tests of a block are made side by side (a
// loop the compiler turns into vector operations), then the passing vertices are gathered.
void ScanWindow(const SortedPositions& positions, const u32* into, u32 from, u32 hi, const Vec3& a,
                f32 distanceSq, std::vector<u32>& members) {
    u32 pass[kDirectWindow];
    u32 found[kDirectWindow];
    for (u32 start = from; start < hi; start += kDirectWindow) {
        const u32 count = std::min(kDirectWindow, hi - start);
        const f32* x = positions.m_X.get() + start;
        const f32* y = positions.m_Y.get() + start;
        const f32* z = positions.m_Z.get() + start;
        const u32* merged = into + start;
        u32 any = 0;
        for (u32 k = 0; k < count; ++k) {
            const f32 dx = x[k] - a.x;
            const f32 dy = y[k] - a.y;
            const f32 dz = z[k] - a.z;
            pass[k] = u32(dx * dx + dy * dy + dz * dz < distanceSq) & u32(merged[k] == kNone);
            any |= pass[k];
        }
        // Most windows hold no vertex to merge, and then nothing is gathered.
        if (any == 0)
            continue;
        u32 passed = 0;
        for (u32 k = 0; k < count; ++k) {
            found[passed] = start + k;
            passed += pass[k];
        }
        members.insert(members.end(), found, found + passed);
    }
}

// What a weld did to a new vertex, for the degenerate pass after it: bits of merged[v].
enum : u8 {
    // It took in other vertices.
    kTookIn = 1,
    // And one of them, or itself, had another position than the average it now has: a corner
    // on it may have moved.
    kMoved = 2,
};

// True when the two vectors are the same bit for bit.
bool SameBits(const Vec3& a, const Vec3& b) {
    return std::memcmp(&a, &b, sizeof(Vec3)) == 0;
}

// The weld's sweep over positions sorted by x. into[j] becomes the sorted position of the vertex
// that j is merged into (kNone for survivors), and each survivor that merged others moves to
// their average. A survivor is moved only once the sweep has passed it, so the positions from the
// sweep's vertex on are those read. With `moved`, moved[i] becomes kMoved for each survivor i
// whose group held a position other than its average, 0 for the others that took in vertices.
// False when nothing merged.
bool SweepWeld(SortedPositions& positions, u32 n, u32* into, f32 distance, u8* moved) {
    const f32 distanceSq = distance * distance;
    const f32* xs = positions.m_X.get();
    std::unique_ptr<WeldCells> cells;
    std::vector<u32> members;
    bool merged = false;
    u32 hi = 0;
    for (u32 i = 0; i < n; ++i) {
        hi = std::max(hi, i + 1);
        while (hi < n && xs[hi] - xs[i] < distance)
            ++hi;
        if (hi == i + 1 || into[i] != kNone)
            continue;
        const Vec3 a = positions.At(i);
        members.clear();
        if (hi - i - 1 <= kDirectWindow || !std::isfinite(distance)) {
            ScanWindow(positions, into, i + 1, hi, a, distanceSq, members);
        } else {
            if (!cells)
                cells = std::make_unique<WeldCells>(positions, into, n, distance);
            cells->Gather(i, hi, distanceSq, members);
        }
        if (members.empty())
            continue;
        Vec3 sum = a;
        for (u32 j : members) {
            into[j] = i;
            sum = Add(sum, positions.At(j));
        }
        const f32 count = f32(members.size() + 1);
        positions.Set(i, {sum.x / count, sum.y / count, sum.z / count});
        if (moved) {
            const Vec3 average = positions.At(i);
            const auto same = [&](u32 j) { return SameBits(positions.At(j), average); };
            moved[i] = SameBits(a, average) && std::all_of(members.begin(), members.end(), same)
                           ? 0
                           : kMoved;
        }
        merged = true;
    }
    return merged;
}

// WeldVertices; true when it merged something (otherwise the mesh is left as it was). With
// `merged`, (*merged)[v] holds kTookIn for each new vertex v that took in others, and kMoved as
// well when a position of its group changed: the others keep their position and stand for one
// old vertex each.
bool Weld(CPlugModelMesh& mesh, f32 distance, std::vector<u8>* merged = nullptr) {
    const u32 n = mesh.GetVertexCount();
    if (mesh.GetSpriteCount() != 0 || mesh.GetBlendShapeCount() != 0 || n < 2)
        return false;
    // order[2 s] is the vertex at sorted position s (the sort fills it whole).
    const std::unique_ptr<u32[]> order(new u32[2 * size_t(n)]);
    ClassicOrderByFloatKey(mesh.m_Vertices.data(), n, sizeof(Vec3), offsetof(Vec3, x), order.get());
    SortedPositions positions(n);
    for (u32 s = 0; s < n; ++s)
        positions.Set(s, mesh.m_Vertices[order[2 * size_t(s)]]);
    std::vector<u32> into(n, kNone);
    // moved[s] for the survivor at sorted position s, when asked.
    std::vector<u8> moved(merged ? n : 0);
    if (!SweepWeld(positions, n, into.data(), distance, merged ? moved.data() : nullptr))
        return false;

    // Survivors in ascending x. into[s] becomes the new number of the vertex at sorted position
    // s: its own for a survivor, its survivor's (an earlier position, already numbered) for a
    // merged one.
    std::vector<u32> keep;
    keep.reserve(n);
    if (merged)
        merged->assign(n, 0);
    for (u32 s = 0; s < n; ++s) {
        if (into[s] != kNone) {
            into[s] = into[into[s]];
            if (merged)
                (*merged)[into[s]] |= kTookIn;
            continue;
        }
        const u32 vertex = order[2 * size_t(s)];
        into[s] = u32(keep.size());
        if (merged)
            (*merged)[into[s]] = moved[s];
        keep.push_back(vertex);
        mesh.m_Vertices[vertex] = positions.At(s);
    }
    RemapMeshVertices(mesh, keep);
    // order[2 v + 1] is the sorted position of vertex v.
    for (PlugMeshGroup& group : mesh.m_Groups)
        for (u32& vertex : group.m_Vertices)
            vertex = into[order[2 * size_t(vertex) + 1]];
    return true;
}

// Clears keep[p] of each polygon still kept that is degenerate (RemoveDegeneratePolygons). With
// `merged` (a weld's, after a pass before it), only the polygons with a corner at a vertex that
// took in others are tested again: the others have the positions and the distinct corners they
// had when they passed. Of those, only the polygons with a corner at a vertex marked kMoved take
// the area test again: the corners of the others have the very positions they had. The area
// tests of a few dozen polygons wait and are made four at a time.
void MarkDegeneratePolygons(const CPlugModelMesh& mesh, bool absoluteArea, std::vector<u8>& keep,
                            const u8* merged = nullptr) {
    static constexpr Vec3 kZero{};
    const std::vector<Vec3>& positions = mesh.m_Vertices;
    const u32 polygons = mesh.GetPolyCount();
    // For polygons of many corners, seen[v] is 1 + the last polygon that met vertex v.
    constexpr u32 kComparedCorners = 8;
    std::vector<u32> seen;
    // The polygons waiting for their area test and their first three corner positions.
    constexpr u32 kWaiting = 32;
    u32 waiting[kWaiting];
    const Vec3* p0[kWaiting];
    const Vec3* p1[kWaiting];
    const Vec3* p2[kWaiting];
    u32 count = 0;
    const __m128 relativeLimit = _mm_set1_ps(kRelativeAreaLimit);
    const __m128 absoluteLimit = _mm_set1_ps(kAbsoluteAreaLimit);
    const auto flush = [&] {
        // Lanes past `count` work on zeros, their results left unused.
        for (u32 i = count; i % 4 != 0; ++i)
            p0[i] = p1[i] = p2[i] = &kZero;
        for (u32 i = 0; i < count; i += 4) {
            const Vec3x4 first = LoadX4(p0 + i);
            const Vec3x4 e1 = SubX4(LoadX4(p1 + i), first);
            const Vec3x4 e2 = SubX4(LoadX4(p2 + i), first);
            const Vec3x4 c = CrossX4(e1, e2);
            const __m128 areaSq = DotX4(c, c);
            // A comparison with a NaN is false: such a polygon is not flat.
            const __m128 flat =
                absoluteArea
                    ? _mm_cmplt_ps(_mm_sqrt_ps(areaSq), absoluteLimit)
                    : _mm_cmplt_ps(areaSq, _mm_mul_ps(_mm_mul_ps(relativeLimit, DotX4(e1, e1)),
                                                      DotX4(e2, e2)));
            const u32 lanes = u32(_mm_movemask_ps(flat));
            for (u32 k = 0; k < 4 && i + k < count; ++k)
                keep[waiting[i + k]] = ((lanes >> k) & 1) == 0;
        }
        count = 0;
    };
    // Queues polygon p (its corners `vertices`) for the area test when `tested`. The entry is
    // written either way, without a branch: one not taken is written over by the next.
    const auto wait = [&](u32 p, const u32* vertices, bool tested) {
        waiting[count] = p;
        p0[count] = &positions[vertices[0]];
        p1[count] = &positions[vertices[1]];
        p2[count] = &positions[vertices[2]];
        count += tested;
        if (count == kWaiting)
            flush();
    };
    for (u32 p = 0; p < polygons; ++p) {
        if (!keep[p])
            continue;
        const PlugMeshGroup& group = mesh.GetPolygonGroup(p);
        const u32 n = group.m_N;
        if (n < 3) {
            keep[p] = 0;
            continue;
        }
        const u32* vertices = group.m_Vertices.data() + mesh.GetPolygonCorner(p, 0);
        if (n == 3) {
            // Without branches: whether each test applies is as hard to foresee as its outcome.
            const u32 a = vertices[0], b = vertices[1], c = vertices[2];
            const u32 marks = merged ? merged[a] | merged[b] | merged[c] : kTookIn | kMoved;
            const bool tested = marks != 0;
            const bool repeated = (a == b) | (a == c) | (b == c);
            keep[p] = !(tested & repeated);
            wait(p, vertices, ((marks & kMoved) != 0) & !repeated);
            continue;
        }
        u32 marks = kTookIn | kMoved;
        if (merged) {
            marks = 0;
            for (u32 c = 0; c < n; ++c)
                marks |= merged[vertices[c]];
            if (marks == 0)
                continue;
        }
        bool repeated = false;
        if (n <= kComparedCorners) {
            for (u32 c = 1; c < n && !repeated; ++c)
                for (u32 b = 0; b < c && !repeated; ++b)
                    repeated = vertices[b] == vertices[c];
        } else {
            seen.resize(positions.size(), 0);
            for (u32 c = 0; c < n && !repeated; ++c) {
                repeated = seen[vertices[c]] == p + 1;
                seen[vertices[c]] = p + 1;
            }
        }
        if (repeated) {
            keep[p] = 0;
            continue;
        }
        wait(p, vertices, (marks & kMoved) != 0);
    }
    if (count)
        flush();
}

// ---- Smoothing normals ----

// The smoothing normal of vertex v for mask m: the sum of the face normals of the polygons in
// v's list that share a bit with m, each left out when an already summed one is a duplicate.
// `work` counts the polygons met and the duplicate tests made; false, the normal unset, once it
// passes `limit`.
bool SmoothedNormal(u32 v, u32 mask, const std::vector<u32>& heads,
                    const std::vector<PlugMeshPolygonLink>& links, const std::vector<Vec3>& faces,
                    const std::vector<u32>& masks, std::vector<Vec3>& summed, u64& work, u64 limit,
                    Vec3& normal) {
    summed.clear();
    Vec3 sum;
    // The largest squared length summed: while |f|^2 times it is below 1/4, f.g stays below 1/2
    // for every summed g and no duplicate test can succeed (NaN sticks and forces the tests).
    f64 largest = 0.0;
    for (u32 link = heads[v]; link != kPlugMeshNoLink; link = links[link].m_Next) {
        if (++work > limit)
            return false;
        const u32 q = links[link].m_Polygon;
        if ((masks[q] & mask) == 0)
            continue;
        const Vec3& f = faces[q];
        const f64 lengthSq = f64(f.x) * f.x + f64(f.y) * f.y + f64(f.z) * f.z;
        if (!(lengthSq * largest < 0.25)) {
            work += summed.size();
            if (work > limit)
                return false;
            const auto duplicate = [&](const Vec3& g) {
                return std::fabs(f64(Dot(f, g)) - 1.0) < kNormalDuplicateLimit;
            };
            if (std::any_of(summed.begin(), summed.end(), duplicate))
                continue;
        }
        sum = Add(sum, f);
        summed.push_back(f);
        if (std::isnan(lengthSq) || lengthSq > largest)
            largest = lengthSq;
    }
    normal = NormalizeAbove(sum, kNormalEpsilon);
    return true;
}

} // namespace

// ---- The clean-up chain ----

void CleanupMesh(CPlugModelMesh& mesh, bool absoluteArea) {
    CompactMeshMaterials(mesh);
    RemoveUnreferencedVertices(mesh);
    if (mesh.GetSpriteCount() != 0)
        return;
    // The two degenerate passes drop their polygons at once: the weld reads positions only and
    // renumbers every corner alike, so which polygons it gets does not change what it does, and a
    // polygon dropped before it is dropped after it all the same. The second pass tests only the
    // polygons the weld changed (none when it merged nothing).
    std::vector<u8> keep(mesh.GetPolyCount(), 1);
    MarkDegeneratePolygons(mesh, absoluteArea, keep);
    std::vector<u8> merged;
    if (Weld(mesh, kWeldDistance, &merged))
        MarkDegeneratePolygons(mesh, absoluteArea, keep, merged.data());
    KeepPolygons(mesh, keep);
}

void CompactMeshMaterials(CPlugModelMesh& mesh) {
    const size_t count = mesh.m_Materials.size();
    if (count == 0)
        return;
    const bool polygons = Has(mesh, PlugMeshPolyFormat::s_MaterialIndexBit);
    const bool sprites = mesh.GetSpriteFormat().Has(PlugMeshSpriteFormat::s_MaterialIndexBit);
    // Calls f on every material number the mesh holds: only those under their flags when
    // `flagged`, otherwise the lists kept while their flag is off as well.
    const auto forEachNumber = [&](bool flagged, auto&& f) {
        if (polygons || !flagged)
            for (u32& number : mesh.m_PolyMaterials)
                f(number);
        if (sprites || !flagged)
            for (u32& number : mesh.m_SpriteMaterials)
                f(number);
        for (PlugMeshSphere& sphere : mesh.m_Spheres)
            f(sphere.m_Material);
        for (PlugMeshEllipsoid& ellipsoid : mesh.m_Ellipsoids)
            f(ellipsoid.m_Material);
    };
    std::vector<bool> used(count, false);
    forEachNumber(true, [&](u32& number) {
        if (number < count)
            used[number] = true;
    });
    // The new list in old order, each material once.
    std::vector<u32> moved(count, CPlugModelMesh::s_NoMaterial);
    std::vector<CMwNod*> kept;
    std::unordered_map<CMwNod*, u32> position;
    for (size_t i = 0; i < count; ++i) {
        if (!used[i])
            continue;
        CMwNod* material = mesh.m_Materials[i].m_Material.Get();
        const auto [at, added] = position.try_emplace(material, u32(kept.size()));
        if (added)
            kept.push_back(material);
        moved[i] = at->second;
    }
    // A number kept while its flag is off names nothing, but it is rewritten too, so that it
    // never names an entry that moved (the sprites' list is saved whatever the flag).
    forEachNumber(false, [&](u32& number) {
        number = number < count ? moved[number] : CPlugModelMesh::s_NoMaterial;
    });
    std::vector<PlugMeshMaterial> list(kept.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        list[i].m_Id = CMwId::FromValue(u32(i));
        list[i].m_Material.Set(kept[i]);
    }
    // The old holders give their references back as the old list goes.
    mesh.m_Materials.swap(list);
}

void CompactMeshBones(CPlugModelMesh& mesh) {
    if (mesh.m_Bones.empty() || mesh.GetVertexInfluenceCount() == 0)
        return;
    std::vector<u32> moved(mesh.m_Bones.size(), kNone);
    for (u32 bone : mesh.m_VertexBones)
        moved[bone] = 0;
    std::vector<CMwId> kept;
    for (size_t b = 0; b < moved.size(); ++b)
        if (moved[b] != kNone) {
            moved[b] = u32(kept.size());
            kept.push_back(mesh.m_Bones[b]);
        }
    for (u32& bone : mesh.m_VertexBones)
        bone = moved[bone];
    mesh.m_Bones = std::move(kept);
}

void RemoveUnreferencedVertices(CPlugModelMesh& mesh) {
    if (mesh.GetSpriteCount() != 0 || mesh.GetBlendShapeCount() != 0)
        return;
    // Slots that no polygon names would keep old vertex numbers: the polygons are laid again
    // without them.
    if (!IsLaidInOrder(mesh))
        KeepPolygons(mesh, std::vector<u8>(mesh.GetPolyCount(), 1));
    // While the corners name vertices in order of first use (0, 1, 2, ...), the renumbering
    // leaves them as they stand: it is only read from the first corner that skips ahead.
    const u32 vertexCount = mesh.GetVertexCount();
    const u32 polygons = mesh.GetPolyCount();
    u32 used = 0, p = 0, c = 0;
    for (; p < polygons; ++p) {
        const PlugMeshGroup& group = mesh.m_Groups[mesh.m_Polygons[p].m_Group];
        const u32* corners =
            group.m_Vertices.data() + size_t(mesh.m_Polygons[p].m_Index) * group.m_N;
        for (c = 0; c < group.m_N && corners[c] <= used; ++c)
            used += corners[c] == used;
        if (c < group.m_N)
            break;
    }
    if (used >= vertexCount)
        return;
    std::vector<u32> keep;
    keep.reserve(vertexCount);
    keep.resize(used);
    std::iota(keep.begin(), keep.end(), 0u);
    std::vector<u32> renumbered(vertexCount, kNone);
    std::copy(keep.begin(), keep.end(), renumbered.begin());
    for (; p < polygons; ++p, c = 0) {
        PlugMeshGroup& group = mesh.m_Groups[mesh.m_Polygons[p].m_Group];
        const size_t first = size_t(mesh.m_Polygons[p].m_Index) * group.m_N;
        for (; c < group.m_N; ++c) {
            u32& vertex = group.m_Vertices[first + c];
            if (renumbered[vertex] == kNone) {
                renumbered[vertex] = u32(keep.size());
                keep.push_back(vertex);
            }
            vertex = renumbered[vertex];
        }
    }
    RemapMeshVertices(mesh, keep);
}

void RemapMeshVertices(CPlugModelMesh& mesh, const std::vector<u32>& keep) {
    const size_t before = mesh.GetVertexCount();
    const size_t after = keep.size();
    const size_t frames = mesh.GetFrameCount();
    const size_t influences = mesh.GetVertexInfluenceCount();
    const size_t weights = influences >= 2 ? influences - 1 : 0;

    std::vector<Vec3> positions;
    positions.reserve(after);
    for (u32 old : keep)
        positions.push_back(mesh.m_Vertices[old]);
    std::vector<u32> bones(after * influences);
    std::vector<f32> weightList(after * weights);
    std::vector<Vec3> frameList(frames * after);
    for (size_t k = 0; k < after && influences != 0; ++k) {
        const size_t old = keep[k];
        std::copy_n(mesh.m_VertexBones.begin() + ptrdiff_t(old * influences), influences,
                    bones.begin() + ptrdiff_t(k * influences));
        std::copy_n(mesh.m_VertexWeights.begin() + ptrdiff_t(old * weights), weights,
                    weightList.begin() + ptrdiff_t(k * weights));
    }
    for (size_t f = 0; f < frames; ++f)
        for (size_t k = 0; k < after; ++k)
            frameList[f * after + k] = mesh.m_Frames[f * before + keep[k]];
    mesh.m_Vertices = std::move(positions);
    mesh.m_VertexBones = std::move(bones);
    mesh.m_VertexWeights = std::move(weightList);
    mesh.m_Frames = std::move(frameList);
}

void RemoveDegeneratePolygons(CPlugModelMesh& mesh, bool absoluteArea) {
    if (mesh.GetSpriteCount() != 0)
        return;
    std::vector<u8> keep(mesh.GetPolyCount(), 1);
    MarkDegeneratePolygons(mesh, absoluteArea, keep);
    KeepPolygons(mesh, keep);
}

void WeldVertices(CPlugModelMesh& mesh, f32 distance) {
    Weld(mesh, distance);
}

// ---- Transforms ----

void TransformMesh(CPlugModelMesh& mesh, const Iso4& transform) {
    const auto place = [&](Vec3& p) { p.SetTransformByIso4(p, transform); };
    std::for_each(mesh.m_Vertices.begin(), mesh.m_Vertices.end(), place);
    for (PlugMeshBlendShape& shape : mesh.m_BlendShapes)
        for (PlugMeshBlendTarget& target : shape.m_Targets)
            std::for_each(target.m_Positions.begin(), target.m_Positions.end(), place);
    const Mat3 normalMatrix = NormalMatrix(transform.R);
    const auto turn = [&](const Vec3& n) {
        return NormalizeAbove(gm_detail::Apply(normalMatrix, n), kNormalEpsilon);
    };
    const PlugMeshPolyFormat& format = mesh.GetPolyFormat();
    for (PlugMeshGroup& group : mesh.m_Groups) {
        // The corner normals four at a time, their roots and divisions side by side.
        if (format.Has(PlugMeshPolyFormat::s_VertexNormalBit))
            MapX4(
                group.m_Normals.data(), group.m_Normals.size(),
                [&](const Vec3x4& n) {
                    return NormalizeAboveX4(ApplyX4(normalMatrix, n), kNormalEpsilon);
                },
                turn);
        if (format.HasTangents())
            for (PlugMeshTangents& tangents : group.m_Tangents) {
                tangents.u = turn(tangents.u);
                tangents.v = turn(tangents.v);
            }
    }
    std::for_each(mesh.m_Frames.begin(), mesh.m_Frames.end(), place);
    for (PlugMeshSphere& sphere : mesh.m_Spheres)
        place(sphere.m_Center);
    for (PlugMeshEllipsoid& ellipsoid : mesh.m_Ellipsoids)
        Iso4::Mult(ellipsoid.m_Location, ellipsoid.m_Location, transform);
}

void TriangulateMesh(CPlugModelMesh& mesh) {
    const bool larger = std::any_of(
        mesh.m_Polygons.begin(), mesh.m_Polygons.end(),
        [&](const PlugMeshPolygon& polygon) { return mesh.m_Groups[polygon.m_Group].m_N > 3; });
    if (!larger)
        return;
    const PolygonPart part = TakePolygons(mesh);
    for (u32 p = 0; p < part.m_Polygons.size(); ++p) {
        const u32 n = part.GroupOf(p).m_N;
        for (u32 k = 2; k < n; ++k) {
            const u32 corners[3] = {0, k - 1, k};
            AppendPolygon(mesh, part, p, corners, 3);
        }
    }
}

void TriangulateMeshByEars(CPlugModelMesh& mesh) {
    const bool larger = std::any_of(
        mesh.m_Polygons.begin(), mesh.m_Polygons.end(),
        [&](const PlugMeshPolygon& polygon) { return mesh.m_Groups[polygon.m_Group].m_N > 3; });
    if (!larger)
        return;
    // The triangles of every polygon, taken while the polygons are still the mesh's.
    const u32 polygons = mesh.GetPolyCount();
    std::vector<u32> triangles, first(polygons + 1, 0);
    std::vector<Vec3> positions;
    EarClipper clipper;
    for (u32 p = 0; p < polygons; ++p) {
        const PlugMeshGroup& group = mesh.GetPolygonGroup(p);
        const u32* corners = group.m_Vertices.data() + mesh.GetPolygonCorner(p, 0);
        positions.resize(group.m_N);
        for (u32 c = 0; c < group.m_N; ++c)
            positions[c] = mesh.m_Vertices[corners[c]];
        clipper.Clip(positions, triangles);
        first[p + 1] = u32(triangles.size());
    }
    if (clipper.m_CutPolygons)
        EarClipper::LogCut("CPlugModelMesh", clipper.m_CutPolygons);
    const PolygonPart part = TakePolygons(mesh);
    for (u32 p = 0; p < polygons; ++p)
        for (u32 t = first[p]; t < first[p + 1]; t += 3)
            AppendPolygon(mesh, part, p, &triangles[t], 3);
}

// ---- Normals ----

bool BuildVertexPolygonLists(const CPlugModelMesh& mesh, std::vector<u32>& heads,
                             std::vector<PlugMeshPolygonLink>& links) {
    heads.assign(mesh.GetVertexCount(), kPlugMeshNoLink);
    links.clear();
    size_t corners = 0;
    for (const PlugMeshPolygon& polygon : mesh.m_Polygons)
        corners += mesh.m_Groups[polygon.m_Group].m_N;
    if (corners >= kPlugMeshNoLink) {
        ClassicLogFormatLine("CPlugModelMesh: %zu corners are too many for the lists of the "
                             "polygons round each vertex",
                             corners);
        return false;
    }
    links.resize(corners);
    u32 link = 0;
    for (u32 p = 0; p < mesh.GetPolyCount(); ++p) {
        const PlugMeshGroup& group = mesh.GetPolygonGroup(p);
        const size_t first = mesh.GetPolygonCorner(p, 0);
        for (u32 c = 0; c < group.m_N; ++c, ++link) {
            u32& head = heads[group.m_Vertices[first + c]];
            links[link] = {head, p};
            head = link;
        }
    }
    return true;
}

Vec3 ComputePolygonFaceNormal(const CPlugModelMesh& mesh, u32 polygon) {
    const PlugMeshGroup& group = mesh.GetPolygonGroup(polygon);
    if (group.m_N < 3)
        return {};
    const u32* vertices = group.m_Vertices.data() + mesh.GetPolygonCorner(polygon, 0);
    const Vec3& p0 = mesh.m_Vertices[vertices[0]];
    return Cross(Sub(mesh.m_Vertices[vertices[1]], p0), Sub(mesh.m_Vertices[vertices[2]], p0));
}

u64 ComputeSmoothingGroupNormals(CPlugModelMesh& mesh, u64 workLimit) {
    if (!Has(mesh, PlugMeshPolyFormat::s_SmoothingGroupBit) ||
        !Has(mesh, PlugMeshPolyFormat::s_VertexNormalBit))
        return 0;
    std::vector<u32> heads;
    std::vector<PlugMeshPolygonLink> links;
    if (!BuildVertexPolygonLists(mesh, heads, links))
        return 0;
    const u32 polygons = mesh.GetPolyCount();
    std::vector<Vec3> faces(polygons);
    for (u32 p = 0; p < polygons; ++p)
        faces[p] = ComputePolygonFaceNormal(mesh, p);
    const std::vector<u32>& masks = mesh.m_PolySmoothingGroups;
    // Every corner of one vertex and one mask gets the same normal: each (vertex, mask) pair is
    // summed once. A vertex keeps its first mask's normal at hand, the others in a map.
    std::vector<u32> firstMask(mesh.GetVertexCount(), 0);
    std::vector<Vec3> firstNormal(mesh.GetVertexCount());
    std::unordered_map<u64, Vec3> otherNormals;
    std::vector<Vec3> summed;
    u64 work = 0;
    u32 unsummed = 0;
    for (u32 p = 0; p < polygons; ++p) {
        PlugMeshGroup& group = mesh.m_Groups[mesh.m_Polygons[p].m_Group];
        const size_t first = mesh.GetPolygonCorner(p, 0);
        const u32 mask = masks[p];
        for (u32 c = 0; c < group.m_N; ++c) {
            Vec3& normal = group.m_Normals[first + c];
            if (mask == 0) {
                normal = faces[p];
                continue;
            }
            const u32 v = group.m_Vertices[first + c];
            if (firstMask[v] == mask) {
                normal = firstNormal[v];
                continue;
            }
            if (firstMask[v] != 0) {
                const auto found = otherNormals.find(u64(v) << 32 | mask);
                if (found != otherNormals.end()) {
                    normal = found->second;
                    continue;
                }
            }
            Vec3 smoothed;
            if (work > workLimit || !SmoothedNormal(v, mask, heads, links, faces, masks, summed,
                                                    work, workLimit, smoothed)) {
                normal = NormalizeAbove(faces[p], kNormalEpsilon);
                ++unsummed;
                continue;
            }
            normal = smoothed;
            if (firstMask[v] == 0) {
                firstMask[v] = mask;
                firstNormal[v] = smoothed;
            } else {
                otherNormals.emplace(u64(v) << 32 | mask, smoothed);
            }
        }
    }
    if (unsummed)
        ClassicLogFormatLine("CPlugModelMesh: the smoothing normals took more than %" PRIu64
                             " steps; %u corners get their polygon's face normal",
                             workLimit, unsummed);
    return std::min(work, workLimit);
}

// ---- Influences ----

void NormalizeVertexInfluences(std::vector<PlugMeshInfluence>& list, u32 count) {
    // Entries of one bone merged into the first, in list order.
    // A short list is searched; a long one (a polygon of many corners) goes through a map.
    constexpr size_t kSearched = 32;
    std::vector<PlugMeshInfluence> merged;
    merged.reserve(list.size());
    std::unordered_map<u32, u32> position;
    for (const PlugMeshInfluence& entry : list) {
        u32 at = u32(merged.size());
        if (list.size() <= kSearched) {
            at = u32(
                std::find_if(merged.begin(), merged.end(),
                             [&](const PlugMeshInfluence& m) { return m.m_Bone == entry.m_Bone; }) -
                merged.begin());
        } else {
            at = position.try_emplace(entry.m_Bone, at).first->second;
        }
        if (at == merged.size())
            merged.push_back(entry);
        else
            merged[at].m_Weight += entry.m_Weight;
    }
    // Heaviest first, NaN last, equal weights in their order.
    std::stable_sort(merged.begin(), merged.end(),
                     [](const PlugMeshInfluence& a, const PlugMeshInfluence& b) {
                         if (std::isnan(a.m_Weight) || std::isnan(b.m_Weight))
                             return !std::isnan(a.m_Weight) && std::isnan(b.m_Weight);
                         return a.m_Weight > b.m_Weight;
                     });
    merged.resize(count);
    f32 sum = 0.0f;
    for (const PlugMeshInfluence& entry : merged)
        sum += entry.m_Weight;
    if (sum > kInfluenceSumLimit)
        for (PlugMeshInfluence& entry : merged)
            entry.m_Weight /= sum;
    list = std::move(merged);
}
