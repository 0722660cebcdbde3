// The fences: their members, their chunk in both encodings and the fence mesh they build.
#include "plug/tree/PlugModelFences.h"

#include "core/base/ClassicLog.h"
#include "plug/model/PlugModelMesh.h"
#include "plug/shader/PlugMaterial.h"
#include "plug/shader/PlugShader.h"
#include "system/archive/SystemArchive.h"
#include "system/engine/SystemEngine.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/PlugMemberTestSupport.h"
#include "tests/plug/PlugTestSupport.h"
#include "tests/plug/visual/ArchiveRoundTrip.h"
#include "tests/plug/visual/VertexStreamSamples.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

// Saves in binary form: a memory image takes the text form of its file id unless flags say
// otherwise.
constexpr u32 kBinary = kSystemArchiveSaveKeepOwnFileInline;

class PlugModelFences : public CPlugNodCountFixture {
protected:
    std::string Save(CMwNod* nod, u32 flags) { return SaveImageWithFlags(Engine(), *nod, flags); }
    // The nod loaded from an image, held; empty when the load fails.
    CMwNodRef Load(const std::string& bytes) { return TryLoadImage(bytes); }
};

CPlugModelFences& Fences(const CMwNodRef& held) {
    return static_cast<CPlugModelFences&>(*held.Get());
}
const CPlugModelMesh& Mesh(const CMwNodRef& held) {
    return static_cast<const CPlugModelMesh&>(*held.Get());
}

std::string Floats(std::initializer_list<f32> values) {
    std::string out;
    for (f32 v : values)
        out.append(reinterpret_cast<const char*>(&v), 4);
    return out;
}
std::string Words(std::initializer_list<u32> values) {
    std::string out;
    for (u32 v : values)
        out.append(reinterpret_cast<const char*>(&v), 4);
    return out;
}

// The four members by name, with their defaults, and the material members holding what is set.
TEST_F(PlugModelFences, Members) {
    const CMwNodRef held(new CPlugModelFences);
    CMwNod* nod = held.Get();
    const CMwClassInfo* info = CMwClassRegistry::GetClassInfoById(0x090A4000);
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->m_MemberCount, 4u);
    const char* names[] = {"MaterialFences", "MaterialGrass", "SizeXZ", "RangeY"};
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_STREQ(info->m_MemberInfos[i]->Name, names[i]);
        EXPECT_STREQ(info->m_MemberInfos[i]->Label, names[i]);
        EXPECT_EQ(info->m_MemberInfos[i]->MemberId, 0x090A4000u + i);
    }
    const Vec2 size = plug_test::Get<Vec2>(nod, "SizeXZ");
    const Vec2 range = plug_test::Get<Vec2>(nod, "RangeY");
    EXPECT_EQ(size.x, 0.25f);
    EXPECT_EQ(size.y, 0.25f);
    EXPECT_EQ(range.x, 0.0f);
    EXPECT_EQ(range.y, 0.5f);
    EXPECT_EQ(plug_test::GetNod(nod, "MaterialFences"), nullptr);

    const CMwNodRef material(new CPlugMaterial);
    EXPECT_EQ(plug_test::SetNod(nod, "MaterialFences", material.Get()), 0u);
    EXPECT_EQ(material->GetRefCount(), 2) << "the member holds a reference";
    EXPECT_EQ(Fences(held).GetMaterialFences(), material.Get());
    EXPECT_EQ(plug_test::Set(nod, "RangeY", Vec2{-1.0f, 2.0f}), 0u);
    EXPECT_EQ(Fences(held).m_RangeY.x, -1.0f);
    // A nod of another class set through the member is no material for the builder.
    const CMwNodRef shader(new CPlugShaderApply);
    EXPECT_EQ(plug_test::SetNod(nod, "MaterialFences", shader.Get()), 0u);
    EXPECT_EQ(Fences(held).GetMaterialFences(), nullptr);
    EXPECT_EQ(Mesh(Fences(held).BuildMesh()).m_Materials.size(), 0u);
}

