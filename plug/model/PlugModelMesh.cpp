/*
 * Keeps an imported model's editable mesh: vertices with bone influences, polygons grouped by
 * corner count with per-corner normals, colours, texture coordinates and tangents, per-polygon
 * materials and smoothing groups, frames, blend shapes, sprites, collision spheres and ellipsoids,
 * and extension nods. The setters keep each dependent array sized to the format flags and counts,
 * so the flags are changed through them. ArchiveChunk serializes the current chunks both ways and
 * also reads a fixed-format chunk and older geometry chunks, checking each count against the bytes
 * left and each reference for its class. OnAfterLoad then refuses a mesh whose arrays disagree and
 * clears material numbers past the list.
 */
#include "plug/model/PlugModelMesh.h"

#include "core/base/ClassicArchive.h"
#include "core/base/ClassicLog.h"
#include "core/nod/MwMemberPath.h"
#include "core/nod/MwParam.h"
#include "core/nod/MwVirtualMember.h"
#include "plug/shader/PlugMaterial.h"
#include "plug/shader/PlugShader.h"
#include "plug/tree/PlugGenerationBudget.h"
#include "plug/tree/PlugNodRefList.h"
#include "plug/visual/PlugChunkRead.h"
#include "system/archive/SystemArchive.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <typeinfo>

namespace {

// Named in the log lines of the count checks and the reference-list reads, which take it as the
// class reporting.
constexpr const char* kClassName = "CPlugModelMesh";

// Chunk ids dispatched by ArchiveChunk. The fixed and olderN ids go to functions that only read;
// the dropped one carries values that are read and thrown away.
constexpr u32 kFixedChunk = 0x09073000;
constexpr u32 kOlder1Chunk = 0x09073001;
constexpr u32 kOlder2Chunk = 0x09073002;
constexpr u32 kFramesChunk = 0x09073003;
constexpr u32 kBlendShapesIdChunk = 0x09073004;
constexpr u32 kOlder5Chunk = 0x09073005;
constexpr u32 kDroppedChunk = 0x09073006;
constexpr u32 kOlder7Chunk = 0x09073007;
constexpr u32 kOlder8Chunk = 0x09073008;
constexpr u32 kSpritesChunk = 0x09073009;
constexpr u32 kGeometryChunk = 0x0907300A;
constexpr u32 kCollisionChunk = 0x0907300B;
constexpr u32 kExtsChunk = 0x0907300C;

// The version written before the material list.
constexpr u32 kMaterialListVersion = 10;
// The most influences per vertex the fixed-format chunk may ask for: its records name at most
// four, and the slots of more are only sized.
constexpr u32 kMaxFixedInfluences = 256;

// Member ids, each one past the one before, so their order must follow CPLUGMODELMESH_MEMBERS:
// mVertexCount is 0x09073000 and mExts ends at 0x09073015, the id the table gives Exts.
enum : u32 {
    mVertexCount = 0x09073000,
    mInfluenceCount,
    mBlendShapeCount,
    mFrameCount,
    mVertexInfluenceCount,
    mPolyCount,
    mTriCount,
    mQuadCount,
    mPolyIsMaterialIndex,
    mPolyIsSmoothingGroup,
    mPolyIsVertexNormal,
    mPolyIsVertexColor,
    mPolyVertexUvLayerCount,
    mPolyIsVertexTangent,
    mSpriteCount,
    mSpriteIsMaterialIndex,
    mSpriteIsDiameter,
    mSpriteIsColor,
    mSpriteIsRotAngle,
    mSpriteIsXYRatio,
    mSpriteIsTextureAtlas,
    mExts,
};

// Reads one word, a count to be checked or a word to be skipped; the value starts at 0.
u32 ReadU32(CClassicArchive& archive) {
    u32 value = 0;
    archive.ReadUInts(&value, 1);
    return value;
}

// Takes a container's size_t and writes it as one u32 word, the count form every array here uses.
void WriteU32(CClassicArchive& archive, size_t value) {
    const u32 word = u32(value);
    archive.WriteUInts(&word, 1);
}

// A count whose items of at least `least` bytes each cannot be in the bytes left fails the read.
void CheckCount(CClassicArchive& archive, u32 chunkId, const char* what, u64 count, u64 least,
                bool raw) {
    // Passes this class's name on; raw is true for items read as raw bytes (ArchiveArray, the
    // fixed-format influence records) and false for values read one by one.
    PlugCheckCount(archive, kClassName, chunkId, what, count, least, raw);
}

// A checked count of stored values (numbers, ids, references) of `values` each.
u32 ReadValueCount(CClassicArchive& archive, u32 chunkId, const char* what, u64 values) {
    // Callers give how many stored values one item holds and PlugLeastValueBytes turns that into a
    // least size for this archive: a material entry, an id and a reference, passes 2.
    const u32 count = ReadU32(archive);
    CheckCount(archive, chunkId, what, count, PlugLeastValueBytes(archive, values), false);
    return count;
}

// An array: u32 count, then the records as raw bytes (raw in a text archive too). Reading sizes
// the array to exactly the count, once the count is known to fit in the bytes left.
template <class T>
void ArchiveArray(CClassicArchive& archive, std::vector<T>& items, u32 chunkId, const char* what) {
    // Writing puts the count, then the whole array in one raw write; an empty array is the count
    // word alone.
    if (archive.m_Writing) {
        WriteU32(archive, items.size());
        if (!items.empty())
            archive.WriteRaw(items.data(), u32(items.size() * sizeof(T)));
        return;
    }
    const u32 count = ReadU32(archive);
    // The count is checked before the resize, so a count too large for the bytes left fails before
    // any memory is taken for it.
    CheckCount(archive, chunkId, what, count, sizeof(T), true);
    items.resize(count);
    if (count)
        archive.ReadRaw(items.data(), u32(count * sizeof(T)));
}

template <class T>
void ArchiveRaw(CClassicArchive& archive, T& record) {
    // The record's bytes go as they lie in memory in both directions, so a format struct's layout
    // is part of the chunk it is in.
    archive.SerializeRaw(&record, sizeof(T));
}

// A reference read for a slot that holds nods of one class: a nod of another class, or one whose
// body is still being read (holding it could close a loop of holders), is logged and read as
// null.
CMwNod* VetRef(CMwNod* nod, u32 chunkId, u32 classId, const char* what) {
    // An empty reference stays null without a log line.
    if (!nod)
        return nullptr;
    if (!nod->IsKindOf(classId)) {
        ClassicLogFormatLine("CPlugModelMesh: chunk 0x%08X: the %s read is a nod of class 0x%08X, "
                             "not 0x%08X; read as null",
                             chunkId, what, nod->GetClassId(), classId);
        return nullptr;
    }
    if (SystemArchiveIsBeingRead(nod)) {
        ClassicLogFormatLine("CPlugModelMesh: chunk 0x%08X: the %s read is still being read; read "
                             "as null",
                             chunkId, what);
        return nullptr;
    }
    return nod;
}

CMwNod* ReadRef(CClassicArchive& archive, u32 chunkId, u32 classId, const char* what) {
    // The archive fills the pointer with the reference read; VetRef then decides whether it is
    // kept.
    CMwNod* nod = nullptr;
    archive.ArchiveNodRef(nod);
    return VetRef(nod, chunkId, classId, what);
}

// Grows (or cuts) a per-vertex block of `from` entries per vertex to `to` entries per vertex,
// keeping the entries both have; new entries are zero.
template <class T>
void Relay(std::vector<T>& items, size_t vertices, u32 from, u32 to) {
    // With the same count nothing moves: the block is only resized to vertices * to, which also
    // trims or pads its end.
    if (from == to) {
        items.resize(vertices * to);
        return;
    }
    // Example: 2 vertices going from 2 to 3 entries turn [a0 a1 b0 b1] into [a0 a1 0 b0 b1 0];
    // going back from 3 to 2 drops the third entry of each vertex.
    std::vector<T> laid(vertices * to);
    const u32 kept = std::min(from, to);
    for (size_t v = 0; v < vertices; ++v)
        for (u32 k = 0; k < kept; ++k)
            if (v * from + k < items.size())
                laid[v * to + k] = items[v * from + k];
    items = std::move(laid);
}

// Weights stored per vertex for an influence count: 4 gives 3, 2 gives 1, and 1 or 0 give none.
u32 WeightsPerVertex(u32 influences) {
    return influences >= 2 ? influences - 1 : 0;
}

template <class T>
void SizeIf(bool on, std::vector<T>& items, size_t n) {
    if (on)
        items.resize(n);
}

// True when any number is at or past the limit. One pass without branches, over eight
// independent lanes so that no step waits on the one before.
bool AnyAtOrPast(const std::vector<u32>& numbers, size_t limit) {
    // Every u32 lies below a limit past its range, so nothing can be at or past it.
    if (limit > UINT32_MAX)
        return false;
    const u32 bound = u32(limit);
    const u32* at = numbers.data();
    const size_t count = numbers.size();
    u32 lanes[8] = {};
    size_t i = 0;
    // Each lane gathers every eighth number; 20 numbers, for example, make two blocks of eight
    // here and four for the tail loop.
    for (; i + 8 <= count; i += 8)
        for (size_t k = 0; k < 8; ++k)
            lanes[k] |= u32(at[i + k] >= bound);
    u32 past = 0;
    for (; i < count; ++i)
        past |= u32(at[i] >= bound);
    for (u32 lane : lanes)
        past |= lane;
    return past != 0;
}

// The first broken rule of the polygon records, or null: each names an existing slot of its
// group, and no slot is named twice. Records that name each group's slots in order, as
// AddPolygon makes them, are checked by counting; any other order against a bitmap of the slots,
// every group's numbered after the group before.
const char* FindBrokenPolygonRecord(const std::vector<PlugMeshPolygon>& polygons,
                                    const std::vector<PlugMeshGroup>& groups) {
    // firstSlot[g] is the number of polygon slots in the groups before g, a prefix sum: groups of
    // 2 and 3 polygons give {0, 2, 5}, so the last entry is the slot total.
    std::vector<size_t> firstSlot(groups.size() + 1);
    for (size_t g = 0; g < groups.size(); ++g)
        firstSlot[g + 1] = firstSlot[g] + groups[g].GetPolyCount();
    // In order, the index each group's next record names; the current group's is kept in `next`
    // (and its polygon count in `count`) while its records follow one another.
    std::vector<u32> nextIndex(groups.size());
    // group starts one past the last group, so the first record always switches to its own group;
    // count 0 keeps the block test off until then.
    u32 group = u32(groups.size()), next = 0, count = 0;
    bool inOrder = true;
    // Blocks of records that go on naming the current group's next slots are compared without
    // branches; a block that does not is taken record by record.
    constexpr u32 kBlock = 32;
    const PlugMeshPolygon* records = polygons.data();
    const size_t total = polygons.size();
    size_t blockEnd = 0;
    for (size_t i = 0; i < total; ++i) {
        // A block is tried only past the end of one that failed, with 32 records left and 32 slots
        // left in the current group; next is widened to u64 so the sum cannot wrap.
        if (i >= blockEnd && i + kBlock <= total && u64(next) + kBlock <= count) {
            u32 differ = 0;
            for (u32 k = 0; k < kBlock; ++k)
                differ |= (records[i + k].m_Group ^ group) | (records[i + k].m_Index ^ (next + k));
            if (differ == 0) {
                next += kBlock;
                i += kBlock - 1;
                continue;
            }
            // A failed block is walked one record at a time, and no block is tried again until
            // those 32 records are behind.
            blockEnd = i + kBlock;
        }
        const PlugMeshPolygon& polygon = records[i];
        // Switching group stores where the old group got to and resumes the new one there, so a
        // group's records may come back after another group's: (0,0), (1,0), (0,1) is in order.
        if (polygon.m_Group != group) {
            if (polygon.m_Group >= groups.size())
                return "a polygon names a group that does not exist";
            if (group < groups.size())
                nextIndex[group] = next;
            group = polygon.m_Group;
            next = nextIndex[group];
            count = u32(firstSlot[group + 1] - firstSlot[group]);
        }
        // A record naming any other slot of its group ends the counting pass, and the bitmap pass
        // checks every record from the start: (0,1), (0,0) fails here but passes the bitmap.
        if (polygon.m_Index != next) {
            inOrder = false;
            break;
        }
        // An in-order record can still be past its group: a group of 2 polygons whose records go
        // 0, 1, 2 stops at the third.
        if (next >= count)
            return "a polygon names an index past its group";
        ++next;
    }
    if (inOrder)
        return nullptr;
    // One bit per slot over all groups, the slots numbered by firstSlot.
    std::vector<u64> named((firstSlot.back() + 63) / 64);
    for (const PlugMeshPolygon& polygon : polygons) {
        if (polygon.m_Group >= groups.size())
            return "a polygon names a group that does not exist";
        const size_t slot = firstSlot[polygon.m_Group] + polygon.m_Index;
        if (slot >= firstSlot[polygon.m_Group + 1])
            return "a polygon names an index past its group";
        const u64 bit = u64(1) << (slot % 64);
        if (named[slot / 64] & bit)
            return "two polygons name one slot";
        named[slot / 64] |= bit;
    }
    return nullptr;
}

} // namespace

