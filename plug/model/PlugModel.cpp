/*
 * Serializes and edits a model made of a tree of nodes. Each node holds children, lod meshes,
 * surfaces and child generators, and the last three keep one location per entry. Each lod mesh
 * holds levels of meshes, each level with a distance. When a chunk is read, its counts are checked
 * against the bytes left and everything is read into temporaries first. Each nod read is then
 * vetted by WhyNotEntry, and for children also by WhyNotAdopt, before it is installed, so the tree
 * never gains a cycle and m_Parent and m_Height stay true. Member access by id goes through the
 * Get/Set/Add/SubParamVirtual handlers. CPlugModel::Generate exports the tree into a scene node,
 * and CPlugModelTreeIterator walks a tree in pre-order.
 */
#include "plug/model/PlugModel.h"

#include "core/base/ClassicArchive.h"
#include "core/base/ClassicLog.h"
#include "core/nod/MwBitFieldMember.h"
#include "core/nod/MwMemberPath.h"
#include "core/nod/MwParam.h"
#include "core/nod/MwVirtualMember.h"
#include "plug/model/ModelExport.h"
#include "plug/model/PlugModelMesh.h"
#include "plug/tree/PlugGenerationBudget.h"
#include "plug/tree/PlugNodRefList.h"
#include "plug/tree/PlugTree.h"
#include "plug/visual/PlugChunkRead.h"
#include "system/archive/SystemArchive.h"

#include <algorithm>
#include <cstring>

