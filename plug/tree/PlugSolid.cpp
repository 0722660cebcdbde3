#include "plug/tree/PlugSolid.h"

#include "core/base/ClassicArchive.h"
#include "core/base/ClassicLog.h"
#include "core/nod/MwClassInfo.h"
#include "core/nod/MwDiag.h"
#include "core/nod/MwIdHashMap.h"
#include "core/nod/MwMemberPath.h"
#include "core/nod/MwParam.h"
#include "core/nod/MwVirtualMember.h"
#include "plug/shader/PlugMaterial.h"
#include "plug/shader/PlugParams.h"
#include "plug/shader/PlugShader.h"
#include "plug/tree/PlugTree.h"
#include "plug/tree/PlugTreeWalk.h"
#include "plug/visual/PlugVisualPrimitives.h"
#include "system/archive/SystemArchive.h"
#include "system/engine/SystemEngine.h"
#include "system/fid/SystemFidFile.h"
#include "system/fid/SystemFids.h"
#include "system/file/FileSystem.h"

#include <cinttypes>
#include <cstring>
#include <ostream>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// ---- Physics ----

void CPlugSolidPhysics::SolidPhysicsDefaults() {
    m_Mass = 1.0f;
    SetSphereInertia(1.0f);
    m_LinearFluidFriction = 0.1f;
    m_AngularFluidFriction = 0.3f;
    m_MaxDistPerStep = 0.3f;
    m_PhysicsFactor = 1.0f;
    m_PhysicsOffset = {0.0f, 0.0f, 0.0f};
}

void CPlugSolidPhysics::SetSphereInertia(f32 radius) {
    // Each step rounded to a float, in this order, so that stored values are reproduced.
    f32 volume = 3.1415927f * radius;
    volume = volume * radius;
    volume = volume * radius;
    volume = volume * 4.0f;
    const f32 scale = 3.0f / volume;
    const f32 invMass = 1.0f / m_Mass;
    for (u32 i = 0; i < 9; ++i) {
        const f32 identity = i % 4 == 0 ? 1.0f : 0.0f;
        m_InvInertia[i] = (identity * scale) * invMass;
    }
}

void CPlugSolidPhysics::CopyFrom(const CPlugSolidPhysics& other) {
    CPlugTree* const tree = m_PhysicsTree;
    *this = other;
    m_PhysicsTree = tree;
}

// ---- Class record ----

namespace {

constexpr u32 kMemberMass = 0x09005000;
constexpr u32 kMemberLinearFluidFriction = 0x09005001;
constexpr u32 kMemberAngularFluidFriction = 0x09005002;
constexpr u32 kMemberTree = 0x09005003;
constexpr u32 kMemberModel = 0x09005004;
constexpr u32 kMemberMaxDistPerStep = 0x09005006;

} // namespace

#define CPLUGSOLID_MEMBERS(X)                                                                      \
    X(Real, 0x09005000, "Mass", MW_VIRTUAL(""), "Mass", 0x33, 0x380)                               \
    X(Real, 0x09005001, "LinearFluidFriction", MW_VIRTUAL(""), "Linear Fluid Friction", 0x33,      \
      0x380)                                                                                       \
    X(Real, 0x09005002, "AngularFluidFriction", MW_VIRTUAL(""), "Angular Fluid Friction", 0x33,    \
      0x380)                                                                                       \
    X(Class, 0x09005003, "Tree", MW_VIRTUAL(""), "Tree", 0x33, 0x3FA0, &CPlugTree::s_ClassInfo, 1) \
    X(Class, 0x09005004, "Model", MW_VIRTUAL(""), "Model", 0x33, 0x3FA0, &CPlugSolid::s_ClassInfo, \
      1)                                                                                           \
    X(Bool, 0x09005005, "UseModel", MW_FIELD(m_UseModel), "Use Model", 0x0F, 0x380)                \
    X(Real, 0x09005006, "MaxDistPerStep", MW_VIRTUAL(""), "MaxDistPerStep", 0x33, 0x380)           \
    X(Real, 0x09005007, "ExclusionEllipsoidRadius", MW_FIELD(m_ExclusionEllipsoidRadius),          \
      "ExclusionEllipsoidRadius", 0x01, 0x380)

// Known ids 0x09005000 to 0x09005010: five written, the older ones read only.
// clang-format off
#define CPLUGSOLID_CHUNKS(X)                                                                       \
    X(0x09005000, 3) X(0x09005001, 1) X(0x09005002, 1) X(0x09005003, 1) X(0x09005004, 1)           \
    X(0x09005005, 1) X(0x09005006, 1) X(0x09005007, 3) X(0x09005008, 1) X(0x09005009, 1)           \
    X(0x0900500A, 1) X(0x0900500B, 1) X(0x0900500C, 1) X(0x0900500D, 3) X(0x0900500E, 3)           \
    X(0x0900500F, 1) X(0x09005010, 3)
