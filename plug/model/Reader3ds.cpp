#include "plug/model/Reader3ds.h"

#include "core/base/ClassicBuffer.h"
#include "core/base/ClassicLog.h"
#include "core/nod/MwId.h"
#include "core/nod/MwNod.h"
#include "plug/model/MaterialText.h"
#include "plug/model/MeshCleanup.h"
#include "plug/model/PlugModel.h"
#include "plug/model/PlugModelMesh.h"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace {

// Chunk ids.
constexpr u16 kChunkMain = 0x4D4D;
constexpr u16 kChunkProject = 0xC23D;
constexpr u16 kChunkEditor = 0x3D3D;
constexpr u16 kChunkObject = 0x4000;
constexpr u16 kChunkTriangleMesh = 0x4100;
constexpr u16 kChunkPoints = 0x4110;
constexpr u16 kChunkFaces = 0x4120;
constexpr u16 kChunkFaceMaterials = 0x4130;
constexpr u16 kChunkTexCoords = 0x4140;
constexpr u16 kChunkSmoothing = 0x4150;
constexpr u16 kChunkLocalTransform = 0x4160;
constexpr u16 kChunkKeyframer = 0xB000;
constexpr u16 kChunkObjectNode = 0xB002;
constexpr u16 kChunkNodeHeader = 0xB010;
constexpr u16 kChunkInstanceName = 0xB011;
constexpr u16 kChunkPivot = 0xB013;
constexpr u16 kChunkPositionTrack = 0xB020;
constexpr u16 kChunkRotationTrack = 0xB021;
constexpr u16 kChunkNodeId = 0xB030;

constexpr u32 kNone = 0xFFFFFFFF;
// A rotation key turns the node when its angle (in radians) is larger than this either way.
constexpr f32 kMinRotationAngle = 0.00001f;
// The keyframer node that stands for a group: it takes its instance name.
constexpr const char* kDummyName = "$$$DUMMY";
// The bound on the copies of meshes named by several nodes (kMax3dsInstanceCopySize unless
// lowered).
u64 s_MaxInstanceCopySize = kMax3dsInstanceCopySize;
// The stream is read in blocks of this size, so a main chunk that claims more than the stream
// holds costs no more than what the stream gives.
constexpr u32 kReadBlock = 1u << 20;
// The smoothing work a file may spend: kPlugMeshSmoothingWorkLimit, and this much more for each
// corner smoothed (a real mesh spends a few steps a corner).
constexpr u64 kSmoothingWorkPerCorner = 64;

u16 LoadU16(const u8* p) {
    return u16(p[0] | p[1] << 8);
}

u32 LoadU32(const u8* p) {
    return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}

// A point of the file in the engine's axes.
Vec3 FromFile(const Vec3& p) {
    return {p.x, p.z, -p.y};
}

// An editor object: its mesh, built and cleaned, and the inverse of its local transform.
struct S3dsObject {
    CMwId m_Name;
    CMwNodRef m_Mesh;
    Iso4 m_LocalInverse;
    // The nodes that name it, and whether the first has taken the mesh.
    u32 m_Claims = 0;
    bool m_Taken = false;
    // For an object named by several nodes: its mesh as built, from which every further node
    // gets its copy.
    CMwNodRef m_Pristine;
};

// A keyframer object node.
struct S3dsNode {
    CMwNodRef m_Node;
    std::string m_Instance;
    bool m_IsDummy = false;
    Vec3 m_Pivot;
    Iso4 m_Location;
    u32 m_NodeId = kNone;
    u32 m_Parent = kNone;
};

// What a triangle mesh chunk holds, points already in the engine's axes.
struct S3dsMeshData {
    struct SGroup {
        std::string m_Name;
        std::vector<u16> m_Faces;
    };

    std::vector<Vec3> m_Points;
    // Three corners per face.
    std::vector<u16> m_Faces;
    std::vector<u32> m_Masks;
    bool m_HasMasks = false;
    std::vector<Vec2> m_Uvs;
    std::vector<SGroup> m_Groups;
    Iso4 m_Local;

    void Clear() {
        m_Points.clear();
        m_Faces.clear();
        m_Masks.clear();
        m_HasMasks = false;
        m_Uvs.clear();
        m_Groups.clear();
        m_Local.SetIdentity();
    }
    u32 GetFaceCount() const { return u32(m_Faces.size() / 3); }
};

// A copy of what a mesh of this reader holds: positions, polygons and their attributes,
// materials (one more reference each) and the name.
CPlugModelMesh* CopyMesh(const CPlugModelMesh& from) {
    auto* to = new CPlugModelMesh;
    to->m_Id = from.m_Id;
    to->m_Vertices = from.m_Vertices;
    to->m_Materials = from.m_Materials;
    to->m_PolyFormat = from.m_PolyFormat;
    to->m_Polygons = from.m_Polygons;
    to->m_PolyMaterials = from.m_PolyMaterials;
    to->m_PolySmoothingGroups = from.m_PolySmoothingGroups;
    to->m_Groups = from.m_Groups;
    return to;
}

u64 SizeOf(const CPlugModelMesh& mesh) {
    u64 size = mesh.GetVertexCount();
    for (const PlugMeshGroup& group : mesh.m_Groups)
        size += group.m_Vertices.size();
    return size;
}