namespace {

// Class names used in log lines and in the count and refusal checks; the lod name also serves the
// lod mesh's chunks.
constexpr const char* kTreeName = "CPlugModelTree";
constexpr const char* kLodName = "CPlugModelLodMesh";

// The model's chunks: the newer one may run on into the older one's body (see ArchiveChunk), and
// the dropped one's six floats are read and thrown away.
constexpr u32 kModelOlderChunk = 0x09092000;
constexpr u32 kModelChunk = 0x09092001;
constexpr u32 kModelDroppedChunk = 0x09092002;

// The tree's chunks: the four mesh chunks are read by ReadOlderNode into a single lod mesh, the
// two text chunks give a string that is dropped, and node, child generators, surfaces and flags
// are read and written.
constexpr u32 kTreeMeshChunk = 0x09072000;
constexpr u32 kTreeText1Chunk = 0x09072001;
constexpr u32 kTreeMeshFloatChunk = 0x09072002;
constexpr u32 kTreeText3Chunk = 0x09072003;
constexpr u32 kTreeMesh4Chunk = 0x09072004;
constexpr u32 kTreeMeshListChunk = 0x09072005;
constexpr u32 kTreeNodeChunk = 0x09072006;
constexpr u32 kTreeChildGensChunk = 0x09072007;
constexpr u32 kTreeSurfacesChunk = 0x09072008;
constexpr u32 kTreeFlagsChunk = 0x09072009;

constexpr u32 kLodMeshesChunk = 0x0909C000;
constexpr u32 kLodGridChunk = 0x0909C001;
constexpr u32 kLodLevelsChunk = 0x0909C002;

// Member ids count up by one from the first value; the param handlers and WithList compare
// MemberId against these.
enum : u32 {
    mOrigin = 0x09092000,
    mExportScale,
    mModelTree,
};

// The tree's member ids, in the order of its member table; WithList maps the four list ids to
// their lists.
enum : u32 {
    mChilds = 0x09072000,
    mLodMeshes,
    mSurfaces,
    mIsKeepWhenOptim,
    mRotationPivot,
    mScalePivot,
    mLocation,
    mChildGens,
    mChildGensLocs,
};

// Only mSplitGridIsUse is answered by code in this file; the other two are plain fields.
enum : u32 {
    mSplitGridIsUse = 0x0909C000,
    mSplitGridCellSize,
    mSplitGridOrigin,
};

// Component names given to each Vec3 member in the member tables.
constexpr const char* kXyzNames[] = {"x", "y", "z"};

// IsKeepWhenOptim is bit 0 of word 0 of m_Flags, 1 bit wide with a largest value of 1; the param
// handlers find it by member id.
constexpr auto kTreeFlags = MwBitFieldTable<CPlugModelTree::s_ClassId, 1>({
    // member id, word, first bit, width, largest value, change rule
    {mIsKeepWhenOptim, 0, 0, 1, 1, 0},
});

// ArchiveLocation reads an Iso4 as 12 f32 and the location lists move count x 48 raw bytes, so
// both need Iso4 to be exactly 12 floats with no padding.
static_assert(sizeof(Iso4) == 48, "locations are stored as 48 raw bytes");

u32 ReadU32(CClassicArchive& archive) {
    u32 value = 0;
    archive.ReadUInts(&value, 1);
    return value;
}

// A single location: 12 values, the rotation row by row, then the translation.
void ArchiveLocation(CClassicArchive& archive, Iso4& location) {
    // Valid only because of the size check above: the Iso4 is handled as a plain array of 12
    // floats.
    archive.SerializeFloats(reinterpret_cast<f32*>(&location), 12);
}

// A location list: u32 count, then count x 48 raw bytes (raw in a text archive too).
void WriteLocations(CClassicArchive& archive, const CFastBuffer<Iso4>& locations) {
    // The count goes first so that ReadLocations can read the same layout back; nothing follows an
    // empty list.
    archive.WriteUInts(&locations.m_Count, 1);
    if (locations.m_Count)
        archive.WriteRaw(locations.m_Items, locations.m_Count * u32(sizeof(Iso4)));
}

std::vector<Iso4> ReadLocations(CClassicArchive& archive, const char* className, u32 chunkId) {
    const u32 count = ReadU32(archive);
    // The count is checked against the bytes left (48 per location) before the vector is made, so
    // a damaged count cannot claim more memory than the archive could fill.
    PlugCheckCount(archive, className, chunkId, "locations past the bytes left", count,
                   sizeof(Iso4), true);
    std::vector<Iso4> locations(count);
    if (count)
        archive.ReadRaw(locations.data(), count * u32(sizeof(Iso4)));
    return locations;
}

// A float list: u32 count, then count raw f32.
std::vector<f32> ReadFloatList(CClassicArchive& archive, const char* className, u32 chunkId) {
    const u32 count = ReadU32(archive);
    // As for locations, but 4 bytes per value, checked before the vector is made.
    PlugCheckCount(archive, className, chunkId, "distances past the bytes left", count, sizeof(f32),
                   true);
    std::vector<f32> values(count);
    if (count)
        archive.ReadRaw(values.data(), count * u32(sizeof(f32)));
    return values;
}

// Copies the raw pointers into the vector form that ArchiveNodRefList takes; only the write paths
// use it.
template <class T>
std::vector<CMwNod*> NodsOf(const CFastBuffer<T*>& list) {
    return std::vector<CMwNod*>(list.m_Items, list.m_Items + list.m_Count);
}

// Why a nod read for a list of nods of one class is left out, or null. A nod whose body is still
// being read would come to hold a nod that holds it.
const char* WhyNotEntry(CMwNod* nod, u32 classId) {
    // Null is tested first so IsKindOf is never called on a null nod; a nod passing all three
    // checks gives null, meaning it may be kept.
    if (!nod)
        return "a null entry";
    if (!nod->IsKindOf(classId))
        return "a nod of another class";
    if (SystemArchiveIsBeingRead(nod))
        return "a nod whose body is still being read";
    return nullptr;
}

// True when the nod read may enter the list; otherwise a log line.
bool KeepEntry(CMwNod* nod, u32 classId, const char* className, u32 chunkId, const char* list) {
    // The list name given here appears in the log line, so one helper serves every list in the
    // file.
    const char* why = WhyNotEntry(nod, classId);
    if (why)
        ClassicLogFormatLine("%s: chunk 0x%08X: an entry of the %s is left out: %s", className,
                             chunkId, list, why);
    return !why;
}

// A location list of n entries, every one the identity.
void ResetLocations(CFastBuffer<Iso4>& locations, u32 n) {
    // All n entries become the identity, old ones too, not only those past the former count.
    locations.Reserve(n);
    locations.m_Count = n;
    std::fill(locations.m_Items, locations.m_Items + n, GmIso4Identity);
}

// A counted list of n entries: the ones from n on released, new ones empty.
template <class T>
void ResizeNodList(CFastBuffer<T*>& list, u32 n) {
    // Entries are taken from the end; each slot is cleared before its nod is released, so the list
    // never holds a released pointer. Then the list is reserved to n and its count set.
    while (list.m_Count > n) {
        T* nod = list.m_Items[--list.m_Count];
        list.m_Items[list.m_Count] = nullptr;
        if (nod)
            nod->Release();
    }
    MwNodListReserve(list, n);
    list.m_Count = n;
}

// The vetted entries of a list read, with their locations, replace the list's.
template <class T>
void InstallEntries(CFastBuffer<T*>& list, CFastBuffer<Iso4>& locations,
                    const std::vector<CMwNod*>& nods, const std::vector<Iso4>& read,
                    const char* className, u32 chunkId, const char* what) {
    // nods and read must be the same length, since read[i] is indexed by the nod's position;
    // ArchiveNode and ArchiveSurfaces refuse a mismatch first, and ArchiveChildGens makes both
    // from one count. A refused nod drops together with its location, so the pairs stay aligned:
    // with three nods read and the middle one null, the list holds the first and third, with
    // locations 0 and 2.
    MwNodListClear(list);
    locations.m_Count = 0;
    MwNodListReserve(list, u32(nods.size()));
    locations.Reserve(u32(nods.size()));
    for (size_t i = 0; i < nods.size(); ++i) {
        if (!KeepEntry(nods[i], T::s_ClassId, className, chunkId, what))
            continue;
        MwNodListAdd(list, static_cast<T*>(nods[i]));
        locations.Add(read[i]);
    }
}

// The nod of a path's current index item, when the path goes on past it.
template <class T>
CMwNod* ElementOf(CMwMemberPath* path, const CFastBuffer<T*>& list) {
    // TakeIndex consumes the index item. Null when the item is not an index, the index is past the
    // list, or the path ends at the index. A path ending at an element is handled by the caller,
    // so this only serves paths that go on into the element.
    u32 index = 0;
    if (path->GetCurrentKind() != MwPathItem_Index || !path->TakeIndex(&index) ||
        index >= list.m_Count || !path->HasCurrent())
        return nullptr;
    return list.m_Items[index];
}

} // namespace

// ---- CPlugModelLodMesh ----

#define CPLUGMODELLODMESH_MEMBERS(X)                                                               \
    X(Bool, mSplitGridIsUse, "SplitGridIsUse", MW_VIRTUAL(""), "SplitGridIsUse", 0x11, 0x380)      \
    X(Vec3, mSplitGridCellSize, "SplitGridCellSize", MW_FIELD(m_SplitGridCellSize),                \
      "SplitGridCellSize", 0x03, 0x380, kXyzNames)                                                 \
    X(Vec3, mSplitGridOrigin, "SplitGridOrigin", MW_FIELD(m_SplitGridOrigin), "SplitGridOrigin",   \
      0x03, 0x380, kXyzNames)
#define CPLUGMODELLODMESH_CHUNKS(X) X(0x0909C000, 1) X(0x0909C001, 3) X(0x0909C002, 3)