// The member table: ids 0x09073000 to 0x09073015 in the order of the enum above. Every member but
// Exts is virtual and answered by GetParamVirtual; Exts is the field m_Exts, a list of CMwNod,
// whose additions and removals go through AddParamVirtual and SubParamVirtual.
#define CPLUGMODELMESH_MEMBERS(X)                                                                  \
    X(Natural, 0x09073000, "VertexCount", MW_VIRTUAL(""), "VertexCount", 0x11, 0x380)              \
    X(Natural, 0x09073001, "InfluenceCount", MW_VIRTUAL(""), "InfluenceCount", 0x11, 0x380)        \
    X(Natural, 0x09073002, "BlendShapeCount", MW_VIRTUAL(""), "BlendShapeCount", 0x11, 0x380)      \
    X(Natural, 0x09073003, "FrameCount", MW_VIRTUAL(""), "FrameCount", 0x11, 0x380)                \
    X(Natural, 0x09073004, "VertexInfluenceCount", MW_VIRTUAL(""), "VertexInfluenceCount", 0x11,   \
      0x380)                                                                                       \
    X(Natural, 0x09073005, "PolyCount", MW_VIRTUAL(""), "PolyCount", 0x11, 0x380)                  \
    X(Natural, 0x09073006, "TriCount", MW_VIRTUAL(""), "TriCount", 0x11, 0x380)                    \
    X(Natural, 0x09073007, "QuadCount", MW_VIRTUAL(""), "QuadCount", 0x11, 0x380)                  \
    X(Bool, 0x09073008, "PolyIsMaterialIndex", MW_VIRTUAL(""), "PolyIsMaterialIndex", 0x11, 0x380) \
    X(Bool, 0x09073009, "PolyIsSmoothingGroup", MW_VIRTUAL(""), "PolyIsSmoothingGroup", 0x11,      \
      0x380)                                                                                       \
    X(Bool, 0x0907300A, "PolyIsVertexNormal", MW_VIRTUAL(""), "PolyIsVertexNormal", 0x11, 0x380)   \
    X(Bool, 0x0907300B, "PolyIsVertexColor", MW_VIRTUAL(""), "PolyIsVertexColor", 0x11, 0x380)     \
    X(Natural, 0x0907300C, "PolyVertexUvLayerCount", MW_VIRTUAL(""), "PolyVertexUvLayerCount",     \
      0x11, 0x380)                                                                                 \
    X(Bool, 0x0907300D, "PolyIsVertexTangent", MW_VIRTUAL(""), "PolyIsVertexTangent", 0x11, 0x380) \
    X(Natural, 0x0907300E, "SpriteCount", MW_VIRTUAL(""), "SpriteCount", 0x11, 0x380)              \
    X(Bool, 0x0907300F, "SpriteIsMaterialIndex", MW_VIRTUAL(""), "SpriteIsMaterialIndex", 0x11,    \
      0x380)                                                                                       \
    X(Bool, 0x09073010, "SpriteIsDiameter", MW_VIRTUAL(""), "SpriteIsDiameter", 0x11, 0x380)       \
    X(Bool, 0x09073011, "SpriteIsColor", MW_VIRTUAL(""), "SpriteIsColor", 0x11, 0x380)             \
    X(Bool, 0x09073012, "SpriteIsRotAngle", MW_VIRTUAL(""), "SpriteIsRotAngle", 0x11, 0x380)       \
    X(Bool, 0x09073013, "SpriteIsXYRatio", MW_VIRTUAL(""), "SpriteIsXYRatio", 0x11, 0x380)         \
    X(Bool, 0x09073014, "SpriteIsTextureAtlas", MW_VIRTUAL(""), "SpriteIsTextureAtlas", 0x11,      \
      0x380)                                                                                       \
    X(Buffer, 0x09073015, "Exts", MW_FIELD(m_Exts), "Exts", 0xC1, 0x3F82, MwType_Class, 0x1,       \
      "Ext", &CMwNod::s_ClassInfo)