// A node holding the mesh as its one lod mesh, of one level shown at any distance.
void GiveMesh(CPlugModelTree& node, CPlugModelMesh* mesh) {
    const CMwNodRef held(new CPlugModelLodMesh);
    auto* lod = static_cast<CPlugModelLodMesh*>(held.Get());
    lod->SetLevelCount(1);
    lod->SetLevelMeshCount(0, 1);
    lod->SetLevelMesh(0, 0, mesh);
    node.SetLodMeshCount(1);
    node.SetLodMesh(0, lod);
}

// The bytes of the main chunk: in place in a memory stream's window, else read into storage.
class C3dsFile {
public:
    // Reads the main chunk from the stream; false, with a log line, when the stream does not
    // begin with one or it is too large.
    bool Gather(CClassicBuffer& stream);

    const u8* m_Data = nullptr;
    S3dsChunk m_Main;
    // The main chunk claims more bytes than the stream holds.
    bool m_CutShort = false;

private:
    // Up to n more bytes of the stream appended to the storage; false when none came.
    bool ReadMore(CClassicBuffer& stream, u32 n);

    std::vector<u8> m_Storage;
};

bool C3dsFile::ReadMore(CClassicBuffer& stream, u32 n) {
    // A stream that knows its size is never asked past it: a strict one would throw.
    if (stream.CanSeek()) {
        const u32 position = stream.GetPosition();
        const u32 size = stream.GetSize();
        n = position < size ? std::min(n, size - position) : 0;
    }
    if (n == 0)
        return false;
    const size_t had = m_Storage.size();
    m_Storage.resize(had + n);
    const u32 got = std::min(stream.Read(m_Storage.data() + had, n), n);
    m_Storage.resize(had + got);
    return got != 0;
}

bool C3dsFile::Gather(CClassicBuffer& stream) {
    // The bytes are read in place when the stream's window holds the whole main chunk (a memory
    // stream's window is all its bytes); a window may also show only the next block of a longer
    // stream, whose bytes are then read into storage like those of a stream without a window.
    const u32 inWindow = stream.GetWindowLeft();
    const bool peek = inWindow >= S3dsChunk::s_HeaderSize;
    if (!peek)
        while (m_Storage.size() < S3dsChunk::s_HeaderSize &&
               ReadMore(stream, u32(S3dsChunk::s_HeaderSize - m_Storage.size()))) {
        }
    const u8* header = peek ? stream.GetWindowCursor() : m_Storage.data();
    const u32 available = peek ? inWindow : u32(m_Storage.size());
    if (available < S3dsChunk::s_HeaderSize) {
        ClassicLogFormatLine("Read3ds: the stream holds %u bytes, too few for a chunk header: "
                             "not a 3DS file",
                             available);
        return false;
    }
    m_Main.m_Id = LoadU16(header);
    const u32 length = LoadU32(header + 2);
    if (m_Main.m_Id != kChunkMain && m_Main.m_Id != kChunkProject) {
        ClassicLogFormatLine("Read3ds: the first chunk is 0x%04X, neither 0x4D4D nor 0xC23D: not "
                             "a 3DS file",
                             m_Main.m_Id);
        return false;
    }
    if (length > kMax3dsFileSize) {
        ClassicLogFormatLine("Read3ds: the main chunk claims %u bytes, more than the %u read",
                             length, kMax3dsFileSize);
        return false;
    }
    u32 end = std::max<u32>(length, S3dsChunk::s_HeaderSize);
    if (peek && inWindow >= end) {
        m_Data = stream.GetWindowCursor();
        stream.SkipInWindow(end);
    } else {
        while (m_Storage.size() < end &&
               ReadMore(stream, std::min<u32>(kReadBlock, end - u32(m_Storage.size())))) {
        }
        end = u32(m_Storage.size());
        m_Data = m_Storage.data();
    }
    m_CutShort = end < length;
    if (length < S3dsChunk::s_HeaderSize)
        ClassicLogFormatLine("Read3ds: the main chunk has the length %u, below its header's 6 "
                             "bytes: nothing is read",
                             length);
    else if (m_CutShort)
        ClassicLogFormatLine("Read3ds: the main chunk claims %u bytes, the stream holds %u: read "
                             "up to the stream's end",
                             length, end);
    m_Main.m_Start = 0;
    m_Main.m_End = end;
    return true;
}

class C3dsReader {
public:
    C3dsReader(const u8* data, const Model3dsReadContext& context, CPlugModelTree& root)
        : m_Data(data), m_Context(context), m_Root(root) {}