MW_DEFINE_CLASS(CPlugModelLodMesh, MwFactory<CPlugModelLodMesh>, CPLUGMODELLODMESH_MEMBERS,
                CPLUGMODELLODMESH_CHUNKS);

// The flag is not stored but derived: a cell size of (0, 0, 0) gives false, and any size whose
// squared length passes GmEpsilonSq gives true.
bool CPlugModelLodMesh::IsSplitGridUsed() const {
    const Vec3& s = m_SplitGridCellSize;
    return s.x * s.x + s.y * s.y + s.z * s.z > GmEpsilonSq;
}

// Every level, kept ones included, gets s_FarDistance, so distances must be set after the count.
void CPlugModelLodMesh::SetLevelCount(u32 n) {
    m_Levels.resize(n);
    for (PlugModelLodLevel& level : m_Levels)
        level.m_Distance = s_FarDistance;
}

void CPlugModelLodMesh::SetLevelMesh(u32 level, u32 i, CPlugModelMesh* mesh) {
    // Neither index is checked here: level must be below GetLevelCount and i below that level's
    // mesh count.
    m_Levels[level].m_Meshes[i].Set(mesh);
}

CPlugModelMesh* CPlugModelLodMesh::GetLevelMesh(u32 level, u32 i) const {
    return static_cast<CPlugModelMesh*>(m_Levels[level].m_Meshes[i].Get());
}

u32 CPlugModelLodMesh::GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) {
    // Only SplitGridIsUse is answered here, as 0 or 1; every other member goes to the generic
    // handling.
    return MwGetParamVirtual(this, path, out, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        if (member.MemberId == mSplitGridIsUse)
            return MwAnswerValue(out, u32(IsSplitGridUsed()));
        return MwNotOwnMember;
    });
}

void CPlugModelLodMesh::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    switch (chunkId) {
        case kLodMeshesChunk:
            ReadMeshLevels(archive);
            break;
        case kLodGridChunk:
            // Cell size then origin, three floats each, in both directions; this relies on x, y
            // and z lying one after another in Vec3.
            archive.SerializeFloats(&m_SplitGridCellSize.x, 3);
            archive.SerializeFloats(&m_SplitGridOrigin.x, 3);
            break;
        case kLodLevelsChunk:
            ArchiveLevels(archive);
            break;
        default:
            Super::ArchiveChunk(archive, chunkId);
    }
}

void CPlugModelLodMesh::ArchiveLevels(CClassicArchive& archive) {
    u32 count = GetLevelCount();
    // Written as the count, then for each level its mesh reference list followed by its distance;
    // the read below takes the same order.
    if (archive.m_Writing) {
        archive.WriteUInts(&count, 1);
        for (PlugModelLodLevel& level : m_Levels) {
            std::vector<CMwNod*> nods;
            for (const CMwNodRef& mesh : level.m_Meshes)
                nods.push_back(mesh.Get());
            ArchiveNodRefList(archive, nods, kLodName, kLodLevelsChunk);
            archive.WriteFloats(&level.m_Distance, 1);
        }
        return;
    }
    count = ReadU32(archive);
    // A level is at least its list header and its distance.
    PlugCheckCount(archive, kLodName, kLodLevelsChunk, "levels past the bytes left", count,
                   PlugLeastValueBytes(archive, 3), false);
    if (count == 0)
        return;
    // Every level is read into this before m_Levels is touched, so a read that throws partway
    // leaves the levels held before.
    std::vector<std::pair<f32, std::vector<CMwNod*>>> read(count);
    for (auto& [distance, nods] : read) {
        ArchiveNodRefList(archive, nods, kLodName, kLodLevelsChunk);
        archive.ReadFloats(&distance, 1);
    }
    // New levels replace the old ones.
    m_Levels.clear();
    m_Levels.resize(count);
    // Unlike ReadMeshLevels, an entry that is not a mesh leaves only itself out: its level stays,
    // with its distance and any other meshes.
    for (u32 l = 0; l < count; ++l) {
        PlugModelLodLevel& level = m_Levels[l];
        level.m_Distance = read[l].first;
        for (CMwNod* nod : read[l].second)
            if (KeepEntry(nod, CPlugModelMesh::s_ClassId, kLodName, kLodLevelsChunk,
                          "level's meshes"))
                level.m_Meshes.emplace_back(nod);
    }
}

void CPlugModelLodMesh::ReadMeshLevels(CClassicArchive& archive) {
    std::vector<CMwNod*> nods;
    // Meshes and distances are matched by position. With meshes A, B, C and distances 10, 20, the
    // levels are A at 10, B at 20 and C at s_FarDistance. If B is null, it is dropped with its
    // level and C still takes the far distance, because its position is 2.
    ArchiveNodRefList(archive, nods, kLodName, kLodMeshesChunk);
    const std::vector<f32> distances = ReadFloatList(archive, kLodName, kLodMeshesChunk);
    // One level per mesh, at its distance or, past the distances read, at any distance; an entry
    // that is not a mesh is left out with its level.
    m_Levels.clear();
    for (size_t i = 0; i < nods.size(); ++i) {
        if (!KeepEntry(nods[i], CPlugModelMesh::s_ClassId, kLodName, kLodMeshesChunk, "levels"))
            continue;
        PlugModelLodLevel& level = m_Levels.emplace_back();
        level.m_Distance = i < distances.size() ? distances[i] : s_FarDistance;
        level.m_Meshes.emplace_back(nods[i]);
    }
}

// ---- CPlugModelTree ----

