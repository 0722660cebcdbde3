// The per-vertex data of a visual (8 texture-coordinate sets of 4 floats and a skin of 4 indices
// per vertex: 144 bytes a vertex in nine blocks) resized, reordered and copied with a remap,
// against std::vector doing the same to the same bytes, in alternating rounds (see BenchPair.h);
// the scaling series time the engine side alone with a complexity fit. The vertex operations of 3D
// visuals (normals, an affine transform, the box, blending one target through two keys) run over
// grids of n vertices against plain loops over std::vector<SPlugVertex3D> and std::vector<u16>
// doing the same arithmetic.
#include "BenchPair.h"
#include "core/math/GmQuery.h"
#include "core/nod/MwClassInfo.h"
#include "core/nod/MwCoreClasses.h"
#include "core/nod/MwId.h"
#include "plug/PlugClasses.h"
#include "plug/visual/PlugBlendShapes.h"
#include "system/SystemClasses.h"
#include "tests/plug/visual/VisualTestNods.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Creates the id table, then adds the four class lists, then calls Init. Every nod class these
// benchmarks build (visual, 3D visual and blend shapes) is registered before the first one is
// made.
struct CRegistry {
    CRegistry() {
        CMwIdTable::Create();
        CMwClassRegistry::AddClassList(g_MwCoreClassList);
        CMwClassRegistry::AddClassList(g_SystemClassList);
        CMwClassRegistry::AddClassList(g_PlugClassList);
        CMwClassRegistry::AddClassList(g_PlugVisualTestClassList);
        CMwClassRegistry::Init();
    }
};
// A namespace-scope constant, so the registry is filled during static initialisation, before any
// benchmark body runs.
const CRegistry s_Registry;

// Eight texture-coordinate sets of 16 bytes each and a 16-byte skin entry per vertex come to 8 *
// 16 + 16 = 144 bytes a vertex. The bytes-processed counts below use this figure.
constexpr u32 kSets = 8;
constexpr u32 kSetBytes = 16;
constexpr u32 kSkinBytes = 16;

// The returned reference keeps the visual alive; callers hold it for the whole benchmark and reach
// the visual through Visual().
CMwNodRef MakeVisual(u32 n) {
    CMwNodRef held(new CPlugVisualTest);
    FillSampleVisual(static_cast<CPlugVisualTest&>(*held.Get()), n, kSets, 2, 4, 2);
    return held;
}

// Casts without a check, so the reference must hold a visual made by MakeVisual.
CPlugVisualTest& Visual(const CMwNodRef& held) {
    return static_cast<CPlugVisualTest&>(*held.Get());
}

// The peer's data: the same nine blocks as vectors.
struct Blocks {
    // Blocks are added in the visual's order: the texture-coordinate sets first, then the skin.
    // With kSets = 8 there are nine blocks, and Data[7] is the last set, which the copy check
    // reads.
    explicit Blocks(const CPlugVisualTest& visual) {
        for (const TexCoordSet& set : visual.m_TexCoordSets)
            Add(set.m_Data.get(), set.m_Count, set.ElementBytes());
        Add(visual.m_Skin->m_Data.get(), visual.m_Skin->m_Count, visual.m_Skin->m_EntryBytes);
    }
    // The count is widened to size_t before the multiply, so the block's byte length is computed
    // in size_t.
    void Add(const u8* data, u32 count, u32 bytes) {
        Data.emplace_back(data, data + size_t(count) * bytes);
        Bytes.push_back(bytes);
    }
    // Parallel to Bytes: Bytes[b] is the element size of Data[b].
    std::vector<std::vector<u8>> Data;
    std::vector<u32> Bytes;
};

// Each block into a new vector of n elements: the kept elements copied, the rest zero.
void VectorResize(Blocks& blocks, u32 n) {
    // Example: growing 1 024 elements of 16 bytes to n = 2 048 gives size 32 768; 16 384 bytes are
    // copied and resize zeroes the rest. Shrinking copies only the first size bytes. Reserve makes
    // the new block one allocation, and the swap frees the old block when next leaves scope.
    for (size_t b = 0; b < blocks.Data.size(); ++b) {
        std::vector<u8>& data = blocks.Data[b];
        const size_t size = size_t(n) * blocks.Bytes[b];
        std::vector<u8> next;
        next.reserve(size);
        next.assign(data.begin(), data.begin() + std::min(size, data.size()));
        next.resize(size);
        data.swap(next);
    }
}

// Shuffles the identity with a generator seeded by n, so a given n yields the same permutation in
// every run and for both sides. Each source index then appears exactly once.
std::vector<PlugVertexReorder> RandomTable(u32 n) {
    std::vector<u32> order(n);
    for (u32 i = 0; i < n; ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(n));
    std::vector<PlugVertexReorder> table(n);
    for (u32 i = 0; i < n; ++i)
        table[i] = {order[i], i};
    return table;
}