    void ReadMain(const S3dsChunk& main);
    // Links the nodes read: names, meshes, locations, parents; then the unclaimed meshes.
    void Link();
    // Nodes that got no copy of their mesh, the copies' bound passed.
    u32 NodesWithoutMesh() const { return m_NodesWithoutMesh; }

private:
    void ReadEditor(const S3dsChunk& editor);
    void ReadObject(const S3dsChunk& object);
    void ReadTriangleMesh(const std::string& name, const S3dsChunk& mesh);
    void ReadPoints(const std::string& name, const S3dsChunk& chunk);
    void ReadFaces(const std::string& name, const S3dsChunk& chunk);
    void ReadFaceMaterials(const std::string& name, const S3dsChunk& chunk);
    void ReadSmoothing(const std::string& name, const S3dsChunk& chunk);
    void ReadTexCoords(const std::string& name, const S3dsChunk& chunk);
    void ReadLocalTransform(const std::string& name, const S3dsChunk& chunk);
    void BuildMesh(const std::string& name);
    void ReadKeyframer(const S3dsChunk& keyframer);
    void ReadObjectNode(const S3dsChunk& node);
    // The value of the last key of a position (3 floats) or rotation (4 floats) track; false,
    // `value` untouched, when the track has no key or does not fit its chunk (with a log line).
    bool ReadTrack(const std::string& node, const S3dsChunk& chunk, u32 floats, f32* value);

    // The final parent of every node (an index, or kNone for the root): the node the file names,
    // except where that would close a loop or pass the depth limit.
    std::vector<u32> ResolveParents();

    C3dsCursor CursorOf(const S3dsChunk& chunk) const {
        return C3dsCursor(m_Data, chunk.GetDataStart(), chunk.m_End);
    }
    C3dsChunkWalker WalkerOf(const S3dsChunk& chunk) const {
        return C3dsChunkWalker(m_Data, chunk.GetDataStart(), chunk.m_End);
    }
    static void LogIgnored(const char* what, const std::string& name, const S3dsChunk& chunk) {
        ClassicLogFormatLine("Read3ds: \"%s\": the chunk 0x%04X at %u is too short for its %s; "
                             "ignored",
                             name.c_str(), chunk.m_Id, chunk.m_Start, what);
    }

    const u8* m_Data;
    const Model3dsReadContext& m_Context;
    CPlugModelTree& m_Root;
    std::vector<S3dsObject> m_Objects;
    std::vector<S3dsNode> m_Nodes;
    // The mesh being read (reused from object to object).
    S3dsMeshData m_Mesh;
    u64 m_CopiedSize = 0;
    u32 m_NodesWithoutMesh = 0;
    // Mesh objects and keyframer nodes past the limits, passed over.
    u32 m_ObjectsPassed = 0;
    u32 m_NodesPassed = 0;
    // The smoothing work the meshes still to come may spend.
    u64 m_SmoothingBudget = kPlugMeshSmoothingWorkLimit;
};

void C3dsReader::ReadMain(const S3dsChunk& main) {
    C3dsChunkWalker walker = WalkerOf(main);
    for (S3dsChunk chunk; walker.Next(chunk);) {
        if (chunk.m_Id == kChunkEditor)
            ReadEditor(chunk);
        else if (chunk.m_Id == kChunkKeyframer)
            ReadKeyframer(chunk);
    }
    if (m_ObjectsPassed)
        ClassicLogFormatLine("Read3ds: %u objects past the first %u are passed over",
                             m_ObjectsPassed, kMax3dsObjects);
    if (m_NodesPassed)
        ClassicLogFormatLine("Read3ds: %u keyframer nodes past the first %u are passed over",
                             m_NodesPassed, kMax3dsNodes);
}

// Only objects are read: the file's own materials are never used (materials come from
// descriptions), nor is the mesh version.
void C3dsReader::ReadEditor(const S3dsChunk& editor) {
    C3dsChunkWalker walker = WalkerOf(editor);
    for (S3dsChunk chunk; walker.Next(chunk);)
        if (chunk.m_Id == kChunkObject)
            ReadObject(chunk);
}

// An object is a mesh when its first sub-chunk is a triangle mesh; lights and cameras are not.
void C3dsReader::ReadObject(const S3dsChunk& object) {
    C3dsCursor cursor = CursorOf(object);
    const std::string name = cursor.ReadName();
    C3dsChunkWalker walker(m_Data, cursor.GetPosition(), object.m_End);
    S3dsChunk first;
    if (!walker.Next(first) || first.m_Id != kChunkTriangleMesh)
        return;
    if (m_Objects.size() >= kMax3dsObjects) {
        ++m_ObjectsPassed;
        return;
    }
    ReadTriangleMesh(name, first);
}

void C3dsReader::ReadTriangleMesh(const std::string& name, const S3dsChunk& mesh) {
    m_Mesh.Clear();
    C3dsChunkWalker walker = WalkerOf(mesh);
    for (S3dsChunk chunk; walker.Next(chunk);) {
        switch (chunk.m_Id) {
            case kChunkPoints:
                ReadPoints(name, chunk);
                break;
            case kChunkFaces:
                ReadFaces(name, chunk);
                break;
            case kChunkTexCoords:
                ReadTexCoords(name, chunk);
                break;
            case kChunkLocalTransform:
                ReadLocalTransform(name, chunk);
                break;
            default:
                break;
        }
    }
    BuildMesh(name);
}

void C3dsReader::ReadPoints(const std::string& name, const S3dsChunk& chunk) {
    C3dsCursor cursor = CursorOf(chunk);
    const u32 count = cursor.Has(2) ? cursor.ReadU16() : kNone;
    if (count == kNone || !cursor.Has(u64(count) * 12)) {
        LogIgnored("points", name, chunk);
        return;
    }
    m_Mesh.m_Points.resize(count);
    for (Vec3& point : m_Mesh.m_Points)
        point = FromFile(cursor.ReadVec3());
}