// The chunk ids registered for the class, 0x09073000 to 0x0907300C, the same ones the constants
// above name.
#define CPLUGMODELMESH_CHUNKS(X)                                                                   \
    X(0x09073000, 1)                                                                               \
    X(0x09073001, 1)                                                                               \
    X(0x09073002, 1)                                                                               \
    X(0x09073003, 3)                                                                               \
    X(0x09073004, 3)                                                                               \
    X(0x09073005, 1)                                                                               \
    X(0x09073006, 1)                                                                               \
    X(0x09073007, 1)                                                                               \
    X(0x09073008, 1)                                                                               \
    X(0x09073009, 3)                                                                               \
    X(0x0907300A, 3)                                                                               \
    X(0x0907300B, 3)                                                                               \
    X(0x0907300C, 3)

// Registers the class with its factory, its member table and its chunk table.
MW_DEFINE_CLASS(CPlugModelMesh, MwFactory<CPlugModelMesh>, CPLUGMODELMESH_MEMBERS,
                CPLUGMODELMESH_CHUNKS);

// ---- Formats ----

bool PlugMeshPolyFormat::IsSameAs(const PlugMeshPolyFormat& other) const {
    // Flag bits outside s_FlagsMask are not compared, and the tangent state, kept in m_Flags2, is
    // compared through HasTangents rather than as a whole word.
    return (m_Flags & s_FlagsMask) == (other.m_Flags & s_FlagsMask) &&
           m_UvLayerCount == other.m_UvLayerCount && m_InfluenceCount == other.m_InfluenceCount &&
           HasTangents() == other.HasTangents();
}

bool PlugMeshSpriteFormat::IsSameAs(const PlugMeshSpriteFormat& other) const {
    // Only the flag bits in s_ComparedMask count; the direction and pivot are compared with
    // IsEqual, the atlas counts exactly.
    return (m_Flags & s_ComparedMask) == (other.m_Flags & s_ComparedMask) &&
           m_GlobalDirection.IsEqual(other.m_GlobalDirection) &&
           m_PivotPoint.IsEqual(other.m_PivotPoint) && m_AtlasCountX == other.m_AtlasCountX &&
           m_AtlasCountY == other.m_AtlasCountY;
}

// ---- Life ----

CPlugModelMesh::~CPlugModelMesh() {
    // Releases the extension nods the list holds a reference on.
    MwNodListFree(m_Exts);
}

// ---- Counts ----

u32 CPlugModelMesh::GetFrameCount() const {
    // Frames are stored as rows of one position per vertex: 100 vertices and 300 positions are 3
    // frames. Without vertices there is no row width, so 0.
    return m_Vertices.empty() ? 0 : u32(m_Frames.size() / m_Vertices.size());
}

u32 CPlugModelMesh::GetPolyCountOfN(u32 n) const {
    // Only the first group with n corners is counted; a list read from an archive may hold more
    // than one.
    for (const PlugMeshGroup& group : m_Groups)
        if (group.m_N == n)
            return group.GetPolyCount();
    return 0;
}

// ---- Vertices and influences ----

void CPlugModelMesh::SetVertexCount(u32 n) {
    // The influence arrays are sized with the current influence count, so the vertex rows stay in
    // step whichever of the two counts is set first; cutting drops the last vertices' rows.
    m_Vertices.resize(n);
    const u32 influences = m_PolyFormat.m_InfluenceCount;
    m_VertexBones.resize(size_t(n) * influences);
    m_VertexWeights.resize(size_t(n) * WeightsPerVertex(influences));
}

u32 CPlugModelMesh::AddVertex() {
    // The new vertex's index; its bone and weight entries are zero.
    const u32 index = GetVertexCount();
    SetVertexCount(index + 1);
    return index;
}

void CPlugModelMesh::SetVertexBone(u32 vertex, u32 k, u32 bone) {
    // One row of influence-count entries per vertex: with 4 influences, vertex 2, entry 1 is item
    // 9. The caller keeps k below the influence count.
    m_VertexBones[size_t(vertex) * m_PolyFormat.m_InfluenceCount + k] = bone;
}

void CPlugModelMesh::SetVertexWeight(u32 vertex, u32 k, f32 weight) {
    // One weight fewer than influences per row: with 4 influences, vertex 2, entry 1 is item 7;
    // with 0 or 1 influences there is no weight to set.
    m_VertexWeights[size_t(vertex) * WeightsPerVertex(m_PolyFormat.m_InfluenceCount) + k] = weight;
}

void CPlugModelMesh::SetVertexInfluenceCount(u32 count) {
    // Both arrays are relaid with the old count as their stride, so the new count is stored only
    // after. Example 2 to 3: bones go from 2 to 3 per vertex and weights from 1 to 2, each vertex
    // keeping its first entries.
    const u32 from = m_PolyFormat.m_InfluenceCount;
    Relay(m_VertexBones, m_Vertices.size(), from, count);
    Relay(m_VertexWeights, m_Vertices.size(), WeightsPerVertex(from), WeightsPerVertex(count));
    m_PolyFormat.m_InfluenceCount = count;
}

// ---- Polygons ----

void CPlugModelMesh::ReindexGroups() {
    // Drops the corner-count index; FindFirstGroupOfN rebuilds it on its next call. Needed
    // whenever m_Groups changes other than by appending.
    m_FirstGroupOfN.clear();
    m_GroupsIndexed = 0;
}

u32 CPlugModelMesh::FindFirstGroupOfN(u32 n) {
    // A list shorter than the groups indexed changed without ReindexGroups: indexed anew.
    if (m_GroupsIndexed > m_Groups.size())
        ReindexGroups();
    // Only groups appended since the last call are indexed; try_emplace keeps the first group of
    // each corner count, so a later group with the same count never replaces it.
    for (; m_GroupsIndexed < m_Groups.size(); ++m_GroupsIndexed)
        m_FirstGroupOfN.try_emplace(m_Groups[m_GroupsIndexed].m_N, u32(m_GroupsIndexed));
    const auto found = m_FirstGroupOfN.find(n);
    // Not found gives the group count, which AddPolygons takes as the index the new group will
    // get.
    return found == m_FirstGroupOfN.end() ? u32(m_Groups.size()) : found->second;
}

u32 CPlugModelMesh::AddPolygon(u32 n) {
    // Returns the new polygon's index in m_Polygons.
    return AddPolygons(n, 1);
}

u32 CPlugModelMesh::AddPolygons(u32 n, u32 count) {
    // The new polygons take the indices from first on; a count of 0 adds nothing, not even a
    // group.
    const u32 first = u32(m_Polygons.size());
    if (count == 0)
        return first;
    // A linear search would make a mesh of one group per corner count quadratic to build: an
    // OBJ file makes thousands of groups that way.
    const u32 groupIndex = FindFirstGroupOfN(n);
    // The new group lands at groupIndex; the index picks it up on the next call, since it lies
    // past the groups indexed.
    if (groupIndex == m_Groups.size())
        m_Groups.emplace_back().m_N = n;
    // The reference is taken after emplace_back, which may move the groups.
    PlugMeshGroup& group = m_Groups[groupIndex];
    const u32 index = group.GetPolyCount();
    // The arrays are sized from the corner count, so a group whose arrays were switched off
    // meanwhile comes back in step.
    const size_t corners = (size_t(index) + count) * n;
    group.m_Vertices.resize(corners);
    SizeIf(m_PolyFormat.Has(PlugMeshPolyFormat::s_VertexNormalBit), group.m_Normals, corners);
    SizeIf(m_PolyFormat.Has(PlugMeshPolyFormat::s_VertexColorBit), group.m_Colors, corners);
    // Texture coordinates take one entry per corner and layer: 21 corners and 2 layers give 42.
    SizeIf(m_PolyFormat.m_UvLayerCount != 0, group.m_Uvs, corners * m_PolyFormat.m_UvLayerCount);
    SizeIf(m_PolyFormat.HasTangents(), group.m_Tangents, corners);
    m_Polygons.resize(size_t(first) + count);
    // Each record names its group and its slot in the group, in order, the form
    // FindBrokenPolygonRecord checks by counting.
    for (u32 k = 0; k < count; ++k)
        m_Polygons[size_t(first) + k] = {groupIndex, index + k};
    // The per-polygon arrays follow the total polygon count across all groups.
    SizeIf(m_PolyFormat.Has(PlugMeshPolyFormat::s_SmoothingGroupBit), m_PolySmoothingGroups,
           m_Polygons.size());
    SizeIf(m_PolyFormat.Has(PlugMeshPolyFormat::s_MaterialIndexBit), m_PolyMaterials,
           m_Polygons.size());
    return first;
}