// 16 panels SizeXZ.x apart along x, 16 x SizeXZ.y long along z and from RangeY.x to RangeY.y,
// each a polygon over four vertices of its own, without normals, materials or texture layers.
TEST_F(PlugModelFences, PanelsFollowTheSizes) {
    struct SCase {
        Vec2 size, range;
    };
    for (const SCase& c : {SCase{{0.25f, 0.25f}, {0.0f, 0.5f}}, SCase{{0.5f, 0.125f}, {-1, 2}},
                           SCase{{0.0f, 3.0f}, {4, 4}}}) {
        SCOPED_TRACE(c.size.x);
        const CMwNodRef held(new CPlugModelFences);
        Fences(held).m_SizeXZ = c.size;
        Fences(held).m_RangeY = c.range;
        const CMwNodRef built = Fences(held).BuildMesh();
        const CPlugModelMesh& mesh = Mesh(built);
        EXPECT_EQ(mesh.FindBrokenRule(), nullptr);
        EXPECT_EQ(mesh.GetPolyFormat().m_Flags, 0u);
        EXPECT_EQ(mesh.GetPolyFormat().m_UvLayerCount, 0u);
        EXPECT_EQ(mesh.m_Materials.size(), 0u);
        ASSERT_EQ(mesh.GetPolyCount(), 16u);
        ASSERT_EQ(mesh.GetVertexCount(), 64u);
        EXPECT_EQ(mesh.GetPolyCountOfN(4), 16u);
        const f32 length = 16.0f * c.size.y;
        for (u32 i = 0; i < 16; ++i) {
            const f32 x = f32(i) * c.size.x;
            const Vec3 want[4] = {{x, c.range.x, 0.0f},
                                  {x, c.range.x, length},
                                  {x, c.range.y, length},
                                  {x, c.range.y, 0.0f}};
            const PlugMeshGroup& group = mesh.GetPolygonGroup(i);
            for (u32 corner = 0; corner < 4; ++corner) {
                const u32 vertex = group.m_Vertices[mesh.GetPolygonCorner(i, corner)];
                EXPECT_EQ(vertex, 4 * i + corner);
                EXPECT_EQ(std::memcmp(&mesh.m_Vertices[vertex], &want[corner], sizeof(Vec3)), 0)
                    << "panel " << i << " corner " << corner;
            }
        }
    }
}

// With the fence material the mesh holds it as its one material, every polygon names it and the
// corners get one texture layer at (0, 0). The grass material changes nothing.
TEST_F(PlugModelFences, MaterialGivesOneEntryAndALayer) {
    const CMwNodRef material(new CPlugMaterial);
    const CMwNodRef grass(new CPlugMaterial);
    const CMwNodRef held(new CPlugModelFences);
    Fences(held).m_MaterialFences.Set(material.Get());
    const CMwNodRef built = Fences(held).BuildMesh();
    const CPlugModelMesh& mesh = Mesh(built);
    EXPECT_EQ(mesh.FindBrokenRule(), nullptr);
    ASSERT_EQ(mesh.m_Materials.size(), 1u);
    EXPECT_EQ(mesh.GetMaterial(0), material.Get());
    EXPECT_TRUE(mesh.GetPolyFormat().Has(PlugMeshPolyFormat::s_MaterialIndexBit));
    EXPECT_FALSE(mesh.GetPolyFormat().Has(PlugMeshPolyFormat::s_VertexNormalBit));
    EXPECT_EQ(mesh.GetPolyFormat().m_UvLayerCount, 1u);
    EXPECT_EQ(mesh.m_PolyMaterials, std::vector<u32>(16, 0));
    for (const Vec2& uv : mesh.m_Groups.at(0).m_Uvs) {
        EXPECT_EQ(uv.x, 0.0f);
        EXPECT_EQ(uv.y, 0.0f);
    }
    EXPECT_EQ(mesh.m_Groups.at(0).m_Uvs.size(), 64u);

    const std::string before = Save(built.Get(), kBinary);
    Fences(held).m_MaterialGrass.Set(grass.Get());
    EXPECT_EQ(Save(Fences(held).BuildMesh().Get(), kBinary), before);
}