// clang-format on

MW_DEFINE_CLASS(CPlugSolid, MwFactory<CPlugSolid>, CPLUGSOLID_MEMBERS, CPLUGSOLID_CHUNKS);

namespace {

constexpr u32 kCounterChunk = 0x09005000;
constexpr u32 kOlderPhysicsChunk = 0x09005006;
constexpr u32 kSkinnedChunk = 0x09005007;
constexpr u32 kOlderModelChunk = 0x0900500A;
constexpr u32 kOlderFlagsChunk = 0x0900500B;
constexpr u32 kOlderSettingsChunk = 0x0900500C;
constexpr u32 kModelChunk = 0x0900500D;
constexpr u32 kPhysicsChunk = 0x0900500E;
constexpr u32 kOlderRealsChunk = 0x0900500F;
constexpr u32 kDroppedChunk = 0x09005010;

// Up to this many name-scope roots share one small map.
constexpr u32 kSmallTree = 32;

// The key an id is kept under in the pass's map. The map homes a key at key modulo its
// capacity and probes the next slots, so ids that come in runs (the numbers handed out one after
// the other, names interned one after the other) would fill overlapping runs of slots that every
// probe then walks. The ids are spread first: a mixing function that is one-to-one on 32 bits and
// keeps the unassigned id (the map's empty key) for itself alone, so that distinct ids stay
// distinct keys and no id becomes the empty key.
u32 SpreadId(u32 id) {
    u32 x = ~id; // the unassigned id becomes 0, which the mixing keeps
    x ^= x >> 16;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    x *= 0xC2B2AE35u;
    x ^= x >> 16;
    return ~x;
}

f32 ReadF32(const void* value) {
    f32 v;
    std::memcpy(&v, value, sizeof v);
    return v;
}

template <class Call>
u32 IntoNod(CMwNod* nod, Call call) {
    return nod ? call(nod) : u32(MwParam_NotFound);
}

// The physics real a member names, or null.
f32* PhysicsReal(CPlugSolidPhysics& physics, u32 memberId) {
    switch (memberId) {
        case kMemberMass:
            return &physics.m_Mass;
        case kMemberLinearFluidFriction:
            return &physics.m_LinearFluidFriction;
        case kMemberAngularFluidFriction:
            return &physics.m_AngularFluidFriction;
        case kMemberMaxDistPerStep:
            return &physics.m_MaxDistPerStep;
        default:
            return nullptr;
    }
}

void ReadBool(CClassicArchive& archive, u32& value) {
    archive.SerializeBools(&value, 1);
}

// Values of older chunks that nothing keeps.
void SkipBools(CClassicArchive& archive, u32 count) {
    for (u32 i = 0; i < count; ++i) {
        u32 ignored = 0;
        archive.SerializeBools(&ignored, 1);
    }
}

void SkipFloats(CClassicArchive& archive, u32 count) {
    for (u32 i = 0; i < count; ++i) {
        f32 ignored = 0;
        archive.SerializeFloats(&ignored, 1);
    }
}

void SkipUInts(CClassicArchive& archive, u32 count) {
    for (u32 i = 0; i < count; ++i) {
        u32 ignored = 0;
        archive.SerializeUInts(&ignored, 1);
    }
}

// Whether holding `from` holds `target`: from is target, or its model, or the model of a node
// of its tree, holds it in turn.
bool HoldsSolid(CPlugSolid* from, const CPlugSolid* target) {
    std::vector<CPlugSolid*> pending{from};
    std::unordered_set<const CPlugSolid*> seen;
    while (!pending.empty()) {
        CPlugSolid* solid = pending.back();
        pending.pop_back();
        if (!solid || !seen.insert(solid).second)
            continue;
        if (solid == target)
            return true;
        pending.push_back(solid->GetModel());
        if (CPlugTree* tree = solid->GetTree()) {
            CPlugTreeIterator walk(tree, CPlugTreeIterator::s_ModeAll);
            while (CPlugTree* node = walk.Next())
                if (CPlugSolid* model = node->GetModel())
                    pending.push_back(model);
        }
    }
    return false;
}

} // namespace

CPlugSolid::~CPlugSolid() {
    StoreTree(nullptr);
    ReleaseModel(m_Model);
}