void CPlugModelMesh::ClearPolygons() {
    // The groups and their index are dropped together, else the index would name groups that are
    // gone; vertices, materials and formats stay.
    m_Groups.clear();
    ReindexGroups();
    m_Polygons.clear();
    m_PolyMaterials.clear();
    m_PolySmoothingGroups.clear();
}

// ---- Format ----

void CPlugModelMesh::SetPolyIsVertexNormal(bool on) {
    // Normals are filled only when the flag goes from off to on: every corner gets (1, 0, 0),
    // replacing what the array held; turning the flag off keeps the arrays.
    if (on && !m_PolyFormat.Has(PlugMeshPolyFormat::s_VertexNormalBit))
        for (PlugMeshGroup& group : m_Groups)
            group.m_Normals.assign(group.m_Vertices.size(), Vec3{1.0f, 0.0f, 0.0f});
    m_PolyFormat.m_Flags = on ? m_PolyFormat.m_Flags | PlugMeshPolyFormat::s_VertexNormalBit
                              : m_PolyFormat.m_Flags & ~PlugMeshPolyFormat::s_VertexNormalBit;
}

void CPlugModelMesh::SetPolyIsMaterialIndex(bool on) {
    // On sizes the array to the polygon count; off leaves it, and the geometry chunk then neither
    // writes nor reads it.
    SizeIf(on, m_PolyMaterials, m_Polygons.size());
    m_PolyFormat.m_Flags = on ? m_PolyFormat.m_Flags | PlugMeshPolyFormat::s_MaterialIndexBit
                              : m_PolyFormat.m_Flags & ~PlugMeshPolyFormat::s_MaterialIndexBit;
}

void CPlugModelMesh::SetPolyIsSmoothingGroup(bool on) {
    SizeIf(on, m_PolySmoothingGroups, m_Polygons.size());
    m_PolyFormat.m_Flags = on ? m_PolyFormat.m_Flags | PlugMeshPolyFormat::s_SmoothingGroupBit
                              : m_PolyFormat.m_Flags & ~PlugMeshPolyFormat::s_SmoothingGroupBit;
}

void CPlugModelMesh::SetPolyIsVertexColor(bool on) {
    // Each group gets one colour per corner when on; off leaves the arrays.
    for (PlugMeshGroup& group : m_Groups)
        SizeIf(on, group.m_Colors, group.m_Vertices.size());
    m_PolyFormat.m_Flags = on ? m_PolyFormat.m_Flags | PlugMeshPolyFormat::s_VertexColorBit
                              : m_PolyFormat.m_Flags & ~PlugMeshPolyFormat::s_VertexColorBit;
}

void CPlugModelMesh::SetPolyIsVertexTangent(bool on) {
    for (PlugMeshGroup& group : m_Groups)
        SizeIf(on, group.m_Tangents, group.m_Vertices.size());
    // The tangent bit lives in m_Flags2, not in m_Flags.
    m_PolyFormat.m_Flags2 = on ? m_PolyFormat.m_Flags2 | PlugMeshPolyFormat::s_VertexTangentBit
                               : m_PolyFormat.m_Flags2 & ~PlugMeshPolyFormat::s_VertexTangentBit;
}

void CPlugModelMesh::SetPolyVertexUvLayerCount(u32 layers) {
    // The uv arrays are relaid with the old layer count as stride, so the count is stored after;
    // with 0 layers the arrays are left as they are and only the count changes.
    if (layers != 0)
        for (PlugMeshGroup& group : m_Groups)
            Relay(group.m_Uvs, group.m_Vertices.size(), m_PolyFormat.m_UvLayerCount, layers);
    m_PolyFormat.m_UvLayerCount = layers;
}

void CPlugModelMesh::SetSpriteFlags(u32 flags) {
    // Re-sizing to the current count sizes the arrays that the new flags switch on.
    m_SpriteFormat.m_Flags = flags;
    SetSpriteCount(GetSpriteCount());
}

// ---- Materials ----

void CPlugModelMesh::SetMaterialCount(u32 n) {
    // Resizing releases the materials from n on, last first.
    while (m_Materials.size() > n)
        m_Materials.pop_back();
    // After the loop this only grows the list, with empty entries.
    m_Materials.resize(n);
}

void CPlugModelMesh::SetMaterial(u32 i, CPlugMaterial* material) {
    // The entry's id becomes its slot number, so entry i is named by the value i.
    m_Materials[i].m_Material.Set(material);
    m_Materials[i].m_Id = CMwId::FromValue(i);
}

CPlugMaterial* CPlugModelMesh::GetMaterial(u32 i) const {
    // The cast relies on the slots holding materials or null, which the readers keep by vetting
    // each reference for its class.
    return static_cast<CPlugMaterial*>(m_Materials[i].m_Material.Get());
}

// ---- Frames, blend shapes, sprites ----

void CPlugModelMesh::SetFrameCount(u32 n) {
    // Without vertices nothing happens, since a frame row is as wide as the vertex list: set the
    // vertex count first. 100 vertices and n = 3 give 300 positions.
    if (!m_Vertices.empty())
        m_Frames.resize(size_t(n) * m_Vertices.size());
}

void CPlugModelMesh::SetFrameVertex(u32 frame, u32 vertex, const Vec3& position) {
    // Row frame, column vertex: with 100 vertices, frame 2 vertex 5 is item 205.
    m_Frames[size_t(frame) * m_Vertices.size() + vertex] = position;
}

void CPlugModelMesh::SetBlendShapeVertexCount(u32 i, u32 n) {
    // The shape's targets are not resized here; SetBlendShapeTargetCount sizes every target's
    // positions to the shape's vertex count, so it is called after this.
    m_BlendShapes[i].m_Vertices.resize(n);
}

void CPlugModelMesh::SetBlendShapeTargetCount(u32 i, u32 n) {
    PlugMeshBlendShape& shape = m_BlendShapes[i];
    shape.m_Targets.resize(n);
    // Every target, old and new, is sized, so targets kept from before follow a changed vertex
    // count.
    for (PlugMeshBlendTarget& target : shape.m_Targets)
        target.m_Positions.resize(shape.m_Vertices.size());
}

void CPlugModelMesh::SetSpriteCount(u32 n) {
    const PlugMeshSpriteFormat& format = m_SpriteFormat;
    // The vertex list always follows the count; each other list only when its flag is on.
    m_SpriteVertices.resize(n);
    SizeIf(format.Has(PlugMeshSpriteFormat::s_DiameterBit), m_SpriteDiameters, n);
    SizeIf(format.Has(PlugMeshSpriteFormat::s_ColorBit), m_SpriteColors, n);
    SizeIf(format.Has(PlugMeshSpriteFormat::s_RotAngleBit), m_SpriteRotAngles, n);
    SizeIf(format.Has(PlugMeshSpriteFormat::s_XYRatioBit), m_SpriteXYRatios, n);
    SizeIf(format.Has(PlugMeshSpriteFormat::s_TextureAtlasBit), m_SpriteAtlasCells, n);
    SizeIf(format.Has(PlugMeshSpriteFormat::s_MaterialIndexBit), m_SpriteMaterials, n);
}

// ---- Extension nods ----

void CPlugModelMesh::AddExt(CMwNod* nod) {
    // Null and a nod already in the list are ignored, the latter found by a linear search.
    if (!nod || std::find(m_Exts.m_Items, m_Exts.m_Items + m_Exts.m_Count, nod) !=
                    m_Exts.m_Items + m_Exts.m_Count)
        return;
    MwNodListAdd(m_Exts, nod);
}

void CPlugModelMesh::RemoveExt(u32 index) {
    CMwNod* nod = m_Exts.m_Items[index];
    // Shifting the tail keeps the order; the freed last slot is cleared and the count lowered
    // before the nod is released. The caller keeps index below the count.
    std::copy(m_Exts.m_Items + index + 1, m_Exts.m_Items + m_Exts.m_Count, m_Exts.m_Items + index);
    m_Exts.m_Items[--m_Exts.m_Count] = nullptr;
    if (nod)
        nod->Release();
}

// ---- Members ----