// clang-format off
#define CPLUGMODELTREE_MEMBERS(X)                                                                  \
    X(Buffer, mChilds, "Childs", MW_FIELD(m_Childs), "Childs", 0xC1, 0x3F82, MwType_Class, 0x1,    \
      "Child", &CPlugModelTree::s_ClassInfo)                                                       \
    X(Buffer, mLodMeshes, "LodMeshes", MW_FIELD(m_LodMeshes), "LodMeshes", 0xC1, 0x3F82,           \
      MwType_Class, 0x1, "LodMesh", &CPlugModelLodMesh::s_ClassInfo)                               \
    X(Buffer, mSurfaces, "Surfaces", MW_FIELD(m_Surfaces), "Surfaces", 0xC1, 0x3F82, MwType_Class, \
      0x1, "Mesh", &CPlugModelMesh::s_ClassInfo)                                                   \
    X(Bool, mIsKeepWhenOptim, "IsKeepWhenOptim", MW_VIRTUAL(""), "IsKeepWhenOptim", 0x33, 0x380)   \
    X(Vec3, mRotationPivot, "RotationPivot", MW_FIELD(m_RotationPivot), "RotationPivot", 0x03,     \
      0x380, kXyzNames)                                                                            \
    X(Vec3, mScalePivot, "ScalePivot", MW_FIELD(m_ScalePivot), "ScalePivot", 0x03, 0x380,          \
      kXyzNames)                                                                                   \
    X(Iso4, mLocation, "Location", MW_FIELD(m_Location), "Location", 0x03, 0x380)                  \
    X(Buffer, mChildGens, "ChildGens", MW_FIELD(m_ChildGens), "ChildGens", 0xC1, 0x3F82,           \
      MwType_Class, 0x1, "ChildGen", &CMwNod::s_ClassInfo)                                         \
    X(Buffer, mChildGensLocs, "ChildGensLocs", MW_FIELD(m_ChildGensLocs), "ChildGensLocs", 0x21,   \
      0x380, MwType_Iso4, 0x21, "ChildGensLoc")
#define CPLUGMODELTREE_CHUNKS(X)                                                                   \
    X(0x09072000, 1) X(0x09072001, 1) X(0x09072002, 1) X(0x09072003, 1) X(0x09072004, 1)           \
    X(0x09072005, 1) X(0x09072006, 3) X(0x09072007, 3) X(0x09072008, 3) X(0x09072009, 3)
// clang-format on

MW_DEFINE_CLASS(CPlugModelTree, MwFactory<CPlugModelTree>, CPLUGMODELTREE_MEMBERS,
                CPLUGMODELTREE_CHUNKS);

CPlugModelTree::~CPlugModelTree() {
    // Children are let go before the lists are freed, so a child that lives on does not keep a
    // parent pointer to this node.
    for (u32 i = 0; i < m_Childs.m_Count; ++i)
        if (CPlugModelTree* child = m_Childs.m_Items[i])
            Disown(child);
    MwNodListFree(m_ChildGens);
    m_ChildGensLocs.FreeItems();
    MwNodListFree(m_Surfaces);
    m_SurfacesLocs.FreeItems();
    MwNodListFree(m_Childs);
    MwNodListFree(m_LodMeshes);
    m_LodMeshesLocs.FreeItems();
}

// ---- Children ----

const char* CPlugModelTree::WhyNotAdopt(const CPlugModelTree* child) const {
    // The refusals come in order: self, a child that already has a parent, an ancestor, then
    // depth.
    if (child == this)
        return "a node cannot be its own child";
    if (child->m_Parent)
        return "the child already has a parent";
    // This node's level, the root being level 1; the child's subtree goes below it.
    u32 level = 1;
    // Since a child with a parent is refused above, the only ancestor that can reach this test is
    // the root of this node's tree.
    for (const CPlugModelTree* node = m_Parent; node; node = node->m_Parent) {
        if (node == child)
            return "an ancestor cannot become a child";
        ++level;
    }
    // Level counts this node as level 1 at the root. For example, a node with two ancestors is
    // level 3, and adopting a leaf (height 0) makes 3 + 1 + 0 = 4 levels. The sum is taken in u64
    // so a large height cannot wrap.
    if (u64(level) + 1 + child->m_Height > s_MaxDepth)
        return "the tree would be deeper than 1024 levels";
    return nullptr;
}

void CPlugModelTree::Adopt(CPlugModelTree* child) {
    // Heights only grow here: each node on the way up is raised to one more than the node below
    // it, and the climb stops at the first ancestor already tall enough. Lowering is left to
    // UpdateHeights.
    child->m_Parent = this;
    u32 height = child->m_Height + 1;
    for (CPlugModelTree* node = this; node && node->m_Height < height; node = node->m_Parent)
        node->m_Height = height++;
}

void CPlugModelTree::Disown(CPlugModelTree* child) {
    // A child whose parent is another node is left as it is.
    if (child->m_Parent == this)
        child->m_Parent = nullptr;
}

void CPlugModelTree::UpdateHeights() {
    // Each node's height is recomputed from its children, with a leaf at 0. The climb stops at the
    // first node whose height does not change, since nodes above it cannot change either.
    for (CPlugModelTree* node = this; node; node = node->m_Parent) {
        u32 height = 0;
        for (u32 i = 0; i < node->m_Childs.m_Count; ++i)
            if (const CPlugModelTree* child = node->m_Childs.m_Items[i])
                height = std::max(height, child->m_Height + 1);
        if (height == node->m_Height)
            return;
        node->m_Height = height;
    }
}

void CPlugModelTree::ClearChilds() {
    // Disowning before the clear keeps the children's m_Parent true; UpdateHeights then lowers
    // this node, to 0, and its ancestors.
    for (u32 i = 0; i < m_Childs.m_Count; ++i)
        if (CPlugModelTree* child = m_Childs.m_Items[i])
            Disown(child);
    MwNodListClear(m_Childs);
    UpdateHeights();
}