void CPlugSolid::ReleaseModel(CMwNodRef& holder) {
    // The references to give back. The outermost call gives them back one by one; a call made
    // while it does (from a solid or node going) only adds to them. Built on first use and never
    // destroyed, so that a solid going at exit still finds it.
    static std::vector<CMwNodRef>& s_Pending = *new std::vector<CMwNodRef>;
    static bool s_Releasing = false;
    if (!holder)
        return;
    s_Pending.push_back(std::move(holder));
    if (s_Releasing)
        return;
    s_Releasing = true;
    while (!s_Pending.empty()) {
        CMwNodRef model = std::move(s_Pending.back());
        s_Pending.pop_back();
        model.Set(nullptr);
    }
    s_Releasing = false;
}

CPlugSolid* CPlugSolid::GetModel() const {
    return static_cast<CPlugSolid*>(m_Model.Get());
}

// ---- Members ----

u32 CPlugSolid::GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) {
    return MwGetParamVirtual(this, path, out, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        if (f32* real = PhysicsReal(m_Physics, member.MemberId))
            return MwAnswerValue(out, *real);
        if (member.MemberId != kMemberTree && member.MemberId != kMemberModel)
            return MwNotOwnMember;
        CMwNod* nod = member.MemberId == kMemberTree ? static_cast<CMwNod*>(m_Tree) : GetModel();
        if (path->HasCurrent())
            return IntoNod(nod, [&](CMwNod* into) { return into->GetParam(path, out); });
        out->Value = nod;
        return MwParam_Ok;
    });
}

u32 CPlugSolid::SetParamVirtual(CMwMemberPath* path, const void* value) {
    return MwSetParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        if (f32* real = PhysicsReal(m_Physics, member.MemberId)) {
            if (!value)
                return MwParam_NotFound;
            *real = ReadF32(value);
            return MwParam_Ok;
        }
        if (member.MemberId == kMemberTree) {
            if (path->HasCurrent())
                return IntoNod(m_Tree, [&](CMwNod* into) { return into->SetParam(path, value); });
            // The tree is replaced only by the editing road.
            ClassicLogFormatLine("Please use EditSolid to edit the solid!");
            for (std::ostream* sink : {g_ClassicLog.m_PrimarySink, g_ClassicLog.m_FirstFileSink,
                                       g_ClassicLog.m_SecondFileSink})
                if (sink)
                    sink->flush();
            return MwParam_Ok;
        }
        if (member.MemberId == kMemberModel) {
            if (path->HasCurrent())
                return IntoNod(GetModel(),
                               [&](CMwNod* into) { return into->SetParam(path, value); });
            if (!value && GetModel())
                DropModel(false);
            return MwParam_Ok;
        }
        return MwNotOwnMember;
    });
}

// ---- Tree ----

void CPlugSolid::StoreTree(CPlugTree* tree) {
    if (tree == m_Tree)
        return;
    CPlugTree* old = m_Tree;
    if (tree) {
        tree->AddRef();
        // Marked at once, so that no other solid takes the tree before this one attaches it.
        tree->SetSolid(this);
    }
    m_Tree = tree;
    m_Physics.m_PhysicsTree = tree;
    if (old) {
        DetachTree(old);
        old->Release();
    }
}

void CPlugSolid::SetTree(CPlugTree* tree) {
    if (tree == m_Tree)
        return;
    if (tree && tree->m_Parent) {
        ClassicLogFormatLine("CPlugSolid::SetTree refused: the tree is a child of another node");
        return;
    }
    if (tree && tree->m_Solid && tree->m_Solid != this) {
        ClassicLogFormatLine("CPlugSolid::SetTree refused: the tree belongs to another solid");
        return;
    }
    // Held while the steps run: they may reach code that drops other references.
    const CMwNodRef held(tree);
    StoreTree(tree);
    if (!tree)
        return;
    tree->Generate(false);
    AttachTree(tree);
    tree->ResolveBones();
    tree->UpdateBBox(true);
}

void CPlugSolid::AttachTree(CPlugTree* subtree) {
    if (!subtree)
        return;
    bool withModels = false;
    CPlugTreeIterator walk(subtree, CPlugTreeIterator::s_ModeAll);
    while (CPlugTree* node = walk.Next()) {
        node->SetSolid(this);
        withModels = withModels || node->GetModel();
    }
    if (withModels)
        ReleaseModelLoops(subtree);
    MakeTreeIdsUnique();
}

