#include "plug/tree/PlugGenerationBudget.h"

#include "core/base/ClassicLog.h"
#include "core/math/GmSurf.h"
#include "plug/tree/PlugSurface.h"
#include "plug/tree/PlugTree.h"
#include "plug/tree/PlugTreeWalk.h"
#include "plug/visual/PlugVisual.h"
#include "plug/visual/PlugVisual3D.h"
#include "system/archive/SystemArchive.h"

#include <algorithm>
#include <cinttypes>
#include <unordered_map>
#include <unordered_set>

namespace {

struct SGeneration {
    u32 m_Open = 0;
    u64 m_Nodes = 0;
    u64 m_Triangles = 0;
    u64 m_Bytes = 0;
    bool m_Refused = false;
    // The bounds of the generation under way, taken from those in force when it opened; for a
    // load whose caller bounds it (CSystemLoadWork), the most triangles and bytes (counted as
    // triangles) together, else no more than the two apart.
    u64 m_MaxNodes = CPlugGenerationBudget::s_MaxNodes;
    u64 m_MaxTriangles = CPlugGenerationBudget::s_MaxTriangles;
    u64 m_MaxBytes = CPlugGenerationBudget::s_MaxBytes;
    u64 m_MaxTogether = UINT64_MAX;
    // The load the generation belongs to (SystemArchiveOutermostLoad), 0 for none.
    u64 m_Load = 0;
    // The root of the tree the generation was opened on, whose content it takes at its first
    // work (null once taken, or for none); m_Counted once that is done.
    CPlugTree* m_Anchor = nullptr;
    bool m_Counted = false;
};

struct SBounds {
    u64 m_Nodes = CPlugGenerationBudget::s_MaxNodes;
    u64 m_Triangles = CPlugGenerationBudget::s_MaxTriangles;
    u64 m_Bytes = CPlugGenerationBudget::s_MaxBytes;
};

constinit SBounds s_Bounds;

constinit SGeneration s_Generation;

// The counts kept for the generation under way; built on first use.
std::unordered_map<const void*, u64>& Kept() {
    static auto* kept = new std::unordered_map<const void*, u64>;
    return *kept;
}

// Whether the generation state is that of a generation under way: one opened, or the load's.
bool IsUnderWay() {
    if (s_Generation.m_Open != 0)
        return true;
    const u64 load = SystemArchiveOutermostLoad();
    return load != 0 && load == s_Generation.m_Load;
}

// A new generation: the counts at zero, the bounds in force (for a load, no more than the
// caller of the load lets it make: CSystemLoadWork).
void Start(u64 load, CPlugTree* anchor) {
    s_Generation.m_Nodes = 0;
    s_Generation.m_Triangles = 0;
    s_Generation.m_Bytes = 0;
    s_Generation.m_Refused = false;
    s_Generation.m_MaxNodes = s_Bounds.m_Nodes;
    s_Generation.m_MaxTriangles = s_Bounds.m_Triangles;
    s_Generation.m_MaxBytes = s_Bounds.m_Bytes;
    s_Generation.m_MaxTogether = UINT64_MAX;
    u64 nodes = 0, triangles = 0;
    if (load != 0 && CSystemLoadWork::GetBounds(nodes, triangles)) {
        s_Generation.m_MaxNodes = std::min(s_Generation.m_MaxNodes, nodes);
        s_Generation.m_MaxTogether = triangles;
    }
    s_Generation.m_Load = load;
    s_Generation.m_Anchor = anchor;
    s_Generation.m_Counted = false;
    Kept().clear();
}

// The triangles and the bytes (counted as triangles) made together.
u64 Together(u64 triangles, u64 bytes) {
    return triangles + CPlugGenerationBudget::CountBytes(bytes);
}

// A load's work so far, told to the caller of the load (CSystemLoadWork): its bytes counted as
// triangles.
void ReportLoad() {
    if (s_Generation.m_Load != 0)
        CSystemLoadWork::Report(s_Generation.m_Load, s_Generation.m_Nodes,
                                Together(s_Generation.m_Triangles, s_Generation.m_Bytes));
}

// Whether the work fits what is left of a bound (counts already past it leave nothing).
bool Fits(u64 done, u64 more, u64 bound) {
    return done <= bound && more <= bound - done;
}

// Marks the generation cut (a load's fails whole once it ends); true at its first refusal, whose
// log line the caller writes.
bool Refuse() {
    if (s_Generation.m_Load != 0)
        SystemArchiveCutLoad();
    if (s_Generation.m_Refused)
        return false;
    s_Generation.m_Refused = true;
    return true;
}

// Inside a load with no generation open, the work is the load's: a generation of its own,
// started at the load's first work.
void JoinLoad() {
    if (s_Generation.m_Open != 0)
        return;
    const u64 load = SystemArchiveOutermostLoad();
    if (load != 0 && load != s_Generation.m_Load)
        Start(load, nullptr);
}

} // namespace