void C3dsReader::ReadFaces(const std::string& name, const S3dsChunk& chunk) {
    C3dsCursor cursor = CursorOf(chunk);
    const u32 count = cursor.Has(2) ? cursor.ReadU16() : kNone;
    if (count == kNone || !cursor.Has(u64(count) * 8)) {
        LogIgnored("faces", name, chunk);
        return;
    }
    m_Mesh.m_Faces.resize(size_t(count) * 3);
    m_Mesh.m_Masks.clear();
    m_Mesh.m_HasMasks = false;
    for (u32 f = 0; f < count; ++f) {
        for (u32 c = 0; c < 3; ++c)
            m_Mesh.m_Faces[f * 3 + c] = cursor.ReadU16();
        // The face's flags are not used.
        cursor.Skip(2);
    }
    C3dsChunkWalker walker(m_Data, cursor.GetPosition(), chunk.m_End);
    for (S3dsChunk sub; walker.Next(sub);) {
        if (sub.m_Id == kChunkFaceMaterials && m_Context.LoadMaterials)
            ReadFaceMaterials(name, sub);
        else if (sub.m_Id == kChunkSmoothing)
            ReadSmoothing(name, sub);
    }
}

void C3dsReader::ReadFaceMaterials(const std::string& name, const S3dsChunk& chunk) {
    C3dsCursor cursor = CursorOf(chunk);
    S3dsMeshData::SGroup group;
    group.m_Name = cursor.ReadName();
    const u32 count = cursor.Has(2) ? cursor.ReadU16() : kNone;
    if (count == kNone || !cursor.Has(u64(count) * 2)) {
        LogIgnored("material group", name, chunk);
        return;
    }
    group.m_Faces.resize(count);
    for (u16& face : group.m_Faces)
        face = cursor.ReadU16();
    m_Mesh.m_Groups.push_back(std::move(group));
}

// One mask per face of the faces chunk around it.
void C3dsReader::ReadSmoothing(const std::string& name, const S3dsChunk& chunk) {
    C3dsCursor cursor = CursorOf(chunk);
    const u32 count = m_Mesh.GetFaceCount();
    if (!cursor.Has(u64(count) * 4)) {
        LogIgnored("smoothing masks", name, chunk);
        return;
    }
    m_Mesh.m_Masks.resize(count);
    for (u32& mask : m_Mesh.m_Masks)
        mask = cursor.ReadU32();
    m_Mesh.m_HasMasks = true;
}

void C3dsReader::ReadTexCoords(const std::string& name, const S3dsChunk& chunk) {
    C3dsCursor cursor = CursorOf(chunk);
    const u32 count = cursor.Has(2) ? cursor.ReadU16() : kNone;
    if (count == kNone || !cursor.Has(u64(count) * 8)) {
        LogIgnored("texture coordinates", name, chunk);
        return;
    }
    m_Mesh.m_Uvs.resize(count);
    u32 nonFinite = 0;
    for (Vec2& uv : m_Mesh.m_Uvs) {
        uv.x = cursor.ReadF32();
        uv.y = cursor.ReadF32();
        if (!IsFinite(uv)) {
            uv = {0.0f, 0.0f};
            ++nonFinite;
        }
    }
    if (nonFinite)
        ClassicLogFormatLine("Read3ds: \"%s\": %u texture coordinates are not finite; read as "
                             "(0, 0)",
                             name.c_str(), nonFinite);
}

void C3dsReader::ReadLocalTransform(const std::string& name, const S3dsChunk& chunk) {
    C3dsCursor cursor = CursorOf(chunk);
    if (!cursor.Has(48)) {
        LogIgnored("local transform", name, chunk);
        return;
    }
    const Vec3 x = cursor.ReadVec3();
    const Vec3 y = cursor.ReadVec3();
    const Vec3 z = cursor.ReadVec3();
    const Vec3 origin = cursor.ReadVec3();
    const Iso4 local = Convert3dsTransform(x, y, z, origin);
    if (!IsFinite(local)) {
        ClassicLogFormatLine("Read3ds: \"%s\": its local transform is not finite; ignored",
                             name.c_str());
        return;
    }
    m_Mesh.m_Local = local;
}

