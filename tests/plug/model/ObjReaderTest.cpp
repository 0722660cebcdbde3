// The OBJ reader: its lines (cut, trimmed, joined across blocks, the last one without a line
// feed), the groups and their names, the numbering across the file, the values read, the faces
// kept as polygons and the ones skipped, failing streams, and every OBJ file of Debian's
// assimp-testmodels against assimp through the import oracle, with a second opinion from the
// assimp command and Python's reading of numbers.
#include "plug/model/ObjReader.h"

#include "core/base/ClassicBuffer.h"
#include "platform/HostPath.h"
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
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// A stream of one endless line.
class CEndlessStream : public CClassicBuffer {
public:
    u32 Read(void* data, u32 n) override {
        std::memset(data, 'x', n);
        m_Read += n;
        return n;
    }
    u32 Write(const void*, u32) override { return 0; }
    bool Close() override { return true; }
    u32 GetPosition() const override { return 0; }
    u32 GetSize() const override { return 0; }
    u64 m_Read = 0;
};

std::vector<std::string> LinesOf(CClassicBuffer& stream, u32 blockSize) {
    CObjLineReader reader(stream, blockSize);
    std::vector<std::string> lines;
    std::string_view line;
    while (reader.ReadLine(line))
        lines.emplace_back(line);
    return lines;
}

using modeltree::MeshOf;
using modeltree::NameOf;
using modeltree::Root;
using modeltree::Text;

// The polygons of a mesh, "a b c" positions by vertex number, polygons separated by " | ".
std::string Polygons(const CPlugModelMesh* mesh) {
    std::string out;
    for (u32 p = 0; p < mesh->GetPolyCount(); ++p) {
        const PlugMeshGroup& group = mesh->GetPolygonGroup(p);
        out += p ? " | " : "";
        for (u32 c = 0; c < group.m_N; ++c)
            out += std::string(c ? " " : "") +
                   std::to_string(group.m_Vertices[mesh->GetPolygonCorner(p, c)]);
    }
    return out;
}

// Positions, one "x y z" each, separated by " | ".
std::string Positions(const CPlugModelMesh* mesh) {
    std::string out;
    for (u32 v = 0; v < mesh->GetVertexCount(); ++v)
        out += (v ? " | " : "") + Text(mesh->m_Vertices[v]);
    return out;
}

class ObjReader : public CPlugNodCountFixture {
protected:
    CMwNodRef Read(std::string_view text) {
        CClassicBufferMemory stream;
        stream.Write(text.data(), u32(text.size()));
        stream.Rewind();
        return CMwNodRef(ReadObj(stream));
    }

    // The model of the file through the file stream, saved and loaded back equal.
    CMwNodRef ReadFile(const std::string& path) {
        CClassicBufferFile file;
        EXPECT_EQ(file.Open(CClassicWideString(platform::FromHostPath(path).c_str()), false, false,
                            false, false),
                  1u)
            << path;
        CMwNodRef model(ReadObj(file));
        file.Close();
        EXPECT_TRUE(model.Get()) << path;
        if (!model.Get())
            return model;
        CClassicBufferMemory image;
        EXPECT_EQ(SaveNodToMemoryBuffer(&image, model.Get(), 0), 1) << path;
        image.Rewind();
        CMwNod* loaded = nullptr;
        EXPECT_EQ(LoadNodFromMemoryBuffer(&image, &loaded), 1) << path;
        const CMwNodRef held(loaded);
        u32 equal = 0;
        CompareNods(model.Get(), loaded, &equal);
        EXPECT_EQ(equal, 1u) << path << ": the model does not load back equal";
        return model;
    }
};

// ---------------------------------------------------------------------------------------------
// Lines

TEST_F(ObjReader, LinesAreCutAtLineFeedsTrimmedAndJoinedAcrossBlocks) {
    const std::string longLine = "f" + std::string(5000, ' ') + "1 2 3";
    const struct {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"v 1 2 3", {"v 1 2 3"}}, // the last line without a line feed is read
        {"a\nb\n", {"a", "b"}},
        {"\n\n", {"", ""}},
        // Trailing spaces and NULs go, a carriage return or a tab there stays; leading spaces and
        // tabs go.
        {" \t v 1 \0 \nf 1\t\n g x \r\n"s, {"v 1", "f 1\t", "g x \r"}},
        {"x\0\0"s, {"x"}},
        {"\r\n", {"\r"}},
        // Carriage returns alone end no line.
        {"v 1\rv 2\r", {"v 1\rv 2\r"}},
        {longLine + "\n" + longLine, {longLine, longLine}},
        // A UTF-8 mark before the first line is dropped; only there.
        {"\xEF\xBB\xBFv 1\n\xEF\xBB\xBFv 2", {"v 1", "\xEF\xBB\xBFv 2"}},
    };
    for (const auto& c : cases) {
        CClassicBufferMemory memory;
        memory.Write(c.text.data(), u32(c.text.size()));
        memory.Rewind();
        EXPECT_EQ(LinesOf(memory, CObjLineReader::s_BlockSize), c.lines) << c.text;
        // Small blocks and short reads put block ends everywhere, inside lines too.
        for (u32 step : {1u, 2u, 7u, 4096u}) {
            CTrickleStream trickle(c.text, step);
            EXPECT_EQ(LinesOf(trickle, 5), c.lines) << c.text << " in reads of " << step;
        }
    }
}