u32 CPlugModelMesh::GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) {
    // Answers each virtual member from the mesh's state; ids this switch does not know get
    // MwNotOwnMember, left to MwGetParamVirtual. Triangle and quad counts come from the first
    // group of 3 and of 4 corners.
    return MwGetParamVirtual(this, path, out, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        const auto flag = [&](u32 bit) { return MwAnswerValue(out, u32(m_PolyFormat.Has(bit))); };
        const auto sprite = [&](u32 bit) {
            return MwAnswerValue(out, u32(m_SpriteFormat.Has(bit)));
        };
        switch (member.MemberId) {
            case mVertexCount:
                return MwAnswerValue(out, GetVertexCount());
            case mInfluenceCount:
                return MwAnswerValue(out, GetInfluenceCount());
            case mBlendShapeCount:
                return MwAnswerValue(out, GetBlendShapeCount());
            case mFrameCount:
                return MwAnswerValue(out, GetFrameCount());
            case mVertexInfluenceCount:
                return MwAnswerValue(out, GetVertexInfluenceCount());
            case mPolyCount:
                return MwAnswerValue(out, GetPolyCount());
            case mTriCount:
                return MwAnswerValue(out, GetPolyCountOfN(3));
            case mQuadCount:
                return MwAnswerValue(out, GetPolyCountOfN(4));
            case mPolyIsMaterialIndex:
                return flag(PlugMeshPolyFormat::s_MaterialIndexBit);
            case mPolyIsSmoothingGroup:
                return flag(PlugMeshPolyFormat::s_SmoothingGroupBit);
            case mPolyIsVertexNormal:
                return flag(PlugMeshPolyFormat::s_VertexNormalBit);
            case mPolyIsVertexColor:
                return flag(PlugMeshPolyFormat::s_VertexColorBit);
            case mPolyVertexUvLayerCount:
                return MwAnswerValue(out, m_PolyFormat.m_UvLayerCount);
            case mPolyIsVertexTangent:
                // Tangents live in m_Flags2, so HasTangents answers instead of an m_Flags bit.
                return MwAnswerValue(out, u32(m_PolyFormat.HasTangents()));
            case mSpriteCount:
                return MwAnswerValue(out, GetSpriteCount());
            case mSpriteIsMaterialIndex:
                return sprite(PlugMeshSpriteFormat::s_MaterialIndexBit);
            case mSpriteIsDiameter:
                return sprite(PlugMeshSpriteFormat::s_DiameterBit);
            case mSpriteIsColor:
                return sprite(PlugMeshSpriteFormat::s_ColorBit);
            case mSpriteIsRotAngle:
                return sprite(PlugMeshSpriteFormat::s_RotAngleBit);
            case mSpriteIsXYRatio:
                return sprite(PlugMeshSpriteFormat::s_XYRatioBit);
            case mSpriteIsTextureAtlas:
                return sprite(PlugMeshSpriteFormat::s_TextureAtlasBit);
            default:
                return MwNotOwnMember;
        }
    });
}

namespace {

// The element named by the path's current index item, for an operation that goes on into it.
CMwNod* ElementOf(CMwMemberPath* path, const CFastBuffer<CMwNod*>& list) {
    // Null unless the current path item is an index, the index is taken and within the list, and
    // the path goes on past it; the element itself may be an empty entry.
    u32 index = 0;
    if (path->GetCurrentKind() != MwPathItem_Index || !path->TakeIndex(&index) ||
        index >= list.m_Count || !path->HasCurrent())
        return nullptr;
    return list.m_Items[index];
}

} // namespace

u32 CPlugModelMesh::AddParamVirtual(CMwMemberPath* path, const void* value) {
    // With a path going on, the addition goes to the element it names; otherwise the value is a
    // nod pointer appended through AddExt, and Ok comes back even when AddExt ignores it.
    return MwAddParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        if (member.MemberId != mExts)
            return MwNotOwnMember;
        if (path->HasCurrent()) {
            CMwNod* element = ElementOf(path, m_Exts);
            return element ? element->AddParam(path, value) : u32(MwParam_NotFound);
        }
        AddExt(static_cast<CMwNod*>(const_cast<void*>(value)));
        return MwParam_Ok;
    });
}

u32 CPlugModelMesh::SubParamVirtual(CMwMemberPath* path, const void* value) {
    return MwSubParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        if (member.MemberId != mExts)
            return MwNotOwnMember;
        // A removal inside an element does nothing.
        if (path->HasCurrent())
            return MwParam_Ok;
        u32 index = 0;
        // value points at the u32 index to remove; memcpy reads it without assuming its alignment.
        if (!value)
            return MwParam_NotFound;
        std::memcpy(&index, value, sizeof index);
        // An index past the list removes nothing and answers NotFound.
        if (index >= m_Exts.m_Count)
            return MwParam_NotFound;
        RemoveExt(index);
        return MwParam_Ok;
    });
}

// ---- Chunks ----

void CPlugModelMesh::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    // Chunks this class does not know go to the base class.
    switch (chunkId) {
        case kFixedChunk:
            ReadFixedFormat(archive);
            break;
        case kOlder1Chunk:
        case kOlder2Chunk:
        case kOlder5Chunk:
        case kOlder7Chunk:
        case kOlder8Chunk:
            ReadOlderGeometry(archive, chunkId);
            break;
        case kFramesChunk:
            // Frames are one raw array; its count is not matched against the vertices here,
            // FindBrokenRule checks that it makes whole rows.
            ArchiveArray(archive, m_Frames, chunkId, "frames past the bytes left");
            break;
        case kBlendShapesIdChunk:
            m_BlendShapesId.Archive(archive);
            break;
        case kDroppedChunk: {
            // A word and four floats read and thrown away; a writing archive gets zeros.
            u32 word = 0;
            f32 values[4] = {};
            archive.SerializeUInts(&word, 1);
            archive.SerializeFloats(values, 4);
            break;
        }
        case kSpritesChunk:
            ArchiveSprites(archive);
            break;
        case kGeometryChunk:
            ArchiveGeometry(archive);
            break;
        case kCollisionChunk:
            ArchiveCollision(archive);
            break;
        case kExtsChunk:
            ArchiveExts(archive);
            break;
        default:
            Super::ArchiveChunk(archive, chunkId);
    }
}

void CPlugModelMesh::ArchiveSprites(CClassicArchive& archive) {
    const u32 id = kSpritesChunk;
    // The format comes first, then all seven arrays whatever the flags; reading takes each size
    // from its stored count, and FindBrokenRule checks them against the flags and the sprite
    // count.
    ArchiveRaw(archive, m_SpriteFormat);
    ArchiveArray(archive, m_SpriteVertices, id, "sprite vertices past the bytes left");
    ArchiveArray(archive, m_SpriteDiameters, id, "sprite diameters past the bytes left");
    ArchiveArray(archive, m_SpriteColors, id, "sprite colours past the bytes left");
    ArchiveArray(archive, m_SpriteRotAngles, id, "sprite angles past the bytes left");
    ArchiveArray(archive, m_SpriteXYRatios, id, "sprite ratios past the bytes left");
    ArchiveArray(archive, m_SpriteAtlasCells, id, "sprite atlas cells past the bytes left");
    ArchiveArray(archive, m_SpriteMaterials, id, "sprite materials past the bytes left");
}

void CPlugModelMesh::ArchiveMaterials(CClassicArchive& archive, u32 chunkId) {
    // The version word is written as kMaterialListVersion; on reading it lands in the local and is
    // not used.
    u32 version = kMaterialListVersion;
    archive.SerializeUInts(&version, 1);
    u32 count = u32(m_Materials.size());
    if (archive.m_Writing) {
        archive.WriteUInts(&count, 1);
        for (PlugMeshMaterial& entry : m_Materials) {
            entry.m_Id.Archive(archive);
            CMwNod* nod = entry.m_Material.Get();
            archive.ArchiveNodRef(nod);
        }
        return;
    }
    // Each entry is an id and a reference: 2 values. A count of 0 leaves the list as it was.
    count = ReadValueCount(archive, chunkId, "materials past the bytes left", 2);
    if (count != 0) {
        m_Materials.clear();
        m_Materials.resize(count);
    }
    for (u32 i = 0; i < count; ++i) {
        m_Materials[i].m_Id.Archive(archive);
        // A reference of another class is logged and stored as null, leaving an empty entry.
        m_Materials[i].m_Material.Set(
            ReadRef(archive, chunkId, CPlugMaterial::s_ClassId, "material"));
    }
}

void CPlugModelMesh::ArchiveInfluences(CClassicArchive& archive, u32 chunkId) {
    // Bones and weights go as raw arrays, then the bone id list, one value per id. The callers
    // call this only with a non-zero influence count, writing and reading alike.
    ArchiveArray(archive, m_VertexBones, chunkId, "vertex bones past the bytes left");
    ArchiveArray(archive, m_VertexWeights, chunkId, "vertex weights past the bytes left");
    u32 count = u32(m_Bones.size());
    if (archive.m_Writing)
        archive.WriteUInts(&count, 1);
    else
        m_Bones.resize(ReadValueCount(archive, chunkId, "bones past the bytes left", 1));
    for (CMwId& bone : m_Bones)
        bone.Archive(archive);
}