void C3dsReader::BuildMesh(const std::string& name) {
    const S3dsMeshData& data = m_Mesh;
    CMwNodRef held(new CPlugModelMesh);
    auto* mesh = static_cast<CPlugModelMesh*>(held.Get());
    const u32 points = u32(data.m_Points.size());
    const bool hasUv = data.m_Uvs.size() == points;
    mesh->SetPolyVertexUvLayerCount(hasUv ? 1 : 0);
    mesh->SetVertexCount(points);
    mesh->m_Id = CMwId::FromName(name.c_str());
    const bool materials = m_Context.LoadMaterials != 0;
    if (materials)
        mesh->SetPolyIsMaterialIndex(true);
    std::copy(data.m_Points.begin(), data.m_Points.end(), mesh->m_Vertices.begin());
    const u32 faces = data.GetFaceCount();
    const bool smoothing = data.m_HasMasks && data.m_Masks.size() == faces;
    mesh->SetPolyIsSmoothingGroup(smoothing);

    // Faces with a corner past the points or at a point that is not finite are dropped; the
    // others keep their order.
    std::vector<u8> finite(points);
    for (u32 p = 0; p < points; ++p)
        finite[p] = IsFinite(data.m_Points[p]);
    std::vector<u32> polygonOf(faces, kNone);
    u32 kept = 0;
    for (u32 f = 0; f < faces; ++f) {
        const u16* corners = &data.m_Faces[f * 3];
        if (corners[0] < points && corners[1] < points && corners[2] < points &&
            finite[corners[0]] && finite[corners[1]] && finite[corners[2]])
            polygonOf[f] = kept++;
    }
    const u32 dropped = faces - kept;
    // The kept faces laid as appending them one by one lays them (one group of triangles, in
    // face order), each array sized once.
    if (kept) {
        PlugMeshGroup& group = mesh->m_Groups.emplace_back();
        group.m_N = 3;
        group.m_Vertices.resize(3 * size_t(kept));
        if (hasUv)
            group.m_Uvs.resize(3 * size_t(kept));
        mesh->m_Polygons.resize(kept);
        if (smoothing)
            mesh->m_PolySmoothingGroups.resize(kept);
        if (materials)
            mesh->m_PolyMaterials.assign(kept, 0);
        mesh->ReindexGroups();
        for (u32 f = 0; f < faces; ++f) {
            const u32 polygon = polygonOf[f];
            if (polygon == kNone)
                continue;
            const u16* corners = &data.m_Faces[f * 3];
            mesh->m_Polygons[polygon] = {0, polygon};
            if (smoothing)
                mesh->m_PolySmoothingGroups[polygon] = data.m_Masks[f];
            for (u32 c = 0; c < 3; ++c) {
                group.m_Vertices[3 * size_t(polygon) + c] = corners[c];
                if (hasUv)
                    group.m_Uvs[3 * size_t(polygon) + c] = data.m_Uvs[corners[c]];
            }
        }
    }
    if (dropped)
        ClassicLogFormatLine("Read3ds: \"%s\": %u of %u faces dropped: a corner lies past the %u "
                             "points or at a point that is not finite",
                             name.c_str(), dropped, faces, points);

    if (materials) {
        mesh->SetMaterialCount(std::max<u32>(u32(data.m_Groups.size()), 1));
        SMaterialTextFolders folders{m_Context.MaterialFolder, m_Context.TextureFolder};
        u32 outside = 0;
        for (u32 k = 0; k < data.m_Groups.size(); ++k) {
            const S3dsMeshData::SGroup& group = data.m_Groups[k];
            CClassicWideString file;
            file.AppendNarrow(CClassicStringRef(group.m_Name.data(), u32(group.m_Name.size())));
            file.Append(u".Material.txt");
            mesh->SetMaterial(k, LoadMaterialText(file, folders));
            // A face listed in several groups keeps the last.
            for (const u16 face : group.m_Faces) {
                if (face >= faces) {
                    ++outside;
                    continue;
                }
                if (polygonOf[face] != kNone)
                    mesh->SetPolygonMaterial(polygonOf[face], k);
            }
        }
        if (outside)
            ClassicLogFormatLine("Read3ds: \"%s\": %u material group entries name no face of the "
                                 "%u; ignored",
                                 name.c_str(), outside, faces);
    }

    CleanupMesh(*mesh, false);
    if (smoothing) {
        mesh->SetPolyIsVertexNormal(true);
        // The work of the smoothing normals is bounded over the whole file, the bound growing
        // with the corners smoothed: many meshes, each spending a mesh's bound, would otherwise
        // add up to hours.
        m_SmoothingBudget += kSmoothingWorkPerCorner * 3 * u64(mesh->GetPolyCount());
        m_SmoothingBudget -= ComputeSmoothingGroupNormals(*mesh, m_SmoothingBudget);
        mesh->SetPolyIsSmoothingGroup(false);
    }

    S3dsObject& object = m_Objects.emplace_back();
    object.m_Name = mesh->m_Id;
    object.m_Mesh = std::move(held);
    // The inverse of the local transform, which is not always rigid: a scaled object is common.
    Mat3 inverse = data.m_Local.R;
    Iso4 localInverse;
    bool inverted = inverse.Invert();
    if (inverted) {
        localInverse.R = inverse;
        localInverse.t = gm_detail::Apply(inverse, data.m_Local.t);
        localInverse.t = {-localInverse.t.x, -localInverse.t.y, -localInverse.t.z};
        // A transform so near to flat that its inverse passes the float range places nothing.
        inverted = IsFinite(localInverse);
    }
    if (inverted) {
        object.m_LocalInverse = localInverse;
    } else {
        ClassicLogFormatLine("Read3ds: \"%s\": its local transform cannot be inverted; the object "
                             "is placed without it",
                             name.c_str());
    }
}

void C3dsReader::ReadKeyframer(const S3dsChunk& keyframer) {
    C3dsChunkWalker walker = WalkerOf(keyframer);
    for (S3dsChunk chunk; walker.Next(chunk);)
        if (chunk.m_Id == kChunkObjectNode)
            ReadObjectNode(chunk);
}