// Each block gathered into a new vector by the table.
void VectorGather(Blocks& blocks, const std::vector<PlugVertexReorder>& table) {
    // Element i of the new block is element table[i].m_Source of the old one. The result has
    // table.size() elements, and every source index must be below the old count.
    for (size_t b = 0; b < blocks.Data.size(); ++b) {
        const u32 bytes = blocks.Bytes[b];
        const std::vector<u8>& data = blocks.Data[b];
        std::vector<u8> next(table.size() * bytes);
        for (size_t i = 0; i < table.size(); ++i)
            std::memcpy(next.data() + i * bytes, data.data() + size_t(table[i].m_Source) * bytes,
                        bytes);
        blocks.Data[b].swap(next);
    }
}

// Each block scattered into a new zeroed vector by the remap.
void VectorScatter(const Blocks& from, Blocks& into, const std::vector<u16>& remap) {
    // Element j of the source goes to slot remap[j] of a fresh zeroed block. Entries of 0xFFFF are
    // skipped, leaving their slot zero. The target gets remap.size() elements whatever it held
    // before.
    for (size_t b = 0; b < from.Data.size(); ++b) {
        const u32 bytes = from.Bytes[b];
        std::vector<u8> next(remap.size() * bytes);
        for (size_t j = 0; j < remap.size(); ++j)
            if (remap[j] != 0xFFFF)
                std::memcpy(next.data() + size_t(remap[j]) * bytes, from.Data[b].data() + j * bytes,
                            bytes);
        into.Data[b].swap(next);
    }
}

// Example for n = 1 024: j = 1 goes to 1 022 and j = 0 would go to 1 023, but j = 0 is dropped, so
// slot 1 023 stays zero. For n = 65 536, j = 0 is the only entry whose reversed slot equals
// 0xFFFF, and the drop replaces it anyway.
std::vector<u16> Remap(u32 n) {
    std::vector<u16> remap(n);
    for (u32 j = 0; j < n; ++j)
        remap[j] = u16(n - 1 - j);
    // Every 16th vertex is dropped.
    for (u32 j = 0; j < n; j += 16)
        remap[j] = 0xFFFF;
    return remap;
}

// Each round switches the vertex count between 2n and n. Each side flips its own flag, so each
// side alternates on its own calls however the rounds fall.
void SetVertexCount(benchmark::State& state) {
    const u32 n = u32(state.range(0));
    CMwNodRef held = MakeVisual(n);
    CPlugVisualTest& visual = Visual(held);
    Blocks blocks(visual);
    bool grow = true, growPeer = true;
    bench::Interleave(
        state,
        [&] {
            visual.SetVertexCount(grow ? 2 * n : n);
            grow = !grow;
        },
        [&] {
            VectorResize(blocks, growPeer ? 2 * n : n);
            growPeer = !growPeer;
        });
    // After the loop, grow is true when the last engine call shrank the visual (or none ran), so
    // the last set must hold n elements; otherwise it must hold 2n.
    if (visual.m_TexCoordSets[7].m_Count != (grow ? n : 2 * n))
        state.SkipWithError("the sets were not resized");
    // Counts n vertices of 144 bytes a round even when growing to 2n. For n = 1 024 that is 147
    // 456 bytes.
    state.SetBytesProcessed(i64(state.iterations()) * n * (kSets * kSetBytes + kSkinBytes));
}

// The same table is applied every round. It is a permutation, so the data stays n elements, only
// shuffled further each time.
void ReorderVertices(benchmark::State& state) {
    const u32 n = u32(state.range(0));
    CMwNodRef held = MakeVisual(n);
    CPlugVisualTest& visual = Visual(held);
    Blocks blocks(visual);
    const std::vector<PlugVertexReorder> table = RandomTable(n);
    bench::Interleave(
        state, [&] { visual.ReorderVertices(n, table.data()); },
        [&] { VectorGather(blocks, table); });
    // The skin is the last block reordered, so its count confirms the table was applied in full.
    if (visual.m_Skin->m_Count != n)
        state.SkipWithError("the skin was not reordered");
    state.SetBytesProcessed(i64(state.iterations()) * n * (kSets * kSetBytes + kSkinBytes));
}