bool CPlugModelTree::AddChild(CPlugModelTree* child) {
    // A null child is refused without a log line; a refused child is left untouched.
    if (!child)
        return false;
    if (const char* why = WhyNotAdopt(child)) {
        ClassicLogFormatLine("CPlugModelTree::AddChild refused: %s", why);
        return false;
    }
    MwNodListAdd(m_Childs, child);
    Adopt(child);
    return true;
}

void CPlugModelTree::SetChildCount(u32 n) {
    // The n slots are left for SetChild to fill; heights stay as ClearChilds left them until then.
    ClearChilds();
    MwNodListReserve(m_Childs, n);
    m_Childs.m_Count = n;
}

bool CPlugModelTree::SetChild(u32 i, CPlugModelTree* child) {
    if (i >= m_Childs.m_Count) {
        ClassicLogFormatLine("CPlugModelTree::SetChild refused: index %u past the %u children", i,
                             m_Childs.m_Count);
        return false;
    }
    CPlugModelTree* old = m_Childs.m_Items[i];
    // Setting the child already in the slot succeeds without any change.
    if (child == old)
        return true;
    if (child) {
        if (const char* why = WhyNotAdopt(child)) {
            ClassicLogFormatLine("CPlugModelTree::SetChild refused: %s", why);
            return false;
        }
    }
    // The old child is let go first: the new one is not below it (it has no parent).
    if (old)
        Disown(old);
    MwNodListSet(m_Childs, i, child);
    if (child)
        Adopt(child);
    // Needed because the old child's removal may lower heights, which Adopt never does.
    UpdateHeights();
    return true;
}

void CPlugModelTree::TakeLoadedChilds(const std::vector<CMwNod*>& nods, u32 chunkId) {
    // Each entry is vetted as a tree node and then as a child. A node listed twice is refused the
    // second time, because the first adoption gave it a parent.
    ClearChilds();
    MwNodListReserve(m_Childs, u32(nods.size()));
    for (CMwNod* nod : nods) {
        const char* why = WhyNotEntry(nod, s_ClassId);
        if (!why)
            why = WhyNotAdopt(static_cast<CPlugModelTree*>(nod));
        if (why) {
            ClassicLogFormatLine(
                "CPlugModelTree: chunk 0x%08X: an entry of the children is left out: %s", chunkId,
                why);
            continue;
        }
        auto* child = static_cast<CPlugModelTree*>(nod);
        MwNodListAdd(m_Childs, child);
        Adopt(child);
    }
}

// ---- Lod meshes, collision meshes, child generators ----

void CPlugModelTree::SetLodMeshCount(u32 n) {
    // Keeps the first n lod meshes but resets every location to the identity.
    ResizeNodList(m_LodMeshes, n);
    ResetLocations(m_LodMeshesLocs, n);
}

void CPlugModelTree::SetLodMesh(u32 i, CPlugModelLodMesh* lodMesh) {
    MwNodListSet(m_LodMeshes, i, lodMesh);
}

void CPlugModelTree::SetSurfaceCount(u32 n) {
    ResizeNodList(m_Surfaces, n);
    ResetLocations(m_SurfacesLocs, n);
}

void CPlugModelTree::SetSurface(u32 i, CPlugModelMesh* mesh) {
    MwNodListSet(m_Surfaces, i, mesh);
}

void CPlugModelTree::SetChildGenCount(u32 n) {
    // Clearing first makes all n slots empty, unlike SetLodMeshCount and SetSurfaceCount, which
    // keep the first n entries.
    MwNodListClear(m_ChildGens);
    ResizeNodList(m_ChildGens, n);
    // New locations are the identity, not left as the memory was.
    ResetLocations(m_ChildGensLocs, n);
}

void CPlugModelTree::SetChildGen(u32 i, CMwNod* generator) {
    MwNodListSet(m_ChildGens, i, generator);
}

template <class T>
void CPlugModelTree::RemoveEntry(CFastBuffer<T*>& list, CFastBuffer<Iso4>* locations, u32 i) {
    // Entries past i move down one place and the freed end slot is cleared. The location list,
    // when given, moves the same way. The nod is released only after the list no longer holds it:
    // removing index 1 from A, B, C leaves A, C and releases B.
    T* nod = list.m_Items[i];
    std::copy(list.m_Items + i + 1, list.m_Items + list.m_Count, list.m_Items + i);
    list.m_Items[--list.m_Count] = nullptr;
    if (locations) {
        std::copy(locations->m_Items + i + 1, locations->m_Items + locations->m_Count,
                  locations->m_Items + i);
        --locations->m_Count;
    }
    if (nod)
        nod->Release();
}

// ---- Members ----

u32 CPlugModelTree::GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) {
    return MwGetParamVirtual(this, path, out, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        // Only bit-field members are answered here; the rest go to the generic handling.
        if (const MwBitField* field = kTreeFlags.Find(member.MemberId))
            return MwAnswerValue(out, MwGetBitField(&m_Flags, *field));
        return MwNotOwnMember;
    });
}