void CPlugSolid::ReleaseModelLoops(CPlugTree* subtree) {
    // Many nodes share a model: each model is judged once.
    std::unordered_map<const CPlugSolid*, bool> holds;
    CPlugTreeIterator walk(subtree, CPlugTreeIterator::s_ModeAll);
    while (CPlugTree* node = walk.Next()) {
        CPlugSolid* model = node->GetModel();
        if (!model)
            continue;
        const auto [verdict, isNew] = holds.try_emplace(model, false);
        if (isNew)
            verdict->second = HoldsSolid(model, this);
        if (!verdict->second)
            continue;
        const CClassicString id = node->m_Id.ToString();
        ClassicLogFormatLine("CPlugSolid: the model of node %s holds the solid the node belongs "
                             "to; the node lets it go and keeps its content",
                             id.GetText());
        node->m_Model.Set(nullptr);
    }
}

void CPlugSolid::DetachTree(CPlugTree* subtree) {
    if (!subtree)
        return;
    CPlugTreeIterator walk(subtree, CPlugTreeIterator::s_ModeAll);
    while (CPlugTree* node = walk.Next())
        node->SetSolid(nullptr);
}

void CPlugSolid::MakeDefaultTree() {
    const CMwNodRef tree(new CPlugTree);
    const CMwNodRef box(new CPlugVisualTrianglesBox);
    static_cast<CPlugVisualTrianglesBox*>(box.Get())->BuildBoxTriangles(1.0f, 1.0f, 1.0f,
                                                                        {1.0f, 0.0f, 0.0f, 1.0f});
    auto* node = static_cast<CPlugTree*>(tree.Get());
    node->SetVisual(static_cast<CPlugVisual*>(box.Get()), nullptr, nullptr, true);
    SetTree(node);
}

// ---- Model ----

bool CPlugSolid::SetModel(CPlugSolid* model) {
    if (model && HoldsSolid(model, this)) {
        ClassicLogFormatLine("CPlugSolid::SetModel refused: the model holds this solid, through "
                             "its models or its tree's");
        return false;
    }
    const CMwNodRef held(model);
    m_Model.Set(model);
    if (!model || !m_UseModel)
        return true;
    m_IsSkinned = model->m_IsSkinned;
    m_NextNodeId = model->m_NextNodeId;
    m_Physics.CopyFrom(model->m_Physics);
    // A model without a tree leaves the tree as it is.
    if (!model->m_Tree)
        return true;
    const CMwNodRef copy(model->m_Tree->CloneRooted());
    auto* tree = static_cast<CPlugTree*>(copy.Get());
    if (!tree)
        return true;
    SetTree(tree);
    tree->UpdateBBox(true);
    return true;
}

void CPlugSolid::SetUseModel(bool on) {
    if (u32(on) == m_UseModel)
        return;
    m_UseModel = on;
    CPlugSolid* model = GetModel();
    if (!model)
        return;
    if (on)
        SetModel(model);
    else if (m_Tree)
        m_Tree->MakeOwnCopiesRecursive(true, 0xFFFFFFFF);
}

void CPlugSolid::DropModel(bool keepAsIs) {
    if (!keepAsIs && m_Tree) {
        m_Tree->MakeOwnCopiesRecursive(true, 0xFFFFFFFF);
        m_Tree->Generate(false);
        m_Tree->UpdateBBox(true);
    }
    m_Model.Set(nullptr);
}

// ---- Ids ----

CPlugTree* CPlugSolid::FindTreeNode(const CMwId& id) {
    if (!m_Tree || id.m_Value == CMwId::Unassigned)
        return nullptr;
    return m_Tree->FindById(id);
}

CPlugTree* CPlugSolid::FindTreeNodeByModelId(const CMwId& id) {
    return m_Tree ? m_Tree->FindByModelId(id) : nullptr;
}

u32 CPlugSolid::TakeNextNodeId() {
    // The last number is kept back: a counter past it would be saved as a damaged file.
    if (m_NextNodeId >= CMwId::KindName - 1)
        return CMwId::Unassigned;
    return m_NextNodeId++;
}