bool C3dsReader::ReadTrack(const std::string& node, const S3dsChunk& chunk, u32 floats,
                           f32* value) {
    C3dsCursor cursor = CursorOf(chunk);
    // Flags, two unused words, the key count.
    if (!cursor.Has(14)) {
        LogIgnored("track header", node, chunk);
        return false;
    }
    cursor.Skip(10);
    const u32 count = cursor.ReadU32();
    // A key is a frame number, spline flags, up to five spline values and the value.
    const u32 smallest = 6 + 4 * floats;
    f32 last[4] = {};
    if (u64(count) * smallest > cursor.GetLeft()) {
        LogIgnored("keys", node, chunk);
        return false;
    }
    // A key whose value is not finite is passed over: the last finite one gives the value.
    u32 finite = 0;
    for (u32 k = 0; k < count; ++k) {
        if (!cursor.Has(6)) {
            LogIgnored("keys", node, chunk);
            return false;
        }
        cursor.Skip(4);
        const u32 spline = u32(std::popcount(u32(cursor.ReadU16() & 0x1F)));
        if (!cursor.Has(4 * (spline + floats))) {
            LogIgnored("keys", node, chunk);
            return false;
        }
        cursor.Skip(4 * spline);
        f32 key[4] = {};
        bool keyFinite = true;
        for (u32 i = 0; i < floats; ++i) {
            key[i] = cursor.ReadF32();
            keyFinite &= std::isfinite(key[i]);
        }
        if (keyFinite) {
            std::copy_n(key, floats, last);
            ++finite;
        }
    }
    if (finite != count)
        ClassicLogFormatLine("Read3ds: \"%s\": %u of the %u keys of the track 0x%04X at %u are "
                             "not finite; ignored",
                             node.c_str(), count - finite, count, chunk.m_Id, chunk.m_Start);
    // Only a track read whole gives its value.
    std::copy_n(last, finite != 0 ? floats : 0, value);
    return finite != 0;
}

void C3dsReader::ReadObjectNode(const S3dsChunk& chunk) {
    if (m_Nodes.size() >= kMax3dsNodes) {
        ++m_NodesPassed;
        return;
    }
    S3dsNode& node = m_Nodes.emplace_back();
    std::string name;
    Vec3 position{0.0f, 0.0f, 0.0f};
    f32 rotation[4] = {0.0f, 1.0f, 0.0f, 0.0f};
    C3dsChunkWalker walker = WalkerOf(chunk);
    for (S3dsChunk sub; walker.Next(sub);) {
        C3dsCursor cursor = CursorOf(sub);
        switch (sub.m_Id) {
            case kChunkNodeHeader: {
                std::string header = cursor.ReadName();
                // Two flag words, then the parent.
                if (!cursor.Has(6)) {
                    LogIgnored("node header", header, sub);
                    break;
                }
                cursor.Skip(4);
                name = std::move(header);
                node.m_Parent = cursor.ReadU16();
                break;
            }
            case kChunkInstanceName:
                node.m_Instance = cursor.ReadName();
                break;
            case kChunkPivot:
                if (!cursor.Has(12)) {
                    LogIgnored("pivot", name, sub);
                    break;
                }
                if (const Vec3 pivot = cursor.ReadVec3(); IsFinite(pivot))
                    node.m_Pivot = FromFile(pivot);
                else
                    ClassicLogFormatLine("Read3ds: \"%s\": the pivot at %u is not finite; "
                                         "ignored",
                                         name.c_str(), sub.m_Start);
                break;
            case kChunkPositionTrack: {
                f32 value[3];
                if (ReadTrack(name, sub, 3, value))
                    position = {value[0], value[1], value[2]};
                break;
            }
            case kChunkRotationTrack:
                ReadTrack(name, sub, 4, rotation);
                break;
            case kChunkNodeId:
                if (cursor.Has(2))
                    node.m_NodeId = cursor.ReadU16();
                else
                    LogIgnored("node id", name, sub);
                break;
            default:
                break;
        }
    }
    node.m_Node.Set(new CPlugModelTree);
    static_cast<CPlugModelTree*>(node.m_Node.Get())->m_Id.SetFromName(name.c_str());
    node.m_IsDummy = name == kDummyName;
    node.m_Location.t = FromFile(position);
    // A rotation of either sign: the file's transform has the rows of the key's rotation as its
    // axes and the position as its origin.
    const f32 angle = rotation[0];
    if (std::fabs(angle) > kMinRotationAngle) {
        const f32 s = std::sin(angle / 2.0f);
        Mat3 r;
        r.SetQuat(std::cos(angle / 2.0f), s * rotation[1], s * rotation[2], s * rotation[3]);
        node.m_Location = Convert3dsTransform({r.m00, r.m01, r.m02}, {r.m10, r.m11, r.m12},
                                              {r.m20, r.m21, r.m22}, position);
        // An axis far past unit length turns into a rotation past the float range.
        if (!IsFinite(node.m_Location)) {
            ClassicLogFormatLine("Read3ds: \"%s\": its rotation is not finite; ignored",
                                 name.c_str());
            node.m_Location.SetIdentity();
            node.m_Location.t = FromFile(position);
        }
    }
}