TEST_F(ObjReader, ByteOrderMarksAreKnownOnlyAtTheStart) {
    for (const auto& [text, utf16] :
         std::vector<std::pair<std::string, bool>>{{"\xFE\xFF\0#\0\n"s, true},
                                                   {"\xFF\xFE#\0\n\0"s, true},
                                                   {"\xFE\n\xFF", false},
                                                   {" \xFE\xFF", false},
                                                   {"v 1 2 3\n\xFE\xFF", false}}) {
        CTrickleStream stream(text, 1);
        CObjLineReader reader(stream, 1);
        std::string_view line;
        ASSERT_TRUE(reader.ReadLine(line));
        EXPECT_EQ(reader.StartsWithUtf16Mark(), utf16) << text;
    }
}

// ---------------------------------------------------------------------------------------------
// Groups

TEST_F(ObjReader, GroupsBecomeNamedChildrenOfTheRoot) {
    const struct {
        const char* text;
        const char* names; // the children, one name each ("-" unassigned)
    } cases[] = {
        {"", ""},
        {"# nothing but comments\no object\nmtllib a.mtl\n", ""},
        // mtllib outside a group passes to the next line.
        {"mtllib x.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", "-"},
        // A name line before faces names (and renames) the group; spaces become '_', the name
        // is cut at a carriage return.
        {"g first\ng left wheel\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", "left_wheel"},
        {"g body\r\nv 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nf 1 2 3\r\n", "body"},
        {"g\ta\tb\n", "a\tb"},
        // A name line after faces starts the next group, which it names.
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\ng a\nf 1 2 3\ng b\nf 3 2 1\ng c\nf 1 3 2\n", "a b c"},
        // Lines that start a group: usemtl, s, vt, vn, v, f.
        {"usemtl red\n", "-"},
        {"s 1\n", "-"},
        {"vt 0 0\n", "-"},
        {"vn 0 0 1\n", "-"},
        // "g" alone, "s" alone and "o" lines start nothing and end nothing.
        {"g\ns\no thing\n", ""},
        {"g a\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\ng\no x\ns off\nusemtl m\nf 1 2 3\n", "a"},
        // A group without faces is a child without polygons; a name line after it renames it.
        {"g a\nv 0 0 0\ng b\n", "b"},
    };
    for (const auto& c : cases) {
        const CMwNodRef model = Read(c.text);
        ASSERT_TRUE(model.Get()) << c.text;
        CPlugModelTree* root = Root(model);
        ASSERT_TRUE(root);
        EXPECT_EQ(NameOf(root), "KorvaneDummy");
        EXPECT_EQ(root->m_Location.t.x, 0.0f);
        EXPECT_EQ(root->m_Location.R.m00, 1.0f);
        std::string names;
        for (u32 i = 0; i < root->GetChildCount(); ++i) {
            const CPlugModelTree* child = root->GetChild(i);
            EXPECT_EQ(child->GetParent(), root);
            EXPECT_EQ(child->m_Location.R.m11, 1.0f);
            EXPECT_EQ(child->m_Location.t.z, 0.0f);
            const std::string name = child->m_Id.IsName() ? NameOf(child) : "-";
            names += (i ? " " : "") + name;
            // One lod mesh of one level at the largest float, holding one mesh.
            ASSERT_EQ(child->m_LodMeshes.m_Count, 1u);
            const CPlugModelLodMesh* lod = child->m_LodMeshes.m_Items[0];
            ASSERT_EQ(lod->GetLevelCount(), 1u);
            EXPECT_EQ(lod->m_Levels[0].m_Distance, CPlugModelLodMesh::s_FarDistance);
            ASSERT_EQ(lod->m_Levels[0].m_Meshes.size(), 1u);
            EXPECT_TRUE(lod->GetLevelMesh(0, 0));
        }
        EXPECT_EQ(names, c.names) << c.text;
    }
}

// Past the group limit, a name line after faces starts no group: the faces that follow join the
// last group, with one log line.
TEST_F(ObjReader, GroupCountIsBounded) {
    std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    for (u32 i = 0; i < CObjReader::s_MaxGroups + 2; ++i)
        text += "g n" + std::to_string(i) + "\nf 1 2 3\n";
    const CLogWatch log;
    const CMwNodRef model = Read(text);
    ASSERT_TRUE(model.Get());
    const CPlugModelTree* root = Root(model);
    ASSERT_EQ(root->GetChildCount(), CObjReader::s_MaxGroups);
    const CPlugModelTree* last = root->GetChild(CObjReader::s_MaxGroups - 1);
    EXPECT_EQ(NameOf(last), "n" + std::to_string(CObjReader::s_MaxGroups - 1));
    EXPECT_EQ(Polygons(MeshOf(last)), "0 1 2 | 0 1 2 | 0 1 2");
    EXPECT_EQ(Polygons(MeshOf(root->GetChild(0))), "0 1 2");
    EXPECT_NE(log.Since().find("ReadObj: 2 group lines past the first 65536 groups are passed "
                               "over; their faces join the last group"),
              std::string::npos)
        << log.Since().substr(0, 2000);
}