void CPlugSolid::MakeTreeIdsUnique() {
    // Inside a walk of the tree, once when the walk ends.
    if (!m_Tree || CPlugTreeWalkUpdates::DeferIds(this))
        return;
    // A node the counter has no number left for stays unassigned, kept out of the map below
    // (whose empty key that id is); one log line for the pass.
    bool ranOut = false;
    const auto take = [&]() {
        const u32 taken = TakeNextNodeId();
        ranOut = ranOut || taken == CMwId::Unassigned;
        return taken;
    };
    const auto logRanOut = [&]() {
        if (ranOut)
            ClassicLogFormatLine("CPlugSolid: the node id counter ran out of number ids; the "
                                 "nodes left without one stay unassigned");
    };
    const u32 n = m_Tree->CountNodes(false, true);
    if (n <= 1) {
        if (m_Tree->m_Id.m_Value == CMwId::Unassigned)
            m_Tree->m_Id.m_Value = take();
        logRanOut();
        return;
    }
    // One map per call (the pass may run again from inside a walk of another), keyed by the
    // spread ids; a name's slot value is the last suffix used for it.
    CMwIdHashMap ids;
    ids.Rehash(n <= kSmallTree ? kSmallTree + 3 : n + 3);
    const auto holds = [&](u32 id) { return ids.Find(SpreadId(id)) != CMwIdHashMap::s_NotFound; };
    CPlugTreeIterator walk(m_Tree, CPlugTreeIterator::s_ModeAll);
    while (CPlugTree* node = walk.Next()) {
        if (!node->IsNameScopeRoot())
            continue;
        CMwId& id = node->m_Id;
        if (id.m_Value == CMwId::Unassigned || id.GetKind() == CMwId::KindNumber) {
            if (id.m_Value == CMwId::Unassigned || id.m_Value >= m_NextNodeId || holds(id.m_Value))
                id.m_Value = take();
            if (id.m_Value != CMwId::Unassigned)
                ids.Insert(SpreadId(id.m_Value));
        } else if (!holds(id.m_Value)) {
            ids.Insert(SpreadId(id.m_Value));
        } else {
            // The slot remembers the last suffix used for the name.
            const u32 name = SpreadId(id.m_Value);
            u32 suffix = ids.Get(name);
            const CClassicString text = id.ToString();
            CMwId candidate;
            do {
                ++suffix;
                CClassicString composed;
                composed.Format("%s_%2d", text.GetText(), i32(suffix));
                candidate.SetFromName(composed.GetText());
            } while (holds(candidate.m_Value));
            id = candidate;
            ids.Insert(SpreadId(candidate.m_Value));
            ids.Set(name, suffix);
        }
    }
    logRanOut();
}

// ---- Saving and loading ----

CPlugTree* CPlugSolid::ReadTreeRef(CClassicArchive& archive, u32 chunkId) {
    CMwNod* nod = nullptr;
    archive.ArchiveNodRef(nod);
    if (!nod)
        return nullptr;
    const char* reason = nullptr;
    if (!nod->IsKindOf(CPlugTree::s_ClassId))
        reason = "is not a scene tree";
    else if (SystemArchiveIsBeingRead(nod))
        reason = "is still being read";
    else if (static_cast<CPlugTree*>(nod)->m_Parent)
        reason = "is a child of another node";
    else if (CPlugSolid* owner = static_cast<CPlugTree*>(nod)->m_Solid; owner && owner != this)
        reason = "belongs to another solid";
    if (reason) {
        ClassicLogFormatLine("CPlugSolid: chunk 0x%08X: the tree read (class 0x%08X) %s; read as "
                             "null",
                             chunkId, nod->GetClassId(), reason);
        return nullptr;
    }
    return static_cast<CPlugTree*>(nod);
}

void CPlugSolid::ReadModel(CClassicArchive& archive, u32 chunkId, bool useModel, bool hasModel) {
    if (!hasModel)
        return;
    CMwNod* nod = nullptr;
    archive.ArchiveNodRef(nod);
    if (nod && (!nod->IsKindOf(s_ClassId) || SystemArchiveIsBeingRead(nod))) {
        ClassicLogFormatLine("CPlugSolid: chunk 0x%08X: the model read (class 0x%08X) is not a "
                             "solid that can be held; read as null",
                             chunkId, nod->GetClassId());
        nod = nullptr;
    }
    auto* model = static_cast<CPlugSolid*>(nod);
    // SetModel copies the model's tree only while UseModel is on.
    const bool copied = m_UseModel != 0;
    if (!SetModel(model) || !model)
        return;
    if (!useModel)
        KeepModelCopyApart(copied);
}

void CPlugSolid::KeepModelCopyApart(bool copied) {
    // The model's tree is copied, then made independent. One copy will do: a second one, made
    // again from the same model, would only replace the first and take its work twice from the
    // load's bound.
    if (!copied)
        SetUseModel(true);
    SetUseModel(false);
}