CPlugGenerationBudget::CPlugGenerationBudget(CPlugTree* tree) {
    if (s_Generation.m_Open++ != 0)
        return;
    const u64 load = SystemArchiveOutermostLoad();
    // A load's generation goes on through every generation its nods open.
    if (load != 0 && load == s_Generation.m_Load)
        return;
    CPlugTree* root = tree;
    while (root && root->m_Parent)
        root = root->m_Parent;
    // A load's work is counted from its start: what it reads is not made by a generation.
    Start(load, load != 0 ? nullptr : root);
}

CPlugGenerationBudget::~CPlugGenerationBudget() {
    if (--s_Generation.m_Open != 0)
        return;
    Kept().clear();
    s_Generation.m_Anchor = nullptr;
}

bool CPlugGenerationBudget::IsOpen() {
    return IsUnderWay();
}

void CPlugGenerationBudget::CountAnchor() {
    CPlugTree* anchor = s_Generation.m_Anchor;
    s_Generation.m_Anchor = nullptr;
    // The tree is the walk's or the receiving node's, alive while its generation runs; it is
    // checked all the same, as nothing holds it here.
    if (!anchor || !CMwNod::IsValidNod(anchor))
        return;
    u64 nodes = 0, triangles = 0, bytes = 0;
    CountTree(*anchor, nodes, triangles, &bytes);
    s_Generation.m_Nodes += nodes;
    s_Generation.m_Triangles += triangles;
    s_Generation.m_Bytes += bytes;
    s_Generation.m_Counted = true;
}

bool CPlugGenerationBudget::Take(u64 nodes, u64 triangles, const char* what) {
    JoinLoad();
    if (!IsUnderWay())
        return true;
    CountAnchor();
    // The counts may already be past the bounds (Add does not check, a tree counted may hold
    // more): nothing fits then.
    const SGeneration& g = s_Generation;
    if (Fits(g.m_Nodes, nodes, g.m_MaxNodes) && Fits(g.m_Triangles, triangles, g.m_MaxTriangles) &&
        Fits(Together(g.m_Triangles, g.m_Bytes), triangles, g.m_MaxTogether)) {
        s_Generation.m_Nodes += nodes;
        s_Generation.m_Triangles += triangles;
        ReportLoad();
        return true;
    }
    if (Refuse())
        ClassicLogFormatLine("Generation: %s would pass the bound of %" PRIu64 " nodes and %" PRIu64
                             " triangles made at once; it is left undone, as is any further work "
                             "that does not fit",
                             what, g.m_MaxNodes, std::min(g.m_MaxTriangles, g.m_MaxTogether));
    return false;
}

bool CPlugGenerationBudget::TakeBytes(u64 bytes, const char* what) {
    JoinLoad();
    if (!IsUnderWay())
        return true;
    CountAnchor();
    const SGeneration& g = s_Generation;
    if (Fits(g.m_Bytes, bytes, g.m_MaxBytes) &&
        Fits(Together(g.m_Triangles, g.m_Bytes + bytes), 0, g.m_MaxTogether)) {
        s_Generation.m_Bytes += bytes;
        ReportLoad();
        return true;
    }
    if (!Refuse())
        return false;
    // A load's caller counts the bytes as triangles, with the triangles.
    if (!Fits(g.m_Bytes, bytes, g.m_MaxBytes))
        ClassicLogFormatLine("Generation: %s would pass the bound of %" PRIu64 " bytes of geometry "
                             "made at once; it is left undone, as is any further work that does "
                             "not fit",
                             what, g.m_MaxBytes);
    else
        ClassicLogFormatLine("Generation: %s would pass the bound of %" PRIu64 " nodes and %" PRIu64
                             " triangles made at once (bytes of geometry counted as triangles); it "
                             "is left undone, as is any further work that does not fit",
                             what, g.m_MaxNodes, g.m_MaxTogether);
    return false;
}

void CPlugGenerationBudget::Add(u64 nodes, u64 triangles) {
    JoinLoad();
    if (!IsUnderWay())
        return;
    CountAnchor();
    s_Generation.m_Nodes += nodes;
    s_Generation.m_Triangles += triangles;
    ReportLoad();
}

void CPlugGenerationBudget::Give(u64 nodes, u64 triangles, u64 bytes) {
    if (!IsUnderWay() || !s_Generation.m_Counted)
        return;
    s_Generation.m_Nodes -= std::min(nodes, s_Generation.m_Nodes);
    s_Generation.m_Triangles -= std::min(triangles, s_Generation.m_Triangles);
    s_Generation.m_Bytes -= std::min(bytes, s_Generation.m_Bytes);
    ReportLoad();
}

bool CPlugGenerationBudget::IsCut() {
    return s_Generation.m_Refused;
}