void CPlugModelMesh::ArchiveBlendShapes(CClassicArchive& archive, u32 chunkId) {
    u32 count = u32(m_BlendShapes.size());
    if (archive.m_Writing)
        archive.WriteUInts(&count, 1);
    else
        m_BlendShapes.resize(
            ReadValueCount(archive, chunkId, "blend shapes past the bytes left", 3));
    for (PlugMeshBlendShape& shape : m_BlendShapes) {
        shape.m_Id.Archive(archive);
        ArchiveArray(archive, shape.m_Vertices, chunkId, "shape vertices past the bytes left");
        u32 targets = u32(shape.m_Targets.size());
        if (archive.m_Writing)
            archive.WriteUInts(&targets, 1);
        else
            shape.m_Targets.resize(
                ReadValueCount(archive, chunkId, "shape targets past the bytes left", 2));
        for (PlugMeshBlendTarget& target : shape.m_Targets) {
            archive.SerializeFloats(&target.m_Value, 1);
            ArchiveArray(archive, target.m_Positions, chunkId,
                         "target positions past the bytes left");
        }
    }
}

void CPlugModelMesh::ArchiveGroups(CClassicArchive& archive, u32 chunkId, bool tangents) {
    u32 count = u32(m_Groups.size());
    if (archive.m_Writing)
        archive.WriteUInts(&count, 1);
    else {
        // Reading replaces the groups, so the corner-count index is dropped with them.
        m_Groups.resize(ReadValueCount(archive, chunkId, "groups past the bytes left", 2));
        ReindexGroups();
    }
    // The format must already be serialized: it decides which arrays each group has, the same way
    // on both sides.
    const PlugMeshPolyFormat& format = m_PolyFormat;
    for (PlugMeshGroup& group : m_Groups) {
        archive.SerializeUInts(&group.m_N, 1);
        ArchiveArray(archive, group.m_Vertices, chunkId, "corners past the bytes left");
        if (format.Has(PlugMeshPolyFormat::s_VertexNormalBit))
            ArchiveArray(archive, group.m_Normals, chunkId, "normals past the bytes left");
        if (format.Has(PlugMeshPolyFormat::s_VertexColorBit))
            ArchiveArray(archive, group.m_Colors, chunkId, "colours past the bytes left");
        if (format.m_UvLayerCount != 0)
            ArchiveArray(archive, group.m_Uvs, chunkId, "texture coordinates past the bytes left");
        // tangents is false for the older chunks without tangent arrays, even when the format asks
        // for them.
        if (tangents && format.HasTangents())
            ArchiveArray(archive, group.m_Tangents, chunkId, "tangents past the bytes left");
    }
}

namespace {

// An array's count and records.
template <class T>
u64 BytesOf(const std::vector<T>& items) {
    // 4 bytes of count word plus the records.
    return 4 + u64(items.size()) * sizeof(T);
}

} // namespace

// A save into a binary memory stream makes room at once for the geometry chunk and the chunks
// after it (the ids, references and collision records counted high), so that the image of a
// large mesh is sized once instead of growing by doublings that copy it each time.
void CPlugModelMesh::ReserveGeometry(CClassicArchive& archive) const {
    CClassicBuffer* stream = archive.GetBuffer();
    // Only a binary archive into a memory buffer of exactly that class; typeid does not match a
    // derived class.
    if (archive.m_Text || !stream || typeid(*stream) != typeid(CClassicBufferMemory))
        return;
    // 4096 bytes of slack; materials, bones and blend shapes are counted at 64 bytes each, a
    // sphere at 24 where 20 are written, an ellipsoid at 72 where 64 are written, an extension
    // reference at 16.
    u64 bytes = 4096 + BytesOf(m_Vertices) + BytesOf(m_VertexBones) + BytesOf(m_VertexWeights) +
                64 * (u64(m_Materials.size()) + m_Bones.size() + m_BlendShapes.size()) +
                BytesOf(m_Polygons) + BytesOf(m_PolyMaterials) + BytesOf(m_PolySmoothingGroups) +
                24 * u64(m_Spheres.size()) + 72 * u64(m_Ellipsoids.size()) + 16 * m_Exts.m_Count;
    for (const PlugMeshBlendShape& shape : m_BlendShapes) {
        bytes += BytesOf(shape.m_Vertices);
        for (const PlugMeshBlendTarget& target : shape.m_Targets)
            bytes += 8 + BytesOf(target.m_Positions);
    }
    // Each group adds its corner-count word and its five arrays, an empty one as a count word
    // alone.
    for (const PlugMeshGroup& group : m_Groups)
        bytes += 4 + BytesOf(group.m_Vertices) + BytesOf(group.m_Normals) +
                 BytesOf(group.m_Colors) + BytesOf(group.m_Uvs) + BytesOf(group.m_Tangents);
    auto& memory = static_cast<CClassicBufferMemory&>(*stream);
    // end is u64, so a large sum cannot wrap before the limit test.
    const u64 end = memory.GetPosition() + bytes;
    // Nothing is reserved when the capacity already holds it or when it would pass
    // kClassicBufferMemoryMaxSize.
    if (end <= memory.GetCapacity() || end > kClassicBufferMemoryMaxSize)
        return;
    // The room counted may pass a lowered size limit where the bytes written would not: the
    // writes are then left to grow the stream, and to fail, as usual.
    try {
        memory.Reserve(u32(end));
    } catch (const CClassicBufferException&) {
    }
}

void CPlugModelMesh::ArchiveGeometry(CClassicArchive& archive) {
    const u32 id = kGeometryChunk;
    if (archive.m_Writing)
        ReserveGeometry(archive);
    // The format goes first because the flags and counts it holds decide which parts follow, on
    // writing and on reading alike.
    ArchiveRaw(archive, m_PolyFormat);
    ArchiveArray(archive, m_Vertices, id, "vertices past the bytes left");
    ArchiveMaterials(archive, id);
    // Influences are present only with a non-zero influence count.
    if (m_PolyFormat.m_InfluenceCount != 0)
        ArchiveInfluences(archive, id);
    ArchiveBlendShapes(archive, id);
    ArchiveGroups(archive, id, true);
    // Polygon records come after the groups; FindBrokenRule later checks that each names an
    // existing slot.
    ArchiveArray(archive, m_Polygons, id, "polygons past the bytes left");
    if (m_PolyFormat.Has(PlugMeshPolyFormat::s_MaterialIndexBit))
        ArchiveArray(archive, m_PolyMaterials, id, "polygon materials past the bytes left");
    if (m_PolyFormat.Has(PlugMeshPolyFormat::s_SmoothingGroupBit))
        ArchiveArray(archive, m_PolySmoothingGroups, id, "smoothing groups past the bytes left");
}

void CPlugModelMesh::ArchiveCollision(CClassicArchive& archive) {
    const u32 id = kCollisionChunk;
    u32 count = u32(m_Spheres.size());
    if (archive.m_Writing)
        archive.WriteUInts(&count, 1);
    else
        m_Spheres.resize(ReadValueCount(archive, id, "spheres past the bytes left", 5));
    for (PlugMeshSphere& sphere : m_Spheres) {
        archive.SerializeFloats(&sphere.m_Radius, 1);
        archive.SerializeFloats(&sphere.m_Center.x, 3);
        archive.SerializeUInts(&sphere.m_Material, 1);
    }
    count = u32(m_Ellipsoids.size());
    if (archive.m_Writing)
        archive.WriteUInts(&count, 1);
    else
        m_Ellipsoids.resize(ReadValueCount(archive, id, "ellipsoids past the bytes left", 16));
    // The location is serialized as 12 floats through a reinterpret cast, so Iso4 must be exactly
    // that size.
    static_assert(sizeof(Iso4) == 12 * sizeof(f32));
    for (PlugMeshEllipsoid& ellipsoid : m_Ellipsoids) {
        archive.SerializeFloats(&ellipsoid.m_Radii.x, 3);
        archive.SerializeFloats(reinterpret_cast<f32*>(&ellipsoid.m_Location), 12);
        archive.SerializeUInts(&ellipsoid.m_Material, 1);
    }
}

void CPlugModelMesh::ArchiveExts(CClassicArchive& archive) {
    std::vector<CMwNod*> nods;
    // The list is copied into a vector for the shared list reader and writer.
    if (archive.m_Writing)
        nods.assign(m_Exts.m_Items, m_Exts.m_Items + m_Exts.m_Count);
    ArchiveNodRefList(archive, nods, kClassName, kExtsChunk);
    // An empty list read leaves the extensions already held.
    if (archive.m_Writing || nods.empty())
        return;
    MwNodListClear(m_Exts);
    m_Exts.m_Count = 0;
    // Each nod is vetted, where the class test passes any nod, so only null and ones still being
    // read drop out; AddExt then drops duplicates.
    for (CMwNod* nod : nods)
        if (CMwNod* ext = VetRef(nod, kExtsChunk, CMwNod::s_ClassId, "extension"))
            AddExt(ext);
}

