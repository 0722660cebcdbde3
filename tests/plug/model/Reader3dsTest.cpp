// The 3DS reader: the first chunk, meshes from the editor section (axes, texture coordinates,
// smoothing normals, material groups), nodes from the keyframer section (names, pivots,
// placements, parents, "$$$DUMMY" groups, instances), the handling of damaged and hostile files,
// and every 3DS file of Debian's assimp-testmodels, plus files assimp's exporter writes, against
// assimp through the import oracle.
#include "plug/model/Reader3ds.h"

#include "core/base/ClassicBuffer.h"
#include "platform/HostPath.h"
#include "plug/model/MeshCleanup.h"
#include "plug/model/PlugModel.h"
#include "plug/model/PlugModelMesh.h"
#include "system/archive/SystemArchive.h"
#include "system/file/ClassicBufferFile.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/PlugTestSupport.h"
#include "tests/plug/support/ImportOracle.h"
#include "tests/plug/support/ModelTreeAccess.h"
#include "tests/plug/support/ModelTriangles.h"
#include "tests/plug/support/TrickleStream.h"

#include <algorithm>
#include <array>
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// ---------------------------------------------------------------------------------------------
// Building files

std::string U16(u32 v) {
    return {char(v & 0xFF), char(v >> 8 & 0xFF)};
}

std::string U32(u32 v) {
    return U16(v & 0xFFFF) + U16(v >> 16);
}

std::string F32(f32 v) {
    u32 bits;
    std::memcpy(&bits, &v, 4);
    return U32(bits);
}

std::string Vec(const Vec3& v) {
    return F32(v.x) + F32(v.y) + F32(v.z);
}

std::string NameBytes(const std::string& name) {
    return name + '\0';
}

std::string Chunk(u32 id, const std::string& content) {
    return U16(id) + U32(u32(6 + content.size())) + content;
}

std::string File(const std::string& content) {
    return Chunk(0x4D4D, content);
}

std::string Points(const std::vector<Vec3>& points) {
    std::string out = U16(u32(points.size()));
    for (const Vec3& p : points)
        out += Vec(p);
    return Chunk(0x4110, out);
}

// Faces of three corners, then the sub-chunks (material groups, smoothing masks).
std::string Faces(const std::vector<std::array<u16, 3>>& faces, const std::string& subs = "") {
    std::string out = U16(u32(faces.size()));
    for (const auto& f : faces)
        out += U16(f[0]) + U16(f[1]) + U16(f[2]) + U16(0);
    return Chunk(0x4120, out + subs);
}

std::string Group(const std::string& material, const std::vector<u16>& faces) {
    std::string out = NameBytes(material) + U16(u32(faces.size()));
    for (const u16 f : faces)
        out += U16(f);
    return Chunk(0x4130, out);
}

std::string Masks(const std::vector<u32>& masks) {
    std::string out;
    for (const u32 m : masks)
        out += U32(m);
    return Chunk(0x4150, out);
}

std::string Uvs(u32 count) {
    std::string out = U16(count);
    for (u32 i = 0; i < count; ++i)
        out += F32(0.25f * f32(i)) + F32(1.0f - 0.25f * f32(i));
    return Chunk(0x4140, out);
}

// A local transform: the axes and the origin.
std::string Local(const Vec3& x, const Vec3& y, const Vec3& z, const Vec3& origin) {
    return Chunk(0x4160, Vec(x) + Vec(y) + Vec(z) + Vec(origin));
}

std::string Object(const std::string& name, const std::string& mesh) {
    return Chunk(0x4000, NameBytes(name) + Chunk(0x4100, mesh));
}

std::string Editor(const std::string& objects) {
    return Chunk(0x3D3D, Chunk(0x3D3E, U32(3)) + objects);
}

// A track of one key holding the values, with the spline flags given (one float follows for each
// of bits 0 to 4).
std::string Track(u32 id, const std::vector<f32>& values, u32 spline = 0) {
    std::string out = U16(0) + U32(0) + U32(0) + U32(1) + U32(0) + U16(spline);
    for (u32 b = 0; b < 5; ++b)
        if (spline & 1u << b)
            out += F32(0.5f);
    for (const f32 v : values)
        out += F32(v);
    return Chunk(id, out);
}

struct SNode {
    SNode(std::string n, u32 p = 0xFFFF, u32 i = 0xFFFFFFFF, Vec3 piv = {0, 0, 0},
          Vec3 pos = {0, 0, 0}, std::array<f32, 4> rot = {0, 1, 0, 0}, std::string inst = "")
        : name(std::move(n)), parent(p), id(i), pivot(piv), position(pos), rotation(rot),
          instance(std::move(inst)) {}

    std::string name;
    u32 parent;
    u32 id;
    Vec3 pivot;
    Vec3 position;
    // Angle, then axis; no track when the angle is 0.
    std::array<f32, 4> rotation;
    std::string instance;
};

std::string Node(const SNode& n) {
    std::string out = Chunk(0xB010, NameBytes(n.name) + U16(0) + U16(0) + U16(n.parent));
    if (!n.instance.empty())
        out += Chunk(0xB011, NameBytes(n.instance));
    out += Chunk(0xB013, Vec(n.pivot));
    out += Track(0xB020, {n.position.x, n.position.y, n.position.z}, 0x3);
    if (n.rotation[0] != 0)
        out += Track(0xB021, {n.rotation[0], n.rotation[1], n.rotation[2], n.rotation[3]}, 0x10);
    if (n.id != 0xFFFFFFFF)
        out += Chunk(0xB030, U16(n.id));
    return Chunk(0xB002, out);
}

std::string Keyframer(const std::vector<SNode>& nodes) {
    std::string out = Chunk(0xB00A, U16(5) + NameBytes("MAXSCENE") + U32(100));
    for (const SNode& n : nodes)
        out += Node(n);
    return Chunk(0xB000, out);
}