void CPlugSolid::ReadOlderModelChunk(CClassicArchive& archive) {
    u32 useModel = 0;
    u32 hasModel = 0;
    ReadBool(archive, useModel);
    ReadBool(archive, hasModel);
    CMwNod* model = nullptr;
    // SetModel copies the model's tree only while UseModel is on.
    const bool copied = hasModel && m_UseModel != 0;
    if (hasModel) {
        archive.ArchiveNodRef(model);
        if (model && (!model->IsKindOf(s_ClassId) || SystemArchiveIsBeingRead(model))) {
            ClassicLogFormatLine("CPlugSolid: chunk 0x%08X: the model read (class 0x%08X) is not "
                                 "a solid that can be held; read as null",
                                 kOlderModelChunk, model->GetClassId());
            model = nullptr;
        }
        if (!SetModel(static_cast<CPlugSolid*>(model)))
            model = nullptr;
    }
    if (!(useModel && hasModel)) {
        u32 version = 0;
        archive.SerializeUInts(&version, 1);
        if (version == 3)
            version = 1;
        u32 a = 0;
        u32 b = 0;
        ReadBool(archive, a);
        ReadBool(archive, b);
        // The tree reference: dropped in favour of the model's tree for a kept-apart copy.
        const bool fromModel = !useModel && hasModel;
        auto readTree = [&]() -> CPlugTree* {
            CPlugTree* tree = ReadTreeRef(archive, kOlderModelChunk);
            if (fromModel && model) {
                KeepModelCopyApart(copied);
                return nullptr;
            }
            return fromModel ? nullptr : tree;
        };
        CPlugTree* first = nullptr;
        CPlugTree* second = nullptr;
        if (version == 0) {
            first = readTree();
        } else if (version == 1) {
            if (a)
                first = readTree();
            if (b)
                second = ReadTreeRef(archive, kOlderModelChunk);
        } else if (version == 2) {
            second = ReadTreeRef(archive, kOlderModelChunk);
        }
        if (CPlugTree* tree = first ? first : second)
            StoreTree(tree);
    }
    SetUseModel(useModel != 0);
}

void CPlugSolid::ArchivePhysics(CClassicArchive& archive) {
    archive.SerializeFloats(&m_Physics.m_Mass, 1);
    Vec3 offset = m_Physics.m_PhysicsOffset;
    archive.SerializeFloats(&offset.x, 1);
    archive.SerializeFloats(&offset.y, 1);
    archive.SerializeFloats(&offset.z, 1);
    if (!archive.m_Writing)
        m_Physics.SetOffset(offset);
    archive.SerializeFloats(m_Physics.m_InvInertia, 9);
}

void CPlugSolid::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    switch (chunkId) {
        case kCounterChunk: {
            // The counter hands out number ids: a stored one past them would hand out ids of
            // another kind, renumbered at every load, so the file is refused as damaged.
            u32 next = m_NextNodeId;
            archive.SerializeUInts(&next, 1);
            if (!archive.m_Writing && (next & CMwId::KindMask) != CMwId::KindNumber) {
                ClassicLogFormatLine(
                    "CPlugSolid: the node id counter 0x%08X is past the number ids", next);
                throw CClassicBufferException(kClassicBufferErrorBadData, u"Bad solid");
            }
            m_NextNodeId = next;
            break;
        }
        case kSkinnedChunk:
            archive.SerializeBools(&m_IsSkinned, 1);
            break;
        case kModelChunk: {
            u32 useModel = m_UseModel;
            u32 hasModel = GetModel() != nullptr;
            archive.SerializeBools(&useModel, 1);
            archive.SerializeBools(&hasModel, 1);
            if (archive.m_Writing) {
                CMwNod* nod = hasModel ? static_cast<CMwNod*>(GetModel()) : m_Tree;
                archive.ArchiveNodRef(nod);
                break;
            }
            if (hasModel)
                ReadModel(archive, chunkId, useModel != 0, true);
            else if (CPlugTree* tree = ReadTreeRef(archive, chunkId))
                StoreTree(tree);
            SetUseModel(useModel != 0);
            break;
        }
        case kPhysicsChunk:
            ArchivePhysics(archive);
            archive.SerializeFloats(&m_Physics.m_LinearFluidFriction, 1);
            archive.SerializeFloats(&m_Physics.m_AngularFluidFriction, 1);
            archive.SerializeFloats(&m_Physics.m_MaxDistPerStep, 1);
            break;
        case kDroppedChunk: {
            CMwNod* dropped = nullptr;
            archive.ArchiveNodRef(dropped);
            break;
        }
        case kOlderPhysicsChunk:
            SkipFloats(archive, 2);
            ArchivePhysics(archive);
            break;
        case kOlderModelChunk:
            ReadOlderModelChunk(archive);
            break;
        case kOlderFlagsChunk:
            SkipBools(archive, 6);
            SkipFloats(archive, 1);
            SkipUInts(archive, 1);
            break;
        case kOlderSettingsChunk:
            SkipBools(archive, 10);
            SkipFloats(archive, 1);
            SkipUInts(archive, 1);
            SkipFloats(archive, 4);
            SkipUInts(archive, 2);
            break;
        case kOlderRealsChunk:
            SkipFloats(archive, 2);
            break;
        default:
            // The rest of the solid's range carries nothing.
            if (chunkId < kCounterChunk || chunkId > kDroppedChunk)
                Super::ArchiveChunk(archive, chunkId);
            break;
    }
}