// ---- Older chunks ----

// Shader references wrapped into new materials: u32 (dropped), u32 count (a count that is not 0
// replaces the list by that many empty entries), then count references.
void CPlugModelMesh::ReadOlderShaders(CClassicArchive& archive, u32 chunkId) {
    // The first word is dropped.
    ReadU32(archive);
    const u32 count = ReadValueCount(archive, chunkId, "shaders past the bytes left", 1);
    if (count != 0) {
        m_Materials.clear();
        m_Materials.resize(count);
    }
    for (u32 i = 0; i < count; ++i) {
        // A reference that is not a shader is logged and its entry stays empty.
        auto* shader =
            static_cast<CPlugShader*>(ReadRef(archive, chunkId, CPlugShader::s_ClassId, "shader"));
        if (shader) {
            // The shader is wrapped in a new material put in slot i; the entry's id stays as a
            // fresh entry has it.
            const CMwNodRef material(new CPlugMaterial(shader));
            m_Materials[i].m_Material.Set(material.Get());
        }
    }
}

void CPlugModelMesh::ReadOlderGeometry(CClassicArchive& archive, u32 chunkId) {
    // A leading word is dropped; the format follows raw, so the rest is read by its flags.
    ReadU32(archive);
    ArchiveRaw(archive, m_PolyFormat);
    ArchiveArray(archive, m_Vertices, chunkId, "vertices past the bytes left");
    if (m_PolyFormat.m_InfluenceCount != 0)
        ArchiveInfluences(archive, chunkId);
    // Chunks 1 and 2 hold the early shape form; the later older chunks hold the current one.
    if (chunkId == kOlder1Chunk || chunkId == kOlder2Chunk) {
        // The early shapes: {vertex number, position} entries, one target of value 1.
        struct EarlyEntry {
            u32 m_Vertex;
            Vec3 m_Position;
        };
        static_assert(sizeof(EarlyEntry) == 16);
        // A shape is at least its id and its entry count: 2 values.
        m_BlendShapes.resize(
            ReadValueCount(archive, chunkId, "blend shapes past the bytes left", 2));
        std::vector<EarlyEntry> entries;
        for (PlugMeshBlendShape& shape : m_BlendShapes) {
            shape.m_Id.Archive(archive);
            ArchiveArray(archive, entries, chunkId, "shape entries past the bytes left");
            shape.m_Vertices.resize(entries.size());
            // Example: entries (5, p) and (9, q) give vertices {5, 9} and one target of value 1
            // with positions {p, q}.
            shape.m_Targets.assign(1, {});
            shape.m_Targets[0].m_Value = 1.0f;
            shape.m_Targets[0].m_Positions.resize(entries.size());
            for (size_t i = 0; i < entries.size(); ++i) {
                shape.m_Vertices[i] = entries[i].m_Vertex;
                shape.m_Targets[0].m_Positions[i] = entries[i].m_Position;
            }
        }
    } else {
        ArchiveBlendShapes(archive, chunkId);
    }
    // Only chunks 7 and 8 carry tangent arrays.
    ArchiveGroups(archive, chunkId, chunkId == kOlder7Chunk || chunkId == kOlder8Chunk);
    ArchiveArray(archive, m_Polygons, chunkId, "polygons past the bytes left");
    // Materials are stored only with the material-index flag, in three forms: shader references
    // (chunk 1), the material list (chunk 8), otherwise a reference list.
    if (m_PolyFormat.Has(PlugMeshPolyFormat::s_MaterialIndexBit)) {
        ArchiveArray(archive, m_PolyMaterials, chunkId, "polygon materials past the bytes left");
        if (chunkId == kOlder1Chunk) {
            ReadOlderShaders(archive, chunkId);
        } else if (chunkId == kOlder8Chunk) {
            ArchiveMaterials(archive, chunkId);
        } else {
            std::vector<CMwNod*> nods;
            ArchiveNodRefList(archive, nods, kClassName, chunkId);
            // An empty list keeps the materials held.
            if (!nods.empty()) {
                m_Materials.clear();
                m_Materials.resize(nods.size());
            }
            for (size_t i = 0; i < nods.size(); ++i) {
                // Entries are named Material0, Material1 and so on by their place in the list.
                m_Materials[i].m_Id.SetFromName(("Material" + std::to_string(i)).c_str());
                m_Materials[i].m_Material.Set(
                    VetRef(nods[i], chunkId, CPlugMaterial::s_ClassId, "material"));
            }
        }
    }
    if (m_PolyFormat.Has(PlugMeshPolyFormat::s_SmoothingGroupBit))
        ArchiveArray(archive, m_PolySmoothingGroups, chunkId,
                     "smoothing groups past the bytes left");
}

void CPlugModelMesh::ReadFixedFormat(CClassicArchive& archive) {
    const u32 id = kFixedChunk;
    // The format is set before anything is added, so that AddPolygon sizes normals, colours, one
    // uv layer and polygon materials for every polygon read, and SetVertexCount sizes no influence
    // arrays.
    SetPolyIsMaterialIndex(true);
    SetPolyIsVertexNormal(true);
    SetPolyIsVertexColor(true);
    SetPolyIsSmoothingGroup(false);
    SetPolyVertexUvLayerCount(1);
    SetVertexInfluenceCount(0);

    // A vertex is three floats: 3 values.
    const u32 vertices = ReadValueCount(archive, id, "vertices past the bytes left", 3);
    SetVertexCount(vertices);
    for (Vec3& position : m_Vertices)
        archive.ReadFloats(&position.x, 3);

    // A word skipped, then the influence count.
    ReadU32(archive);
    const u32 influences = ReadU32(archive);
    if (influences > kMaxFixedInfluences)
        PlugRefuseChunk(kClassName, id, "too many influences per vertex", influences);
    // Sizes bones and weights for the vertices already read.
    SetVertexInfluenceCount(influences);
    // Four arrays of influence records, of 1, 8, 12 and 16 bytes; the one whose size goes with
    // the influence count gives each vertex its bone numbers (bytes from 0) and weights (f32s
    // from byte 4), byte by byte.
    constexpr u32 kRecordBytes[4] = {1, 8, 12, 16};
    std::vector<u8> records;
    // All four arrays are read whatever the count, so the chunk stays in step; only the one at r =
    // influences - 1 is used. Example, 3 influences: 12-byte records, bones from bytes 0 to 2,
    // weights from bytes 4 and 8.
    for (u32 r = 0; r < 4; ++r) {
        const u32 count = ReadU32(archive);
        CheckCount(archive, id, "influences past the bytes left", count, kRecordBytes[r], true);
        records.resize(size_t(count) * kRecordBytes[r]);
        if (count)
            archive.ReadRaw(records.data(), u32(records.size()));
        if (influences != r + 1)
            continue;
        // Records past the vertices are not used; vertices past the records keep zero entries.
        const u32 used = std::min(count, vertices);
        for (u32 v = 0; v < used; ++v) {
            const u8* record = records.data() + size_t(v) * kRecordBytes[r];
            // Bone numbers are single bytes, so they range from 0 to 255.
            for (u32 k = 0; k < influences; ++k)
                SetVertexBone(v, k, record[k]);
            for (u32 k = 0; k + 1 < influences; ++k) {
                f32 weight;
                // memcpy reads each f32 from its byte offset without assuming alignment.
                std::memcpy(&weight, record + 4 + 4 * k, sizeof weight);
                SetVertexWeight(v, k, weight);
            }
        }
    }

    const u32 bones = ReadValueCount(archive, id, "bones past the bytes left", 1);
    // A count of 0 leaves the bone list as it was.
    if (bones != 0)
        m_Bones.assign(bones, CMwId());
    for (u32 i = 0; i < bones; ++i)
        m_Bones[i].Archive(archive);

    // Each polygon is at least its corner count, two words after the corners and one corner of
    // nine values and an array count.
    const u32 polygons = ReadValueCount(archive, id, "polygons past the bytes left", 13);
    std::vector<Vec2> uvs;
    for (u32 p = 0; p < polygons; ++p) {
        // A corner is its vertex number, a normal of three, a colour of four and a uv array count:
        // 10 values. A polygon of 0 corners makes a group that FindBrokenRule refuses.
        const u32 n = ReadValueCount(archive, id, "corners past the bytes left", 10);
        const u32 polygon = AddPolygon(n);
        for (u32 c = 0; c < n; ++c) {
            u32 vertex = 0;
            Vec3 normal;
            PlugMeshColor color;
            archive.ReadUInts(&vertex, 1);
            archive.ReadFloats(&normal.x, 3);
            archive.ReadFloats(&color.r, 4);
            // The uv array is checked and sized per corner; only its first pair is kept, the mesh
            // having one layer.
            ArchiveArray(archive, uvs, id, "texture coordinates past the bytes left");
            SetPolygonVertex(polygon, c, vertex);
            SetPolygonNormal(polygon, c, normal);
            SetPolygonColor(polygon, c, color);
            // A corner without coordinates gets (0, 0).
            SetPolygonUv(polygon, c, 0, uvs.empty() ? Vec2{} : uvs[0]);
        }
        // The polygon's material number, then a word dropped.
        SetPolygonMaterial(polygon, ReadU32(archive));
        ReadU32(archive);
    }
    // Shader references come last and become the material list.
    ReadOlderShaders(archive, id);
}