// One triangle in the file's z = 0 plane, offset by `at`.
std::string Triangle(const Vec3& at = {0, 0, 0}) {
    return Points({{at.x, at.y, at.z}, {at.x + 2, at.y, at.z}, {at.x, at.y + 1, at.z}}) +
           Faces({{0, 1, 2}});
}

// ---------------------------------------------------------------------------------------------
// Reading the model

using modeltree::MeshOf;
using modeltree::NameOf;
using modeltree::Root;
using modeltree::Text;

// The positions of a mesh, sorted, "x y z" each, separated by " | ".
std::string Positions(const CPlugModelMesh* mesh) {
    std::vector<std::string> all;
    for (const Vec3& v : mesh->m_Vertices)
        all.push_back(Text(v));
    std::sort(all.begin(), all.end());
    std::string out;
    for (const std::string& p : all)
        out += (out.empty() ? "" : " | ") + p;
    return out;
}

// The tree as "name(child, child)" in order.
std::string Shape(const CPlugModelTree* node) {
    std::string out = NameOf(node);
    if (node->GetChildCount() == 0)
        return out;
    out += "(";
    for (u32 i = 0; i < node->GetChildCount(); ++i)
        out += (i ? ", " : "") + Shape(node->GetChild(i));
    return out + ")";
}

bool Near(double a, double b, double tolerance = 1e-5) {
    return std::fabs(a - b) <= tolerance * std::max(1.0, std::fabs(b));
}

class Reader3ds : public CPlugNodCountFixture {
protected:
    // The model of the bytes through a memory stream; when there is one, every mesh passes the
    // load check and the model saves and loads back equal.
    CMwNodRef Read(const std::string& bytes, u32 loadMaterials = 0, bool reloads = true) {
        CClassicBufferMemory stream;
        stream.Write(bytes.data(), u32(bytes.size()));
        stream.Rewind();
        Model3dsReadContext context;
        context.LoadMaterials = loadMaterials;
        CMwNodRef model(Read3ds(stream, context));
        if (model.Get())
            CheckModel(model, "fixture", reloads);
        return model;
    }

    // The model of the file through the file stream, checked as above.
    CMwNodRef ReadFile(const std::string& path) {
        CClassicBufferFile file;
        EXPECT_EQ(file.Open(CClassicWideString(platform::FromHostPath(path).c_str()), false, false,
                            false, false),
                  1u)
            << path;
        CMwNodRef model(Read3ds(file, Model3dsReadContext()));
        file.Close();
        if (model.Get())
            CheckModel(model, path);
        return model;
    }

    void CheckModel(const CMwNodRef& model, const std::string& what, bool reloads = true) {
        CPlugModelTreeIterator walk;
        walk.Start(Root(model), true);
        while (CPlugModelTree* node = walk.Step())
            if (const CPlugModelMesh* mesh = MeshOf(node)) {
                const char* broken = mesh->FindBrokenRule();
                EXPECT_EQ(broken, nullptr) << what << ": " << broken;
            }
        if (!reloads)
            return;
        CClassicBufferMemory image;
        EXPECT_EQ(SaveNodToMemoryBuffer(&image, model.Get(), 0), 1) << what;
        image.Rewind();
        CMwNod* loaded = nullptr;
        EXPECT_EQ(LoadNodFromMemoryBuffer(&image, &loaded), 1) << what;
        const CMwNodRef held(loaded);
        u32 equal = 0;
        CompareNods(model.Get(), loaded, &equal);
        EXPECT_EQ(equal, 1u) << what << ": the model does not load back equal";
    }
};

// ---------------------------------------------------------------------------------------------
// The first chunk

