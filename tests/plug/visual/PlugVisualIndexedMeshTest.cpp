// Indexed visuals over real meshes, checked against meshoptimizer: the strip expansion against
// its unstripify, the weld against its vertex remap, and saved meshes that load and save again
// to the same bytes.
#include "plug/visual/PlugVisualIndexed.h"
#include "system/archive/SystemArchive.h"
#include "tests/plug/PlugTestSupport.h"
#include "tests/plug/visual/ArchiveRoundTrip.h"
#include "tests/plug/visual/IndexedMeshes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <meshoptimizer.h>
#include <numeric>
#include <vector>

namespace {

class PlugVisualIndexedMesh : public CPlugNodCountFixture {};

using Triangle = std::array<u32, 3>;

// The triangle started at its smallest index: the same triangle with the same winding compares
// equal whatever corner it started at.
Triangle Rotated(u32 a, u32 b, u32 c) {
    if (b < a && b < c)
        return {b, c, a};
    if (c < a && c < b)
        return {c, a, b};
    return {a, b, c};
}

template <class T>
std::vector<Triangle> Triangles(const std::vector<T>& list) {
    std::vector<Triangle> out;
    for (size_t t = 0; t + 3 <= list.size(); t += 3)
        out.push_back(Rotated(list[t], list[t + 1], list[t + 2]));
    return out;
}

// Strips that meshoptimizer made from real meshes expand here to the triangles its unstripify
// gives, in the same order.
TEST_F(PlugVisualIndexedMesh, StripExpansionMatchesMeshoptimizer) {
    for (const char* model : {"3DS/fels.3ds", "Collada/duck.dae", "OBJ/WusonOBJ.obj"}) {
        SCOPED_TRACE(model);
        const auto meshes = indexedmesh::Load(model, true);
        ASSERT_FALSE(meshes.empty());
        for (const auto& mesh : meshes) {
            std::vector<u32> indices(mesh.Indices.begin(), mesh.Indices.end());
            std::vector<u32> strip(meshopt_stripifyBound(indices.size()));
            strip.resize(meshopt_stripify(strip.data(), indices.data(), indices.size(),
                                          mesh.Vertices.size(), 0));
            std::vector<u32> theirs(meshopt_unstripifyBound(strip.size()));
            theirs.resize(meshopt_unstripify(theirs.data(), strip.data(), strip.size(), 0));

            const std::vector<u16> strip16(strip.begin(), strip.end());
            std::vector<u16> ours(
                size_t(PlugExpandStrip(strip16.data(), u32(strip16.size()), nullptr)) * 3);
            PlugExpandStrip(strip16.data(), u32(strip16.size()), ours.data());
            EXPECT_EQ(Triangles(ours), Triangles(theirs));
            EXPECT_EQ(ours.size(), indices.size());
        }
    }
}

// Welding with every tolerance at its least leaves as many vertices as meshoptimizer finds
// distinct over the same positions, normals and texture coordinates, less what the weld's slack
// may join: vertices at the same x whose other values differ by less than the slack.
TEST_F(PlugVisualIndexedMesh, WeldMatchesMeshoptimizerRemap) {
    struct Key {
        f32 Position[3], Normal[3], Uv[2];
    };
    static_assert(sizeof(Key) == 32);
    for (const char* model : {"Collada/duck.dae", "OBJ/WusonOBJ.obj"}) {
        SCOPED_TRACE(model);
        const auto meshes = indexedmesh::Load(model, false);
        ASSERT_FALSE(meshes.empty());
        for (const auto& mesh : meshes) {
            const u32 n = u32(mesh.Vertices.size());
            std::vector<Key> keys(n);
            for (u32 i = 0; i < n; ++i) {
                const SPlugVertex3D& v = mesh.Vertices[i];
                keys[i] = {{v.m_Position.x, v.m_Position.y, v.m_Position.z},
                           {v.m_Normal.x, v.m_Normal.y, v.m_Normal.z},
                           {mesh.TexCoords[2 * i], mesh.TexCoords[2 * i + 1]}};
            }
            std::vector<u32> remap(n);
            const u32 unique = u32(
                meshopt_generateVertexRemap(remap.data(), nullptr, n, keys.data(), n, sizeof(Key)));

            // Classes that the slack may join: union of classes with a close pair at one x.
            std::vector<u32> parent(unique);
            std::iota(parent.begin(), parent.end(), 0u);
            auto find = [&](u32 c) {
                while (parent[c] != c)
                    c = parent[c] = parent[parent[c]];
                return c;
            };
            std::map<f32, std::vector<u32>> byX;
            for (u32 i = 0; i < n; ++i)
                byX[keys[i].Position[0]].push_back(i);
            auto close = [](const f32* a, const f32* b, u32 k, f32 limit) {
                f32 sum = 0.0f;
                for (u32 c = 0; c < k; ++c)
                    sum += (a[c] - b[c]) * (a[c] - b[c]);
                return sum <= limit;
            };
            for (const auto& [x, group] : byX)
                for (size_t a = 0; a < group.size(); ++a)
                    for (size_t b = a + 1; b < group.size(); ++b) {
                        const Key &p = keys[group[a]], &q = keys[group[b]];
                        if (remap[group[a]] != remap[group[b]] &&
                            close(p.Position, q.Position, 3, 0.00001f) &&
                            close(p.Uv, q.Uv, 2, 0.00001f) && close(p.Normal, q.Normal, 3, 1e-4f))
                            parent[find(remap[group[a]])] = find(remap[group[b]]);
                    }
            u32 joinable = 0;
            for (u32 c = 0; c < unique; ++c)
                joinable += find(c) != c;

            CMwNodRef held(new CPlugVisualIndexedTriangles);
            auto& visual = static_cast<CPlugVisualIndexedTriangles&>(*held.Get());
            indexedmesh::Fill(visual, mesh);
            // The angle of two equal unit normals is a little above 0: the least angle
            // tolerance that joins them.
            const u32 merged = visual.WeldVertices(0.0f, 0.002f, 0.0f, 0.0f, false);
            const u32 left = n - merged;
            EXPECT_LE(left, unique);
            EXPECT_GE(left, unique - joinable) << "merged past the slack";
            EXPECT_LE(visual.GetOwnVertexCount(), left);
            // Ascending x, but for the rounding of the averages.
            for (u32 i = 1; i < visual.GetOwnVertexCount(); ++i) {
                const f32 x0 = visual.GetOwnVertices()[i - 1].m_Position.x;
                const f32 x1 = visual.GetOwnVertices()[i].m_Position.x;
                ASSERT_LE(x0, x1 + 1e-5f * std::max(1.0f, std::abs(x1))) << i;
            }
        }
    }
}

// A mesh given in one call saves, loads and saves again to the same bytes, in both encodings;
// the joined duck is one mesh of 4 212 triangles over 2 399 vertices.
TEST_F(PlugVisualIndexedMesh, RealMeshesRoundTripToTheSameBytes) {
    const auto duck = indexedmesh::Load("Collada/duck.dae", true);
    ASSERT_EQ(duck.size(), 1u);
    EXPECT_EQ(duck[0].Indices.size(), 3u * 4212);
    EXPECT_EQ(duck[0].Vertices.size(), 2399u);
    for (const char* model : {"Collada/duck.dae", "3DS/fels.3ds"}) {
        SCOPED_TRACE(model);
        const auto meshes = indexedmesh::Load(model, true);
        ASSERT_FALSE(meshes.empty());
        CMwNodRef held(new CPlugVisualIndexedTriangles);
        auto& visual = static_cast<CPlugVisualIndexedTriangles&>(*held.Get());
        indexedmesh::Fill(visual, meshes[0]);
        for (const bool text : {false, true}) {
            const std::string bytes = SaveImage(Engine(), visual, text);
            const CMwNodRef loaded = LoadImage(bytes);
            ASSERT_NE(loaded.Get(), nullptr);
            EXPECT_EQ(SaveImage(Engine(), *loaded.Get(), text), bytes);
        }
    }
}

std::string Word(u32 w) {
    return {char(w), char(w >> 8), char(w >> 16), char(w >> 24)};
}

// The fuzz target's seeds of real meshes and older index chunks: the committed files are the
// images made here (run with PLUG_VISUAL_WRITE_SEEDS=1 to write them again), and each loads as
// an indexed visual with the indices it was made with.
TEST_F(PlugVisualIndexedMesh, FuzzSeeds) {
    const std::filesystem::path folder =
        std::filesystem::path(ENGINE_TEST_SOURCE_DIR) / "fuzz/corpus/PlugVisualArchiveFuzz";
    struct Seed {
        std::string Name, Bytes;
        u32 IndexCount;
    };
    std::vector<Seed> seeds;
    for (const auto& [name, model] :
         {std::pair{"mesh-fels", "3DS/fels.3ds"}, std::pair{"mesh-duck", "Collada/duck.dae"}}) {
        const auto meshes = indexedmesh::Load(model, true);
        ASSERT_FALSE(meshes.empty());
        CMwNodRef held(new CPlugVisualIndexedTriangles);
        indexedmesh::Fill(static_cast<CPlugVisualIndexed&>(*held.Get()), meshes[0]);
        for (const bool text : {false, true})
            seeds.push_back({std::string(name) + (text ? "-text.Zun" : "-binary.Zun"),
                             SaveImage(Engine(), *held.Get(), text),
                             u32(meshes[0].Indices.size())});
    }
    EXPECT_EQ(seeds[0].IndexCount, 3u * 768);

    // A small visual whose index-buffer chunk is replaced by each older form: 6 indices.
    const std::string shorts("\0\0\1\0\2\0\2\0\1\0\3\0", 12);
    for (const auto& [name, classId, chunk, body] :
         {std::tuple{"older-0906A000", CPlugVisualIndexedTriangles::s_ClassId, 0x0906A000u,
                     Word(6) + shorts},
          std::tuple{"older-0901E000", CPlugVisualIndexedTriangles::s_ClassId, 0x0901E000u,
                     Word(2) + shorts},
          std::tuple{"older-09009000", CPlugVisualIndexedTriangles::s_ClassId, 0x09009000u,
                     Word(6) + shorts},
          std::tuple{"older-0902A000", CPlugVisualIndexedStrip::s_ClassId, 0x0902A000u,
                     Word(6) + shorts}}) {
        const CMwNodRef held(CMwClassRegistry::GetClassInfoById(classId)->m_Factory());
        auto& visual = static_cast<CPlugVisualIndexed&>(*held.Get());
        PlugVertexArray vertices = PlugAllocateVertices(4);
        for (u32 i = 0; i < 4; ++i)
            vertices[i] = {{f32(i & 1), f32(i >> 1), 0}, {0, 0, 1}, {1, 1, 1, 1}};
        visual.SetGeometry(4, std::move(vertices), CFastBuffer<u16>());
        const std::string image = SaveImage(Engine(), *held.Get(), false);
        const size_t at = image.rfind(Word(0x0906A001));
        ASSERT_NE(at, std::string::npos);
        seeds.push_back({std::string(name) + "-binary.Zun",
                         image.substr(0, at) + Word(chunk) + body + Word(0xFACADE01), 6});
    }

    const bool write = std::getenv("PLUG_VISUAL_WRITE_SEEDS") != nullptr;
    for (const Seed& seed : seeds) {
        SCOPED_TRACE(seed.Name);
        EXPECT_LE(seed.Bytes.size(), 1u << 20);
        const std::string stored = CheckCommittedSeed(folder, seed.Name, seed.Bytes, write);
        const CMwNodRef loaded = LoadImage(stored);
        CMwNod* out = loaded.Get();
        ASSERT_NE(out, nullptr);
        ASSERT_TRUE(out->IsKindOf(CPlugVisualIndexed::s_ClassId));
        u32 count = 0;
        const u16* data = nullptr;
        static_cast<CPlugVisualIndexed*>(out)->GetIndexArray(&count, &data);
        EXPECT_EQ(count, seed.IndexCount);
    }
}

} // namespace