void CPlugSolid::OnAfterLoad() {
    if (!m_Tree)
        return;
    if (m_Tree->m_Parent) {
        ClassicLogFormatLine("CPlugSolid: the tree read became a child of another node; let go");
        StoreTree(nullptr);
        return;
    }
    bool attached = true;
    CPlugTreeIterator walk(m_Tree, CPlugTreeIterator::s_ModeAll);
    while (CPlugTree* node = walk.Next())
        if (node->m_Solid != this) {
            attached = false;
            break;
        }
    if (attached)
        ReleaseModelLoops(m_Tree);
    else
        AttachTree(m_Tree);
    if (m_IsSkinned)
        m_Tree->ResolveBones();
    m_Tree->Generate(false);
    m_Tree->UpdateBBox(true);
}

// ---- Light skin ----

namespace {

// The interned name of the light skin's record and of its node.
constexpr const char* kLightSkinName = "SolidSkin_Light";

// The text equals the ASCII word, ignoring ASCII case.
bool EqualsNoCase(const char16_t* text, u32 length, const char* word) {
    const u32 wordLength = u32(std::strlen(word));
    if (length != wordLength)
        return false;
    for (u32 i = 0; i < length; ++i)
        if (ClassicToUpper(text[i]) != char16_t(ClassicToUpper(word[i])))
            return false;
    return true;
}

} // namespace

bool CPlugSolid::MakeSkinFolder(CClassicWideStringRef dataFolder, CClassicWideStringRef relative,
                                CClassicWideString& out) {
    out = CClassicWideString();
    // The components: runs of backslashes count as one.
    struct SToken {
        u32 Start;
        u32 Length;
    };
    std::vector<SToken> tokens;
    const char16_t* text = relative.m_Text;
    for (u32 i = 0; i < relative.m_Length;) {
        if (text[i] == u'\\') {
            ++i;
            continue;
        }
        const u32 start = i;
        while (i < relative.m_Length && text[i] != u'\\')
            ++i;
        tokens.push_back({start, i - start});
    }
    // <top>\Media\Solid\ and at least the file name.
    if (tokens.size() < 4 || !EqualsNoCase(text + tokens[1].Start, tokens[1].Length, "Media") ||
        !EqualsNoCase(text + tokens[2].Start, tokens[2].Length, "Solid"))
        return false;
    out.Append(dataFolder);
    out.Append(CClassicWideStringRef(text + tokens[0].Start, tokens[0].Length));
    out.Append(u"\\Media\\SolidSkins\\");
    for (size_t t = 3; t < tokens.size(); ++t) {
        out.Append(CClassicWideStringRef(text + tokens[t].Start, tokens[t].Length));
        out.Append(u"\\");
    }
    return true;
}

bool CPlugSolid::GetSkinFolder(CClassicWideString& out) {
    out = CClassicWideString();
    CSystemFid* fid = GetFid();
    if (fid)
        fid = fid->GetMasterFid();
    if (!fid || !fid->IsKindOf(CSystemFidFile::s_ClassId))
        return false;
    CSystemEngine* engine = GetSystemEngine();
    CSystemFids* data = engine ? engine->GetDataFolder() : nullptr;
    if (!data)
        return false;
    CClassicWideString relative;
    if (!static_cast<CSystemFidFile*>(fid)->GetFileNameRelativeTo(relative, data))
        return false;
    CClassicWideString dataPath;
    data->GetFullDirName(dataPath);
    return MakeSkinFolder(dataPath, relative, out);
}

bool CPlugSolid::GetSkinPath(CClassicStringRef name, CClassicWideString& out) {
    if (!GetSkinFolder(out))
        return false;
    out.AppendNarrow(name);
    out.Append(u".Solid.Zun");
    return true;
}

CMwNodRef CPlugSolid::LoadSkin(CClassicStringRef name) {
    CMwNodRef held;
    CClassicWideString path;
    if (!GetSkinPath(name, path) || !FileExists(path))
        return held;
    CSystemArchive archive;
    CMwNod* nod = nullptr;
    if (archive.LoadNodFromFile(path, &nod, nullptr, kSystemArchiveLoadFull, true) != 1 || !nod)
        return held;
    held.Set(nod);
    if (!nod->IsKindOf(s_ClassId)) {
        ClassicLogFormatLine("CPlugSolid: the skin %s holds a nod of class 0x%08X, not a solid; "
                             "let go",
                             path.GetNarrow().GetText(), nod->GetClassId());
        held.Set(nullptr);
    }
    return held;
}