std::vector<u32> C3dsReader::ResolveParents() {
    const u32 n = u32(m_Nodes.size());
    // The first node of each node id.
    std::unordered_map<u32, u32> byId;
    for (u32 i = 0; i < n; ++i)
        if (m_Nodes[i].m_NodeId != kNone)
            byId.emplace(m_Nodes[i].m_NodeId, i);
    std::vector<u32> parent(n, kNone);
    for (u32 i = 0; i < n; ++i)
        if (m_Nodes[i].m_Parent != kNone)
            if (const auto found = byId.find(m_Nodes[i].m_Parent); found != byId.end())
                parent[i] = found->second;

    // A loop of parents is cut where linking the nodes in order would close it: at its last
    // node, which goes to the root.
    enum : u8 { kUnseen, kOnPath, kDone };
    std::vector<u8> state(n, kUnseen);
    std::vector<u32> path;
    u32 loops = 0;
    for (u32 i = 0; i < n; ++i) {
        path.clear();
        u32 at = i;
        while (at != kNone && state[at] == kUnseen) {
            state[at] = kOnPath;
            path.push_back(at);
            at = parent[at];
        }
        if (at != kNone && state[at] == kOnPath) {
            const auto first = std::find(path.begin(), path.end(), at);
            parent[*std::max_element(first, path.end())] = kNone;
            ++loops;
        }
        for (const u32 node : path)
            state[node] = kDone;
    }

    // Levels from the root (level 1) down; a node that would pass the deepest level goes to the
    // root, its children following it.
    std::vector<std::vector<u32>> children(n + 1);
    for (u32 i = 0; i < n; ++i)
        children[parent[i] == kNone ? n : parent[i]].push_back(i);
    u32 moved = 0;
    std::vector<std::pair<u32, u32>> stack{{n, 1}};
    while (!stack.empty()) {
        const auto [node, level] = stack.back();
        stack.pop_back();
        for (const u32 child : children[node]) {
            u32 childLevel = level + 1;
            if (childLevel > CPlugModelTree::s_MaxDepth) {
                parent[child] = kNone;
                childLevel = 2;
                ++moved;
            }
            stack.emplace_back(child, childLevel);
        }
    }
    if (loops)
        ClassicLogFormatLine("Read3ds: %u loops of node parents; the node closing each goes below "
                             "the root",
                             loops);
    if (moved)
        ClassicLogFormatLine("Read3ds: %u nodes would lie deeper than %u levels; they go below "
                             "the root",
                             moved, CPlugModelTree::s_MaxDepth);
    return parent;
}

void C3dsReader::Link() {
    // The first object of each name.
    std::unordered_map<u32, u32> objectOf;
    for (u32 o = 0; o < m_Objects.size(); ++o)
        objectOf.emplace(m_Objects[o].m_Name.m_Value, o);
    std::vector<u32> claimed(m_Nodes.size(), kNone);
    for (u32 i = 0; i < m_Nodes.size(); ++i) {
        if (m_Nodes[i].m_IsDummy)
            continue;
        const auto* node = static_cast<CPlugModelTree*>(m_Nodes[i].m_Node.Get());
        if (const auto found = objectOf.find(node->m_Id.m_Value); found != objectOf.end()) {
            claimed[i] = found->second;
            ++m_Objects[found->second].m_Claims;
        }
    }

    for (u32 i = 0; i < m_Nodes.size(); ++i) {
        S3dsNode& entry = m_Nodes[i];
        auto* node = static_cast<CPlugModelTree*>(entry.m_Node.Get());
        if (entry.m_IsDummy) {
            node->m_Id.SetFromName(entry.m_Instance.c_str());
            node->m_Location = entry.m_Location;
            continue;
        }
        if (claimed[i] == kNone)
            continue;
        S3dsObject& object = m_Objects[claimed[i]];
        node->m_Location = entry.m_Location;
        // The first node takes the mesh; each further one a copy of it as it was built.
        CMwNodRef mesh;
        if (!object.m_Taken) {
            if (object.m_Claims > 1)
                object.m_Pristine.Set(CopyMesh(*static_cast<CPlugModelMesh*>(object.m_Mesh.Get())));
            mesh = object.m_Mesh;
            object.m_Taken = true;
        } else {
            const auto& pristine = *static_cast<CPlugModelMesh*>(object.m_Pristine.Get());
            m_CopiedSize += SizeOf(pristine);
            if (m_CopiedSize > s_MaxInstanceCopySize) {
                const char* name = node->m_Id.GetChars();
                ClassicLogFormatLine("Read3ds: the node \"%s\" gets no mesh: the copies of "
                                     "meshes named by several nodes pass %" PRIu64
                                     " vertices and corners",
                                     name ? name : "", s_MaxInstanceCopySize);
                ++m_NodesWithoutMesh;
                continue;
            }
            mesh.Set(CopyMesh(pristine));
        }
        // The mesh into the node's frame: v' = L^-1 (v - pivot).
        Iso4 toNode = object.m_LocalInverse;
        const Vec3 shift = gm_detail::Apply(toNode.R, entry.m_Pivot);
        toNode.t = {toNode.t.x - shift.x, toNode.t.y - shift.y, toNode.t.z - shift.z};
        TransformMesh(*static_cast<CPlugModelMesh*>(mesh.Get()), toNode);
        GiveMesh(*node, static_cast<CPlugModelMesh*>(mesh.Get()));
    }

    const std::vector<u32> parent = ResolveParents();
    for (u32 i = 0; i < m_Nodes.size(); ++i) {
        auto* node = static_cast<CPlugModelTree*>(m_Nodes[i].m_Node.Get());
        CPlugModelTree* to = parent[i] == kNone
                                 ? &m_Root
                                 : static_cast<CPlugModelTree*>(m_Nodes[parent[i]].m_Node.Get());
        // The parents were chosen so that no link is refused; the root stands in all the same.
        if (!to->AddChild(node) && to != &m_Root)
            m_Root.AddChild(node);
    }

    // Meshes that no node names: their points are already where the file puts them.
    for (S3dsObject& object : m_Objects) {
        if (object.m_Taken)
            continue;
        const CMwNodRef held(new CPlugModelTree);
        auto* node = static_cast<CPlugModelTree*>(held.Get());
        node->m_Id = object.m_Name;
        GiveMesh(*node, static_cast<CPlugModelMesh*>(object.m_Mesh.Get()));
        m_Root.AddChild(node);
    }
}

} // namespace