u32 CPlugModelTree::SetParamVirtual(CMwMemberPath* path, const void* value) {
    return MwSetParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        if (const MwBitField* field = kTreeFlags.Find(member.MemberId)) {
            // The value is read as a u32 by memcpy, so it need not be aligned; the bit field then
            // takes it by its own rule.
            if (!value)
                return MwParam_NotFound;
            u32 v;
            std::memcpy(&v, value, sizeof v);
            MwSetBitField(&m_Flags, *field, v);
            return MwParam_Ok;
        }
        if (member.MemberId != mChildGensLocs)
            return MwNotOwnMember;
        // One whole element, named by an index.
        u32 index = 0;
        // The path must end at an index inside the list: with two locations, index 2 gives
        // MwParam_NotFound.
        if (!value || path->GetCurrentKind() != MwPathItem_Index || !path->TakeIndex(&index) ||
            index >= m_ChildGensLocs.m_Count || path->HasCurrent())
            return MwParam_NotFound;
        std::memcpy(&m_ChildGensLocs.m_Items[index], value, sizeof(Iso4));
        return MwParam_Ok;
    });
}

template <class Use>
MwOwnAnswer CPlugModelTree::WithList(u32 memberId, Use use) {
    // Children have no locations; the typed null lets the template lambda deduce the same
    // parameter types as for the other lists.
    switch (memberId) {
        case mChilds:
            return use(m_Childs, static_cast<CFastBuffer<Iso4>*>(nullptr));
        case mLodMeshes:
            return use(m_LodMeshes, &m_LodMeshesLocs);
        case mSurfaces:
            return use(m_Surfaces, &m_SurfacesLocs);
        case mChildGens:
            return use(m_ChildGens, &m_ChildGensLocs);
        default:
            return MwNotOwnMember;
    }
}

u32 CPlugModelTree::AddParamVirtual(CMwMemberPath* path, const void* value) {
    return MwAddParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        return WithList(member.MemberId,
                        [&]<class T>(CFastBuffer<T*>& list, CFastBuffer<Iso4>* locations) -> u32 {
                            // A path that goes on past an element is passed to that element's own
                            // AddParam.
                            if (path->HasCurrent()) {
                                CMwNod* element = ElementOf(path, list);
                                return element ? element->AddParam(path, value)
                                               : u32(MwParam_NotFound);
                            }
                            // Otherwise the value is the nod to append, and it must be of the
                            // list's class. A child goes through AddChild and its checks, while
                            // other lists take the nod with an identity location.
                            auto* nod = static_cast<CMwNod*>(const_cast<void*>(value));
                            if (!nod || !nod->IsKindOf(T::s_ClassId))
                                return MwParam_NotFound;
                            if (!locations)
                                return AddChild(static_cast<CPlugModelTree*>(nod))
                                           ? MwParam_Ok
                                           : MwParam_NotFound;
                            MwNodListAdd(list, static_cast<T*>(nod));
                            locations->Add(GmIso4Identity);
                            return MwParam_Ok;
                        });
    });
}

u32 CPlugModelTree::SubParamVirtual(CMwMemberPath* path, const void* value) {
    return MwSubParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        return WithList(member.MemberId,
                        [&]<class T>(CFastBuffer<T*>& list, CFastBuffer<Iso4>* locations) -> u32 {
                            // As in AddParamVirtual, a path that goes on is passed to the element
                            // itself.
                            if (path->HasCurrent()) {
                                CMwNod* element = ElementOf(path, list);
                                return element ? element->SubParam(path, value)
                                               : u32(MwParam_NotFound);
                            }
                            // Here the value is a u32 index to remove. Lists with locations drop
                            // the location too; a child is disowned and the heights updated.
                            u32 index = 0;
                            if (!value)
                                return MwParam_NotFound;
                            std::memcpy(&index, value, sizeof index);
                            if (index >= list.m_Count)
                                return MwParam_NotFound;
                            if (locations) {
                                RemoveEntry(list, locations, index);
                                return MwParam_Ok;
                            }
                            // Only the children have no location list, so list is m_Childs here.
                            if (CPlugModelTree* child = m_Childs.m_Items[index])
                                Disown(child);
                            RemoveEntry(list, nullptr, index);
                            UpdateHeights();
                            return MwParam_Ok;
                        });
    });
}

// ---- Chunks ----

void CPlugModelTree::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    switch (chunkId) {
        case kTreeNodeChunk:
            ArchiveNode(archive, chunkId);
            break;
        case kTreeChildGensChunk:
            ArchiveChildGens(archive, chunkId);
            break;
        case kTreeSurfacesChunk:
            ArchiveSurfaces(archive, chunkId);
            break;
        case kTreeFlagsChunk:
            // The flags word moves as 4 raw bytes in both directions.
            archive.SerializeRaw(&m_Flags, 4);
            break;
        case kTreeMeshChunk:
        case kTreeMeshFloatChunk:
        case kTreeMesh4Chunk:
        case kTreeMeshListChunk:
            // Four older layouts of the node, all read by one routine that picks its steps by
            // chunk id.
            ReadOlderNode(archive, chunkId);
            break;
        case kTreeText1Chunk:
        case kTreeText3Chunk: {
            // These chunks hold a string with no member to receive it, so it is read and dropped.
            CClassicString dropped;
            archive.SerializeStrings(&dropped, 1);
            break;
        }
        default:
            Super::ArchiveChunk(archive, chunkId);
    }
}

void CPlugModelTree::ArchiveTransform(CClassicArchive& archive) {
    // The order id, location, rotation pivot, then scale pivot is shared by the node chunk and the
    // older node chunks.
    m_Id.Archive(archive);
    ArchiveLocation(archive, m_Location);
    archive.SerializeFloats(&m_RotationPivot.x, 3);
    archive.SerializeFloats(&m_ScalePivot.x, 3);
}