// Source and target are separate visuals of the same size. The peer reads `from` and rebuilds each
// block of `into` every round, just as the engine rewrites the target.
void CopyVertexAttributes(benchmark::State& state) {
    const u32 n = u32(state.range(0));
    CMwNodRef source = MakeVisual(n), target = MakeVisual(n);
    const Blocks from(Visual(source));
    Blocks into(Visual(target));
    const std::vector<u16> remap = Remap(n);
    bench::Interleave(
        state, [&] { Visual(target).CopyVertexAttributesFrom(&Visual(source), remap.data()); },
        [&] { VectorScatter(from, into, remap); });
    // Slot n - 2 receives vertex 1, which is not a multiple of 16 and so is copied on both sides.
    // Slot n - 1 would be zero on both and would prove nothing.
    const TexCoordSet& last = Visual(target).m_TexCoordSets[7];
    if (last.m_Count != n ||
        std::memcmp(last.m_Data.get() + size_t(n - 2) * kSetBytes,
                    into.Data[7].data() + size_t(n - 2) * kSetBytes, kSetBytes) != 0)
        state.SkipWithError("the copies differ");
    state.SetBytesProcessed(i64(state.iterations()) * n * (kSets * kSetBytes + kSkinBytes));
}

// The engine side alone, for the complexity fits.
void ScalingSetVertexCount(benchmark::State& state) {
    // Same alternation between 2n and n as the paired run, with no peer and no pause.
    const u32 n = u32(state.range(0));
    CMwNodRef held = MakeVisual(n);
    bool grow = true;
    for (auto _ : state) {
        Visual(held).SetVertexCount(grow ? 2 * n : n);
        grow = !grow;
    }
    state.SetComplexityN(n);
}

// Reapplies the fixed random table each iteration, as the paired run does.
void ScalingReorderVertices(benchmark::State& state) {
    const u32 n = u32(state.range(0));
    CMwNodRef held = MakeVisual(n);
    const std::vector<PlugVertexReorder> table = RandomTable(n);
    for (auto _ : state)
        Visual(held).ReorderVertices(n, table.data());
    state.SetComplexityN(n);
}

// Rewrites the target from the source with the reversing remap every iteration.
void ScalingCopyVertexAttributes(benchmark::State& state) {
    const u32 n = u32(state.range(0));
    CMwNodRef source = MakeVisual(n), target = MakeVisual(n);
    const std::vector<u16> remap = Remap(n);
    for (auto _ : state)
        Visual(target).CopyVertexAttributesFrom(&Visual(source), remap.data());
    state.SetComplexityN(n);
}

// ---------------------------------------------------------------------------------------------
// Vertex operations of 3D visuals

// A side x side grid of vertices in a gently curved sheet, two triangles a cell.
struct Grid {
    // Example: n = 1 024 gives side 32, so 1 024 vertices and 31 * 31 cells of 6 indices. At n =
    // 65 536, side 256 keeps every index within u16. Each cell makes triangles (a, b, c) and (b,
    // d, c).
    explicit Grid(u32 n) {
        const u32 side = u32(std::lround(std::sqrt(f64(n))));
        for (u32 y = 0; y < side; ++y)
            for (u32 x = 0; x < side; ++x)
                Vertices.push_back(
                    {{f32(x), f32(y), 0.01f * f32((x * y) % 17)}, {0, 0, 1}, {1, 1, 1, 1}});
        for (u32 y = 0; y + 1 < side; ++y)
            for (u32 x = 0; x + 1 < side; ++x) {
                const u16 a = u16(y * side + x), b = u16(a + 1), c = u16(a + side), d = u16(c + 1);
                Indices.insert(Indices.end(), {a, b, c, b, d, c});
            }
    }
    std::vector<SPlugVertex3D> Vertices;
    std::vector<u16> Indices;
};

// Copies the grid into a new vertex block and index array. Engine and peer start from the same
// bytes but own separate storage.
CMwNodRef MakeSolid(const Grid& grid) {
    CMwNodRef held(new CPlugVisual3DTest);
    auto& visual = static_cast<CPlugVisual3DTest&>(*held.Get());
    PlugVertexArray block = PlugAllocateVertices(u32(grid.Vertices.size()));
    std::copy(grid.Vertices.begin(), grid.Vertices.end(), block.get());
    visual.SetVertices(u32(grid.Vertices.size()), std::move(block));
    visual.m_Indices = grid.Indices;
    return held;
}

CPlugVisual3DTest& Solid(const CMwNodRef& held) {
    return static_cast<CPlugVisual3DTest&>(*held.Get());
}