void SetMax3dsInstanceCopySize(u64 size) {
    s_MaxInstanceCopySize = size;
}

// ---------------------------------------------------------------------------------------------
// Cursor and walker

u16 C3dsCursor::ReadU16() {
    if (!Has(2)) {
        m_Short = true;
        return 0;
    }
    const u16 value = LoadU16(m_Data + m_At);
    m_At += 2;
    return value;
}

u32 C3dsCursor::ReadU32() {
    if (!Has(4)) {
        m_Short = true;
        return 0;
    }
    const u32 value = LoadU32(m_Data + m_At);
    m_At += 4;
    return value;
}

f32 C3dsCursor::ReadF32() {
    return std::bit_cast<f32>(ReadU32());
}

Vec3 C3dsCursor::ReadVec3() {
    const f32 x = ReadF32();
    const f32 y = ReadF32();
    const f32 z = ReadF32();
    return {x, y, z};
}

void C3dsCursor::Skip(u32 n) {
    if (!Has(n)) {
        m_Short = true;
        m_At = m_End;
        return;
    }
    m_At += n;
}

std::string C3dsCursor::ReadName() {
    const u8* begin = m_Data + m_At;
    const auto* zero = static_cast<const u8*>(std::memchr(begin, 0, GetLeft()));
    const u32 length = zero ? u32(zero - begin) : GetLeft();
    std::string name(reinterpret_cast<const char*>(begin), std::min(length, s_MaxNameLength));
    m_At += zero ? length + 1 : length;
    return name;
}

bool C3dsChunkWalker::Next(S3dsChunk& chunk) {
    if (m_Stopped || m_At > m_End || m_End - m_At < S3dsChunk::s_HeaderSize)
        return false;
    const u16 id = LoadU16(m_Data + m_At);
    const u32 length = LoadU32(m_Data + m_At + 2);
    if (length < S3dsChunk::s_HeaderSize || length > m_End - m_At) {
        ClassicLogFormatLine("Read3ds: the chunk 0x%04X at %u has the length %u, which does not "
                             "fit between 6 and the %u bytes left in its parent; the rest of its "
                             "level is not read",
                             id, m_At, length, m_End - m_At);
        m_Stopped = true;
        return false;
    }
    chunk.m_Id = id;
    chunk.m_Start = m_At;
    chunk.m_End = m_At + length;
    m_At = chunk.m_End;
    return true;
}

Iso4 Convert3dsTransform(const Vec3& x, const Vec3& y, const Vec3& z, const Vec3& origin) {
    // Column by column: A e_x = e_x, A e_y = e_z, A e_z = -e_y in the file's axes.
    Iso4 out;
    out.R.SetColumn(0, FromFile(x));
    out.R.SetColumn(1, FromFile(z));
    const Vec3 yc = FromFile(y);
    out.R.SetColumn(2, {-yc.x, -yc.y, -yc.z});
    out.t = FromFile(origin);
    return out;
}

CPlugModel* Read3ds(CClassicBuffer& stream, const Model3dsReadContext& context,
                    Model3dsReadReport* report) {
    try {
        C3dsFile file;
        if (!file.Gather(stream))
            return nullptr;
        if (report)
            report->CutShort = file.m_CutShort;
        CMwNodRef held(new CPlugModel);
        auto* model = static_cast<CPlugModel*>(held.Get());
        auto* root = new CPlugModelTree;
        root->m_Id = CMwId::FromName("KorvaneDummy");
        model->SetModelTree(root);
        C3dsReader reader(file.m_Data, context, *root);
        reader.ReadMain(file.m_Main);
        reader.Link();
        if (report)
            report->NodesWithoutMesh = reader.NodesWithoutMesh();
        return static_cast<CPlugModel*>(held.HandOver());
    } catch (const CClassicBufferException& e) {
        ClassicLogFormatLine("Read3ds: reading stopped (stream error %d); no model", e.m_Code);
        return nullptr;
    }
}