void CPlugModelTree::ArchiveNode(CClassicArchive& archive, u32 chunkId) {
    ArchiveTransform(archive);
    // Written as lod mesh references, their locations, then child references; the read below takes
    // the same order.
    if (archive.m_Writing) {
        std::vector<CMwNod*> lodMeshes = NodsOf(m_LodMeshes);
        ArchiveNodRefList(archive, lodMeshes, kTreeName, chunkId);
        WriteLocations(archive, m_LodMeshesLocs);
        std::vector<CMwNod*> childs = NodsOf(m_Childs);
        ArchiveNodRefList(archive, childs, kTreeName, chunkId);
        return;
    }
    std::vector<CMwNod*> lodMeshes;
    ArchiveNodRefList(archive, lodMeshes, kTreeName, chunkId);
    const std::vector<Iso4> locations = ReadLocations(archive, kTreeName, chunkId);
    // A mismatch goes to PlugRefuseChunk before anything is installed, since InstallEntries pairs
    // the lists by position.
    if (locations.size() != lodMeshes.size())
        PlugRefuseChunk(kTreeName, chunkId, "lod mesh locations not one per lod mesh",
                        locations.size());
    std::vector<CMwNod*> childs;
    ArchiveNodRefList(archive, childs, kTreeName, chunkId);
    InstallEntries(m_LodMeshes, m_LodMeshesLocs, lodMeshes, locations, kTreeName, chunkId,
                   "lod meshes");
    // Children are taken last, after the lod meshes are in place.
    TakeLoadedChilds(childs, chunkId);
}

void CPlugModelTree::ArchiveChildGens(CClassicArchive& archive, u32 chunkId) {
    if (archive.m_Writing) {
        // Unlike the node chunk, each generator's location comes just before its reference, entry
        // by entry.
        archive.WriteUInts(&m_ChildGens.m_Count, 1);
        for (u32 i = 0; i < m_ChildGens.m_Count; ++i) {
            ArchiveLocation(archive, m_ChildGensLocs.m_Items[i]);
            CMwNod* generator = m_ChildGens.m_Items[i];
            archive.ArchiveNodRef(generator);
        }
        return;
    }
    const u32 count = ReadU32(archive);
    // A generator is its 12 location values and its reference.
    PlugCheckCount(archive, kTreeName, chunkId, "child generators past the bytes left", count,
                   PlugLeastValueBytes(archive, 13), false);
    // Both vectors are sized from the one count, which keeps InstallEntries' pairing true.
    std::vector<Iso4> locations(count);
    std::vector<CMwNod*> generators(count);
    for (u32 i = 0; i < count; ++i) {
        ArchiveLocation(archive, locations[i]);
        archive.ArchiveNodRef(generators[i]);
    }
    InstallEntries(m_ChildGens, m_ChildGensLocs, generators, locations, kTreeName, chunkId,
                   "child generators");
}

void CPlugModelTree::ArchiveSurfaces(CClassicArchive& archive, u32 chunkId) {
    if (archive.m_Writing) {
        // The same layout as the lod meshes of the node chunk: references, then one location each.
        std::vector<CMwNod*> surfaces = NodsOf(m_Surfaces);
        ArchiveNodRefList(archive, surfaces, kTreeName, chunkId);
        WriteLocations(archive, m_SurfacesLocs);
        return;
    }
    std::vector<CMwNod*> surfaces;
    ArchiveNodRefList(archive, surfaces, kTreeName, chunkId);
    const std::vector<Iso4> locations = ReadLocations(archive, kTreeName, chunkId);
    if (locations.size() != surfaces.size())
        PlugRefuseChunk(kTreeName, chunkId, "surface locations not one per surface",
                        locations.size());
    InstallEntries(m_Surfaces, m_SurfacesLocs, surfaces, locations, kTreeName, chunkId, "surfaces");
}

void CPlugModelTree::ReadOlderNode(CClassicArchive& archive, u32 chunkId) {
    ArchiveTransform(archive);
    // The meshes read, with the distance of each.
    std::vector<CMwNod*> meshes;
    std::vector<f32> distances;
    // Only the list chunk gives several meshes and their distances; the others give one mesh and
    // no distance.
    if (chunkId == kTreeMeshListChunk) {
        ArchiveNodRefList(archive, meshes, kTreeName, chunkId);
        distances = ReadFloatList(archive, kTreeName, chunkId);
    } else {
        meshes.resize(1);
        archive.ArchiveNodRef(meshes[0]);
    }
    std::vector<CMwNod*> childs;
    ArchiveNodRefList(archive, childs, kTreeName, chunkId);
    // This layout adds one float after the children, read and dropped.
    if (chunkId == kTreeMeshFloatChunk) {
        f32 dropped = 0.0f;
        archive.ReadFloats(&dropped, 1);
    }

    // One lod mesh, one level per mesh, as the node's only lod mesh; nothing without a mesh.
    const CMwNodRef lodMesh(new CPlugModelLodMesh);
    auto& levels = static_cast<CPlugModelLodMesh*>(lodMesh.Get())->m_Levels;
    for (size_t i = 0; i < meshes.size(); ++i) {
        // A single null mesh is no mesh at all.
        if (!meshes[i] && chunkId != kTreeMeshListChunk)
            continue;
        if (!KeepEntry(meshes[i], CPlugModelMesh::s_ClassId, kTreeName, chunkId, "meshes"))
            continue;
        PlugModelLodLevel& level = levels.emplace_back();
        level.m_Distance = i < distances.size() ? distances[i] : CPlugModelLodMesh::s_FarDistance;
        level.m_Meshes.emplace_back(meshes[i]);
    }
    if (!levels.empty()) {
        // This releases any lod meshes the node held and resets its single location to the
        // identity.
        SetLodMeshCount(1);
        SetLodMesh(0, static_cast<CPlugModelLodMesh*>(lodMesh.Get()));
    }
    TakeLoadedChilds(childs, chunkId);
}

// ---- CPlugModel ----