void CPlugGenerationBudget::SetBounds(u64 nodes, u64 triangles, u64 bytes) {
    s_Bounds = {std::min(nodes, s_MaxNodes), std::min(triangles, s_MaxTriangles),
                std::min(bytes, s_MaxBytes)};
}

bool CPlugGenerationBudget::Recall(const void* key, u64& value) {
    if (!IsUnderWay())
        return false;
    const auto found = Kept().find(key);
    if (found == Kept().end())
        return false;
    value = found->second;
    return true;
}

void CPlugGenerationBudget::Keep(const void* key, u64 value) {
    if (IsUnderWay())
        Kept()[key] = value;
}

void CPlugGenerationBudget::CountTree(CPlugTree& root, u64& nodes, u64& triangles, u64* bytes) {
    nodes = 0;
    triangles = 0;
    u64 geometry = 0;
    // A visual or a surface that many nodes share is held once: a private copy of it is new work.
    std::unordered_set<const CMwNod*> counted;
    CPlugTreeIterator walk(&root, CPlugTreeIterator::s_ModeAll);
    while (CPlugTree* node = walk.Next()) {
        ++nodes;
        CPlugVisual* visual = node->GetVisual();
        if (visual && counted.insert(visual).second) {
            triangles += CountVisual(*visual);
            if (bytes)
                geometry += CountVisualBytes(*visual);
        }
        CPlugSurface* surface = node->GetSurface();
        if (surface && counted.insert(surface).second) {
            triangles += CountSurface(*surface);
            if (bytes)
                geometry += CountSurfaceBytes(*surface);
        }
    }
    if (bytes)
        *bytes = geometry;
}

u64 CPlugGenerationBudget::CountVisual(CPlugVisual& visual) {
    u32 indices = 0;
    const u16* data = nullptr;
    visual.GetIndexArray(&indices, &data);
    // A third of the vertex records when they are more (a visual of frames holds a record of
    // every vertex in every frame): what the conversion was charged, within a factor of three.
    const u32 records = visual.GetVertexCount();
    return indices != 0 ? std::max(indices, records) / 3 : records;
}

u64 CPlugGenerationBudget::CountSurface(CPlugSurface& surface) {
    if (!surface.IsKindOf(CPlugSurfaceCrystal::s_ClassId))
        return 0;
    return static_cast<CPlugSurfaceCrystal&>(surface).m_Mesh.m_Triangles.m_Count;
}

u64 CPlugGenerationBudget::CountVisualBytes(CPlugVisual& visual) {
    u32 indices = 0;
    const u16* data = nullptr;
    visual.GetIndexArray(&indices, &data);
    u64 bytes = u64(visual.GetVertexCount()) * sizeof(SPlugVertex3D) + u64(indices) * sizeof(u16);
    for (const TexCoordSet& set : visual.m_TexCoordSets)
        bytes += u64(set.m_Count) * set.ElementBytes();
    if (visual.IsKindOf(CPlugVisual3D::s_ClassId)) {
        const auto& solid = static_cast<const CPlugVisual3D&>(visual);
        bytes += (solid.m_TangentU.size() + solid.m_TangentV.size()) * sizeof(Vec3);
    }
    // A bone: its matrix and box in the skin, and its record in the node's bone list.
    if (const PlugVisualSkin* skin = visual.m_Skin.get())
        bytes +=
            u64(skin->m_Count) * skin->m_EntryBytes +
            skin->m_Bones.size() * (sizeof(Iso4) + sizeof(PlugBoneBox) + sizeof(CPlugTreeBone));
    return bytes;
}

u64 CPlugGenerationBudget::CountSurfaceBytes(CPlugSurface& surface) {
    if (!surface.IsKindOf(CPlugSurfaceCrystal::s_ClassId))
        return 0;
    const GmSurfMesh& mesh = static_cast<CPlugSurfaceCrystal&>(surface).m_Mesh;
    return u64(mesh.m_Vertices.m_Count) * sizeof(Vec3) +
           u64(mesh.m_Triangles.m_Count) * sizeof(GmSurfMeshTriangle) +
           u64(mesh.m_Tree.m_Nodes.m_Count) * sizeof(GmAabbTreeNode);
}

bool CPlugGenerationBudget::CopyNod(CMwNod* nod, CMwNodRef& out, const char* what) {
    if (!nod)
        return false;
    // A size kept from an earlier copy of the nod is taken before anything is saved.
    u64 known = 0;
    const bool taken = Recall(nod, known);
    if (taken && !Take(0, known, what))
        return false;
    CMwNod* copy = nod;
    const bool copied = DuplicateNod(&copy, false, [&](u64 bytes) {
        if (taken)
            return true;
        const u64 triangles = CountBytes(bytes);
        Keep(nod, triangles);
        return Take(0, triangles, what);
    });
    if (!copied || !copy)
        return false;
    out.Set(copy);
    return true;
}