// Component-wise difference; the edge vectors of the peer's cross products come from here.
Vec3 PeerSub(const Vec3& a, const Vec3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

// A vector whose squared length is not above 1e-10 (a NaN included) comes back unchanged instead
// of being divided.
Vec3 PeerNormalize(const Vec3& v) {
    const f32 squared = v.x * v.x + v.y * v.y + v.z * v.z;
    if (!(squared > 1e-10f))
        return v;
    const f32 length = std::sqrt(squared);
    return {v.x / length, v.y / length, v.z / length};
}

// Reads m.mRC as row R, column C, so each output component is one row dotted with v.
Vec3 PeerApply(const Mat3& m, const Vec3& v) {
    return {m.m00 * v.x + m.m01 * v.y + m.m02 * v.z, m.m10 * v.x + m.m11 * v.y + m.m12 * v.z,
            m.m20 * v.x + m.m21 * v.y + m.m22 * v.z};
}

// Normals are cleared, then each valid triangle adds its unit face normal to its three corners, so
// every triangle weighs the same whatever its area. Triangles with an index out of range or a
// near-zero cross product are skipped. The byte comparison after the loop requires this arithmetic
// to match the engine's bit for bit.
void PeerNormals(std::vector<SPlugVertex3D>& vertices, const std::vector<u16>& indices) {
    for (SPlugVertex3D& v : vertices)
        v.m_Normal = Vec3();
    const size_t count = vertices.size();
    for (size_t t = 0; t + 3 <= indices.size(); t += 3) {
        const u16 i0 = indices[t], i1 = indices[t + 1], i2 = indices[t + 2];
        if (i0 >= count || i1 >= count || i2 >= count)
            continue;
        const Vec3 e1 = PeerSub(vertices[i1].m_Position, vertices[i0].m_Position);
        const Vec3 e2 = PeerSub(vertices[i2].m_Position, vertices[i0].m_Position);
        const Vec3 n{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z,
                     e1.x * e2.y - e1.y * e2.x};
        if (!(n.x * n.x + n.y * n.y + n.z * n.z > 1e-10f))
            continue;
        const Vec3 unit = PeerNormalize(n);
        for (const u16 i : {i0, i1, i2}) {
            Vec3& sum = vertices[i].m_Normal;
            sum = {sum.x + unit.x, sum.y + unit.y, sum.z + unit.z};
        }
    }
    for (SPlugVertex3D& v : vertices)
        v.m_Normal = PeerNormalize(v.m_Normal);
}

// A tenth of a turn about z and a small move: positions and normals stay bounded however often
// it is applied.
Iso4 Turn() {
    // Rotates 0.1 radians about z and moves 0.001 along x. Only these fields of m are set here.
    Iso4 m;
    m.R.m00 = m.R.m11 = std::cos(0.1f);
    m.R.m01 = -std::sin(0.1f);
    m.R.m10 = std::sin(0.1f);
    m.t = {0.001f, 0.0f, 0.0f};
    return m;
}

// Normals go through the inverse transpose of R and are renormalised; positions go through R and
// then t. Each call moves the data again, so repeated rounds compound.
void PeerTransformAffine(std::vector<SPlugVertex3D>& vertices, const Iso4& m) {
    Mat3 normalMatrix = m.R;
    normalMatrix.Invert();
    normalMatrix.Transpose();
    for (SPlugVertex3D& v : vertices) {
        const Vec3 p = PeerApply(m.R, v.m_Position);
        v.m_Position = {p.x + m.t.x, p.y + m.t.y, p.z + m.t.z};
        v.m_Normal = PeerNormalize(PeerApply(normalMatrix, v.m_Normal));
    }
}

// Reads vertices[0] first, so the list must not be empty. The centre is the midpoint of the
// extremes and half is half their span.
void PeerBBox(const std::vector<SPlugVertex3D>& vertices, Vec3& center, Vec3& half) {
    Vec3 lo = vertices[0].m_Position, hi = lo;
    for (const SPlugVertex3D& v : vertices) {
        lo = {std::min(lo.x, v.m_Position.x), std::min(lo.y, v.m_Position.y),
              std::min(lo.z, v.m_Position.z)};
        hi = {std::max(hi.x, v.m_Position.x), std::max(hi.y, v.m_Position.y),
              std::max(hi.z, v.m_Position.z)};
    }
    center = {(lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f};
    half = {(hi.x - lo.x) * 0.5f, (hi.y - lo.y) * 0.5f, (hi.z - lo.z) * 0.5f};
}

// Blend shapes of one target that moves every vertex through two keys.
CMwNodRef MakeBlend(CPlugVisual3DTest& visual) {
    // Builds one target listing every vertex, with two keys of weights 0.5 and 1.0. Key k offsets
    // z by k + 1 + 0.001 * (i % 13) and the normal x by 0.1 * k. The visual gets a pointer to the
    // blend, while the returned reference keeps it alive.
    CMwNodRef held(new CPlugBlendShapes);
    auto& blend = static_cast<CPlugBlendShapes&>(*held.Get());
    const u32 n = visual.GetOwnVertexCount();
    for (u32 i = 0; i < n; ++i)
        blend.m_RestVertices.push_back(
            {visual.GetOwnVertices()[i].m_Position, visual.GetOwnVertices()[i].m_Normal, 0});
    PlugBlendTarget& target = blend.m_Targets.emplace_back();
    for (u32 i = 0; i < n; ++i)
        target.m_VertexIndices.push_back(i);
    for (u32 k = 0; k < 2; ++k) {
        PlugBlendKey& key = target.m_Keys.emplace_back();
        key.m_Weight = 0.5f * f32(k + 1);
        for (u32 i = 0; i < n; ++i)
            key.m_Offsets.push_back(
                {{0, 0, f32(k + 1) + 0.001f * f32(i % 13)}, {0.1f * f32(k), 0, 0}});
    }
    blend.m_BlendVals.SetCount(1);
    blend.m_BlendVals[0] = 0.0f;
    visual.SetBlendShapes(&blend);
    return held;
}

// The same blend over plain vectors: rest copy, keys, the counters and the normalisation.
struct PeerBlend {
    // Copies the rest vertices, the first target's indices, and each key's weight and offsets. Run
    // reads Weights[1] and Offsets[1], so the blend needs at least two keys.
    explicit PeerBlend(const CPlugBlendShapes& blend) : Rest(blend.m_RestVertices) {
        const PlugBlendTarget& target = blend.m_Targets[0];
        Indices = target.m_VertexIndices;
        for (const PlugBlendKey& key : target.m_Keys) {
            Weights.push_back(key.m_Weight);
            Offsets.push_back(key.m_Offsets);
        }
    }
    // Example with a = 0.75: t = (0.75 - 0.5) / (1.0 - 0.5) = 0.5. For vertex 0 the z offset is 1
    // + 0.5 * (2 - 1) = 1.5, and the normal offset is (0.05, 0, 0), which normalises to (1, 0, 0).
    // Normals restart from zero, so touched vertices end with only the blended offsets.
    void Run(std::vector<SPlugVertex3D>& vertices, f32 a) {
        const size_t count = vertices.size();
        for (size_t i = 0; i < count; ++i) {
            vertices[i].m_Position = Rest[i].m_Position;
            vertices[i].m_Normal = Vec3();
            Rest[i].m_Counter = 0;
        }
        const f32 t = (a - Weights[0]) / (Weights[1] - Weights[0]);
        // Walks only as many entries as the index list and both offset lists share.
        const size_t n = std::min({Indices.size(), Offsets[0].size(), Offsets[1].size()});
        for (size_t j = 0; j < n; ++j) {
            const u32 v = Indices[j];
            if (v >= count)
                continue;
            const PlugBlendOffset& o0 = Offsets[0][j];
            const PlugBlendOffset& o1 = Offsets[1][j];
            Vec3& p = vertices[v].m_Position;
            Vec3& q = vertices[v].m_Normal;
            p = {p.x + (o0.m_Position.x + t * (o1.m_Position.x - o0.m_Position.x)),
                 p.y + (o0.m_Position.y + t * (o1.m_Position.y - o0.m_Position.y)),
                 p.z + (o0.m_Position.z + t * (o1.m_Position.z - o0.m_Position.z))};
            q = {q.x + (o0.m_Normal.x + t * (o1.m_Normal.x - o0.m_Normal.x)),
                 q.y + (o0.m_Normal.y + t * (o1.m_Normal.y - o0.m_Normal.y)),
                 q.z + (o0.m_Normal.z + t * (o1.m_Normal.z - o0.m_Normal.z))};
            ++Rest[v].m_Counter;
        }
        // Vertices no key touched get their rest normal back. Touched normals shorter than 1e-5
        // are left unnormalised.
        for (size_t i = 0; i < count; ++i) {
            if (Rest[i].m_Counter == 0) {
                vertices[i].m_Normal = Rest[i].m_Normal;
                continue;
            }
            const Vec3 v = vertices[i].m_Normal;
            const f32 squared = v.x * v.x + v.y * v.y + v.z * v.z;
            if (squared > 0.00001f * 0.00001f) {
                const f32 length = std::sqrt(squared);
                vertices[i].m_Normal = {v.x / length, v.y / length, v.z / length};
            }
        }
    }
    std::vector<PlugBlendRestVertex> Rest;
    std::vector<u32> Indices;
    std::vector<f32> Weights;
    std::vector<std::vector<PlugBlendOffset>> Offsets;
};

// Each side recomputes normals from positions that never change, so every round yields the same
// bytes and the final comparison is meaningful.
void ComputeNormals(benchmark::State& state) {
    Grid grid(u32(state.range(0)));
    CMwNodRef held = MakeSolid(grid);
    bench::Interleave(
        state, [&] { Solid(held).ComputeNormals(); },
        [&] { PeerNormals(grid.Vertices, grid.Indices); });
    if (std::memcmp(Solid(held).GetOwnVertices(), grid.Vertices.data(),
                    grid.Vertices.size() * sizeof(SPlugVertex3D)) != 0)
        state.SkipWithError("the normals differ");
    state.SetItemsProcessed(i64(state.iterations()) * i64(grid.Vertices.size()));
}

void TransformAffine(benchmark::State& state) {
    Grid grid(u32(state.range(0)));
    CMwNodRef held = MakeSolid(grid);
    const Iso4 m = Turn();
    // Each call turns the mesh again, so the two sides end equal only after the same number of
    // calls. The counts gate the comparison.
    u64 engineRuns = 0, peerRuns = 0;
    bench::Interleave(
        state,
        [&] {
            Solid(held).TransformAffine(m);
            ++engineRuns;
        },
        [&] {
            PeerTransformAffine(grid.Vertices, m);
            ++peerRuns;
        });
    if (engineRuns == peerRuns && std::memcmp(Solid(held).GetOwnVertices(), grid.Vertices.data(),
                                              grid.Vertices.size() * sizeof(SPlugVertex3D)) != 0)
        state.SkipWithError("the transforms differ");
    state.SetItemsProcessed(i64(state.iterations()) * i64(grid.Vertices.size()));
}

void ComputeBBox(benchmark::State& state) {
    Grid grid(u32(state.range(0)));
    CMwNodRef held = MakeSolid(grid);
    Vec3 center, half;
    bench::Interleave(
        state, [&] { Solid(held).ComputeBBox(); }, [&] { PeerBBox(grid.Vertices, center, half); });
    // Compares the engine's stored half diagonal and centre byte for byte with the peer's result.
    if (std::memcmp(&Solid(held).m_BBoxHalfDiag, &half, sizeof half) != 0 ||
        std::memcmp(&Solid(held).m_BBoxCenter, &center, sizeof center) != 0)
        state.SkipWithError("the boxes differ");
    state.SetItemsProcessed(i64(state.iterations()) * i64(grid.Vertices.size()));
}

void BlendTwoKeys(benchmark::State& state) {
    Grid grid(u32(state.range(0)));
    CMwNodRef held = MakeSolid(grid);
    CMwNodRef blendHeld = MakeBlend(Solid(held));
    auto& blend = static_cast<CPlugBlendShapes&>(*blendHeld.Get());
    // Built after MakeBlend, so the peer copies the same rest vertices, keys and weights the
    // engine holds.
    PeerBlend peer(blend);
    bench::Interleave(
        state, [&] { blend.SetBlendVal(0, 0.75f); }, [&] { peer.Run(grid.Vertices, 0.75f); });
    if (std::memcmp(Solid(held).GetOwnVertices(), grid.Vertices.data(),
                    grid.Vertices.size() * sizeof(SPlugVertex3D)) != 0)
        state.SkipWithError("the blends differ");
    state.SetItemsProcessed(i64(state.iterations()) * i64(grid.Vertices.size()));
}

// The tangents of the grid over plain vectors: the same per-triangle arithmetic (side, frame,
// sums) and per-vertex normalisation as the visual's single range with both arrays wanted.
struct PeerTangents {
    // Side collects bits per vertex: 1 for a triangle with negative uv area, 2 for one with
    // non-negative area. A value of 3 means the vertex touches both windings.
    struct Sum {
        Vec3 U;
        Vec3 V;
        u32 Side = 0;
    };
    void Run(const std::vector<SPlugVertex3D>& vertices, const std::vector<Vec2>& uv,
             const std::vector<u16>& indices) {
        const size_t n = vertices.size();
        std::vector<Sum> sums(n);
        for (size_t t = 0; t + 3 <= indices.size(); t += 3) {
            const u32 a = indices[t], b = indices[t + 1], c = indices[t + 2];
            // Example: uv corners (0,0), (1,0), (0,1) give 1 * 1 - 0 * 0 = 1 >= 0, so side 2.
            const u32 side = (uv[b].x - uv[a].x) * (uv[c].y - uv[a].y) -
                                         (uv[b].y - uv[a].y) * (uv[c].x - uv[a].x) >=
                                     0.0f
                                 ? 2
                                 : 1;
            GmTriangleTangents frame;
            frame.positions[0] = &vertices[a].m_Position;
            frame.positions[1] = &vertices[b].m_Position;
            frame.positions[2] = &vertices[c].m_Position;
            frame.texCoords[0] = &uv[a];
            frame.texCoords[1] = &uv[b];
            frame.texCoords[2] = &uv[c];
            // A triangle for which the frame function returns 0 adds nothing to its corners.
            if (GmComputeTriangleTangents(frame) == 0)
                continue;
            for (const u32 k : {a, b, c}) {
                sums[k].U = {sums[k].U.x + frame.tangentU.x, sums[k].U.y + frame.tangentU.y,
                             sums[k].U.z + frame.tangentU.z};
                sums[k].V = {sums[k].V.x + frame.tangentV.x, sums[k].V.y + frame.tangentV.y,
                             sums[k].V.z + frame.tangentV.z};
                sums[k].Side |= side;
            }
        }
        // U and V are rebuilt at n entries on each run, so their sizes match the engine's arrays
        // for the check.
        U.assign(n, Vec3());
        V.assign(n, Vec3());
        for (size_t k = 0; k < n; ++k) {
            U[k] = PeerNormalize(sums[k].U);
            V[k] = PeerNormalize(sums[k].V);
            Mirrored += sums[k].Side == 3;
        }
    }
    std::vector<Vec3> U;
    std::vector<Vec3> V;
    u32 Mirrored = 0;
};

// The grid's texture coordinates: u and v along x and y, as set 0 of the visual.
std::vector<Vec2> GridTexCoords(CPlugVisual3DTest& visual, const Grid& grid) {
    // u and v are x and y divided by 16. The same coordinates are added to the visual as a set and
    // returned for the peer, so both sides read equal inputs.
    std::vector<Vec2> uv;
    for (const SPlugVertex3D& v : grid.Vertices)
        uv.push_back({v.m_Position.x / 16.0f, v.m_Position.y / 16.0f});
    TexCoordSet set;
    set.Allocate(u32(uv.size()));
    std::memcpy(set.m_Data.get(), uv.data(), uv.size() * sizeof(Vec2));
    visual.AddTexCoordSet(set);
    return uv;
}

void ComputeTangents(benchmark::State& state) {
    Grid grid(u32(state.range(0)));
    CMwNodRef held = MakeSolid(grid);
    const std::vector<Vec2> uv = GridTexCoords(Solid(held), grid);
    PeerTangents peer;
    bench::Interleave(
        state, [&] { Solid(held).ComputeTangents(0, false, true, true); },
        [&] { peer.Run(grid.Vertices, uv, grid.Indices); });
    // Equal only when sizes match and every byte does.
    const auto same = [](const std::vector<Vec3>& a, const std::vector<Vec3>& b) {
        return a.size() == b.size() &&
               std::memcmp(a.data(), b.data(), a.size() * sizeof(Vec3)) == 0;
    };
    if (!same(Solid(held).m_TangentU, peer.U) || !same(Solid(held).m_TangentV, peer.V))
        state.SkipWithError("the tangents differ");
    state.SetItemsProcessed(i64(state.iterations()) * i64(grid.Vertices.size()));
}

// Same call as the paired run, timed alone for the linear fit.
void ScalingComputeTangents(benchmark::State& state) {
    const Grid grid(u32(state.range(0)));
    CMwNodRef held = MakeSolid(grid);
    GridTexCoords(Solid(held), grid);
    for (auto _ : state)
        Solid(held).ComputeTangents(0, false, true, true);
    state.SetComplexityN(state.range(0));
}

// The cones of a gently curved sheet of about range(0) triangles.
void ComputeFaceCull(benchmark::State& state) {
    // The grid has about two triangles per vertex, so half of range(0) is passed. Example: 1 000
    // gives side 22 and 2 * 21 * 21 = 882 triangles; 20 000 gives side 100 and 19 602.
    const Grid grid(u32(state.range(0) / 2));
    CMwNodRef held = MakeSolid(grid);
    // The box is computed once, untimed, before the cones are timed.
    Solid(held).ComputeBBox();
    u32 made = 0;
    for (auto _ : state)
        made += Solid(held).ComputeFaceCull();
    if (made == 0)
        state.SkipWithError("no cones");
    state.counters["triangles"] = f64(grid.Indices.size() / 3);
}

// The cones of a bumpy height field of 2 (n - 1)^2 triangles over n x n vertices: heights of a
// few waves, steep enough to spread the normals over a wide cone that still has a back side
// (no two normals opposed). Goal: near N log N from 7 938 to 130 050 triangles.
void ComputeFaceCullBumpy(benchmark::State& state) {
    // Example: n = 64 gives 2 * 63 * 63 = 7 938 triangles, and n = 256 gives 130 050 over 65 536
    // vertices, the most a u16 index reaches. n must be at least 2, since x and y divide by n - 1.
    const u32 n = u32(state.range(0));
    std::vector<SPlugVertex3D> vertices;
    for (u32 j = 0; j < n; ++j)
        for (u32 i = 0; i < n; ++i) {
            const f32 x = f32(i) / f32(n - 1), y = f32(j) / f32(n - 1);
            const f32 z = 0.02f * std::sin(37.0f * x) * std::cos(29.0f * y) +
                          0.01f * std::sin(91.0f * x + 53.0f * y);
            vertices.push_back({{x, y, z}, {0, 0, 1}, {1, 1, 1, 1}});
        }
    CMwNodRef held(new CPlugVisual3DTest);
    auto& visual = static_cast<CPlugVisual3DTest&>(*held.Get());
    PlugVertexArray block = PlugAllocateVertices(u32(vertices.size()));
    std::memcpy(static_cast<void*>(block.get()), vertices.data(),
                vertices.size() * sizeof(SPlugVertex3D));
    visual.SetVertices(u32(vertices.size()), std::move(block));
    for (u32 j = 0; j + 1 < n; ++j)
        for (u32 i = 0; i + 1 < n; ++i) {
            const u16 v = u16(j * n + i);
            // Each cell makes triangles (v, v + 1, v + n) and (v + 1, v + n + 1, v + n).
            visual.m_Indices.insert(visual.m_Indices.end(), {v, u16(v + 1), u16(v + n), u16(v + 1),
                                                             u16(v + n + 1), u16(v + n)});
        }
    visual.ComputeBBox();
    u32 made = 0;
    for (auto _ : state)
        made += visual.ComputeFaceCull();
    if (made == 0)
        state.SkipWithError("no cones");
    state.counters["triangles"] = f64(visual.m_Indices.size() / 3);
    // The fit is against the triangle count, not range(0), so the N log N fit uses 7 938 to 130
    // 050.
    state.SetComplexityN(i64(visual.m_Indices.size() / 3));
}

void ScalingComputeNormals(benchmark::State& state) {
    const Grid grid(u32(state.range(0)));
    CMwNodRef held = MakeSolid(grid);
    for (auto _ : state)
        Solid(held).ComputeNormals();
    state.SetComplexityN(state.range(0));
}

void ScalingTransformAffine(benchmark::State& state) {
    const Grid grid(u32(state.range(0)));
    CMwNodRef held = MakeSolid(grid);
    const Iso4 m = Turn();
    for (auto _ : state)
        Solid(held).TransformAffine(m);
    state.SetComplexityN(state.range(0));
}

void ScalingComputeBBox(benchmark::State& state) {
    const Grid grid(u32(state.range(0)));
    CMwNodRef held = MakeSolid(grid);
    for (auto _ : state)
        Solid(held).ComputeBBox();
    state.SetComplexityN(state.range(0));
}

void ScalingBlendTwoKeys(benchmark::State& state) {
    const Grid grid(u32(state.range(0)));
    CMwNodRef held = MakeSolid(grid);
    CMwNodRef blendHeld = MakeBlend(Solid(held));
    auto& blend = static_cast<CPlugBlendShapes&>(*blendHeld.Get());
    for (auto _ : state)
        blend.SetBlendVal(0, 0.75f);
    state.SetComplexityN(state.range(0));
}

// Multiplier 4 from 1 024 gives 1 024, 4 096, 16 384 and 65 536, all perfect squares, so Grid
// builds exactly n vertices.
BENCHMARK(SetVertexCount)->RangeMultiplier(4)->Range(1 << 10, 1 << 16);
BENCHMARK(ReorderVertices)->RangeMultiplier(4)->Range(1 << 10, 1 << 16);
BENCHMARK(CopyVertexAttributes)->RangeMultiplier(4)->Range(1 << 10, 1 << 16);
BENCHMARK(ComputeNormals)->RangeMultiplier(4)->Range(1 << 10, 1 << 16);
BENCHMARK(TransformAffine)->RangeMultiplier(4)->Range(1 << 10, 1 << 16);
BENCHMARK(ComputeBBox)->RangeMultiplier(4)->Range(1 << 10, 1 << 16);
BENCHMARK(BlendTwoKeys)->RangeMultiplier(4)->Range(1 << 10, 1 << 16);
BENCHMARK(ComputeTangents)->RangeMultiplier(4)->Range(1 << 10, 1 << 16);
BENCHMARK(ScalingComputeTangents)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Complexity(benchmark::oN);
// Reports its size through the triangles counter and sets no complexity fit.
BENCHMARK(ComputeFaceCull)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(ComputeFaceCullBumpy)
    ->Arg(64)
    ->Arg(128)
    ->Arg(256)
    ->Complexity(benchmark::oNLogN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ScalingComputeNormals)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Complexity(benchmark::oN);
BENCHMARK(ScalingTransformAffine)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Complexity(benchmark::oN);
BENCHMARK(ScalingComputeBBox)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Complexity(benchmark::oN);
BENCHMARK(ScalingBlendTwoKeys)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Complexity(benchmark::oN);
// These series build visuals with MakeVisual rather than Grid, so the non-square sizes of
// multiplier 2 are fine.
BENCHMARK(ScalingSetVertexCount)
    ->RangeMultiplier(2)
    ->Range(1 << 10, 1 << 16)
    ->Complexity(benchmark::oN);
BENCHMARK(ScalingReorderVertices)
    ->RangeMultiplier(2)
    ->Range(1 << 10, 1 << 16)
    ->Complexity(benchmark::oN);
BENCHMARK(ScalingCopyVertexAttributes)
    ->RangeMultiplier(2)
    ->Range(1 << 10, 1 << 16)
    ->Complexity(benchmark::oN);

} // namespace