void CPlugSolid::ApplyParamSets(CSystemParamSet* current, CSystemParamSet* load) {
    CSystemParamId light(CMwId::FromName(kLightSkinName), 0);
    LookUpParam(light, current, load);
    if (light.m_Value == 0)
        return;
    if (!m_Tree) {
        ClassicLogFormatLine("CPlugSolid: a solid without a tree takes no light skin");
        return;
    }
    const CMwNodRef skin = LoadSkin("Light");
    CPlugTree* skinTree = skin ? static_cast<CPlugSolid*>(skin.Get())->GetTree() : nullptr;
    if (!skinTree) {
        CClassicWideString path;
        GetSkinPath("Light", path);
        ClassicLogFormatLine("CPlugSolid: no light skin%s%s", path.IsEmpty() ? "" : " in ",
                             path.GetNarrow().GetText());
        return;
    }
    const CMwNodRef instance(skinTree->Instantiate());
    if (!instance)
        return;
    auto* skinCopy = static_cast<CPlugTree*>(instance.Get());
    const CMwNodRef held(new CPlugTree);
    auto* root = static_cast<CPlugTree*>(held.Get());
    for (const u32 bit :
         {CPlugTree::s_IsVisibleBit, CPlugTree::s_IsPickableBit, CPlugTree::s_IsCollidableBit})
        root->SetFlag(bit, m_Tree->HasFlag(bit) || skinTree->HasFlag(bit));
    // The solid lets its tree go to the new root, which holds it from then on.
    const CMwNodRef tree(m_Tree);
    StoreTree(nullptr);
    root->AddChild(static_cast<CPlugTree*>(tree.Get()));
    root->AddChild(skinCopy);
    CMwId skinId;
    skinId.SetFromName(kLightSkinName);
    skinCopy->SetId(skinId);
    SetTree(root);
}

// ---- Description ----

namespace {

void WriteInvalidPointer(CClassicString& text, const char* what, const void* pointer) {
    DiagWritePrefix(text);
    text.AppendFormat("!! Invalid %s pointer :0x%016" PRIXPTR, what,
                      reinterpret_cast<uintptr_t>(pointer));
}

// A pointer that is set and does not designate a live nod of the class. The live-nod registry
// answers first, so a stale pointer is never read.
bool IsStalePointer(CMwNod* nod, u32 classId) {
    return nod && !(IsValidNodPointerGuarded(nod) && nod->IsKindOf(classId));
}

// Reports the node's stale pointers, then each child's under its header.
void DescribeTreeNode(CClassicString& text, CPlugTree* node, u32 depth) {
    if (IsStalePointer(node, CPlugTree::s_ClassId)) {
        WriteInvalidPointer(text, "PlugTree", node);
        return;
    }
    const struct {
        CMwNod* Nod;
        u32 ClassId;
        const char* What;
    } held[] = {
        {node->m_Visual.Get(), CPlugVisual::s_ClassId, "PlugVisual"},
        {node->m_Shader.Get(), CPlugShader::s_ClassId, "PlugShader"},
        {node->m_Material.Get(), CPlugMaterial::s_ClassId, "PlugMaterial"},
    };
    for (const auto& h : held)
        if (IsStalePointer(h.Nod, h.ClassId))
            WriteInvalidPointer(text, h.What, h.Nod);
    if (depth >= CPlugTree::s_MaxDepth)
        return;
    for (u32 i = 0; i < node->GetChildCount(); ++i) {
        CPlugTree* child = node->GetChild(i);
        if (!child)
            continue;
        CClassicString header;
        header.Format("Child n\xB0%u", i);
        DiagPushContext(header.GetText());
        DiagIndentIn();
        DescribeTreeNode(text, child, depth + 1);
        DiagIndentOut();
        DiagPopContext();
    }
}

} // namespace

i32 CPlugSolid::Describe(CClassicString& text) {
    if (!Super::Describe(text))
        return 0;
    DiagIndentIn();
    if (m_Tree) {
        DiagPushContext("Tree");
        DiagIndentIn();
        DescribeTreeNode(text, m_Tree, 0);
        DiagIndentOut();
        DiagPopContext();
    }
    if (CMwNod* model = m_Model.Get()) {
        DiagPushContext("Solid Model");
        DiagIndentIn();
        if (IsStalePointer(model, s_ClassId))
            WriteInvalidPointer(text, "PlugSolid", model);
        else
            model->Describe(text);
        DiagIndentOut();
        DiagPopContext();
    }
    DiagIndentOut();
    return 1;
}