#define CPLUGMODEL_MEMBERS(X)                                                                      \
    X(String, mOrigin, "Origin", MW_FIELD(m_Origin), "Origin", 0x03, 0x380)                        \
    X(Real, mExportScale, "ExportScale", MW_FIELD(m_ExportScale), "ExportScale", 0x03, 0x380)      \
    X(Class, mModelTree, "ModelTree", MW_FIELD(m_ModelTree), "ModelTree", 0x01, 0x3FA0,            \
      &CPlugModelTree::s_ClassInfo, 1)
#define CPLUGMODEL_CHUNKS(X) X(0x09092000, 1) X(0x09092001, 3) X(0x09092002, 1)

MW_DEFINE_CLASS(CPlugModel, MwFactory<CPlugModel>, CPLUGMODEL_MEMBERS, CPLUGMODEL_CHUNKS);

CPlugModel::~CPlugModel() {
    // The linked nod, origin and tree are let go in that order.
    m_LinkedNod.Set(nullptr);
    m_Origin = CClassicString();
    m_ModelTree.Set(nullptr);
}

CPlugModelTree* CPlugModel::GetModelTree() const {
    return static_cast<CPlugModelTree*>(m_ModelTree.Get());
}

void CPlugModel::Generate(CPlugTree* node) {
    // A null node is left alone.
    if (!node)
        return;
    // The node's tree's generation, which the content replaced is given back to before the
    // export takes what it makes; when the model's nodes do not fit what is left, the model stays
    // a generator not generated.
    const CPlugGenerationBudget generation(node);
    // What an earlier Generate made is removed before the export.
    node->DeleteGeneratedChilds();
    // A new options record: the export's root is not rooted, so the next Generate removes it.
    const CMwNodRef exported = ExportModelTree(*this, CPlugModelExportOptions{});
    if (!exported)
        return;
    // The export becomes a child of the node, and the nodes left empty are then hidden.
    node->AddChild(static_cast<CPlugTree*>(exported.Get()));
    node->HideEmptyNodes();
    // The box is updated from the top of the whole scene tree, not from this node.
    CPlugTree* root = node;
    while (root->m_Parent)
        root = root->m_Parent;
    // Inside a walk of the tree, once when the walk ends.
    if (!CPlugTreeWalkUpdates::DeferBox(root))
        root->UpdateBBox(false);
}

void CPlugModel::Ungenerate(CPlugTree* node) {
    // This undoes Generate by removing the node's generated children.
    if (node)
        node->DeleteGeneratedChilds();
}

void CPlugModel::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    switch (chunkId) {
        case kModelChunk: {
            // Written as the linked nod's reference; only when it is null does the older body
            // (tree, origin, scale) follow.
            CMwNod* linked = m_LinkedNod.Get();
            archive.ArchiveNodRef(linked);
            if (!archive.m_Writing && linked) {
                // Any class will do; only a nod still being read could end up holding the model.
                if (SystemArchiveIsBeingRead(linked))
                    ClassicLogFormatLine("CPlugModel: chunk 0x%08X: the linked nod read is still "
                                         "being read; read as null",
                                         chunkId);
                else
                    SetLinkedNod(linked);
            }
            // The break goes by the nod read, not by whether SetLinkedNod took it, so a refused
            // linked nod still ends the chunk there.
            if (linked)
                break;
            [[fallthrough]];
        }
        case kModelOlderChunk: {
            CMwNod* tree = m_ModelTree.Get();
            archive.ArchiveNodRef(tree);
            archive.SerializeStrings(&m_Origin, 1);
            archive.SerializeFloats(&m_ExportScale, 1);
            if (!archive.m_Writing) {
                // A null tree stays null without a log line; any refusal makes it null with one.
                const char* why = tree ? WhyNotEntry(tree, CPlugModelTree::s_ClassId) : nullptr;
                if (why) {
                    ClassicLogFormatLine("CPlugModel: chunk 0x%08X: the tree read is %s; read as "
                                         "null",
                                         chunkId, why);
                    tree = nullptr;
                }
                // This is set even when null, so a chunk with no tree replaces the tree held
                // before.
                SetModelTree(static_cast<CPlugModelTree*>(tree));
            }
            break;
        }
        case kModelDroppedChunk: {
            // These six floats have no member to receive them, so they are only read.
            f32 dropped[6];
            archive.ReadFloats(dropped, 6);
            break;
        }
        default:
            Super::ArchiveChunk(archive, chunkId);
    }
}

// ---- CPlugModelTreeIterator ----

void CPlugModelTreeIterator::Start(CPlugModelTree* root, bool skipRoot) {
    // The walk starts at root; with skipRoot, one Step consumes the root, so the first Step the
    // caller makes gives its first child.
    m_Current = root;
    m_Indices.clear();
    if (skipRoot)
        Step();
}

CPlugModelTree* CPlugModelTreeIterator::Step() {
    // Gives the current node and moves on in pre-order. With root R holding A (which holds A1) and
    // B, the Steps give R, A, A1, B, then null. After A1, the entry for A has no next child and is
    // popped, and R's next index 1 gives B. When GetChild gives null, the loop tries the next
    // index, so an empty slot is passed over.
    CPlugModelTree* node = m_Current;
    if (!node)
        return nullptr;
    m_Current = nullptr;
    // A node with children goes down to its first one; otherwise the walk goes up until a node
    // has a next child. u32(-1) + 1 is the first child.
    if (node->GetChildCount())
        m_Indices.emplace_back(node, u32(-1));
    while (!m_Indices.empty() && !m_Current) {
        auto& [parent, index] = m_Indices.back();
        if (index + 1 < parent->GetChildCount())
            m_Current = parent->GetChild(++index);
        else
            m_Indices.pop_back();
    }
    return node;
}