TEST_F(Reader3ds, OnlyAMainChunkStartsAFile) {
    const struct {
        std::string bytes;
        bool read;
        const char* log;
    } cases[] = {
        {"", false, "too few for a chunk header"},
        {"MM\x06\0\0"s, false, "too few for a chunk header"},
        {Chunk(0x3D3D, ""), false, "the first chunk is 0x3D3D, neither 0x4D4D nor 0xC23D"},
        {Chunk(0x4D4D, ""), true, ""},
        {Chunk(0xC23D, Editor(Object("a", Triangle()))), true, ""},
        // A main chunk longer than the stream is read up to its end.
        {U16(0x4D4D) + U32(1000) + Editor(Object("a", Triangle())), true, "read up to the stream"},
    };
    for (const auto& c : cases) {
        const CLogWatch log;
        const CMwNodRef model = Read(c.bytes);
        EXPECT_EQ(model.Get() != nullptr, c.read) << c.log;
        EXPECT_NE(log.Since().find(c.log), std::string::npos) << log.Since();
        if (model.Get()) {
            EXPECT_EQ(NameOf(Root(model)), "KorvaneDummy");
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Meshes

TEST_F(Reader3ds, PointsTurnIntoTheEnginesAxes) {
    const CMwNodRef model = Read(File(
        Editor(Object("Rock", Points({{1, 2, 3}, {4, 2, 3}, {1, 5, 3}}) + Faces({{0, 1, 2}})))));
    ASSERT_TRUE(model.Get());
    ASSERT_EQ(Root(model)->GetChildCount(), 1u);
    const CPlugModelTree* node = Root(model)->GetChild(0);
    EXPECT_EQ(NameOf(node), "Rock");
    EXPECT_EQ(NameOf(node), MeshOf(node)->m_Id.ToString().GetText());
    EXPECT_EQ(Positions(MeshOf(node)), "1 3 -2 | 1 3 -5 | 4 3 -2");
    EXPECT_TRUE(node->m_Location.IsEqual(Iso4()));
}

TEST_F(Reader3ds, TextureCoordinatesOnlyWhenTheirCountIsThePointCount) {
    const struct {
        u32 uvs;
        u32 layers;
    } cases[] = {{3, 1}, {2, 0}, {4, 0}, {0, 0}};
    for (const auto& c : cases) {
        const CMwNodRef model =
            Read(File(Editor(Object("a", Triangle() + (c.uvs ? Uvs(c.uvs) : "")))));
        const CPlugModelMesh* mesh = MeshOf(Root(model)->GetChild(0));
        EXPECT_EQ(mesh->GetPolyFormat().m_UvLayerCount, c.layers) << c.uvs;
        if (c.layers) {
            // Each corner takes the pair of its own point: point 1 lies at x = 2.
            const PlugMeshGroup& group = mesh->GetPolygonGroup(0);
            for (u32 k = 0; k < 3; ++k) {
                const u32 vertex = group.m_Vertices[mesh->GetPolygonCorner(0, k)];
                const u32 point = mesh->m_Vertices[vertex].x == 2    ? 1
                                  : mesh->m_Vertices[vertex].z == -1 ? 2
                                                                     : 0;
                EXPECT_EQ(group.m_Uvs[mesh->GetPolygonCorner(0, k)].x, 0.25f * f32(point));
            }
        }
    }
}

// Two faces at a right angle: with one mask each, each corner takes its face's normal; with a
// shared mask the corners on the common edge are smoothed; a mask count that is not the face
// count gives no normals.
TEST_F(Reader3ds, SmoothingMasksGiveCornerNormals) {
    const std::string points = Points({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    const std::vector<std::array<u16, 3>> faces = {{0, 1, 2}, {0, 3, 1}};
    const struct {
        std::vector<u32> masks;
        bool normals;
        bool smooth;
    } cases[] = {{{1, 2}, true, false}, {{1, 1}, true, true}, {{1}, false, false}};
    for (const auto& c : cases) {
        const CMwNodRef model =
            Read(File(Editor(Object("a", points + Faces(faces, Masks(c.masks))))));
        const CPlugModelMesh* mesh = MeshOf(Root(model)->GetChild(0));
        const u32 flags = mesh->GetPolyFormat().m_Flags;
        EXPECT_EQ((flags & PlugMeshPolyFormat::s_VertexNormalBit) != 0, c.normals);
        EXPECT_EQ(flags & PlugMeshPolyFormat::s_SmoothingGroupBit, 0u);
        if (!c.normals)
            continue;
        // The file's z = 0 face is the engine's y = 0 face; the file's y = 0 face the engine's
        // z = 0 face.
        std::set<std::string> normals;
        for (u32 p = 0; p < 2; ++p)
            for (u32 k = 0; k < 3; ++k)
                normals.insert(
                    Text(mesh->GetPolygonGroup(p).m_Normals[mesh->GetPolygonCorner(p, k)]));
        if (c.smooth)
            EXPECT_EQ(normals.size(), 3u) << *normals.begin();
        else
            EXPECT_EQ(normals.size(), 2u) << *normals.begin();
    }
}

// With materials asked for, every group becomes a material read from its description file; a
// face in two groups keeps the later; entries past the faces are ignored. Without, nothing of
// the groups is looked at.
// The work of the smoothing normals is bounded over the whole file, not mesh by mesh: each mesh
// below is a cone whose apex is shared by all its large faces, each face of a mask of its own
// (all sharing bit 0), so that each apex corner's sum costs some two million steps. The first
// mesh spends the bound on its first apex corners; the others then get no more than their
// corners allow, which sums none of their apex corners: those get their own face normal.
TEST_F(Reader3ds, SmoothingWorkIsBoundedOverTheFile) {
    constexpr u32 kFaces = 2000;
    constexpr u32 kMeshes = 3;
    std::vector<Vec3> points = {{0, 0, 1000}};
    std::vector<std::array<u16, 3>> faces;
    std::vector<u32> masks;
    for (u32 k = 0; k <= kFaces; ++k) {
        const f32 angle = 6.0f * f32(k) / f32(kFaces);
        points.push_back({1000.0f * std::cos(angle), 1000.0f * std::sin(angle), 0});
        if (k > 0) {
            faces.push_back({0, u16(k), u16(k + 1)});
            masks.push_back(1u | k << 1);
        }
    }
    std::string objects;
    for (u32 m = 0; m < kMeshes; ++m)
        objects += Object("cone" + std::to_string(m), Points(points) + Faces(faces, Masks(masks)));
    const CLogWatch log;
    const CMwNodRef model = Read(File(Editor(objects)), 0, false);
    ASSERT_EQ(Root(model)->GetChildCount(), kMeshes);
    for (u32 m = 0; m < kMeshes; ++m) {
        SCOPED_TRACE(m);
        const CPlugModelMesh* mesh = MeshOf(Root(model)->GetChild(m));
        ASSERT_EQ(mesh->GetPolyCount(), kFaces);
        u32 summed = 0;
        for (u32 p = 0; p < kFaces; ++p) {
            // Corner 0 is the apex; its own face normal is tilted away from any sum of several.
            const Vec3 f = ComputePolygonFaceNormal(*mesh, p);
            const f32 length = std::sqrt(f.x * f.x + f.y * f.y + f.z * f.z);
            const Vec3& n = mesh->GetPolygonGroup(p).m_Normals[mesh->GetPolygonCorner(p, 0)];
            summed += std::fabs(n.x - f.x / length) + std::fabs(n.y - f.y / length) +
                          std::fabs(n.z - f.z / length) >
                      1e-5f;
        }
        if (m == 0) {
            EXPECT_GT(summed, 0u);
            EXPECT_LT(summed, kFaces);
        } else {
            EXPECT_EQ(summed, 0u);
        }
    }
    EXPECT_NE(log.Since().find("smoothing normals took more than"), std::string::npos)
        << log.Since();
}

TEST_F(Reader3ds, MaterialGroupsOnlyWhenAskedFor) {
    const std::string bytes = File(
        Chunk(0x3D3D, Chunk(0xAFFF, Chunk(0xA000, NameBytes("Red"))) +
                          Object("a", Points({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}) +
                                          Faces({{0, 1, 2}, {1, 3, 2}},
                                                Group("Red", {0, 1}) + Group("Blue", {1, 9})))));
    {
        const CLogWatch log;
        const CMwNodRef model = Read(bytes, 1);
        const CPlugModelMesh* mesh = MeshOf(Root(model)->GetChild(0));
        EXPECT_TRUE(mesh->GetPolyFormat().Has(PlugMeshPolyFormat::s_MaterialIndexBit));
        // Neither description exists: both materials are none, which the clean-up folds into
        // one entry that both faces name.
        EXPECT_EQ(mesh->m_Materials.size(), 1u);
        EXPECT_EQ(mesh->m_PolyMaterials, (std::vector<u32>{0, 0}));
        EXPECT_NE(log.Since().find("Red.Material.txt"), std::string::npos) << log.Since();
        EXPECT_NE(log.Since().find("Blue.Material.txt"), std::string::npos) << log.Since();
        EXPECT_NE(log.Since().find("1 material group entries name no face of the 2"),
                  std::string::npos)
            << log.Since();
    }
    {
        const CLogWatch log;
        const CMwNodRef model = Read(bytes, 0);
        const CPlugModelMesh* mesh = MeshOf(Root(model)->GetChild(0));
        EXPECT_FALSE(mesh->GetPolyFormat().Has(PlugMeshPolyFormat::s_MaterialIndexBit));
        EXPECT_TRUE(mesh->m_Materials.empty());
        EXPECT_EQ(log.Since().find("Material.txt"), std::string::npos) << log.Since();
    }
    {
        // Without groups, one material.
        const CMwNodRef model = Read(File(Editor(Object("a", Triangle()))), 1);
        EXPECT_EQ(MeshOf(Root(model)->GetChild(0))->m_Materials.size(), 1u);
    }
}

// ---------------------------------------------------------------------------------------------
// Nodes

// A node takes the mesh of its name in its own frame (the local transform and pivot undone) and
// its placement; the world positions are those of the file.
TEST_F(Reader3ds, NodesTakeTheirMeshesPivotsAndPlacements) {
    // The local transform moves by (10, 0, 0); the pivot is (1, 0, 0); the node lies at (5, 6, 7).
    const std::string object =
        Object("Box", Points({{10, 0, 0}, {12, 0, 0}, {10, 1, 0}}) + Faces({{0, 1, 2}}) +
                          Local({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {10, 0, 0}));
    SNode node{"Box", 0xFFFF, 0, {1, 0, 0}, {5, 6, 7}};
    const CMwNodRef model = Read(File(Editor(object) + Keyframer({node})));
    ASSERT_EQ(Root(model)->GetChildCount(), 1u);
    const CPlugModelTree* box = Root(model)->GetChild(0);
    EXPECT_EQ(NameOf(box), "Box");
    EXPECT_EQ(Positions(MeshOf(box)), "-1 0 -1 | -1 0 0 | 1 0 0");
    EXPECT_EQ(Text(box->m_Location.t), "5 7 -6");
    EXPECT_EQ(box->m_LodMeshes.m_Items[0]->m_Levels[0].m_Distance, std::numeric_limits<f32>::max());
}

TEST_F(Reader3ds, RotationKeysOfEitherSignTurnTheNode) {
    const std::string editor = Editor(Object("Box", Triangle()));
    const auto location = [&](std::array<f32, 4> rotation) {
        const CMwNodRef model =
            Read(File(editor + Keyframer({{"Box", 0xFFFF, 0, {0, 0, 0}, {1, 2, 3}, rotation}})));
        return Root(model)->GetChild(0)->m_Location;
    };
    // A quarter turn about the file's z axis (the engine's -y).
    const Iso4 positive = location({1.5707964f, 0, 0, 1});
    const Iso4 negative = location({-1.5707964f, 0, 0, -1});
    EXPECT_TRUE(positive.IsEqual(negative));
    EXPECT_FALSE(positive.IsEqual(location({0, 1, 0, 0})));
    EXPECT_EQ(Text(positive.t), "1 3 -2");
    // The file's x axis turns to its y axis: the engine's (1, 0, 0) to (0, 0, -1).
    const Vec3 turned = gm_detail::Apply(positive.R, Vec3{1, 0, 0});
    EXPECT_NEAR(turned.x, 0, 1e-6);
    EXPECT_NEAR(turned.y, 0, 1e-6);
    EXPECT_NEAR(std::fabs(turned.z), 1, 1e-6);
}

// A track whose keys do not fit its chunk is ignored whole, with a log line: neither its value
// nor the value of a key read before the one that does not fit places the node.
TEST_F(Reader3ds, TracksThatDoNotFitAreIgnoredWhole) {
    // A good first key, then a second whose five spline values and value pass the chunk's end.
    const auto damaged = [](u32 id, const std::vector<f32>& values) {
        std::string out = U16(0) + U32(0) + U32(0) + U32(2) + U32(0) + U16(0);
        for (const f32 v : values)
            out += F32(v);
        out += U32(10) + U16(0x1F);
        for (size_t i = 0; i < values.size(); ++i)
            out += F32(0.5f);
        return Chunk(id, out);
    };
    const std::string header = Chunk(0xB010, NameBytes("Box") + U16(0) + U16(0) + U16(0xFFFF));
    const struct {
        const char* what;
        std::string track;
    } cases[] = {
        {"position", damaged(0xB020, {1, 2, 3})},
        {"rotation", damaged(0xB021, {1.5707964f, 0, 0, 1})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CLogWatch log;
        const CMwNodRef model = Read(File(Editor(Object("Box", Triangle())) +
                                          Chunk(0xB000, Chunk(0xB002, header + c.track))));
        EXPECT_TRUE(Root(model)->GetChild(0)->m_Location.IsEqual(Iso4()));
        EXPECT_NE(log.Since().find("too short for its keys; ignored"), std::string::npos)
            << log.Since();
    }
}

// Parents by node id; "$$$DUMMY" groups take their instance name and placement; meshes no node
// names still become nodes; nodes naming one object each get their own copy, placed once.
TEST_F(Reader3ds, NodesLinkIntoATree) {
    const std::string editor =
        Editor(Object("Wheel", Triangle()) + Object("Body", Triangle({0, 0, 5})) +
               Object("Spare", Triangle({0, 0, 9})));
    const std::vector<SNode> nodes = {
        {"$$$DUMMY", 0xFFFF, 7, {0, 0, 0}, {1, 0, 0}, {0, 1, 0, 0}, "Car"},
        {"Body", 7, 8},
        {"Wheel", 8, 9, {1, 0, 0}},
        {"Wheel", 8, 10, {2, 0, 0}},
    };
    const CLogWatch log;
    const CMwNodRef model = Read(File(editor + Keyframer(nodes)));
    EXPECT_EQ(Shape(Root(model)), "KorvaneDummy(Car(Body(Wheel, Wheel)), Spare)");
    const CPlugModelTree* car = Root(model)->GetChild(0);
    EXPECT_EQ(MeshOf(car), nullptr);
    EXPECT_EQ(Text(car->m_Location.t), "1 0 -0");
    const CPlugModelTree* body = car->GetChild(0);
    const CPlugModelMesh* first = MeshOf(body->GetChild(0));
    const CPlugModelMesh* second = MeshOf(body->GetChild(1));
    ASSERT_NE(first, second);
    EXPECT_EQ(Positions(first), "-1 0 -1 | -1 0 0 | 1 0 0");
    EXPECT_EQ(Positions(second), "-2 0 -1 | -2 0 0 | 0 0 0");
    // The unclaimed mesh keeps the file's points and an identity placement.
    const CPlugModelTree* spare = Root(model)->GetChild(1);
    EXPECT_EQ(Positions(MeshOf(spare)), "0 9 -0 | 0 9 -1 | 2 9 -0");
    EXPECT_TRUE(spare->m_Location.IsEqual(Iso4()));
}

TEST_F(Reader3ds, ParentLoopsAndDeepChainsEndAtTheRoot) {
    {
        const CLogWatch log;
        const CMwNodRef model =
            Read(File(Keyframer({{"a", 1, 0}, {"b", 2, 1}, {"c", 0, 2}, {"d", 1, 3}})));
        EXPECT_EQ(Shape(Root(model)), "KorvaneDummy(c(b(a, d)))");
        EXPECT_NE(log.Since().find("1 loops of node parents"), std::string::npos) << log.Since();
    }
    {
        const CLogWatch log;
        std::vector<SNode> chain;
        for (u32 i = 0; i < 1100; ++i)
            chain.push_back({"n", i == 0 ? 0xFFFF : i - 1, i});
        // A chain this deep nests deeper than an archive reads back: no reload.
        const CMwNodRef model = Read(File(Keyframer(chain)), 0, false);
        u32 deepest = 0;
        CPlugModelTreeIterator walk;
        walk.Start(Root(model), true);
        while (CPlugModelTree* node = walk.Step())
            deepest = std::max(deepest, node->GetHeight());
        EXPECT_LE(deepest, CPlugModelTree::s_MaxDepth);
        EXPECT_EQ(Root(model)->GetChildCount(), 2u);
        EXPECT_NE(log.Since().find("1 nodes would lie deeper than 1024 levels"), std::string::npos)
            << log.Since();
    }
}

// ---------------------------------------------------------------------------------------------
// Damaged and hostile files

TEST_F(Reader3ds, BadLengthsCountsAndIndicesArePassedOver) {
    const std::string good = Object("Good", Triangle());
    const struct {
        const char* what;
        std::string editor;
        // The objects read, the faces of the last, and the log line.
        const char* shape;
        u32 faces;
        const char* log;
    } cases[] = {
        {"length below 6", Chunk(0x3D3D, good + U16(0x4000) + U32(0) + good), "KorvaneDummy(Good)",
         1, "has the length 0, which does not fit"},
        {"child longer than its parent",
         Chunk(0x3D3D, good + Chunk(0x4000, NameBytes("Long") + U16(0x4100) + U32(500))),
         "KorvaneDummy(Good)", 1, "has the length 500"},
        {"points past the chunk",
         Editor(Object("Short", Chunk(0x4110, U16(4000) + Vec({0, 0, 0})) + Faces({{0, 0, 0}}))),
         "KorvaneDummy(Short)", 0, "the chunk 0x4110 at 40 is too short for its points; ignored"},
        {"faces past the chunk",
         Editor(Object("Short", Points({{0, 0, 0}}) + Chunk(0x4120, U16(900) + U32(0)))),
         "KorvaneDummy(Short)", 0, "is too short for its faces; ignored"},
        {"a corner past the points",
         Editor(Object("Holes", Points({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}) +
                                    Faces({{0, 1, 2}, {0, 1, 3}, {7, 1, 2}}))),
         "KorvaneDummy(Holes)", 1, "\"Holes\": 2 of 3 faces dropped"},
        {"masks past the chunk",
         Editor(Object("Masked", Points({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}) +
                                     Chunk(0x4120, U16(1) + U16(0) + U16(1) + U16(2) + U16(0) +
                                                       Chunk(0x4150, U16(1))))),
         "KorvaneDummy(Masked)", 1, "too short for its smoothing masks; ignored"},
    };
    for (const auto& c : cases) {
        const CLogWatch log;
        const CMwNodRef model = Read(File(c.editor));
        ASSERT_TRUE(model.Get()) << c.what;
        EXPECT_EQ(Shape(Root(model)), c.shape) << c.what;
        const u32 last = Root(model)->GetChildCount() - 1;
        EXPECT_EQ(MeshOf(Root(model)->GetChild(last))->GetPolyCount(), c.faces) << c.what;
        EXPECT_NE(log.Since().find(c.log), std::string::npos) << c.what << "\n" << log.Since();
    }
}

// Each object and node read costs a kilobyte or more against 13 and 6 bytes of file: past the
// limits (node ids and parents are 16-bit, so no file links more) the rest is passed over with
// a log line, so that a file within the size limit cannot ask for tens of gigabytes.
TEST_F(Reader3ds, ObjectAndNodeCountsAreBounded) {
    std::string objects;
    for (u32 i = 0; i < kMax3dsObjects + 2; ++i)
        objects += Chunk(0x4000, NameBytes("o") + Chunk(0x4100, ""));
    std::string nodes;
    for (u32 i = 0; i < kMax3dsNodes + 3; ++i)
        nodes += Chunk(0xB002, "");
    const CLogWatch log;
    const CMwNodRef model = Read(File(Chunk(0x3D3D, objects) + Chunk(0xB000, nodes)), 0, false);
    ASSERT_TRUE(model.Get());
    // Every node read and every object it does not name (all of them) hangs below the root.
    EXPECT_EQ(Root(model)->GetChildCount(), kMax3dsObjects + kMax3dsNodes);
    EXPECT_NE(log.Since().find("2 objects past the first 65536 are passed over"), std::string::npos)
        << log.Since().substr(0, 2000);
    EXPECT_NE(log.Since().find("3 keyframer nodes past the first 65536 are passed over"),
              std::string::npos)
        << log.Since().substr(0, 2000);
}

TEST_F(Reader3ds, NamesEndAtTheirChunkOrAtTheLimit) {
    const std::string longName(300, 'n');
    const CMwNodRef model = Read(File(Editor(Object(longName, Triangle()) + Chunk(0x4000, "open"s) +
                                             Chunk(0x4000, NameBytes("x") + Chunk(0x4700, "")))));
    // The long name is cut; the one without a zero byte and the camera are not meshes.
    EXPECT_EQ(Shape(Root(model)), "KorvaneDummy(" + longName.substr(0, 256) + ")");
}

TEST_F(Reader3ds, AFailingStreamGivesNoModel) {
    const std::string bytes = File(Editor(Object("a", Triangle())));
    {
        CTrickleStream whole(bytes, 7);
        const CMwNodRef model(Read3ds(whole, Model3dsReadContext()));
        ASSERT_TRUE(model.Get());
        EXPECT_EQ(Shape(Root(model)), "KorvaneDummy(a)");
    }
    const CLogWatch log;
    CTrickleStream failing(bytes, 7, 20);
    EXPECT_EQ(Read3ds(failing, Model3dsReadContext()), nullptr);
    EXPECT_NE(log.Since().find("Read3ds: reading stopped (stream error"), std::string::npos)
        << log.Since();
}

// A stream that shows its bytes in place a block at a time, as a stream may: its window holds
// the next `block` bytes and moves on as they are read.
class CBlockWindowStream : public CClassicBuffer {
public:
    CBlockWindowStream(std::string bytes, u32 block) : m_Bytes(std::move(bytes)), m_Block(block) {
        Show(0);
    }
    u32 Read(void* data, u32 n) override {
        const u32 position = GetPosition();
        n = std::min<u32>(n, u32(m_Bytes.size()) - position);
        std::memcpy(data, m_Bytes.data() + position, n);
        Show(position + n);
        return n;
    }
    u32 Write(const void*, u32) override { return 0; }
    bool Close() override { return true; }
    u32 GetPosition() const override { return m_Start + m_WindowPosition; }
    u32 GetSize() const override { return u32(m_Bytes.size()); }

private:
    void Show(u32 start) {
        m_Start = start;
        m_WindowData = reinterpret_cast<u8*>(m_Bytes.data()) + start;
        m_WindowPosition = 0;
        m_WindowSize = std::min<u32>(m_Block, u32(m_Bytes.size()) - start);
    }

    std::string m_Bytes;
    u32 m_Block;
    u32 m_Start = 0;
};

// A window that holds only part of the file is not the whole file: the reader reads on past it.
TEST_F(Reader3ds, AStreamShowingItsBytesByBlocksIsReadWhole) {
    const std::string bytes = File(Editor(Object("a", Triangle()) + Object("b", Triangle())));
    for (const u32 block : {16u, 64u, u32(bytes.size())}) {
        SCOPED_TRACE(block);
        CBlockWindowStream stream(bytes, block);
        const CMwNodRef model(Read3ds(stream, Model3dsReadContext()));
        ASSERT_TRUE(model.Get());
        EXPECT_EQ(Shape(Root(model)), "KorvaneDummy(a, b)");
        EXPECT_EQ(stream.GetPosition(), bytes.size());
    }
}

// ---------------------------------------------------------------------------------------------
// Real files

const std::string kFolder = std::string(modeltri::kModelFolder);
const std::string kWalker = std::string(ENGINE_TEST_SOURCE_DIR) + "/tests/plug/model/chunks3ds.py";

struct SExpected {
    u64 groups;
    u64 triangles;
    u64 positions;
    // Checked when the box is not empty.
    std::array<double, 3> min{};
    std::array<double, 3> max{};
    // Checked when not 0.
    double area = 0;
    // What assimp's reading is compared on; 0 when assimp refuses the file.
    unsigned compared = importoracle::kAll & ~importoracle::kNames;
};

void CheckFigures(const std::string& what, const importoracle::Figures& ours, const SExpected& e) {
    EXPECT_EQ(ours.groups, e.groups) << what;
    EXPECT_EQ(ours.triangles, e.triangles) << what;
    EXPECT_EQ(ours.positions, e.positions) << what;
    if (e.min != e.max)
        for (int a = 0; a < 3; ++a) {
            EXPECT_TRUE(Near(ours.min[a], e.min[a])) << what << " min " << ours.min[a];
            EXPECT_TRUE(Near(ours.max[a], e.max[a])) << what << " max " << ours.max[a];
        }
    if (e.area != 0) {
        EXPECT_TRUE(Near(ours.area, e.area)) << what << " area " << ours.area;
    }
}

// The walker's listing of a file: whether it has a keyframer section, its objects and nodes.
std::string Listing(const std::string& path) {
    return RunCommand(std::string(ENGINE_TEST_PYTHON) + " " + kWalker + " objects " + path);
}

// The faces of the file's meshes that have two corners at one position, which the clean-up
// drops and assimp keeps, as the walker counts them.
u64 DegenerateFaces(const std::string& path) {
    std::istringstream lines(Listing(path));
    u64 count = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string object, name, kind;
        u64 points = 0, faces = 0, degenerate = 0;
        if (words >> object >> name >> kind >> points >> faces >> degenerate && kind == "mesh")
            count += degenerate;
    }
    return count;
}

// Our figures against assimp's; the triangles differ by the degenerate faces only.
void CheckAgainstAssimp(const std::string& path, const importoracle::Figures& ours,
                        unsigned compared) {
    using namespace importoracle;
    Figures theirs;
    std::string error;
    const bool read = AssimpFigures(path, AssimpRead::PreTransformObjects, theirs, &error);
    EXPECT_EQ(read, compared != 0) << path << ": " << error;
    if (!read || !compared)
        return;
    EXPECT_EQ(Compare(ours, theirs, compared & ~kTriangles, 1e-4), "") << path;
    if (compared & kTriangles) {
        EXPECT_EQ(ours.triangles + DegenerateFaces(path), theirs.triangles) << path;
    }
}

TEST_F(Reader3ds, PackageFilesAgreeWithAssimp) {
    using namespace importoracle;
    const unsigned counts = kGroups | kTriangles | kPositions | kArea;
    const SExpected cube{1, 12, 8, {-50, -30.5402, -82.6177}, {0, 19.4598, -32.6177}, 15000};
    const SExpected camera{1, 12, 8, {-24.7863, 0, -23.0769}, {45.8689, 38.7464, 24.7863}};
    const std::map<std::string, SExpected> expected = {
        {"3DS/fels.3ds",
         {1, 768, 386, {-2.22191, -2.56474, -0.121266}, {1.28288, 2.11686, 3.08429}, 60.1667}},
        // 56 of its 1 368 faces have two corners at one position: the clean-up drops them.
        {"3DS/testFormatDetection",
         {1, 1312, 722, {-3.11489, -1.64933, -4}, {3.11489, 1.64933, 4}, 56.9476}},
        {"3DS/cubes_with_alpha.3DS",
         {5, 60, 40, {-856.311, -268.159, -1227.14}, {98.8105, 248.438, 55.1009}}},
        {"3DS/cube_with_diffuse_texture.3DS", cube},
        {"3DS/cube_with_specular_texture.3DS", cube},
        {"3DS/CameraRollAnim.3ds", camera},
        {"3DS/TargetCameraAnim.3ds", camera},
        // Expected differences: assimp applies the scale tracks, which are not read here.
        {"3DS/test1.3ds", {9, 108, 72, {}, {}, 335634, kGroups | kTriangles | kPositions}},
        // Only the last of many rotation keys is read; assimp takes another pose.
        {"3DS/RotatingCube.3DS", {1, 12, 8, {}, {}, 18997.9, counts}},
        // The parent named is the camera's node, which is not read: the box goes to the root.
        {"3DS/CameraRollAnimWithChildObject.3ds", {2, 24, 16, {}, {}, 30058.8, counts}},
    };
    for (const auto& [file, e] : expected) {
        const std::string path = kFolder + file;
        const CMwNodRef model = ReadFile(path);
        ASSERT_TRUE(model.Get()) << file;
        const Figures ours = ModelFigures(static_cast<CPlugModel*>(model.Get()));
        CheckFigures(file, ours, e);
        CheckAgainstAssimp(path, ours, e.compared);
    }
    // An empty file: no model, and assimp refuses it too.
    const CLogWatch log;
    EXPECT_FALSE(ReadFile(kFolder + "invalid/empty.3ds").Get());
    Figures theirs;
    EXPECT_FALSE(AssimpFigures(kFolder + "invalid/empty.3ds", AssimpRead::PreTransformObjects,
                               theirs, nullptr));
}

// Texture coordinates where the counts match, smoothing normals that are the sides' own, and
// the names and parents of a file of several objects.
TEST_F(Reader3ds, PackageFilesKeepCoordinatesNormalsAndNames) {
    const struct {
        const char* file;
        bool uvs;
    } files[] = {
        {"3DS/fels.3ds", false},
        {"3DS/testFormatDetection", false},
        {"3DS/cubes_with_alpha.3DS", true},
        {"3DS/cube_with_diffuse_texture.3DS", true},
        {"3DS/cube_with_specular_texture.3DS", true},
        {"3DS/CameraRollAnim.3ds", true},
        {"3DS/TargetCameraAnim.3ds", true},
        {"3DS/test1.3ds", true},
        {"3DS/RotatingCube.3DS", true},
        {"3DS/CameraRollAnimWithChildObject.3ds", true},
    };
    for (const auto& f : files) {
        const CMwNodRef model = ReadFile(kFolder + f.file);
        CPlugModelTreeIterator walk;
        walk.Start(Root(model), true);
        while (CPlugModelTree* node = walk.Step())
            if (const CPlugModelMesh* mesh = MeshOf(node)) {
                EXPECT_EQ(mesh->GetPolyFormat().m_UvLayerCount, f.uvs ? 1u : 0u)
                    << f.file << " " << NameOf(node);
            }
    }

    // Six masks over twelve faces: every corner's normal is its side's.
    const CMwNodRef cube = ReadFile(kFolder + "3DS/cube_with_diffuse_texture.3DS");
    const CPlugModelMesh* mesh = MeshOf(Root(cube)->GetChild(0));
    ASSERT_TRUE(mesh->GetPolyFormat().Has(PlugMeshPolyFormat::s_VertexNormalBit));
    for (u32 p = 0; p < mesh->GetPolyCount(); ++p) {
        const PlugMeshGroup& group = mesh->GetPolygonGroup(p);
        Vec3 v[3];
        for (u32 k = 0; k < 3; ++k)
            v[k] = mesh->m_Vertices[group.m_Vertices[mesh->GetPolygonCorner(p, k)]];
        const Vec3 a{v[1].x - v[0].x, v[1].y - v[0].y, v[1].z - v[0].z};
        const Vec3 b{v[2].x - v[0].x, v[2].y - v[0].y, v[2].z - v[0].z};
        Vec3 n{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
        const f32 length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        n = {n.x / length, n.y / length, n.z / length};
        for (u32 k = 0; k < 3; ++k) {
            const Vec3& m = group.m_Normals[mesh->GetPolygonCorner(p, k)];
            EXPECT_NEAR(m.x, n.x, 1e-4) << p;
            EXPECT_NEAR(m.y, n.y, 1e-4) << p;
            EXPECT_NEAR(m.z, n.z, 1e-4) << p;
        }
    }

    const CMwNodRef cubes = ReadFile(kFolder + "3DS/cubes_with_alpha.3DS");
    EXPECT_EQ(Shape(Root(cubes)), "KorvaneDummy(Quader01, Quader02, Quader03, Quader04, Quader05)");
    // The walker kept with the tests reads the same nodes, every one without a parent.
    const std::string listing = Listing(kFolder + "3DS/cubes_with_alpha.3DS");
    for (u32 i = 0; i < 5; ++i)
        EXPECT_NE(listing.find("node Quader0" + std::to_string(i + 1) + " parent -1 id " +
                               std::to_string(i)),
                  std::string::npos)
            << listing;
}

// The package cube with its rotation key's angle and axis negated (the same rotation): assimp
// reads both to one box, and so do we.
TEST_F(Reader3ds, NegatedRotationKeyPlacesTheSame) {
    using namespace importoracle;
    const CTempFolder folder;
    const std::string original = kFolder + "3DS/cube_with_diffuse_texture.3DS";
    const std::string copy = folder.File("negated.3ds");
    const std::string said = RunCommand(std::string(ENGINE_TEST_PYTHON) + " " + kWalker +
                                        " negate-rotation " + original + " Quader01 " + copy);
    ASSERT_NE(said.find("new -2.09"), std::string::npos) << said;
    Figures theirsOriginal, theirsCopy;
    ASSERT_TRUE(AssimpFigures(original, AssimpRead::PreTransformObjects, theirsOriginal, nullptr));
    ASSERT_TRUE(AssimpFigures(copy, AssimpRead::PreTransformObjects, theirsCopy, nullptr));
    ASSERT_EQ(Compare(theirsCopy, theirsOriginal, kAll, 1e-4), "");

    const CMwNodRef model = ReadFile(copy);
    ASSERT_TRUE(model.Get());
    const Figures ours = ModelFigures(static_cast<CPlugModel*>(model.Get()));
    EXPECT_EQ(Compare(ours, theirsOriginal, kAll & ~kNames, 1e-4), "");
}

// Files assimp's exporter writes, which nobody on the team wrote: the walker confirms they carry
// a keyframer section and lists their objects; assimp and we agree on them.
TEST_F(Reader3ds, ExportedFilesAgreeWithAssimp) {
    using namespace importoracle;
    const CTempFolder folder;
    const struct {
        const char* source;
        u64 objects;
        u64 triangles;
        u64 positions;
    } cases[] = {{"OBJ/spider.obj", 19, 1312, 734}, {"Collada/duck.dae", 1, 4212, 2108}};
    for (const auto& c : cases) {
        const std::string path = folder.File("exported.3ds");
        RunCommand("assimp export " + kFolder + c.source + " " + path);
        const std::string listing = Listing(path);
        EXPECT_EQ(listing.rfind("keyframer yes\n", 0), 0u) << c.source << "\n" << listing;
        u64 meshes = 0;
        for (size_t at = listing.find(" mesh "); at != std::string::npos;
             at = listing.find(" mesh ", at + 1))
            ++meshes;
        EXPECT_EQ(meshes, c.objects) << c.source;

        const CMwNodRef model = ReadFile(path);
        ASSERT_TRUE(model.Get()) << c.source;
        const Figures ours = ModelFigures(static_cast<CPlugModel*>(model.Get()));
        EXPECT_EQ(ours.groups, c.objects) << c.source;
        EXPECT_EQ(ours.triangles, c.triangles) << c.source;
        EXPECT_EQ(ours.positions, c.positions) << c.source;
        CheckAgainstAssimp(path, ours, kAll & ~kNames);
    }
}

// The assimp command gives the counts its library gives, and ours match them.
TEST_F(Reader3ds, AssimpCommandAgreesOnTheCounts) {
    const struct {
        const char* file;
        u32 faces;
    } cases[] = {{"3DS/fels.3ds", 768}, {"3DS/testFormatDetection", 1368}};
    // assimp keeps the faces with two corners at one position, which the clean-up drops.
    for (const auto& c : cases) {
        const std::string path = kFolder + c.file;
        // Without --raw the command post-processes and changes the counts.
        const std::string info = RunCommand("assimp info " + path + " --raw");
        const size_t at = info.find("\nFaces:");
        ASSERT_NE(at, std::string::npos) << info;
        EXPECT_EQ(std::stoul(info.substr(at + 7)), c.faces) << c.file;
        const CMwNodRef model = ReadFile(path);
        EXPECT_EQ(MeshOf(Root(model)->GetChild(0))->GetPolyCount() + DegenerateFaces(path), c.faces)
            << c.file;
    }
}

} // namespace