// ---- The check of a mesh read ----

const char* CPlugModelMesh::FindBrokenRule() const {
    // Returns the first broken rule as a sentence for the log, or null; OnAfterLoad refuses the
    // mesh on any.
    const size_t vertexCount = m_Vertices.size();
    const PlugMeshPolyFormat& format = m_PolyFormat;
    const auto pastVertices = [&](const std::vector<u32>& numbers) {
        return AnyAtOrPast(numbers, vertexCount);
    };
    // Influences.
    const u32 influences = format.m_InfluenceCount;
    // With 0 influences both influence arrays must be empty.
    if (m_VertexBones.size() != vertexCount * influences)
        return "the vertex bones are not VertexInfluenceCount per vertex";
    if (m_VertexWeights.size() != vertexCount * WeightsPerVertex(influences))
        return "the vertex weights are not VertexInfluenceCount - 1 per vertex";
    // Bone numbers index m_Bones, so each must be below its size.
    if (AnyAtOrPast(m_VertexBones, m_Bones.size()))
        return "a vertex bone is past the bone list";
    // Frames.
    if (vertexCount == 0 ? !m_Frames.empty() : m_Frames.size() % vertexCount != 0)
        return "the frames are not a whole number of rows";
    // Blend shapes.
    for (const PlugMeshBlendShape& shape : m_BlendShapes) {
        if (pastVertices(shape.m_Vertices))
            return "a blend-shape vertex is past the vertices";
        for (const PlugMeshBlendTarget& target : shape.m_Targets)
            if (target.m_Positions.size() != shape.m_Vertices.size())
                return "a blend-shape target does not have one position per shape vertex";
    }
    // Groups.
    for (const PlugMeshGroup& group : m_Groups) {
        // m_N is tested for 0 first so that the modulo never divides by zero.
        if (group.m_N == 0 || group.m_Vertices.size() % group.m_N != 0)
            return "a group's corners are not a whole number of polygons";
        const size_t corners = group.m_Vertices.size();
        if (pastVertices(group.m_Vertices))
            return "a corner vertex is past the vertices";
        if (format.Has(PlugMeshPolyFormat::s_VertexNormalBit) && group.m_Normals.size() != corners)
            return "a group's normals do not match its corners";
        if (format.Has(PlugMeshPolyFormat::s_VertexColorBit) && group.m_Colors.size() != corners)
            return "a group's colours do not match its corners";
        // With 0 layers the uv arrays are not checked.
        if (group.m_Uvs.size() != corners * format.m_UvLayerCount && format.m_UvLayerCount != 0)
            return "a group's texture coordinates do not match its corners and layers";
        if (format.HasTangents() && group.m_Tangents.size() != corners)
            return "a group's tangents do not match its corners";
    }
    // Records are checked after the groups, whose polygon counts they are read against.
    if (const char* rule = FindBrokenPolygonRecord(m_Polygons, m_Groups))
        return rule;
    const size_t polyCount = m_Polygons.size();
    if (format.Has(PlugMeshPolyFormat::s_MaterialIndexBit) && m_PolyMaterials.size() != polyCount)
        return "the polygon materials are not one per polygon";
    if (format.Has(PlugMeshPolyFormat::s_SmoothingGroupBit) &&
        m_PolySmoothingGroups.size() != polyCount)
        return "the smoothing groups are not one per polygon";
    // Sprites.
    if (pastVertices(m_SpriteVertices))
        return "a sprite vertex is past the vertices";
    // Each flagged sprite list needs one entry per sprite vertex.
    const size_t sprites = m_SpriteVertices.size();
    const PlugMeshSpriteFormat& sprite = m_SpriteFormat;
    if ((sprite.Has(PlugMeshSpriteFormat::s_DiameterBit) && m_SpriteDiameters.size() != sprites) ||
        (sprite.Has(PlugMeshSpriteFormat::s_ColorBit) && m_SpriteColors.size() != sprites) ||
        (sprite.Has(PlugMeshSpriteFormat::s_RotAngleBit) && m_SpriteRotAngles.size() != sprites) ||
        (sprite.Has(PlugMeshSpriteFormat::s_XYRatioBit) && m_SpriteXYRatios.size() != sprites) ||
        (sprite.Has(PlugMeshSpriteFormat::s_TextureAtlasBit) &&
         m_SpriteAtlasCells.size() != sprites) ||
        (sprite.Has(PlugMeshSpriteFormat::s_MaterialIndexBit) &&
         m_SpriteMaterials.size() != sprites))
        return "a sprite list its flag asks for is not one per sprite";
    return nullptr;
}

bool CPlugModelMesh::ForgetUnknownMaterials() {
    // Example with 3 materials: numbers 3 and 7 become s_NoMaterial, while 2 and s_NoMaterial
    // stay.
    const size_t known = m_Materials.size();
    bool changed = false;
    const auto forget = [&](u32& number) {
        if (number != s_NoMaterial && number >= known) {
            number = s_NoMaterial;
            changed = true;
        }
    };
    for (u32& number : m_PolyMaterials)
        forget(number);
    for (u32& number : m_SpriteMaterials)
        forget(number);
    for (PlugMeshSphere& sphere : m_Spheres)
        forget(sphere.m_Material);
    for (PlugMeshEllipsoid& ellipsoid : m_Ellipsoids)
        forget(ellipsoid.m_Material);
    // True when any number changed, so OnAfterLoad logs once for the mesh.
    return changed;
}

void CPlugModelMesh::OnAfterLoad() {
    // The base class's load step runs first.
    Super::OnAfterLoad();
    if (const char* rule = FindBrokenRule()) {
        ClassicLogFormatLine("CPlugModelMesh: the mesh read is refused: %s", rule);
        // Throwing ends the load with bad data instead of keeping arrays that break the rules
        // above.
        throw CClassicBufferException(kClassicBufferErrorBadData, u"Bad mesh");
    }
    // Material numbers are cleared only once the rules hold.
    if (ForgetUnknownMaterials())
        ClassicLogFormatLine("CPlugModelMesh: material numbers past the %u materials read as none",
                             u32(m_Materials.size()));
}

// Counts a mesh from its sizes: a quarter of its polygons plus corners, or of its vertices if
// more, plus its bones; with more than one material, each material and the bytes of bones and
// blend shapes per material are added through CPlugGenerationBudget::CountBytes.
u64 CountMeshWalk(const CPlugModelMesh& mesh) {
    u64 corners = 0;
    for (const PlugMeshGroup& group : mesh.m_Groups)
        corners += group.m_Vertices.size();
    const u64 polygons = mesh.GetPolyCount();
    // Quarters round up: 10 triangles (30 corners), 20 vertices and 2 bones give max(43 / 4, 23 /
    // 4) + 2 = max(10, 5) + 2 = 12.
    u64 walk = std::max((polygons + corners + 3) / 4, (u64(mesh.GetVertexCount()) + 3) / 4) +
               mesh.m_Bones.size();
    const u64 entries = mesh.m_Materials.size();
    if (entries > 1) {
        // The bone ids count only when the mesh has influences.
        u64 carried = mesh.GetVertexInfluenceCount() != 0 ? mesh.m_Bones.size() * sizeof(CMwId) : 0;
        for (const PlugMeshBlendShape& shape : mesh.m_BlendShapes)
            carried +=
                sizeof(PlugMeshBlendShape) + shape.m_Targets.size() * sizeof(PlugMeshBlendTarget);
        // Example: 3 materials and 100 bytes carried add 3 + CountBytes(300).
        walk += entries + CPlugGenerationBudget::CountBytes(entries * carried);
    }
    return walk;
}