// The chunk: four floats, then the two references; read back in both encodings through an
// archive, the materials with it. A reference of another class reads as null, with a log line,
// and the rest of the chunk is read.
TEST_F(PlugModelFences, ChunkAndArchive) {
    const CMwNodRef held(new CPlugModelFences);
    Fences(held).m_SizeXZ = {1.5f, -2.0f};
    Fences(held).m_RangeY = {0.125f, 3.0f};
    EXPECT_EQ(WriteChunkBody(*held.Get(), 0x090A4000),
              Floats({1.5f, -2.0f, 0.125f, 3.0f}) + Words({0xFFFFFFFF, 0xFFFFFFFF}));

    const CMwNodRef material(new CPlugMaterial);
    const CMwNodRef grass(new CPlugMaterial);
    Fences(held).m_MaterialFences.Set(material.Get());
    Fences(held).m_MaterialGrass.Set(grass.Get());
    for (u32 flags : {kBinary, kSystemArchiveSaveText}) {
        SCOPED_TRACE(flags);
        const std::string image = Save(held.Get(), flags);
        const CMwNodRef back = Load(image);
        ASSERT_TRUE(back && back->IsKindOf(CPlugModelFences::s_ClassId));
        EXPECT_EQ(Fences(back).m_SizeXZ.y, -2.0f);
        EXPECT_EQ(Fences(back).m_RangeY.x, 0.125f);
        ASSERT_NE(Fences(back).GetMaterialFences(), nullptr);
        EXPECT_NE(Fences(back).m_MaterialGrass.Get(), nullptr);
        EXPECT_NE(Fences(back).m_MaterialGrass.Get(), Fences(back).m_MaterialFences.Get());
        EXPECT_EQ(Save(back.Get(), flags), image);
    }

    // Each reference stored reads as the shader, which is no material.
    const CMwNodRef shader(new CPlugShaderApply);
    const std::string body = Floats({1, 2, 3, 4}) + Words({0, 0});
    const CMwNodRef read(new CPlugModelFences);
    Fences(read).m_MaterialGrass.Set(grass.Get());
    const CLogWatch log;
    ReadChunkBody(*read.Get(), 0x090A4000, body, false, shader.Get());
    EXPECT_EQ(Fences(read).m_MaterialFences.Get(), nullptr);
    EXPECT_EQ(Fences(read).m_MaterialGrass.Get(), nullptr) << "replaced by what the chunk holds";
    EXPECT_EQ(Fences(read).m_RangeY.y, 4.0f);
    EXPECT_NE(log.Since().find("CPlugModelFences: chunk 0x090A4000: the fence material read is a "
                               "nod of class 0x09026000, not 0x09079000; read as null"),
              std::string::npos)
        << log.Since();
    EXPECT_NE(log.Since().find("the grass material read is a nod"), std::string::npos);
    // Held by the test and the first fences; the read gave its reference back.
    EXPECT_EQ(grass->GetRefCount(), 2);
}

// The fences' seeds of the mesh archive fuzz target, in both encodings: the defaults, and other
// sizes with both materials. Written with PLUG_MODEL_MESH_WRITE_SEEDS set, compared otherwise;
// each loads.
TEST_F(PlugModelFences, FuzzSeeds) {
    const CMwNodRef plain(new CPlugModelFences);
    const CMwNodRef material(new CPlugMaterial);
    const CMwNodRef grass(new CPlugMaterial);
    const CMwNodRef dressed(new CPlugModelFences);
    Fences(dressed).m_SizeXZ = {0.5f, 0.125f};
    Fences(dressed).m_RangeY = {-1.0f, 2.0f};
    Fences(dressed).m_MaterialFences.Set(material.Get());
    Fences(dressed).m_MaterialGrass.Set(grass.Get());
    std::vector<std::pair<std::string, std::string>> seeds;
    for (const auto& [name, nod] :
         {std::pair{"fences-plain", plain.Get()}, std::pair{"fences-materials", dressed.Get()}}) {
        seeds.emplace_back(std::string(name) + "-binary.Zun", Save(nod, kBinary));
        seeds.emplace_back(std::string(name) + "-text.Zun", Save(nod, kSystemArchiveSaveText));
    }
    const std::filesystem::path folder =
        std::filesystem::path(ENGINE_TEST_SOURCE_DIR) / "fuzz/corpus/PlugModelMeshArchiveFuzz";
    const bool write = std::getenv("PLUG_MODEL_MESH_WRITE_SEEDS") != nullptr;
    for (const auto& [name, bytes] : seeds) {
        SCOPED_TRACE(name);
        const std::string stored = CheckCommittedSeed(folder, name, bytes, write);
        const CMwNodRef loaded = Load(stored);
        EXPECT_TRUE(loaded && loaded->IsKindOf(CPlugModelFences::s_ClassId));
    }
}

} // namespace