// A group's corner list is sized at its first face for six corners a position read, but never
// for more corners than the bytes left could give (two bytes a corner): a file of many positions
// and one face reserves nothing.
TEST_F(ObjReader, CornerRoomFollowsThePositionsAndTheBytesLeft) {
    struct Case {
        u32 positions;
        u32 faces;
        // At most: a list that grew by doubling would pass it.
        size_t capacity;
    };
    for (const Case& c : {Case{100, 200, 600}, Case{600, 1, 4}}) {
        std::string text;
        for (u32 i = 0; i < c.positions; ++i)
            text.append("v ").append(std::to_string(i)).append(" 0 0\n");
        for (u32 i = 0; i < c.faces; ++i)
            text += "f 1 2 3\n";
        CClassicBufferMemory stream;
        stream.Write(text.data(), u32(text.size()));
        stream.Rewind();
        CObjReader reader(stream);
        ASSERT_TRUE(reader.NextLine());
        const CMwNodRef group(ReadObjGroup(reader));
        EXPECT_EQ(reader.m_CornerPositions.size(), 3u * c.faces);
        EXPECT_LE(reader.m_CornerPositions.capacity(), c.capacity) << c.positions;
    }
}

TEST_F(ObjReader, NumbersCountAcrossTheFileAndMeshesHoldWhatTheirFacesUse) {
    // Positions before the groups, between them and inside them; relative numbers count back
    // from the last position read before the face.
    const CMwNodRef model = Read("v 0 0 0\nv 1 0 0\nv 2 0 0\nvt 0.5 0.25\n"
                                 "g a\nf 3 1 2\nv 3 0 0\nf -1 -2 -4\n"
                                 "g b\nv 4 0 0\nf 2/1 5/1 4/1\nf -1 -4 -2\n");
    CPlugModelTree* root = Root(model);
    ASSERT_EQ(root->GetChildCount(), 2u);
    const CPlugModelMesh* a = MeshOf(root->GetChild(0));
    // Numbered by first use: positions 3, 1, 2, then 4.
    EXPECT_EQ(Positions(a), "2 0 0 | 0 0 0 | 1 0 0 | 3 0 0");
    EXPECT_EQ(Polygons(a), "0 1 2 | 3 0 1");
    EXPECT_EQ(a->GetPolyFormat().m_UvLayerCount, 0u);
    const CPlugModelMesh* b = MeshOf(root->GetChild(1));
    EXPECT_EQ(Positions(b), "1 0 0 | 4 0 0 | 3 0 0");
    EXPECT_EQ(Polygons(b), "0 1 2 | 1 0 2");
    // The texture coordinate read before the groups serves the second one.
    ASSERT_EQ(b->GetPolyFormat().m_UvLayerCount, 1u);
    EXPECT_EQ(b->GetPolygonGroup(0).m_Uvs[1].x, 0.5f);
    EXPECT_EQ(b->GetPolygonGroup(0).m_Uvs[1].y, 0.25f);
    // Corners without a texture number in a group that has coordinates get (0, 0).
    EXPECT_EQ(b->GetPolygonGroup(1).m_Uvs[4].x, 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Values

TEST_F(ObjReader, ValuesAreReadByTheEnginesRule) {
    const CMwNodRef model =
        Read("v +1 2. .5e1\nv 1e2 -2.e-1 3.1+e2\nv\t7\t8\nv 1d1 x 4\nv 1,5 2 3\n"
             "vn 0 0 0\nvn 0.000001 -0.000009 0\nvn 0 0 0.00002\nvn 1\n"
             "vt 0.25\nvt 1 2 3\n"
             "f 1/1/1 2/2/2 3/1/3 4/2/4 5//1\n");
    const CPlugModelMesh* mesh = MeshOf(Root(model)->GetChild(0));
    // Components a line does not give, or that are not numbers, are 0; a number ends at the
    // first character that does not fit.
    EXPECT_EQ(Positions(mesh), "1 2 5 | 100 -0.2 3.1 | 7 8 0 | 10 0 4 | 1 2 3");
    const PlugMeshGroup& group = mesh->GetPolygonGroup(0);
    ASSERT_EQ(group.m_Normals.size(), 5u);
    // A normal whose components are all below 0.00001 gets x = 1.
    EXPECT_EQ(Text(group.m_Normals[0]), "1 0 0");
    EXPECT_EQ(Text(group.m_Normals[1]), "1 -9e-06 0");
    EXPECT_EQ(Text(group.m_Normals[2]), "0 0 2e-05");
    EXPECT_EQ(Text(group.m_Normals[3]), "1 0 0");
    EXPECT_EQ(group.m_Uvs[0].x, 0.25f);
    EXPECT_EQ(group.m_Uvs[0].y, 0.0f);
    EXPECT_EQ(group.m_Uvs[1].y, 2.0f);
}

// Separators are runs of spaces, tabs and carriage returns, wherever they stand.
TEST_F(ObjReader, RunsOfSeparatorsAreOneSeparator) {
    const CMwNodRef model = Read("v   1.0 2.0 3.0   \nv 2.0\t\t3.0 1.0\r\nv 3.0 1.0   2.0\n"
                                 "f 1  2 \t\r 3    \r\nf\t3 2 1\n");
    const CPlugModelMesh* mesh = MeshOf(Root(model)->GetChild(0));
    EXPECT_EQ(Positions(mesh), "1 2 3 | 2 3 1 | 3 1 2");
    EXPECT_EQ(Polygons(mesh), "0 1 2 | 2 1 0");
}

// ---------------------------------------------------------------------------------------------
// Faces

TEST_F(ObjReader, FacesAreKeptAsPolygons) {
    std::string corners;
    for (u32 i = 0; i < 5000; ++i)
        corners += std::string(" ") + std::to_string(i % 4 + 1);
    const struct {
        std::string faces;
        const char* polygons;
        u32 triangles; // of the fan of a long face
    } cases[] = {
        {"f 1 2 3 4\n", "0 1 2 3", 0},
        {"f 1 2 3 4 1 2 3\n", "0 1 2 3 0 1 2", 0},
        {"f 1 2\nf 1\nf\n", "", 0},
        {"f 1 2 3\nf 4 3 2 1\nf 1 2 4\n", "0 1 2 | 3 2 1 0 | 0 1 3", 0},
        // A face past the corner limit is a fan of triangles.
        {"f" + corners + "\n", nullptr, 4998},
    };
    for (const auto& c : cases) {
        const CMwNodRef model = Read("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n" + c.faces);
        const CPlugModelMesh* mesh = MeshOf(Root(model)->GetChild(0));
        if (c.polygons) {
            EXPECT_EQ(Polygons(mesh), c.polygons) << c.faces;
            continue;
        }
        ASSERT_EQ(mesh->GetPolyCount(), c.triangles);
        EXPECT_EQ(mesh->GetPolyCountOfN(3), c.triangles);
        // Triangle k - 2 is (c0, c(k-1), ck).
        const std::string fan = Polygons(mesh);
        EXPECT_EQ(fan.substr(0, 17), "0 1 2 | 0 2 3 | 0");
    }
}

TEST_F(ObjReader, FacesWithABadPositionAreSkippedAndCounted) {
    const struct {
        const char* face;
        bool kept;
    } cases[] = {
        {"f 1 2 3", true},
        {"f -1 -2 -3", true},
        {"f -3 -2 -1", true},
        {"f 0 1 2", false},
        {"f 1 2 4", false},   // past the three positions
        {"f 1 2 -4", false},  // before the first position
        {"f 1 2 x", false},   // not a number
        {"f 1 2 3.0", false}, // not a whole number
        {"f 1 2 -", false},
        {"f 1 2 /1", false}, // no position number
        {"f 1 2 99999999999999999999999", false},
        // A texture or normal number outside its list keeps the face.
        {"f 1/7 2/x 3/1/9", true},
    };
    for (const auto& c : cases) {
        const CLogWatch log;
        const CMwNodRef model = Read(std::string("v 0 0 0\nv 1 0 0\nv 0 1 0\n") + c.face +
                                     "\nf 1 2 3\n" + c.face + "\n");
        const CPlugModelMesh* mesh = MeshOf(Root(model)->GetChild(0));
        EXPECT_EQ(mesh->GetPolyCount(), c.kept ? 3u : 1u) << c.face;
        // One line for the file, with the count.
        const bool logged =
            log.Since().find("ReadObj: 2 faces skipped: a corner's position number") !=
            std::string::npos;
        EXPECT_EQ(logged, !c.kept) << c.face << "\n" << log.Since();
    }
}

TEST_F(ObjReader, CornersWithoutAGoodCoordinateOrNormalGetDefaults) {
    const CMwNodRef model =
        Read("v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0.5 0.5\nvt 0.1 0.2\nvt 0.3 0.4\n"
             "vn 0 0 1\n"
             // 5/9: the coordinate past the three read gives (0, 0); a corner without a normal
             // in a group that has normals gives (1, 0, 0), as does one past the list.
             "f 1/5/1 2/2 3/3/4\n"
             // Faces without coordinates or normals in a group of their own: no layer, no
             // normals.
             "g plain\nf 1 2 3\n"
             // Numbers that name nothing give no layer and no normals either.
             "g none\nf 1/9/9 2/-9/-9 3/0/0\n");
    CPlugModelTree* root = Root(model);
    ASSERT_EQ(root->GetChildCount(), 3u);
    const CPlugModelMesh* mesh = MeshOf(root->GetChild(0));
    ASSERT_EQ(mesh->GetPolyFormat().m_UvLayerCount, 1u);
    ASSERT_TRUE(mesh->GetPolyFormat().Has(PlugMeshPolyFormat::s_VertexNormalBit));
    const PlugMeshGroup& group = mesh->GetPolygonGroup(0);
    EXPECT_EQ(group.m_Uvs[0].x, 0.0f);
    EXPECT_EQ(group.m_Uvs[0].y, 0.0f);
    EXPECT_EQ(group.m_Uvs[1].x, 0.1f);
    EXPECT_EQ(group.m_Uvs[2].y, 0.4f);
    EXPECT_EQ(Text(group.m_Normals[0]), "0 0 1");
    EXPECT_EQ(Text(group.m_Normals[1]), "1 0 0");
    EXPECT_EQ(Text(group.m_Normals[2]), "1 0 0");
    for (u32 i = 1; i < 3; ++i) {
        const CPlugModelMesh* other = MeshOf(root->GetChild(i));
        EXPECT_EQ(other->GetPolyCount(), 1u);
        EXPECT_EQ(other->GetPolyFormat().m_UvLayerCount, 0u);
        EXPECT_FALSE(other->GetPolyFormat().Has(PlugMeshPolyFormat::s_VertexNormalBit));
    }
    // Nothing else of the format is set: no influences, materials, smoothing or colours.
    const PlugMeshPolyFormat& format = mesh->GetPolyFormat();
    EXPECT_EQ(format.m_InfluenceCount, 0u);
    EXPECT_EQ(format.m_Flags & ~PlugMeshPolyFormat::s_VertexNormalBit, 0u);
    EXPECT_EQ(format.m_Flags2, 0u);
    // Every mesh passes the load check of meshes.
    for (u32 i = 0; i < 3; ++i)
        EXPECT_NO_THROW(MeshOf(root->GetChild(i))->OnAfterLoad());
}

// A group has coordinates or normals when a corner of a face it keeps names one: not when only
// a face that is dropped (a bad position, two corners) named one. Corners before the first that
// names one get the defaults, also inside a long face stored as its triangles.
TEST_F(ObjReader, CoordinatesAndNormalsComeWithTheFirstKeptCornerThatNamesOne) {
    const std::string lists = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0.5 0.25\nvn 0 0 1\n";
    // The kept faces' corners: `named` the one that names an entry (the others get defaults), or
    // -1 when the mesh has neither.
    const struct {
        const char* name;
        std::string faces;
        u32 polygons;
        u32 layers;
        bool normals;
        int named;
    } cases[] = {
        {"dropped for a bad position", "f 1/1/1 x 2/1/1\nf 1 2 3\n", 1, 0, false, -1},
        {"dropped for two corners", "f 1/1/1 2/1/1\nf 1 2 3\n", 1, 0, false, -1},
        {"kept after one without", "f 1 2 3\nf 1 2/1 3\n", 2, 1, false, 4},
        {"kept, then a dropped one", "f 1 2//1 3\nf 1/1/1 x 2\nf 1 2 3\n", 2, 0, true, 1},
        {"named by a later face's last corner", "f 1 2 3\nf 1 2 3//1\n", 2, 0, true, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CMwNodRef model = Read(lists + c.faces);
        const CPlugModelMesh* mesh = MeshOf(Root(model)->GetChild(0));
        ASSERT_EQ(mesh->GetPolyCount(), c.polygons);
        EXPECT_EQ(mesh->GetPolyFormat().m_UvLayerCount, c.layers);
        EXPECT_EQ(mesh->GetPolyFormat().Has(PlugMeshPolyFormat::s_VertexNormalBit), c.normals);
        const PlugMeshGroup& group = mesh->GetPolygonGroup(0);
        ASSERT_EQ(group.m_Uvs.size(), c.layers ? 6u : 0u);
        ASSERT_EQ(group.m_Normals.size(), c.normals ? 6u : 0u);
        for (int corner = 0; corner < 6; ++corner) {
            if (c.layers) {
                EXPECT_EQ(group.m_Uvs[corner].x, corner == c.named ? 0.5f : 0.0f) << corner;
            }
            if (c.normals) {
                EXPECT_EQ(Text(group.m_Normals[corner]), corner == c.named ? "0 0 1" : "1 0 0")
                    << corner;
            }
        }
    }

    // A face of more corners than a polygon may have, whose second corner alone names a
    // coordinate and a normal: the fan's triangles (c0, c(k-1), ck) carry them there only.
    std::string face = "f 1 2/1/1";
    for (u32 k = 2; k < CObjReader::s_MaxPolygonCorners + 2; ++k) {
        face += ' ';
        face += std::to_string(k % 3 + 1);
    }
    const CMwNodRef model = Read(lists + face + "\n");
    const CPlugModelMesh* mesh = MeshOf(Root(model)->GetChild(0));
    ASSERT_EQ(mesh->GetPolyCount(), CObjReader::s_MaxPolygonCorners);
    ASSERT_EQ(mesh->GetPolyFormat().m_UvLayerCount, 1u);
    const PlugMeshGroup& group = mesh->GetPolygonGroup(0);
    ASSERT_EQ(group.m_N, 3u);
    // The face goes round a triangle (its corners turn neither way): it is fanned from its first
    // corner, and only the first triangle, (c0, c1, c2), holds the face's second corner.
    for (u32 corner = 0; corner < 9; ++corner) {
        EXPECT_EQ(group.m_Uvs[corner].x, corner == 1 ? 0.5f : 0.0f) << corner;
        EXPECT_EQ(Text(group.m_Normals[corner]), corner == 1 ? "0 0 1" : "1 0 0") << corner;
    }
}

// A face of more corners than a polygon may have, concave: a comb of 1 100 teeth on a spine. It
// is stored as the triangles the visual conversion would cut it into, which cover the face and
// no more, none turned over (a fan from its first corner would cover the gaps between the teeth
// and turn every other triangle over).
TEST_F(ObjReader, LongFacesAreCutIntoTrianglesInsideThem) {
    std::vector<std::array<f32, 2>> comb;
    const u32 teeth = 1100;
    for (u32 t = 0; t < teeth; ++t) {
        const f32 height = f32(5 + t % 3);
        comb.insert(
            comb.end(),
            {{f32(2 * t), 0}, {f32(2 * t), height}, {f32(2 * t + 1), height}, {f32(2 * t + 1), 0}});
    }
    comb.push_back({f32(2 * teeth - 1), -1});
    comb.push_back({0, -1});
    const u32 n = u32(comb.size());
    ASSERT_GT(n, CObjReader::s_MaxPolygonCorners);
    std::string text, face = "f";
    double twiceArea = 0;
    for (u32 i = 0; i < n; ++i) {
        text += "v " + std::to_string(comb[i][0]) + " " + std::to_string(comb[i][1]) + " 0\n";
        face += " " + std::to_string(i + 1);
        const auto& a = comb[i];
        const auto& b = comb[(i + 1) % n];
        twiceArea += double(a[0]) * b[1] - double(b[0]) * a[1];
    }
    const CMwNodRef model = Read(text + face + "\n");
    const CPlugModelMesh* mesh = MeshOf(Root(model)->GetChild(0));
    ASSERT_EQ(mesh->GetPolyCount(), n - 2);
    double covered = 0;
    u32 reversed = 0;
    for (u32 p = 0; p < mesh->GetPolyCount(); ++p) {
        const PlugMeshGroup& group = mesh->GetPolygonGroup(p);
        ASSERT_EQ(group.m_N, 3u);
        const u32* v = group.m_Vertices.data() + mesh->GetPolygonCorner(p, 0);
        const Vec3 &a = mesh->m_Vertices[v[0]], &b = mesh->m_Vertices[v[1]],
                   &c = mesh->m_Vertices[v[2]];
        const double twice =
            (double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x);
        reversed += twice * twiceArea < 0;
        covered += std::fabs(twice);
    }
    EXPECT_EQ(reversed, 0u);
    EXPECT_NEAR(covered, std::fabs(twiceArea), 1e-9 * std::fabs(twiceArea));
}

// ---------------------------------------------------------------------------------------------
// Failures

TEST_F(ObjReader, UnreadableTextsAndFailingStreamsGiveClearAnswers) {
    {
        const CLogWatch log;
        const CMwNodRef model = Read("\xFE\xFF\0v\0 \0001\0\n"s);
        ASSERT_TRUE(model.Get());
        EXPECT_EQ(Root(model)->GetChildCount(), 0u);
        EXPECT_NE(log.Since().find("ReadObj: the text is UTF-16, which is not read"),
                  std::string::npos);
    }
    {
        // The stream fails in the middle of a group: no model, and everything read is freed.
        const CLogWatch log;
        CTrickleStream stream("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\ng b\nf 1 2 3\n", 4, 30);
        EXPECT_EQ(ReadObj(stream), nullptr);
        EXPECT_NE(log.Since().find("ReadObj: reading stopped (stream error 0); no model"),
                  std::string::npos);
    }
}

// A line past the limit is refused once gathered that far, whether it crosses blocks or lies in
// one memory window; an endless one is not gathered whole.
TEST_F(ObjReader, LinesPastTheLimitAreRefused) {
    constexpr u32 kLimit = 100000;
    CEndlessStream endless;
    CClassicBufferMemory memory;
    const std::string longLine = "v 1 2 3\n" + std::string(kLimit + 1, 'x') + "\n";
    memory.Write(longLine.data(), u32(longLine.size()));
    memory.Rewind();
    const std::string exact = std::string(kLimit - 1, 'y') + " \n";
    for (CClassicBuffer* stream :
         {static_cast<CClassicBuffer*>(&endless), static_cast<CClassicBuffer*>(&memory)}) {
        const CLogWatch log;
        CObjLineReader reader(*stream, 4096, kLimit);
        std::string_view line;
        i32 code = -1;
        try {
            while (reader.ReadLine(line)) {
            }
        } catch (const CClassicBufferException& e) {
            code = e.m_Code;
        }
        EXPECT_EQ(code, kClassicBufferErrorTooLarge);
        EXPECT_NE(log.Since().find("ReadObj: a line is longer than 100000 bytes"),
                  std::string::npos);
    }
    EXPECT_LE(endless.m_Read, kLimit + 4096u);
    // A line of the limit's length is read (its trailing blank then dropped).
    CTrickleStream trickle(exact, 999);
    CObjLineReader reader(trickle, 4096, kLimit);
    std::string_view line;
    ASSERT_TRUE(reader.ReadLine(line));
    EXPECT_EQ(line.size(), kLimit - 1);
}

// ---------------------------------------------------------------------------------------------
// Real files

// The OBJ files of the package (OBJ/ and invalid/), found through the package's file list.
std::vector<std::string> PackageObjFiles() {
    std::vector<std::string> files;
    std::istringstream listing(RunCommand("dpkg -L assimp-testmodels"));
    std::string path;
    while (std::getline(listing, path)) {
        const std::string folder = modeltri::kModelFolder;
        const bool inFolder =
            path.rfind(folder + "OBJ/", 0) == 0 || path.rfind(folder + "invalid/", 0) == 0;
        if (inFolder && path.size() > 4 && path.substr(path.size() - 4) == ".obj")
            files.push_back(path.substr(folder.size()));
    }
    std::sort(files.begin(), files.end());
    return files;
}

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

bool Near(double a, double b) {
    return std::fabs(a - b) <= 1e-5 * std::max(1.0, std::fabs(b));
}

TEST_F(ObjReader, PackageFilesAgreeWithAssimp) {
    using namespace importoracle;
    const unsigned counts = kAll & ~kNames;
    const SExpected box8{1, 12, 8};
    const SExpected concave{1, 64, 64, {}, {}, 0.245497};
    const std::map<std::string, SExpected> expected = {
        {"OBJ/WusonOBJ.obj",
         {1, 3732, 2117, {-0.459976, -0.000566, -1.62224}, {0.459976, 1.51525, 1.62224}}},
        {"OBJ/regr01.obj", {55, 2710, 1342, {-194.2, -204.512, 0}, {1442.09, 967.615, 337.509}}},
        {"OBJ/spider.obj",
         {19,
          1368,
          734,
          {-92.6552, -42.2338, -106.691},
          {57.9362, 37.504, 86.6912},
          33275.9,
          kAll}},
        {"OBJ/empty_mat.obj", {1, 256, 130}},
        {"OBJ/box.obj", box8},
        {"OBJ/box_mat_with_spaces.obj", box8},
        {"OBJ/box_without_lineending.obj", box8},
        {"OBJ/cube_mtllib_after_g.obj", {1, 12, 8, {}, {}, 0, kAll}},
        {"OBJ/cube_usemtl.obj", {1, 12, 8, {}, {}, 0, kAll}},
        {"OBJ/cube_with_vertexcolors.obj", box8},
        {"OBJ/cube_with_vertexcolors_uni.obj", box8},
        {"OBJ/testmixed.obj", box8},
        {"OBJ/box_longline.obj", {1, 944, 8}},
        {"OBJ/concave_polygon.obj", concave},
        {"OBJ/space_in_material_name.obj", concave},
        {"OBJ/multiple_spaces.obj", {1, 1, 3, {1, 1, 1}, {3, 3, 3}}},
        {"OBJ/number_formats.obj", {1, 1, 3, {-1, -2, -3}, {1, 2, 3}}},
        {"OBJ/regr_3429812.obj", {3, 4, 10, {}, {}, 0, kAll}},
        {"invalid/malformed2.obj", {1, 10, 8}},
        // Expected differences. Files without faces: assimp makes points or lines, or refuses;
        // we make no triangle.
        {"OBJ/point_cloud.obj", {0, 0, 0, {}, {}, 0, kGroups | kTriangles}},
        {"OBJ/testline.obj", {0, 0, 0, {}, {}, 0, kGroups | kTriangles}},
        {"OBJ/testpoints.obj", {0, 0, 0, {}, {}, 0, kGroups | kTriangles}},
        // Nothing on either side: a UTF-16 text, an empty file (which assimp refuses).
        {"OBJ/box_UTF16BE.obj", {0, 0, 0, {}, {}, 0, counts}},
        {"invalid/empty.obj", {0, 0, 0, {}, {}, 0, 0}},
        // assimp refuses the file; here its bad faces are skipped.
        {"invalid/malformed.obj", {1, 8, 8, {}, {}, 0, 0}},
    };
    const std::vector<std::string> files = PackageObjFiles();
    ASSERT_EQ(files.size(), expected.size()) << "the package's OBJ files are not those expected";
    for (const std::string& file : files) {
        const auto row = expected.find(file);
        ASSERT_NE(row, expected.end()) << file;
        const SExpected& e = row->second;
        const CMwNodRef model = ReadFile(modeltri::kModelFolder + file);
        ASSERT_TRUE(model.Get()) << file;
        const Figures ours = ModelFigures(static_cast<CPlugModel*>(model.Get()));
        EXPECT_EQ(ours.groups, e.groups) << file;
        EXPECT_EQ(ours.triangles, e.triangles) << file;
        EXPECT_EQ(ours.positions, e.positions) << file;
        if (e.min != e.max)
            for (int a = 0; a < 3; ++a) {
                EXPECT_TRUE(Near(ours.min[a], e.min[a])) << file << " min " << ours.min[a];
                EXPECT_TRUE(Near(ours.max[a], e.max[a])) << file << " max " << ours.max[a];
            }
        if (e.area != 0) {
            EXPECT_TRUE(Near(ours.area, e.area)) << file << " area " << ours.area;
        }
        // Every mesh passes the load check of meshes.
        CPlugModelTreeIterator walk;
        walk.Start(Root(model), true);
        while (CPlugModelTree* node = walk.Step())
            EXPECT_NO_THROW(MeshOf(node)->OnAfterLoad()) << file;

        Figures theirs;
        std::string error;
        const bool read =
            AssimpFigures(modeltri::kModelFolder + file, AssimpRead::Triangulate, theirs, &error);
        EXPECT_EQ(read, e.compared != 0) << file << ": " << error;
        if (read && e.compared) {
            EXPECT_EQ(Compare(ours, theirs, e.compared), "") << file;
        }
    }
}

TEST_F(ObjReader, PackageFilesKeepTheirGroupNames) {
    const struct {
        const char* file;
        std::vector<std::string> first;
    } cases[] = {
        {"OBJ/spider.obj", {"HLeib01", "OK", "Bein1Li", "Bein1Re"}},
        {"OBJ/cube_usemtl.obj", {"cube"}},
        {"OBJ/cube_mtllib_after_g.obj", {"Object"}},
        {"OBJ/regr_3429812.obj", {"rectangle", "triangle1", "triangle2"}},
    };
    for (const auto& c : cases) {
        const CMwNodRef model = ReadFile(modeltri::kModelFolder + std::string(c.file));
        ASSERT_TRUE(model.Get());
        std::vector<std::string> names;
        for (u32 i = 0; i < Root(model)->GetChildCount() && names.size() < c.first.size(); ++i)
            names.push_back(NameOf(Root(model)->GetChild(i)));
        EXPECT_EQ(names, c.first) << c.file;
    }
}

// The assimp command gives the counts its library gives, and ours match them: an error of our
// reading cannot hide behind the oracle's use of the same library.
TEST_F(ObjReader, AssimpCommandAgreesOnTheCounts) {
    const struct {
        const char* file;
        u32 meshes;
        u32 faces;
    } cases[] = {{"OBJ/spider.obj", 19, 1368}, {"OBJ/WusonOBJ.obj", 1, 3732}};
    for (const auto& c : cases) {
        const std::string path = modeltri::kModelFolder + std::string(c.file);
        // Without --raw the command post-processes and changes the counts.
        const std::string info = RunCommand("assimp info " + path + " --raw");
        const auto figure = [&](const std::string& label) {
            const size_t at = info.find("\n" + label);
            EXPECT_NE(at, std::string::npos) << label << " in\n" << info;
            return at == std::string::npos ? 0u
                                           : u32(std::stoul(info.substr(at + label.size() + 1)));
        };
        EXPECT_EQ(figure("Meshes:"), c.meshes) << c.file;
        EXPECT_EQ(figure("Faces:"), c.faces) << c.file;

        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFile(path, 0);
        ASSERT_TRUE(scene);
        u32 faces = 0;
        for (u32 m = 0; m < scene->mNumMeshes; ++m)
            faces += scene->mMeshes[m]->mNumFaces;
        EXPECT_EQ(scene->mNumMeshes, c.meshes);
        EXPECT_EQ(faces, c.faces);

        const CMwNodRef model = ReadFile(path);
        u32 ours = 0;
        for (u32 i = 0; i < Root(model)->GetChildCount(); ++i)
            ours += MeshOf(Root(model)->GetChild(i))->GetPolyCount();
        EXPECT_EQ(Root(model)->GetChildCount(), c.meshes) << c.file;
        EXPECT_EQ(ours, c.faces) << c.file;
    }
}

// Python's float() reads every number token of the package's number file (the longest leading
// part of each token that it reads) as we do, to the bit once rounded to f32.
TEST_F(ObjReader, NumbersReadAsPythonReadsThem) {
    const std::string path = modeltri::kModelFolder + std::string("OBJ/number_formats.obj");
    // The file without its face, and one face over every position, in order: the mesh then
    // holds them in file order.
    std::string text;
    u32 positions = 0;
    std::istringstream lines(ReadWholeFile(path));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("f ", 0) != 0) {
            text += line + "\n";
            positions += line.rfind("v ", 0) == 0;
        }
    ASSERT_GT(positions, 10u);
    std::string face = "f";
    for (u32 i = 1; i <= positions; ++i)
        face += " " + std::to_string(i);
    const CMwNodRef model = Read(text + face + "\n");
    const CPlugModelMesh* mesh = MeshOf(Root(model)->GetChild(0));
    ASSERT_EQ(mesh->GetVertexCount(), positions);
    std::string ours;
    for (const Vec3& v : mesh->m_Vertices)
        for (f32 c : {v.x, v.y, v.z}) {
            u32 bits;
            std::memcpy(&bits, &c, 4);
            char hex[16];
            std::snprintf(hex, sizeof hex, "%08x\n", bits);
            ours += hex;
        }
    const CTempFolder folder;
    const std::string python = RunPython(folder, R"(
import struct, sys
def leading(token):
    for end in range(len(token), 0, -1):
        try:
            return float(token[:end])
        except ValueError:
            pass
    return 0.0
for line in open(sys.argv[1]):
    if line.startswith('v '):
        values = [leading(t) for t in line.split()[1:4]]
        values += [0.0] * (3 - len(values))
        for value in values:
            print('%08x' % struct.unpack('<I', struct.pack('<f', value))[0])
)",
                                         path);
    EXPECT_EQ(ours, python);
}

} // namespace
