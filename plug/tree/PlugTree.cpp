#include "plug/tree/PlugTree.h"

#include "core/base/ClassicArchive.h"
#include "core/base/ClassicLog.h"
#include "core/nod/MwBitFieldMember.h"
#include "core/nod/MwClassInfo.h"
#include "core/nod/MwMemberPath.h"
#include "core/nod/MwParam.h"
#include "core/nod/MwVirtualMember.h"
#include "plug/bitmap/PlugBitmap.h"
#include "plug/bitmap/PlugFileImg.h"
#include "plug/func/Func.h"
#include "plug/gpu/PlugFileGPU.h"
#include "plug/shader/PlugBitmapSampler.h"
#include "plug/shader/PlugMaterial.h"
#include "plug/shader/PlugShader.h"
#include "plug/shader/PlugShaderPass.h"
#include "plug/tree/PlugGenerationBudget.h"
#include "plug/tree/PlugNodRefList.h"
#include "plug/tree/PlugSolid.h"
#include "plug/tree/PlugSurface.h"
#include "plug/tree/PlugTreeGenerator.h"
#include "plug/tree/PlugTreeWalk.h"
#include "plug/visual/PlugChunkRead.h"
#include "plug/visual/PlugVisualSprite.h"
#include "system/archive/SystemArchive.h"
#include "system/engine/SystemEngine.h"
#include "system/fid/SystemFid.h"
#include "system/fid/SystemParamSet.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// Member ids, in table order.
enum : u32 {
    // mChilds takes the class id and each later id is one more, so the values follow the order of
    // CPLUGTREE_MEMBERS; the range tests in SetParamVirtual, AddParamVirtual and SubParamVirtual
    // (mSubVisualIndex1 to mSplitVisualCount, mVisual to mFuncTree) depend on this order.
    mChilds = 0x0904F000,
    mIsVisible,
    mIsCollidable,
    mIsRooted,
    mIsLightVolume,
    mIsLightVolumeVisible,
    mUseLocation,
    mIsShadowCaster,
    mIsFixedRatio2D,
    mIsPickable,
    mIsPortal,
    mHasModel,
    mTestBBoxVisibility,
    mUseRenderBefore,
    mLocation,
    mVisual,
    mSubVisualIndex1,
    mSubVisualIndex2,
    mSubVisualIndexB,
    mSplitVisualIndex,
    mSplitVisualCount,
    mGenerator,
    mMaterial,
    mShader,
    mSurface,
    mUpdateBBox,
    mGenerate,
    mFuncTree,
    mBoundingBoxCenter,
    mBoundingBoxHalfDiag,
};

// The class of the earlier shader format, which the Shader member ignores.
constexpr u32 kShaderOldClassId = 0x09046000;

// Change rules of the flag members.
enum : u32 { kRuleNone = 0, kRuleRooted = 1 };

// Each entry ties one Bool member to a single bit of m_Flags word 0; GetParamVirtual reads through
// MwGetBitField, and SetParamVirtual writes through MwSetBitField unless the rule is kRuleRooted,
// which goes through SetIsRooted so that the solid's ids are made unique again. HasModel has no
// entry: it is computed from m_Model.
constexpr auto kFlagMembers = MwBitFieldTable<CPlugTree::s_ClassId, 1>({
    // member id, word, first bit, width, largest value, change rule
    {mIsVisible, 0, 3, 1, 1, kRuleNone},
    {mIsCollidable, 0, 7, 1, 1, kRuleNone},
    {mIsRooted, 0, 15, 1, 1, kRuleRooted},
    {mIsLightVolume, 0, 9, 1, 1, kRuleNone},
    {mIsLightVolumeVisible, 0, 10, 1, 1, kRuleNone},
    {mUseLocation, 0, 2, 1, 1, kRuleNone},
    {mIsShadowCaster, 0, 14, 1, 1, kRuleNone},
    {mIsFixedRatio2D, 0, 8, 1, 1, kRuleNone},
    {mIsPickable, 0, 6, 1, 1, kRuleNone},
    {mIsPortal, 0, 0, 1, 1, kRuleNone},
    {mTestBBoxVisibility, 0, 13, 1, 1, kRuleNone},
    {mUseRenderBefore, 0, 12, 1, 1, kRuleNone},
});

// Component names of the two Vec3 members, BoundingBoxCenter and BoundingBoxHalfDiag.
constexpr const char* kXyzNames[] = {"x", "y", "z"};

// Callback of the UpdateBBox action: always a forced update, so every visual and surface below
// recomputes its own box.
void UpdateBBoxAction(CMwNod* nod) {
    static_cast<CPlugTree*>(nod)->UpdateBBox(true);
}

// Callback of the Generate action: forced, so generators run even on nodes that already hold a
// visual or generated children.
void GenerateAction(CMwNod* nod) {
    static_cast<CPlugTree*>(nod)->Generate(true);
}

} // namespace

// Bool, Natural, RealRange and Class members are virtual: their values live in m_Flags, the
// sub-visual fields or the held references and are answered by GetParamVirtual and
// SetParamVirtual; Childs, Location and the two box vectors are stored fields read in place.
#define CPLUGTREE_MEMBERS(X)                                                                       \
    X(Buffer, mChilds, "Childs", MW_FIELD(m_Childs), "Childs", 0x81, 0x3F82, MwType_Class, 0x1,    \
      "Child", &CPlugTree::s_ClassInfo)                                                            \
    X(Bool, mIsVisible, "IsVisible", MW_VIRTUAL(""), "Visible", 0x33, 0x380)                       \
    X(Bool, mIsCollidable, "IsCollidable", MW_VIRTUAL(""), "Collidable", 0x33, 0x380)              \
    X(Bool, mIsRooted, "IsRooted", MW_VIRTUAL(""), "IsRooted", 0x33, 0x380)                        \
    X(Bool, mIsLightVolume, "IsLightVolume", MW_VIRTUAL(""), "LightVolume", 0x33, 0x380)           \
    X(Bool, mIsLightVolumeVisible, "IsLightVolumeVisible", MW_VIRTUAL(""), "LightVolumeVisible",   \
      0x33, 0x380)                                                                                 \
    X(Bool, mUseLocation, "UseLocation", MW_VIRTUAL(""), "UseLocation", 0x33, 0x380)               \
    X(Bool, mIsShadowCaster, "IsShadowCaster", MW_VIRTUAL(""), "ShadowCaster", 0x33, 0x380)        \
    X(Bool, mIsFixedRatio2D, "IsFixedRatio2D", MW_VIRTUAL(""), "Is Fixed Ratio 2D", 0x33, 0x380)   \
    X(Bool, mIsPickable, "IsPickable", MW_VIRTUAL(""), "Is Pickable", 0x33, 0x380)                 \
    X(Bool, mIsPortal, "IsPortal", MW_VIRTUAL(""), "Portal", 0x33, 0x380)                          \
    X(Bool, mHasModel, "HasModel", MW_VIRTUAL(""), "Has model", 0x11, 0x380)                       \
    X(Bool, mTestBBoxVisibility, "TestBBoxVisibility", MW_VIRTUAL(""), "TestBBoxVisibility", 0x33, \
      0x380)                                                                                       \
    X(Bool, mUseRenderBefore, "UseRenderBefore", MW_VIRTUAL(""), "RenderBefore", 0x33, 0x380)      \
    X(Iso4, mLocation, "Location", MW_FIELD(m_Location), "Location", 0x03, 0x380)                  \
    X(Class, mVisual, "Visual", MW_VIRTUAL(""), "Visual", 0xFF, 0x3FA0, &CPlugVisual::s_ClassInfo, \
      1)                                                                                           \
    X(Natural, mSubVisualIndex1, "SubVisualIndex1", MW_VIRTUAL(""), "SubVisual1", 0x33, 0x380)     \
    X(Natural, mSubVisualIndex2, "SubVisualIndex2", MW_VIRTUAL(""), "SubVisual2", 0x33, 0x380)     \
    X(RealRange, mSubVisualIndexB, "SubVisualIndexB", MW_VIRTUAL(""), "SubVisual%", 0x33, 0x380,   \
      0.0f, 1.0f)                                                                                  \
    X(Natural, mSplitVisualIndex, "SplitVisualIndex", MW_VIRTUAL(""), "SplitVIndex", 0x33, 0x380)  \
    X(Natural, mSplitVisualCount, "SplitVisualCount", MW_VIRTUAL(""), "SplitVCount", 0x33, 0x380)  \
    X(Class, mGenerator, "Generator", MW_VIRTUAL(""), "Generator", 0xFF, 0x3FA0,                   \
      &CPlugTreeGenerator::s_ClassInfo, 1)                                                         \
    X(Class, mMaterial, "Material", MW_VIRTUAL(""), "Material", 0xFF, 0x3FA0,                      \
      &CPlugMaterial::s_ClassInfo, 1)                                                              \
    X(Class, mShader, "Shader", MW_VIRTUAL(""), "Shader", 0xFF, 0x3FA0, &CPlugShader::s_ClassInfo, \
      1)                                                                                           \
    X(Class, mSurface, "Surface", MW_VIRTUAL(""), "Surface", 0xFF, 0x3FA0,                         \
      &CPlugSurface::s_ClassInfo, 1)                                                               \
    X(Action, mUpdateBBox, "UpdateBBox", MW_VIRTUAL(""), "UpdateBBox", 0x02, 0x380,                \
      UpdateBBoxAction)                                                                            \
    X(Action, mGenerate, "Generate", MW_VIRTUAL(""), "Generate", 0x02, 0x380, GenerateAction)      \
    X(Class, mFuncTree, "FuncTree", MW_VIRTUAL(""), "FuncTree", 0xFF, 0x3FA0, &CFunc::s_ClassInfo, \
      1)                                                                                           \
    X(Vec3, mBoundingBoxCenter, "BoundingBoxCenter", MW_FIELD(m_BoundingBoxCenter),                \
      "BoundingBoxCenter", 0x01, 0x380, kXyzNames)                                                 \
    X(Vec3, mBoundingBoxHalfDiag, "BoundingBoxHalfDiag", MW_FIELD(m_BoundingBoxHalfDiag),          \
      "BoundingBoxHalfDiag", 0x01, 0x380, kXyzNames)

// Known ids 0x0904F000 to 0x0904F019: the older ones read only, 0x0904F017 left out of release
// saves.
// clang-format off
#define CPLUGTREE_CHUNKS(X)                                                                        \
    X(0x0904F000, 1) X(0x0904F001, 1) X(0x0904F002, 1) X(0x0904F003, 1) X(0x0904F004, 1)           \
    X(0x0904F005, 1) X(0x0904F006, 3) X(0x0904F007, 1) X(0x0904F008, 1) X(0x0904F009, 1)           \
    X(0x0904F00A, 1) X(0x0904F00B, 1) X(0x0904F00C, 3) X(0x0904F00D, 3) X(0x0904F00E, 1)           \
    X(0x0904F00F, 1) X(0x0904F010, 1) X(0x0904F011, 3) X(0x0904F012, 1) X(0x0904F013, 1)           \
    X(0x0904F014, 1) X(0x0904F015, 1) X(0x0904F016, 3) X(0x0904F017, 7) X(0x0904F018, 1)           \
    X(0x0904F019, 3)
// clang-format on

MW_DEFINE_CLASS(CPlugTree, MwFactory<CPlugTree>, CPLUGTREE_MEMBERS, CPLUGTREE_CHUNKS);

namespace {

// The vertex-to-pixel bit of the point size (PSIZE0).
constexpr u32 kPointSizeOutput = 1u << 4;

// A shader whose first pass has a vertex program writing the point size.
bool IsSpriteShader(CPlugShader* shader) {
    // False for a null shader, one without passes, a first pass without a vertex program, or a
    // program that is not a CPlugFileGPUV; only the first pass is looked at.
    if (!shader || shader->GetPassCount() == 0)
        return false;
    CPlugShaderPass* pass = shader->GetPass(0);
    CPlugFileGPU* program = pass ? pass->GetProgram(CPlugShaderPass::Vertex) : nullptr;
    return program && program->IsKindOf(CPlugFileGPUV::s_ClassId) &&
           (static_cast<CPlugFileGPUV*>(program)->m_OutputMask & kPointSizeOutput) != 0;
}

// The chunks that ArchiveChunk hands to their own readers and writers; the other known ids are
// either empty or older read-only forms.
constexpr u32 kChildsChunk = 0x0904F006;
constexpr u32 kBonesChunk = 0x0904F00C;
constexpr u32 kModelChunk = 0x0904F00D;
constexpr u32 kFuncChunk = 0x0904F011;
constexpr u32 kVisualChunk = 0x0904F016;
constexpr u32 kDroppedChunk = 0x0904F017;
constexpr u32 kFlagsChunk = 0x0904F019;

// Bits 0-16 of an older flags word are kept.
constexpr u32 kOlderFlagsMask = 0x0001FFFF;

// A reference read for a holder of the class given. A nod of another class, or one whose body
// is still being read (holding it could close a loop of holders), is logged and read as null;
// the body goes on.
CMwNod* ReadRef(CClassicArchive& archive, u32 chunkId, u32 classId, const char* what) {
    // The reference is consumed from the stream whatever the outcome, so the chunk's later fields
    // stay aligned even when the nod is refused.
    CMwNod* nod = nullptr;
    archive.ArchiveNodRef(nod);
    if (!nod)
        return nullptr;
    if (!nod->IsKindOf(classId)) {
        ClassicLogFormatLine("CPlugTree: chunk 0x%08X: the %s read is a nod of class 0x%08X, not "
                             "0x%08X; read as null",
                             chunkId, what, nod->GetClassId(), classId);
        return nullptr;
    }
    if (SystemArchiveIsBeingRead(nod)) {
        ClassicLogFormatLine("CPlugTree: chunk 0x%08X: the %s read is still being read; read as "
                             "null",
                             chunkId, what);
        return nullptr;
    }
    return nod;
}

} // namespace

// Lets code outside this file read a reference with the same class and being-read checks and the
// same log lines.
CMwNod* CPlugTree::ReadRefOfClass(CClassicArchive& archive, u32 chunkId, u32 classId,
                                  const char* what) {
    return ReadRef(archive, chunkId, classId, what);
}

// A new array of n default bones receives the first min(n, m_Count) of the old ones: going from 5
// to 3 keeps bones 0 to 2, going from 3 to 5 keeps 0 to 2 and adds two default bones. SetBoneCount
// unlinks the bones past n first, so none of the dropped ones stays listed in the bone-users
// table.
void CPlugTreeBoneList::Resize(u32 n) {
    if (n == m_Count)
        return;
    auto bones = std::make_unique<CPlugTreeBone[]>(n);
    std::copy_n(m_Bones.get(), std::min(n, m_Count), bones.get());
    m_Bones = std::move(bones);
    m_Count = n;
}

// The order matters: children go first, then this node's own bones leave the users table of the
// nodes they name, then every bone elsewhere that names this node is cleared, and only then is the
// bone list freed; the held references are dropped last.
CPlugTree::~CPlugTree() {
    CPlugSolid::ReleaseModel(m_Model);
    DeleteAllChilds();
    UnlinkBones(0);
    ForgetBoneUsers();
    m_Bones.reset();
    m_FuncTree.Set(nullptr);
    m_Generator.Set(nullptr);
    m_Material.Set(nullptr);
    m_Shader.Set(nullptr);
    m_Visual.Set(nullptr);
    m_Surface.Set(nullptr);
    m_Childs.FreeItems();
}

// Through SetId, so a name-scope root inside a solid gets its tree's ids made unique again after
// the rename.
void CPlugTree::SetIdName(const char* text) {
    CMwId id;
    id.SetFromName(text);
    SetId(id);
}

// ---- Generator ----

CPlugTreeGenerator* CPlugTree::GetGenerator() const {
    return static_cast<CPlugTreeGenerator*>(m_Generator.Get());
}

void CPlugTree::Generate(bool force) {
    // One generation for the whole walk, counting what the tree already holds: the models it
    // generates share one bound of work, and a later walk adds only what the bound leaves. The
    // passes over the whole tree run once, when the walk ends.
    const CPlugGenerationBudget generation(this);
    const CPlugTreeWalkUpdates updates(this);
    // Depth 0 here: the s_MaxDepth limit in GenerateAt counts levels from the node Generate was
    // called on, not from the tree's root.
    GenerateAt(force, 0);
}

// ---- Passes left to the end of a walk ----

namespace {

// m_Open counts nested CPlugTreeWalkUpdates objects; only the outermost one records the root and
// runs the passes, so a Generate inside an AddChild inside another Generate adds requests to the
// same walk.
struct SWalkUpdates {
    u32 m_Open = 0;
    // The root of the walk's tree, and the passes asked for (the box with its visuals' and
    // surfaces' own boxes made again, or not).
    CPlugTree* m_Root = nullptr;
    bool m_Ids = false;
    bool m_Bones = false;
    bool m_Box = false;
    bool m_ForcedBox = false;
};

// One instance for the process, zero-initialised before any constructor runs; like the tree, it is
// used from one thread.
constinit SWalkUpdates s_WalkUpdates;

// Follows m_Parent to the top; a null node gives null, a node without a parent is its own root.
const CPlugTree* RootOf(const CPlugTree* node) {
    while (node && node->m_Parent)
        node = node->m_Parent;
    return node;
}

} // namespace

// The first opener records its tree's root and clears the requests; nested openers only add to the
// count, so a nested walk on another tree still defers against the first root and the Defer
// functions then refuse its requests.
CPlugTreeWalkUpdates::CPlugTreeWalkUpdates(CPlugTree* node) {
    if (s_WalkUpdates.m_Open++ == 0)
        s_WalkUpdates = {1, const_cast<CPlugTree*>(RootOf(node)), false, false, false, false};
}

// The state is copied out and reset before any pass runs: a pass that itself asks for a deferred
// update then finds no walk open and does its work at once instead of adding to a walk that has
// ended.
CPlugTreeWalkUpdates::~CPlugTreeWalkUpdates() {
    if (--s_WalkUpdates.m_Open != 0)
        return;
    const SWalkUpdates done = s_WalkUpdates;
    s_WalkUpdates = {};
    // The tree was the caller's when the walk began; a generator may have let it go since.
    CPlugTree* root = done.m_Root;
    // IsValidNod guards the case where the root was destroyed during the walk; no pass runs on it
    // then.
    if (!root || !CMwNod::IsValidNod(root))
        return;
    CPlugSolid* solid = root->m_Solid;
    // Ids are made unique only when the solid's tree is the walk's root itself; bones need a solid
    // to resolve against; the box is forced when any forced request came in, else an unforced
    // update runs.
    if (done.m_Ids && solid && solid->GetTree() == root)
        solid->MakeTreeIdsUnique();
    if (done.m_Bones && solid)
        root->ResolveBones();
    if (done.m_Box || done.m_ForcedBox)
        root->UpdateBBox(done.m_ForcedBox);
}

// Each Defer function answers true when the request was recorded and false when no walk is open or
// the node is not in the walk's tree, in which case the caller does the work now. DeferIds
// compares the solid's tree, DeferBox needs the root itself, the other two accept any node whose
// root is the walk's root.
bool CPlugTreeWalkUpdates::DeferIds(const CPlugSolid* solid) {
    if (s_WalkUpdates.m_Open == 0 || !solid || solid->GetTree() != s_WalkUpdates.m_Root)
        return false;
    s_WalkUpdates.m_Ids = true;
    return true;
}

bool CPlugTreeWalkUpdates::DeferBones(const CPlugTree* node) {
    if (s_WalkUpdates.m_Open == 0 || RootOf(node) != s_WalkUpdates.m_Root)
        return false;
    s_WalkUpdates.m_Bones = true;
    return true;
}

bool CPlugTreeWalkUpdates::DeferBox(const CPlugTree* root) {
    if (s_WalkUpdates.m_Open == 0 || root != s_WalkUpdates.m_Root)
        return false;
    s_WalkUpdates.m_Box = true;
    return true;
}

bool CPlugTreeWalkUpdates::DeferForcedBox(const CPlugTree* node) {
    if (s_WalkUpdates.m_Open == 0 || RootOf(node) != s_WalkUpdates.m_Root)
        return false;
    s_WalkUpdates.m_ForcedBox = true;
    return true;
}

// The depth limit stops runaway recursion in generated content: the node at depth s_MaxDepth and
// everything below it are left ungenerated, with one log line.
void CPlugTree::GenerateAt(bool force, u32 depth) {
    if (depth >= s_MaxDepth) {
        ClassicLogFormatLine("CPlugTree::Generate: deeper than %u levels; the generation stops",
                             s_MaxDepth);
        return;
    }
    if (CPlugTreeGenerator* generator = GetGenerator()) {
        // A child that is not rooted counts as generated output; the scan stops at the first one.
        // Unforced, the generator runs only on a node with neither a visual nor such a child, so a
        // second Generate(false) does not generate twice.
        bool hasGenerated = false;
        for (u32 i = 0; i < m_Childs.m_Count && !hasGenerated; ++i)
            hasGenerated = !m_Childs.m_Items[i]->IsRooted();
        if (force || (!m_Visual.Get() && !hasGenerated)) {
            // The generator may drop itself from the node while it builds.
            const CMwNodRef held(generator);
            generator->Generate(this);
            // Once when the walk ends, from the tree's root: below a node generated, a forced
            // update would walk again the content of every node generated before deeper down.
            if (!CPlugTreeWalkUpdates::DeferForcedBox(this))
                UpdateBBox(true);
        }
    }
    // The count is read again each time: children added below stay in the walk.
    for (u32 i = 0; i < GetChildCount(); ++i) {
        CPlugTree* child = GetChild(i);
        if (child)
            child->GenerateAt(force, depth + 1);
    }
}

// The new generator is held first, so that the old one's Ungenerate cannot free it. With an old
// generator and either a new one or a generation asked for, the old output is removed; clearing
// the generator without regenerating keeps the output instead, its ids reset and every node made
// rooted so it becomes ordinary content that is saved.
void CPlugTree::SetGenerator(CPlugTreeGenerator* generator, bool generate) {
    const CMwNodRef held(generator);
    if (CPlugTreeGenerator* old = GetGenerator()) {
        if (generate || generator) {
            const CMwNodRef heldOld(old);
            old->Ungenerate(this);
        } else {
            ResetGeneratedIds();
            MakeRootedRecursive();
        }
    }
    m_Generator.Set(generator);
    if (generator && generate)
        generator->Generate(this);
}

void CPlugTree::ResetGeneratedIds() {
    // Every node the own-scope walk yields except this one loses its id; this node keeps its own.
    CPlugTreeIterator walk(this, CPlugTreeIterator::s_ModeOwnScope);
    while (CPlugTree* node = walk.Next())
        if (node != this)
            node->m_Id = CMwId();
}

void CPlugTree::MakeRootedRecursive() {
    CPlugTreeIterator walk(this, CPlugTreeIterator::s_ModeOwnScope);
    std::vector<CPlugTree*> nodes;
    while (CPlugTree* node = walk.Next())
        nodes.push_back(node);
    // Collected first: a rooted node would end the walk's scope below it.
    for (CPlugTree* node : nodes)
        node->SetIsRooted(true);
}

// ---- Parameter sets ----

namespace {

// The layer's bitmap shows an image loaded from the file the target names.
bool LayerShowsFile(CPlugBitmapAddress* layer, CMwNod* target) {
    // Any missing link in the chain (no layer, bitmap, image or fid) or a target that is not a
    // CSystemFid gives false; master fids are compared, so two fids of the same master file match.
    CPlugBitmap* bitmap = layer ? layer->GetBitmap() : nullptr;
    CPlugFileImg* image = bitmap ? bitmap->GetImage() : nullptr;
    CSystemFid* fid = image ? image->GetFid() : nullptr;
    if (!fid || !target || !target->IsKindOf(CSystemFid::s_ClassId))
        return false;
    return static_cast<CSystemFid*>(target)->GetMasterFid() == fid->GetMasterFid();
}

} // namespace

// The file records offered by the set in force that name a layer's image are recorded in the
// load's set, and the node is drawn first.
void CPlugTree::ApplyParamSets(CSystemParamSet* current, CSystemParamSet* load) {
    // Without a shader or a set in force nothing happens. Only fid records are looked at; the
    // first layer that shows the record's file sets UseRenderBefore and copies the record into the
    // load's set, and the break keeps a record from being copied twice when several layers show
    // the same file.
    CPlugShader* shader = GetShader();
    if (!shader || !current)
        return;
    for (u32 r = 0; r < current->GetCount(); ++r) {
        const CSystemParam& record = *current->GetParamAt(r);
        if (record.m_Kind != &g_SystemParamKindFid)
            continue;
        CMwNod* target = static_cast<const CSystemParamFid&>(record).m_Target;
        for (u32 i = 0; i < shader->GetLayerCount(); ++i) {
            if (!LayerShowsFile(shader->GetLayer(i), target))
                continue;
            SetFlag(s_UseRenderBeforeBit, true);
            if (load)
                load->SetParam(record);
            break;
        }
    }
}

// ---- World location, counts, boxes, transform ----

void CPlugTree::GetWorldLocation(Iso4& out, bool includeSelf, CPlugTree* stopAt) const {
    // The walk climbs from this node, multiplying in each location whose UseLocation bit is set;
    // includeSelf false skips this node's own location. It stops at the root or just below stopAt,
    // whose location is not included: for a chain a, b, c with c this, includeSelf true and stopAt
    // a, the locations of c and b are combined.
    Iso4 world;
    world.SetIdentity();
    for (const CPlugTree* node = this;;) {
        if ((node != this || includeSelf) && node->HasFlag(s_UseLocationBit))
            Iso4::Mult(world, world, node->m_Location);
        const CPlugTree* parent = node->m_Parent;
        if (!parent || parent == stopAt)
            break;
        node = parent;
    }
    out = world;
}

u32 CPlugTree::CountNodes(bool visibleOnly, bool rootedOnly) {
    // A node that fails a filter counts 0 and its subtree is not visited, even if nodes below
    // would pass: a visible root with two visible children, one of them over a hidden grandchild,
    // counts 3 with visibleOnly.
    if ((visibleOnly && !IsVisible()) || (rootedOnly && !IsNameScopeRoot()))
        return 0;
    u32 count = 1;
    for (u32 i = 0; i < GetChildCount(); ++i)
        if (CPlugTree* child = GetChild(i))
            count += child->CountNodes(visibleOnly, rootedOnly);
    return count;
}

bool CPlugTree::HideEmptyNodes() {
    // An invisible node answers false and its subtree is left untouched.
    if (!IsVisible())
        return false;
    bool childVisible = false;
    for (u32 i = 0; i < GetChildCount(); ++i)
        if (CPlugTree* child = GetChild(i))
            childVisible = child->HideEmptyNodes() || childVisible;
    CPlugVisual* visual = GetVisual();
    // A node with a visual is hidden only when the visual has no geometry, whatever its children;
    // a node without one is hidden when no child stayed visible. The result is read back after the
    // change.
    if (visual ? !visual->HasGeometry() : !childVisible)
        SetIsVisible(false);
    return IsVisible();
}

namespace {

// The places in the world of the nodes that bones name, and of the skinned nodes' parents, found
// by a pass that moves no node (a box update, the set-up of skin bones): found again for every
// bone of every skinned node, each would walk up through every parent. Within the outermost pass
// each node's place is found once, by the same walk, so the answers do not change. One thread,
// as the tree.
struct SWorldPlaces {
    // m_Open counts nested CWorldPlacesPass objects; m_Found[0] holds places without the node's
    // own location, m_Found[1] with it, each created on first use.
    u32 m_Open = 0;
    // Keyed by node and whether the node's own location is included.
    std::unique_ptr<std::unordered_map<const CPlugTree*, Iso4>> m_Found[2];
};

constinit SWorldPlaces s_WorldPlaces;

// Scoped marker of a pass; the cached places are freed only when the outermost pass ends, so they
// stay right only while no node moves inside it.
class CWorldPlacesPass {
public:
    CWorldPlacesPass() { ++s_WorldPlaces.m_Open; }
    ~CWorldPlacesPass() {
        if (--s_WorldPlaces.m_Open == 0)
            for (auto& found : s_WorldPlaces.m_Found)
                found.reset();
    }
    CWorldPlacesPass(const CWorldPlacesPass&) = delete;
    CWorldPlacesPass& operator=(const CWorldPlacesPass&) = delete;
};

// Outside a pass the place is computed each time. Inside one, try_emplace inserts a default entry
// on the first request, which GetWorldLocation then fills; later requests for the same node and
// includeSelf return the stored value.
void WorldPlace(const CPlugTree& node, bool includeSelf, Iso4& out) {
    if (s_WorldPlaces.m_Open == 0) {
        node.GetWorldLocation(out, includeSelf, nullptr);
        return;
    }
    auto& found = s_WorldPlaces.m_Found[includeSelf];
    if (!found)
        found = std::make_unique<std::unordered_map<const CPlugTree*, Iso4>>();
    const auto [at, added] = found->try_emplace(&node);
    if (added)
        node.GetWorldLocation(at->second, includeSelf, nullptr);
    out = at->second;
}

} // namespace

// Recursive and post-order: each child updates first with the same force, so a forced call
// recomputes every visual and surface below. The merged box is in this node's frame and is then
// moved by m_Location when UseLocation is set, so the parent receives it in its own frame.
bool CPlugTree::UpdateBBox(bool force) {
    const CWorldPlacesPass pass;
    Aabb box;
    bool seeded = GetOwnBBox(force, box);
    for (u32 i = 0; i < GetChildCount(); ++i) {
        CPlugTree* child = GetChild(i);
        // A child without a box (update answering false, or a negative half size on x) adds
        // nothing; the first child box seeds the merge when the node has no own box.
        if (!child || !child->UpdateBBox(force) || child->m_BoundingBoxHalfDiag.x < 0.0f)
            continue;
        const Aabb childBox{child->m_BoundingBoxCenter, child->m_BoundingBoxHalfDiag};
        if (seeded) {
            box.Add(childBox);
        } else {
            box = childBox;
            seeded = true;
        }
    }
    // No box anywhere: the empty marker (centre 0, half size -1), which the parent's test on x
    // skips.
    if (!seeded) {
        m_BoundingBoxCenter = Vec3{0.0f, 0.0f, 0.0f};
        m_BoundingBoxHalfDiag = Vec3{-1.0f, -1.0f, -1.0f};
        return false;
    }
    if (HasFlag(s_UseLocationBit)) {
        const Aabb local = box;
        box.SetTransformed(local, m_Location);
    }
    m_BoundingBoxCenter = box.centre;
    m_BoundingBoxHalfDiag = box.halfSize;
    return true;
}

// An unskinned visual, or a skinned one on a node without bones, gives the visual's stored box,
// recomputed first when forced. A skinned node builds its box from the bones instead and writes it
// back into the visual.
bool CPlugTree::GetOwnBBox(bool force, Aabb& out) {
    bool contributed = false;
    if (CPlugVisual* visual = GetVisual()) {
        PlugVisualSkin* skin = visual->m_Skin.get();
        if (!skin || GetBoneCount() == 0) {
            if (force)
                visual->ComputeBBox();
            out = Aabb{visual->m_BBoxCenter, visual->m_BBoxHalfDiag};
        } else {
            Iso4 frame;
            // The node's world place without its own location: UpdateBBox applies m_Location
            // afterwards, so including it here would apply it twice.
            WorldPlace(*this, false, frame);
            Aabb bones;
            for (u32 i = 0; i < m_Bones->m_Count; ++i) {
                const CPlugTreeBone& bone = m_Bones->m_Bones[i];
                // A bone without a node or without a box in the skin record: no own box.
                if (!bone.m_Node || i >= skin->m_BoneBoxes.size())
                    return false;
                Iso4 place;
                // Each bone's world place is taken relative to the node's frame, and the bone's
                // stored box from the skin record is moved by it; the moved boxes are merged, the
                // first one seeding.
                WorldPlace(*bone.m_Node, true, place);
                place.ToLocalOf(frame);
                const PlugBoneBox& stored = skin->m_BoneBoxes[i];
                Aabb moved;
                moved.SetTransformed(Aabb{stored.m_Center, stored.m_HalfDiag}, place);
                if (i == 0)
                    bones = moved;
                else
                    bones.Add(moved);
            }
            out = bones;
            visual->m_BBoxCenter = bones.centre;
            visual->m_BBoxHalfDiag = bones.halfSize;
        }
        contributed = true;
    }
    // The surface's box is added only when valid; it returns before this when a bone check fails,
    // so the surface is not looked at then.
    if (CPlugSurface* surface = GetSurface()) {
        if (force)
            surface->UpdateBBox();
        if (surface->m_BBox.halfSize.x >= 0.0f) {
            // A visual without a box of its own does not stretch the surface's box.
            if (contributed && out.halfSize.x >= 0.0f)
                out.Add(surface->m_BBox);
            else
                out = surface->m_BBox;
            contributed = true;
        }
    }
    return contributed;
}

// The node's translation is moved by the whole iso, while its rotation matrix is left as it was;
// the visual, the surface and the children are moved by the rotation alone (zero translation), so
// a child's translation is rotated but not shifted. A node without a location first gets the
// identity and UseLocation.
void CPlugTree::Transform(const Iso4& iso) {
    SetFlag(s_LocationChangedBit, true);
    if (!HasFlag(s_UseLocationBit)) {
        m_Location.SetIdentity();
        SetFlag(s_UseLocationBit, true);
    }
    const Vec3 t = m_Location.t;
    m_Location.t.SetTransformByIso4(t, iso);
    const Iso4 rotation(iso.R, Vec3{0.0f, 0.0f, 0.0f});
    if (CPlugVisual* visual = GetVisual())
        visual->TransformAffine(rotation);
    if (CPlugSurface* surface = GetSurface())
        surface->Transform(rotation);
    for (u32 i = 0; i < GetChildCount(); ++i)
        if (CPlugTree* child = GetChild(i))
            child->Transform(rotation);
}

// ---- Children ----

CPlugTree* CPlugTree::RefuseChildIndex(u32 index) const {
    // The answer for an index past the children: a log line and null.
    ClassicLogFormatLine("CPlugTree::GetChild: index %u past the %u children", index,
                         m_Childs.m_Count);
    return nullptr;
}

// Null when the node has no children.
CPlugTree* CPlugTree::GetLastChild() {
    return m_Childs.m_Count ? m_Childs.m_Items[m_Childs.m_Count - 1] : nullptr;
}

// Refuses null, a child that already has a parent, this node itself, and any ancestor of this
// node, which would close a loop; the ancestors are found by climbing from this node. Each refusal
// logs with the operation's name.
bool CPlugTree::CanAdopt(CPlugTree* child, const char* operation) {
    const char* reason = nullptr;
    if (!child)
        reason = "no child given";
    else if (child->m_Parent)
        reason = "the child already has a parent";
    else
        for (CPlugTree* node = this; node; node = node->m_Parent)
            if (node == child) {
                reason = node == this ? "a node cannot be its own child"
                                      : "an ancestor cannot become a child";
                break;
            }
    if (reason)
        ClassicLogFormatLine("CPlugTree::%s refused: %s", operation, reason);
    return !reason;
}

// The levels from the root down to and including this node, plus the child's height (0 for a
// leaf); summed in 64 bits so that a large height cannot wrap past the limit.
bool CPlugTree::WouldBeTooDeep(const CPlugTree* child) const {
    u32 depth = 1;
    for (const CPlugTree* node = m_Parent; node; node = node->m_Parent)
        ++depth;
    return u64(depth) + child->m_Height > s_MaxDepth;
}

// Inside a solid, the child is generated before it is attached, under a budget opened on this
// node; its parent is still unset then, so any walk updates of that generation take the child as
// their root. AttachChild with notify then hands the child to the solid and resolves bones.
bool CPlugTree::AddChild(CPlugTree* child) {
    if (!CanAdopt(child, "AddChild"))
        return false;
    MwNodListAdd(m_Childs, child);
    if (m_Solid) {
        // The child generates into this node's tree: the tree's generation.
        const CPlugGenerationBudget generation(this);
        child->Generate(false);
    }
    AttachChild(child, true);
    return true;
}

// The index is checked before CanAdopt. The slot is written directly, so the new child's reference
// is added by hand; the old child stays in place until the new one is attached, then is detached
// and released.
bool CPlugTree::ReplaceChild(CPlugTree* child, u32 index) {
    if (index >= m_Childs.m_Count) {
        ClassicLogFormatLine("CPlugTree::ReplaceChild refused: index %u past the %u children",
                             index, m_Childs.m_Count);
        return false;
    }
    if (!CanAdopt(child, "ReplaceChild"))
        return false;
    CPlugTree* old = m_Childs.m_Items[index];
    child->AddRef();
    m_Childs.m_Items[index] = child;
    if (m_Solid) {
        const CPlugGenerationBudget generation(this);
        child->Generate(false);
    }
    AttachChild(child, true);
    if (old) {
        DetachChild(old);
        old->Release();
    }
    return true;
}

i32 CPlugTree::IndexOfChild(CPlugTree* child) {
    // The first slot holding the child, or -1 when it is not a child.
    for (u32 i = 0; i < m_Childs.m_Count; ++i)
        if (m_Childs.m_Items[i] == child)
            return i32(i);
    return -1;
}

void CPlugTree::DeleteAllChilds() {
    // RemoveChild moves the last child into slot 0, so deleting slot 0 m_Count times removes every
    // child.
    for (u32 n = m_Childs.m_Count; n > 0; --n)
        DeleteChild(0);
}

void CPlugTree::DeleteGeneratedChilds() {
    // A deleted child's place receives the last child, which is tested next. What goes is given
    // back to the generation under way, if it counted this tree.
    const bool give = CPlugGenerationBudget::IsOpen();
    u64 nodes = 0, triangles = 0, bytes = 0;
    u32 i = 0;
    while (i < m_Childs.m_Count) {
        CPlugTree* child = m_Childs.m_Items[i];
        if (child && !child->IsRooted()) {
            u64 childNodes = 0, childTriangles = 0, childBytes = 0;
            if (give)
                CPlugGenerationBudget::CountTree(*child, childNodes, childTriangles, &childBytes);
            nodes += childNodes;
            triangles += childTriangles;
            bytes += childBytes;
            DeleteChild(i);
        } else {
            ++i;
        }
    }
    CPlugGenerationBudget::Give(nodes, triangles, bytes);
}

void CPlugTree::DeleteChild(u32 index) {
    // RemoveChild hands over the reference the list held; this releases it. A bad index only logs.
    if (CPlugTree* child = RemoveChild(index))
        child->Release();
}

void CPlugTree::DeleteChildNode(CPlugTree* child) {
    if (CPlugTree* removed = RemoveChildNode(child))
        removed->Release();
}

// The last child moves into the freed slot, so the order of the rest changes: removing index 1
// from A B C D leaves A D C. The caller receives the reference the list held.
CPlugTree* CPlugTree::RemoveChild(u32 index) {
    if (index >= m_Childs.m_Count) {
        ClassicLogFormatLine("CPlugTree::RemoveChild refused: index %u past the %u children", index,
                             m_Childs.m_Count);
        return nullptr;
    }
    CPlugTree* child = m_Childs.m_Items[index];
    const u32 last = m_Childs.m_Count - 1;
    m_Childs.m_Items[index] = m_Childs.m_Items[last];
    m_Childs.m_Items[last] = nullptr;
    m_Childs.m_Count = last;
    if (child)
        DetachChild(child);
    return child;
}

CPlugTree* CPlugTree::RemoveChildNode(CPlugTree* child) {
    // Null when the node is not a child of this one.
    const i32 index = IndexOfChild(child);
    return index < 0 ? nullptr : RemoveChild(u32(index));
}

// The heights are raised from this node upward while an ancestor is shorter than needed; the first
// one already tall enough ends the climb, as everything above it is taller still. With a child of
// height 2 under a node of height 1 whose parent has height 2, the node becomes 3 and its parent
// 4.
void CPlugTree::AttachChild(CPlugTree* child, bool notify) {
    if (!child)
        return;
    child->m_Parent = this;
    u32 height = child->m_Height + 1;
    for (CPlugTree* node = this; node && node->m_Height < height; node = node->m_Parent)
        node->m_Height = height++;
    // The load attaches with notify false: the solid and the bones are left for later.
    if (notify && m_Solid) {
        m_Solid->AttachTree(child);
        if (!CPlugTreeWalkUpdates::DeferBones(this))
            ResolveBones();
    }
}

// Only turning the flag on triggers the unique-ids pass; turning it off does not.
void CPlugTree::SetIsRooted(bool on) {
    SetFlag(s_IsRootedBit, on);
    if (on && m_Solid)
        m_Solid->MakeTreeIdsUnique();
}

// The solid's ids are made unique only when this node is a name-scope root inside a solid.
void CPlugTree::SetId(const CMwId& id) {
    m_Id = id;
    if (m_Solid && IsNameScopeRoot())
        m_Solid->MakeTreeIdsUnique();
}

namespace {

// The answers of the solid's searches by id (FindTreeNode) and by model node id
// (FindTreeNodeByModelId), gathered in one walk when a first bone needs them: a search per bone
// walked the whole tree for each.
class CBoneTargets {
public:
    explicit CBoneTargets(CPlugSolid& solid) : m_Solid(solid) {}

    // An unassigned id searched by plain id answers null without gathering; any other search
    // gathers once, then is one map look-up.
    CPlugTree* Find(const CMwId& id, bool byModelId) {
        if (!byModelId && id.m_Value == CMwId::Unassigned)
            return nullptr;
        if (!m_Gathered)
            Gather();
        const auto& map = byModelId ? m_ByModelId : m_ById;
        const auto found = map.find(id.m_Value);
        return found == map.end() ? nullptr : found->second;
    }

private:
    // As the searches go: from the root (which, without a parent, also answers the unassigned
    // model node id) in pre-order, children by index, only name-scope roots and only through
    // them; the first node of each id answers.
    void Gather() {
        m_Gathered = true;
        CPlugTree* root = m_Solid.GetTree();
        if (!root)
            return;
        if (!root->m_Parent)
            m_ByModelId.emplace(CMwId::Unassigned, root);
        // A stack with children pushed from the last index down pops them in index order, which
        // gives the pre-order the searches use; a node that is not a name-scope root is skipped
        // with its whole subtree, and try_emplace keeps the first node of each id.
        std::vector<CPlugTree*> pending{root};
        while (!pending.empty()) {
            CPlugTree* node = pending.back();
            pending.pop_back();
            if (!node->IsNameScopeRoot())
                continue;
            m_ById.try_emplace(node->m_Id.m_Value, node);
            m_ByModelId.try_emplace(node->m_ModelNodeId.m_Value, node);
            for (u32 i = node->GetChildCount(); i-- > 0;)
                if (CPlugTree* child = node->GetChild(i))
                    pending.push_back(child);
        }
    }

    CPlugSolid& m_Solid;
    bool m_Gathered = false;
    std::unordered_map<u32, CPlugTree*> m_ById;
    std::unordered_map<u32, CPlugTree*> m_ByModelId;
};

} // namespace

// Every node the walk yields from this one is looked at, but targets are searched in the whole
// tree of the solid. Only bones without a node are resolved: by model node id when the node holds
// a model, else by id; a bone whose target is not found names its own node. The solid is marked
// skinned when any node has bones.
void CPlugTree::ResolveBones() {
    CPlugSolid* solid = m_Solid;
    if (!solid)
        return;
    CBoneTargets targets(*solid);
    CPlugTreeIterator walk(this, CPlugTreeIterator::s_ModeAll);
    while (CPlugTree* node = walk.Next()) {
        if (!node->m_Bones || node->m_Bones->m_Count == 0)
            continue;
        for (u32 i = 0; i < node->m_Bones->m_Count; ++i) {
            CPlugTreeBone& bone = node->m_Bones->m_Bones[i];
            if (bone.m_Node)
                continue;
            CPlugTree* found = targets.Find(bone.m_Id, node->m_Model.Get() != nullptr);
            node->SetBoneNode(i, found ? found : node);
        }
        solid->m_IsSkinned = 1;
    }
}

namespace {

// The nodes whose bones name a node, once per bone, by the node named: those bones forget the
// node when it goes, so that none is left naming a destroyed node. Few nodes are named by bones,
// so the lists are kept beside the nodes rather than in each of them. Built on first use and
// never destroyed, as node destructors may run late; one thread, as the rest of the tree.
std::unordered_map<const CPlugTree*, std::vector<CPlugTree*>>& BoneUsers() {
    // Created on the first call; the pointer is never deleted.
    static auto* const users = new std::unordered_map<const CPlugTree*, std::vector<CPlugTree*>>;
    return *users;
}

// Takes up to `count` entries of `user` out of the list of the bone users of `named`, from the
// end, where the latest ones are.
void DropBoneUser(const CPlugTree* named, const CPlugTree* user, size_t count) {
    // Entries are removed from the end, each replaced by the last one; count bounds the removals
    // and an empty list loses its table entry. With users A B A, dropping A once removes the last
    // A and leaves A B.
    auto& table = BoneUsers();
    const auto found = table.find(named);
    if (found == table.end())
        return;
    std::vector<CPlugTree*>& users = found->second;
    for (size_t i = users.size(); i > 0 && count > 0; --i)
        if (users[i - 1] == user) {
            users[i - 1] = users.back();
            users.pop_back();
            --count;
        }
    if (users.empty())
        table.erase(found);
}

} // namespace

// The table gains one entry per bone, so a node named by two bones of the same user is listed
// twice; assigning the same node does nothing. m_Bones must exist and index be below its count.
void CPlugTree::SetBoneNode(u32 index, CPlugTree* node) {
    CPlugTreeBone& bone = m_Bones->m_Bones[index];
    if (bone.m_Node == node)
        return;
    if (bone.m_Node)
        DropBoneUser(bone.m_Node, this, 1);
    bone.m_Node = node;
    if (node)
        BoneUsers()[node].push_back(this);
}

// The bones from first onward lose their nodes; sorting the named nodes puts equal ones side by
// side, so each named node is looked up once with the length of its run: bones naming X, Y, X give
// one drop of 2 for X and one of 1 for Y.
void CPlugTree::UnlinkBones(u32 first) {
    if (!m_Bones || first >= m_Bones->m_Count)
        return;
    // Each named node once, with the number of bones naming it: one pass over its users.
    std::vector<CPlugTree*> named;
    for (u32 i = first; i < m_Bones->m_Count; ++i) {
        CPlugTreeBone& bone = m_Bones->m_Bones[i];
        if (bone.m_Node)
            named.push_back(bone.m_Node);
        bone.m_Node = nullptr;
    }
    std::sort(named.begin(), named.end());
    for (size_t i = 0; i < named.size();) {
        size_t end = i + 1;
        while (end < named.size() && named[end] == named[i])
            ++end;
        DropBoneUser(named[i], this, end - i);
        i = end;
    }
}

// The entry is taken out of the table before the users are visited, so the bones are cleared
// directly rather than through SetBoneNode, which would look for the entry again; duplicates are
// removed since a user may be listed once per bone.
void CPlugTree::ForgetBoneUsers() {
    auto& table = BoneUsers();
    if (table.empty())
        return;
    const auto found = table.find(this);
    if (found == table.end())
        return;
    std::vector<CPlugTree*> users = std::move(found->second);
    table.erase(found);
    std::sort(users.begin(), users.end());
    users.erase(std::unique(users.begin(), users.end()), users.end());
    for (CPlugTree* user : users)
        for (u32 i = 0; i < user->GetBoneCount(); ++i)
            if (user->m_Bones->m_Bones[i].m_Node == this)
                user->m_Bones->m_Bones[i].m_Node = nullptr;
}

// lost is the height a node would owe to the child that left; only a node whose height equals it
// can shrink. If this node had height 3 from a removed child of height 2 and its other child has
// height 0, it drops to 1, and its parent is checked next with lost 4.
void CPlugTree::LowerHeights(u32 lost) {
    for (CPlugTree* node = this; node && node->m_Height == lost;) {
        // Another child as tall as the one that left keeps the height.
        u32 height = 0;
        for (u32 i = 0, n = node->GetChildCount(); i < n && height < node->m_Height; ++i)
            if (const CPlugTree* child = node->GetChild(i))
                height = std::max(height, child->m_Height + 1);
        // An unchanged height ends the climb: no ancestor depended on the removed child any more.
        if (height == node->m_Height)
            return;
        lost = node->m_Height + 1;
        node->m_Height = height;
        node = node->m_Parent;
    }
}

// The parent link goes first so the height walk sees the child gone. m_Solid is cleared through
// the whole subtree, but only when the child had one.
void CPlugTree::DetachChild(CPlugTree* child) {
    if (!child)
        return;
    child->m_Parent = nullptr;
    LowerHeights(child->m_Height + 1);
    if (!child->m_Solid)
        return;
    CPlugTreeIterator walk(child, CPlugTreeIterator::s_ModeAll);
    while (CPlugTree* node = walk.Next())
        node->m_Solid = nullptr;
}

// ---- Searches ----

CPlugTree* CPlugTree::FindById(const CMwId& id) {
    // A node that is not a name-scope root answers null and its subtree is not searched; the
    // parentless root also answers the unassigned id. The first match in pre-order wins.
    if (!IsNameScopeRoot())
        return nullptr;
    if (m_Id == id || (!m_Parent && id.m_Value == CMwId::Unassigned))
        return this;
    for (u32 i = 0, n = GetChildCount(); i < n; ++i)
        if (CPlugTree* child = GetChild(i))
            if (CPlugTree* found = child->FindById(id))
                return found;
    return nullptr;
}

// The same walk as FindById, keyed by the model node id instead of the node's id.
CPlugTree* CPlugTree::FindByModelId(const CMwId& id) {
    if (!IsNameScopeRoot())
        return nullptr;
    if (m_ModelNodeId == id || (!m_Parent && id.m_Value == CMwId::Unassigned))
        return this;
    for (u32 i = 0, n = GetChildCount(); i < n; ++i)
        if (CPlugTree* child = GetChild(i))
            if (CPlugTree* found = child->FindByModelId(id))
                return found;
    return nullptr;
}

u32 CPlugTree::GetVertexCount(bool visibleOnly, bool lastLevelOnly) {
    // This node's own visual always counts, whatever its visibility; visibleOnly filters only the
    // children.
    u32 count = GetVisual() ? GetVisual()->GetVertexCount() : 0;
    for (u32 i = 0, n = GetChildCount(); i < n; ++i) {
        CPlugTree* child = GetChild(i);
        if (child && (!visibleOnly || child->IsVisible()))
            count += child->GetVertexCount(visibleOnly, lastLevelOnly);
    }
    return count;
}

// ---- Visual, shader, material ----

CPlugVisual* CPlugTree::GetVisual() const {
    // The held references are set only after class checks in the setters and readers, so these
    // casts trust those checks.
    return static_cast<CPlugVisual*>(m_Visual.Get());
}

CPlugShader* CPlugTree::GetShader() const {
    return static_cast<CPlugShader*>(m_Shader.Get());
}

CPlugMaterial* CPlugTree::GetMaterial() const {
    return static_cast<CPlugMaterial*>(m_Material.Get());
}

// SetVisual uses this to decide whether a sprite shader belongs on the node, and SetShaderClass
// leaves the shader unchanged while it holds.
bool CPlugTree::HasDefaultSprite() const {
    CPlugVisual* visual = GetVisual();
    return visual && visual->GetVisualKind() == 7 &&
           visual->IsKindOf(CPlugVisualSprite::s_ClassId) &&
           static_cast<CPlugVisualSprite*>(visual)->GetRenderMode() == 0;
}

CPlugShader* CPlugTree::LoadSpriteShader() {
    CSystemArchive archive;
    CMwNod* nod = nullptr;
    // A load must answer 1 and give a nod; anything else logs and gives null.
    if (archive.LoadResource(kSystemResourceIdBase | s_SpriteShaderResource, &nod) != 1 || !nod) {
        ClassicLogFormatLine("CPlugTree: the sprite shader resource does not load");
        return nullptr;
    }
    if (!nod->IsKindOf(CPlugShader::s_ClassId)) {
        ClassicLogFormatLine("CPlugTree: the sprite shader resource is of class 0x%08X, not a "
                             "shader",
                             nod->GetClassId());
        // The nod of the wrong class is wrapped in a reference holder that goes at the return, so
        // it is not kept.
        CMwNodRef dropped(nod);
        return nullptr;
    }
    return static_cast<CPlugShader*>(nod);
}

void CPlugTree::SetVisual(CPlugVisual* visual, CPlugShader* shader, CPlugMaterial* material,
                          bool applyToVisual) {
    // Null shader and material arguments mean "keep what is there", so the call is skipped when
    // the visual is the same and the others are null or the same.
    if (visual == GetVisual() && (!shader || shader == GetShader()) &&
        (!material || material == GetMaterial()))
        return;
    m_Visual.Set(visual);
    // A null visual takes the shader and material with it.
    if (!visual) {
        m_Shader.Set(nullptr);
        m_Material.Set(nullptr);
        return;
    }
    // A visual with splits resets the split window to start at 0 and span all of them.
    if (const u32 splits = u32(visual->m_Splits.size()); splits != 0) {
        SetSplitVisualIndex(0);
        SetSplitVisualCount(splits);
    }
    // A given material decides the shader; if it has none, SetVisual stops here, without the
    // sprite check or UseShader.
    if (material) {
        if (material != GetMaterial())
            m_Material.Set(material);
        m_Shader.Set(material->GetShader());
        if (!GetShader())
            return;
    } else {
        // Without a material: a given shader is set after updating its requirements; with none
        // given, an existing shader has its layers cleared, and a node without one gets a new
        // CPlugShaderApply. A kept material that does not list the resulting shader is dropped.
        if (shader) {
            if (shader != GetShader()) {
                shader->UpdateRequirements();
                m_Shader.Set(shader);
            }
        } else if (CPlugShader* current = GetShader()) {
            current->ClearLayers();
        } else {
            m_Shader.Set(new CPlugShaderApply);
        }
        u32 index = 0;
        if (GetMaterial() && !GetMaterial()->FindShaderIndex(GetShader(), index))
            m_Material.Set(nullptr);
    }
    // A default sprite needs a shader writing the point size and any other visual must not have
    // one: a mismatch either switches to a plain applied shader or loads the sprite resource,
    // detached from its file.
    const bool defaultSprite = HasDefaultSprite();
    if (defaultSprite != IsSpriteShader(GetShader())) {
        if (!defaultSprite)
            SetShaderClass(CPlugShaderApply::s_ClassId);
        else if (CPlugShader* sprite = LoadSpriteShader()) {
            m_Shader.Set(sprite);
            CSystemEngine::DetachNodFromFid(sprite);
        }
    }
    if (applyToVisual)
        visual->UseShader(GetShader());
}

void CPlugTree::SetShader(CPlugShader* shader) {
    // Only replaces an existing shader: a node without one, a null shader or the same shader
    // leaves everything as it was. A material that does not list the new shader is dropped.
    if (!GetShader() || !shader || shader == GetShader())
        return;
    shader->UpdateRequirements();
    m_Shader.Set(shader);
    u32 index = 0;
    if (GetMaterial() && !GetMaterial()->FindShaderIndex(shader, index))
        m_Material.Set(nullptr);
}

void CPlugTree::SetMaterial(CPlugMaterial* material) {
    // Needs a shader already; a null material clears the material and keeps the shader, a non-null
    // one brings its own shader.
    if (!GetShader() || material == GetMaterial())
        return;
    m_Material.Set(material);
    if (material)
        m_Shader.Set(material->GetShader());
}

CPlugShader* CPlugTree::SetShaderClass(u32 classId) {
    CPlugShader* old = GetShader();
    // The old shader is returned unchanged for a default sprite, a node without a shader, or a
    // shader already of that class.
    if (HasDefaultSprite() || !old || old->GetClassId() == classId)
        return old;
    CMwNod* nod = CMwClassRegistry::CreateNodById(classId);
    if (!nod || !nod->IsKindOf(CPlugShader::s_ClassId)) {
        ClassicLogFormatLine("CPlugTree::SetShaderClass refused: class 0x%08X does not make a "
                             "shader",
                             classId);
        CMwNodRef dropped(nod);
        return old;
    }
    auto* shader = static_cast<CPlugShader*>(nod);
    // Lighting values survive only a change between two generic shaders; they are applied after
    // the visual takes the new shader.
    const bool keepLighting = old->IsKindOf(CPlugShaderGeneric::s_ClassId) &&
                              shader->IsKindOf(CPlugShaderGeneric::s_ClassId);
    SPlugShaderLighting lighting{};
    if (keepLighting)
        lighting = static_cast<CPlugShaderGeneric*>(old)->m_Lighting;
    SetShader(shader);
    if (CPlugVisual* visual = GetVisual())
        visual->UseShader(shader);
    if (keepLighting)
        static_cast<CPlugShaderGeneric*>(shader)->SetLightingValues(lighting);
    return GetShader();
}

// ---- Small setters ----

CPlugSurface* CPlugTree::GetSurface() const {
    return static_cast<CPlugSurface*>(m_Surface.Get());
}

void CPlugTree::SetSurface(CPlugSurface* surface) {
    // Set only on a change, so the same surface is not reset.
    if (surface != GetSurface())
        m_Surface.Set(surface);
}

void CPlugTree::SetFuncTree(CMwNod* function) {
    m_FuncTree.Set(function);
}

void CPlugTree::SetLocation(const Iso4& location) {
    // The location is replaced but UseLocation is left as it is; only the changed bit is raised.
    m_Location = location;
    m_Flags |= s_LocationChangedBit;
}

void CPlugTree::SetUseLocation(bool on) {
    SetFlag(s_UseLocationBit, on);
    m_Flags |= s_LocationChangedBit;
}

// Bones from n onward leave the users table before the list shrinks; n 0 frees the whole list.
void CPlugTree::SetBoneCount(u32 n) {
    UnlinkBones(n);
    if (n == 0) {
        m_Bones.reset();
        return;
    }
    if (!m_Bones)
        m_Bones = std::make_unique<CPlugTreeBoneList>();
    m_Bones->Resize(n);
}

// ---- Saving and loading ----

u32 CPlugTree::GetChunkInfo(u32 chunkId) {
    // A node with a model reports 1 for the visual chunk instead of the class's default, matching
    // ArchiveVisual, which writes nothing then.
    if (chunkId == kVisualChunk && m_Model.Get())
        return 1;
    return Super::GetChunkInfo(chunkId);
}

void CPlugTree::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    switch (chunkId) {
        case 0x0904F000:
        case 0x0904F001:
        case 0x0904F002:
        case 0x0904F003:
        case 0x0904F004:
        case 0x0904F005:
        case 0x0904F007:
        case 0x0904F008:
        case 0x0904F009:
        case 0x0904F00A:
        case 0x0904F00B:
        case 0x0904F00F:
            // Older chunks that carry nothing.
            break;
        case kChildsChunk:
            ArchiveChilds(archive);
            break;
        case kBonesChunk:
            ArchiveBones(archive);
            break;
        case kModelChunk:
            ArchiveModel(archive);
            break;
        case 0x0904F00E:
        case 0x0904F012:
        case 0x0904F014:
            ReadOlderVisual(archive, chunkId);
            break;
        case 0x0904F010:
        case 0x0904F013:
        case 0x0904F015:
        case 0x0904F018:
            ReadOlderFlags(archive, chunkId);
            break;
        case kFuncChunk:
            // Written as a plain reference; read back only if it is a CFunc that is not still
            // being read.
            if (archive.m_Writing) {
                CMwNod* function = GetFuncTree();
                archive.ArchiveNodRef(function);
            } else {
                SetFuncTree(ReadRef(archive, chunkId, CFunc::s_ClassId, "function"));
            }
            break;
        case kVisualChunk:
            ArchiveVisual(archive);
            break;
        case kDroppedChunk: {
            // Written null; whatever is read is dropped (the load keeps it until it ends).
            CMwNod* dropped = nullptr;
            archive.ArchiveNodRef(dropped);
            break;
        }
        case kFlagsChunk:
            ArchiveFlags(archive);
            break;
        default:
            Super::ArchiveChunk(archive, chunkId);
    }
}

// The location is marked changed after every load; a node with a model then takes its content from
// the model node and generates.
void CPlugTree::OnAfterLoad() {
    Super::OnAfterLoad();
    SetFlag(s_LocationChangedBit, true);
    if (m_Model.Get())
        RebuildFromModel();
}

// ---- Model ----

CPlugSolid* CPlugTree::GetModel() const {
    return static_cast<CPlugSolid*>(m_Model.Get());
}

CPlugTree* CPlugTree::FindModelNode() const {
    // Null without a model, with a model that has no tree, or when the id is not found through
    // name-scope roots.
    CPlugSolid* model = GetModel();
    CPlugTree* tree = model ? model->GetTree() : nullptr;
    return tree ? tree->FindById(m_ModelNodeId) : nullptr;
}

void CPlugTree::RebuildFromModel() {
    // A partial copy: the loaded location and visibility flags stay, the rest comes from the model
    // node.
    CopyFrom(FindModelNode(), false);
    Generate(false);
}

// CanAdopt logs its own refusals, so its case returns at once; the other refusals log here with
// the chunk id.
bool CPlugTree::CanAdoptLoaded(CMwNod* nod) {
    const char* reason = nullptr;
    if (!nod)
        reason = "a null child";
    else if (!nod->IsKindOf(s_ClassId))
        reason = "a child that is not a scene tree node";
    else if (SystemArchiveIsBeingRead(nod))
        reason = "a child whose body is still being read";
    else if (!CanAdopt(static_cast<CPlugTree*>(nod), "ArchiveChunk"))
        return false;
    else if (WouldBeTooDeep(static_cast<CPlugTree*>(nod)))
        reason = "a child that would make the tree deeper than 1024 levels";
    if (reason) {
        ClassicLogFormatLine("CPlugTree: chunk 0x%08X: %s is left out of the children",
                             kChildsChunk, reason);
        return false;
    }
    return true;
}

void CPlugTree::ArchiveChilds(CClassicArchive& archive) {
    std::vector<CMwNod*> nods;
    if (archive.m_Writing) {
        // A model rebuilds the rest when loaded, and a generator that does not save its output
        // builds it again; a release save keeps the output of a generator not kept for release.
        const CPlugTreeGenerator* generator = GetGenerator();
        // Only name-scope roots are written when the node has a model or a generator that does not
        // save its output.
        const bool rootedOnly =
            m_Model.Get() || (generator && !generator->IsSaveGenerated() &&
                              (!archive.m_Release || generator->IsToKeepInSaveAsRelease()));
        for (u32 i = 0; i < m_Childs.m_Count; ++i) {
            CPlugTree* child = m_Childs.m_Items[i];
            if (child && (!rootedOnly || child->IsNameScopeRoot()))
                nods.push_back(child);
        }
        ArchiveNodRefList(archive, nods, "CPlugTree", kChildsChunk);
        return;
    }
    // An empty list leaves the current children as they are; otherwise every child goes, and each
    // accepted one is added and attached without notifying the solid.
    ArchiveNodRefList(archive, nods, "CPlugTree", kChildsChunk);
    if (nods.empty())
        return;
    DeleteAllChilds();
    for (CMwNod* nod : nods) {
        if (!CanAdoptLoaded(nod))
            continue;
        auto* child = static_cast<CPlugTree*>(nod);
        MwNodListAdd(m_Childs, child);
        AttachChild(child, false);
    }
}

void CPlugTree::ArchiveBones(CClassicArchive& archive) {
    u32 count = GetBoneCount();
    // Each bone with a node takes that node's current id before writing, so a renamed target is
    // saved under its new name.
    if (archive.m_Writing) {
        archive.WriteUInts(&count, 1);
        for (u32 i = 0; i < count; ++i) {
            CPlugTreeBone& bone = m_Bones->m_Bones[i];
            if (bone.m_Node)
                bone.m_Id = bone.m_Node->m_Id;
            bone.m_Id.Archive(archive);
        }
        return;
    }
    archive.ReadUInts(&count, 1);
    // PlugCheckCount compares the count with the bytes left before SetBoneCount allocates the
    // list.
    PlugCheckCount(archive, "CPlugTree", kBonesChunk, "bone ids past the bytes left", count,
                   PlugLeastValueBytes(archive, 1), false);
    SetBoneCount(count);
    for (u32 i = 0; i < count; ++i)
        m_Bones->m_Bones[i].m_Id.Archive(archive);
}

void CPlugTree::ArchiveModel(CClassicArchive& archive) {
    // The id comes first in both directions; the model node id follows only a non-null model, read
    // even when the model is refused so the stream stays aligned.
    m_Id.Archive(archive);
    if (archive.m_Writing) {
        CMwNod* model = m_Model.Get();
        archive.ArchiveNodRef(model);
        if (model)
            m_ModelNodeId.Archive(archive);
        return;
    }
    // The model node's id follows any stored model, whatever its class.
    CMwNod* model = nullptr;
    archive.ArchiveNodRef(model);
    if (model) {
        m_ModelNodeId.Archive(archive);
        if (!model->IsKindOf(CPlugSolid::s_ClassId) || SystemArchiveIsBeingRead(model)) {
            ClassicLogFormatLine("CPlugTree: chunk 0x%08X: the model read (class 0x%08X) is not "
                                 "a solid that can be held; read as null",
                                 kModelChunk, model->GetClassId());
            model = nullptr;
        }
    }
    m_Model.Set(model);
}

void CPlugTree::ArchiveVisual(CClassicArchive& archive) {
    // Nothing is written or read when the node has a model, both ways.
    if (m_Model.Get())
        return;
    if (archive.m_Writing) {
        CMwNod* visual = GetVisual();
        // One slot holds the material when there is one, else the shader. A generator not kept for
        // a release save is written null; a kept one that does not save its output has the visual
        // written null, as the generator builds it again.
        CMwNod* shading = GetMaterial() ? m_Material.Get() : m_Shader.Get();
        CMwNod* surface = GetSurface();
        CMwNod* generator = GetGenerator();
        if (const CPlugTreeGenerator* kept = GetGenerator()) {
            if (archive.m_Release && !kept->IsToKeepInSaveAsRelease())
                generator = nullptr;
            else if (!kept->IsSaveGenerated())
                visual = nullptr;
        }
        archive.ArchiveNodRef(visual);
        archive.ArchiveNodRef(shading);
        archive.ArchiveNodRef(surface);
        archive.ArchiveNodRef(generator);
        return;
    }
    auto* visual =
        static_cast<CPlugVisual*>(ReadRef(archive, kVisualChunk, CPlugVisual::s_ClassId, "visual"));
    CPlugShader* shader = nullptr;
    CPlugMaterial* material = nullptr;
    {
        CMwNod* shading = nullptr;
        archive.ArchiveNodRef(shading);
        // The shading slot is sorted by class: a material, else a shader; anything else, or a nod
        // still being read, is logged and dropped.
        if (shading && shading->IsKindOf(CPlugMaterial::s_ClassId) &&
            !SystemArchiveIsBeingRead(shading))
            material = static_cast<CPlugMaterial*>(shading);
        else if (shading && shading->IsKindOf(CPlugShader::s_ClassId) &&
                 !SystemArchiveIsBeingRead(shading))
            shader = static_cast<CPlugShader*>(shading);
        else if (shading)
            ClassicLogFormatLine("CPlugTree: chunk 0x%08X: the shader or material read (class "
                                 "0x%08X) cannot be held; read as null",
                                 kVisualChunk, shading->GetClassId());
    }
    auto* surface = static_cast<CPlugSurface*>(
        ReadRef(archive, kVisualChunk, CPlugSurface::s_ClassId, "surface"));
    auto* generator = static_cast<CPlugTreeGenerator*>(
        ReadRef(archive, kVisualChunk, CPlugTreeGenerator::s_ClassId, "generator"));
    // SetGenerator without generating: the load keeps the children it read.
    SetVisual(visual, material ? nullptr : shader, material, false);
    SetSurface(surface);
    SetGenerator(generator, false);
}

void CPlugTree::ReadOlderVisual(CClassicArchive& archive, u32 chunkId) {
    if (m_Model.Get())
        return;
    // 0x0904F00E has no generator, 0x0904F014 is the only form with a material; the fields come in
    // the order visual, shader, material, surface, generator.
    const bool withGenerator = chunkId != 0x0904F00E;
    const bool withMaterial = chunkId == 0x0904F014;
    auto* visual =
        static_cast<CPlugVisual*>(ReadRef(archive, chunkId, CPlugVisual::s_ClassId, "visual"));
    auto* shader =
        static_cast<CPlugShader*>(ReadRef(archive, chunkId, CPlugShader::s_ClassId, "shader"));
    auto* material = withMaterial ? static_cast<CPlugMaterial*>(ReadRef(
                                        archive, chunkId, CPlugMaterial::s_ClassId, "material"))
                                  : nullptr;
    auto* surface =
        static_cast<CPlugSurface*>(ReadRef(archive, chunkId, CPlugSurface::s_ClassId, "surface"));
    auto* generator =
        withGenerator ? static_cast<CPlugTreeGenerator*>(
                            ReadRef(archive, chunkId, CPlugTreeGenerator::s_ClassId, "generator"))
                      : nullptr;
    SetVisual(visual, material ? nullptr : shader, material, false);
    SetSurface(surface);
    if (withGenerator)
        SetGenerator(generator, false);
}

void CPlugTree::ArchiveLocation(CClassicArchive& archive) {
    Mat3& r = m_Location.R;
    // Twelve floats: the rotation m00 to m22, then the translation; on writing they are copied
    // out, on reading written back.
    f32 values[12] = {r.m00, r.m01, r.m02, r.m10,          r.m11,          r.m12,
                      r.m20, r.m21, r.m22, m_Location.t.x, m_Location.t.y, m_Location.t.z};
    archive.SerializeFloats(values, 12);
    if (archive.m_Writing)
        return;
    r = Mat3{values[0], values[1], values[2], values[3], values[4],
             values[5], values[6], values[7], values[8]};
    m_Location.t = Vec3{values[9], values[10], values[11]};
}

void CPlugTree::ArchiveFlags(CClassicArchive& archive) {
    archive.SerializeRaw(&m_Flags, 4);
    // The location follows only when the word just read or written has UseLocation set. A read
    // turns on TestBBoxVisibility, and a release archive also marks the node rooted.
    if (HasFlag(s_UseLocationBit))
        ArchiveLocation(archive);
    if (archive.m_Writing)
        return;
    m_Flags |= s_TestBBoxVisibilityBit;
    if (archive.m_Release)
        m_Flags |= s_IsRootedBit;
}

void CPlugTree::ReadOlderFlags(CClassicArchive& archive, u32 chunkId) {
    // How each older form stores its word and what reading it forces.
    static constexpr struct {
        u32 ChunkId;
        u32 Bytes;
        bool InvertShadowCaster;
        bool AlwaysRooted;
    } kForms[] = {
        {0x0904F010, 4, true, true},
        {0x0904F013, 4, true, false},
        {0x0904F015, 4, false, false},
        {0x0904F018, 8, false, false},
    };
    // 0x0904F018 stores 8 bytes, of which only the first word is used; words starts zeroed so a
    // 4-byte form leaves the second at 0.
    const auto* form = std::find_if(std::begin(kForms), std::end(kForms),
                                    [&](const auto& f) { return f.ChunkId == chunkId; });
    u32 words[2] = {};
    archive.ReadRaw(words, form->Bytes);
    m_Flags = words[0] & kOlderFlagsMask;
    if (HasFlag(s_UseLocationBit))
        ArchiveLocation(archive);
    m_Flags |= s_TestBBoxVisibilityBit;
    // The two oldest forms store the shadow caster bit inverted: a stored 0 becomes set.
    if (form->InvertShadowCaster)
        m_Flags ^= s_IsShadowCasterBit;
    if (form->AlwaysRooted || archive.m_Release)
        m_Flags |= s_IsRootedBit;
}

// ---- Copies ----

void CPlugTree::CopyFrom(CMwNod* source) {
    // Null does nothing; another class logs and copies nothing; a node gets a full copy.
    if (!source)
        return;
    if (!source->IsKindOf(s_ClassId)) {
        ClassicLogFormatLine("CPlugTree::CopyFrom: a nod of class 0x%08X is not a scene tree node; "
                             "nothing copied",
                             source->GetClassId());
        return;
    }
    CopyFrom(static_cast<CPlugTree*>(source), true);
}

// Bone ids are copied but not their nodes, which are resolved later; a source without bones leaves
// this node's bones. This node's generator removes its output first; a source generator copies its
// own output across, otherwise the visual, shader, material and surface are copied and the
// generator cleared.
void CPlugTree::CopyFrom(CPlugTree* source, bool full) {
    if (!source || source == this)
        return;
    if (const u32 bones = source->GetBoneCount(); bones != 0) {
        SetBoneCount(bones);
        for (u32 i = 0; i < bones; ++i)
            m_Bones->m_Bones[i].m_Id = source->m_Bones->m_Bones[i].m_Id;
    }
    if (CPlugTreeGenerator* own = GetGenerator()) {
        const CMwNodRef held(own);
        own->Ungenerate(this);
    }
    if (CPlugTreeGenerator* generator = source->GetGenerator()) {
        const CMwNodRef held(generator);
        generator->CopyGeneratedTo(source, this);
    } else {
        SetVisual(source->GetVisual(), source->GetShader(), nullptr, false);
        SetMaterial(source->GetMaterial());
        SetSurface(source->GetSurface());
        SetGenerator(nullptr, true);
    }
    SetFuncTree(source->GetFuncTree());
    // These bits are copied in every case; a full copy adds visibility, picking, collision,
    // render-before, UseLocation and the location. Bits outside the mask, LocationChanged
    // included, keep this node's values; the box then updates unforced.
    constexpr u32 kAlways = s_IsPortalBit | 1u << 4 | 1u << 5 | s_IsShadowCasterBit | s_IsRootedBit;
    constexpr u32 kFull =
        s_IsVisibleBit | s_IsPickableBit | s_IsCollidableBit | s_UseRenderBeforeBit;
    u32 copied = kAlways;
    if (full) {
        copied |= kFull | s_UseLocationBit;
        m_Location = source->m_Location;
        m_Flags |= s_LocationChangedBit;
    }
    m_Flags = (m_Flags & ~copied) | (source->m_Flags & copied);
    UpdateBBox(false);
}

CPlugTree* CPlugTree::Clone(MakeNode makeNode, bool rootedOnly, CPlugTree* target) {
    // Every node made is charged (the makers take them): to a generation of the target's tree,
    // or to the one under way.
    const CPlugGenerationBudget generation(target);
    if (!target)
        target = makeNode(this);
    if (!target)
        return nullptr;
    // Counted once: a target inside this subtree must not clone what it receives.
    const u32 count = GetChildCount();
    for (u32 i = 0; i < count; ++i) {
        CPlugTree* child = GetChild(i);
        // Only children whose rootedness matches rootedOnly are cloned, so a false value copies
        // just the generated children and their subtrees; each copy is held while AddChild
        // attaches it.
        if (!child || child->IsNameScopeRoot() != rootedOnly)
            continue;
        if (CPlugTree* copy = child->Clone(makeNode, rootedOnly, nullptr)) {
            const CMwNodRef held(copy);
            target->AddChild(copy);
        }
    }
    return target;
}

CPlugTree* CPlugTree::CloneNodeShallow(CPlugTree* node) {
    // One node is taken from the budget before any creation; a refusal gives null.
    if (!CPlugGenerationBudget::Take(1, 0, "a copy of a node"))
        return nullptr;
    CMwNod* nod = CMwClassRegistry::CreateNodById(node->GetClassId());
    if (!nod || !nod->IsKindOf(s_ClassId)) {
        ClassicLogFormatLine("CPlugTree: a node of class 0x%08X cannot be cloned",
                             node->GetClassId());
        const CMwNodRef dropped(nod);
        return nullptr;
    }
    auto* copy = static_cast<CPlugTree*>(nod);
    // After the full copy the id and rootedness are set from the source, the latter from
    // IsNameScopeRoot rather than the raw flag.
    copy->CopyFrom(node, true);
    copy->m_Id = node->m_Id;
    copy->SetFlag(s_IsRootedBit, node->IsNameScopeRoot());
    return copy;
}

CPlugTree* CPlugTree::CloneNode(CPlugTree* node) {
    // A node without a model is copied as it is; one with a model is built from its model node, or
    // copied as it is with a log line when that node is missing.
    if (!node->GetModel())
        return CloneNodeShallow(node);
    if (CPlugTree* modelNode = node->FindModelNode())
        return CloneFromModelNode(modelNode);
    const CClassicString id = node->m_ModelNodeId.ToString();
    ClassicLogFormatLine("CPlugTree::CloneNode: the model node %s is not in the model's tree; the "
                         "node is copied as it is",
                         id.GetText());
    return CloneNodeShallow(node);
}

CPlugTree* CPlugTree::CloneFromModelNode(CPlugTree* modelNode) {
    if (!CPlugGenerationBudget::Take(1, 0, "a copy of a node"))
        return nullptr;
    CMwNod* nod = CMwClassRegistry::CreateNodById(modelNode->GetClassId());
    if (!nod || !nod->IsKindOf(s_ClassId)) {
        ClassicLogFormatLine("CPlugTree: a node of class 0x%08X cannot be cloned",
                             modelNode->GetClassId());
        const CMwNodRef dropped(nod);
        return nullptr;
    }
    auto* copy = static_cast<CPlugTree*>(nod);
    // The copy holds the model node's solid as its model, so FindModelNode on the copy searches
    // that solid's tree.
    copy->m_Model.Set(modelNode->m_Solid);
    // A root known by a number is followed as the root, whatever number it has then.
    const bool named = modelNode->m_Id.m_Value >= CMwId::KindName;
    copy->m_ModelNodeId = modelNode->m_Parent || named ? modelNode->m_Id : CMwId();
    copy->CopyFrom(modelNode, true);
    return copy;
}

CPlugTree* CPlugTree::CloneRooted() {
    // A budget tied to no tree: the clones and the nodes they make count against this generation
    // alone.
    const CPlugGenerationBudget generation;
    return Clone(&CloneNodeShallow, true, nullptr);
}

void CPlugTree::CloneGeneratedInto(CPlugTree* source) {
    // The clones join this node's tree: its generation.
    const CPlugGenerationBudget generation(this);
    // Only the non-rooted children of source are cloned, into this node.
    if (source)
        source->Clone(&CloneNodeShallow, false, this);
}

CPlugTree* CPlugTree::Instantiate() {
    // The copy and its generation are one generation.
    const CPlugGenerationBudget generation;
    // CloneNode rebuilds nodes that have models from their model nodes; the copy then generates
    // and takes a forced box, all under the same budget.
    CPlugTree* copy = Clone(&CloneNode, true, nullptr);
    if (copy) {
        copy->Generate(false);
        copy->UpdateBBox(true);
    }
    return copy;
}

// ---- Members ----

namespace {

// memcpy reads the value whatever the alignment of the caller's buffer.
u32 ReadU32(const void* value) {
    u32 v;
    std::memcpy(&v, value, sizeof v);
    return v;
}

// The nod of a Class member, for a path that goes on into it.
template <class Call>
u32 IntoNod(CMwNod* nod, Call call) {
    // A member holding no nod answers MwParam_NotFound instead of calling into null.
    return nod ? call(nod) : u32(MwParam_NotFound);
}

// min(value, n - 1), 0 when n is 0, and never past the field's largest value.
u32 ClampIndex(u32 value, size_t n, u32 largest) {
    // Ten sub-visuals and value 25 give 9; a largest of 0xFFF caps any larger list, so value
    // 0x1FFF with 0x2000 entries gives 0xFFF.
    if (n == 0)
        return 0;
    return std::min({value, u32(std::min<size_t>(n - 1, largest))});
}

} // namespace

namespace {

// The node whose copies a recursive pass makes now: its box is left to the pass's end.
constinit const CPlugTree* s_CopiesPassNode = nullptr;

} // namespace

void CPlugTree::MakeOwnCopies(bool force, u32 flags) {
    // Read before anything else runs, as the copies below may start other passes.
    const bool inPass = s_CopiesPassNode == this;
    // A node with a model loses it and always goes on; a node without one goes on only when
    // forced.
    if (m_Model.Get())
        m_Model.Set(nullptr);
    else if (!force)
        return;
    // Each copy is charged to the tree's generation by the size of its image.
    const CPlugGenerationBudget generation(this);
    const auto ownCopy = [](CMwNod* nod, CMwNodRef& out) {
        return CPlugGenerationBudget::CopyNod(nod, out, "a private copy of a shared nod");
    };
    CMwNodRef copy;
    // A node with a generator copies only the generator, which regenerates its output; the visual,
    // shader and surface are touched only on nodes without one.
    if (CPlugTreeGenerator* generator = GetGenerator()) {
        if ((flags & s_OwnGenerator) && ownCopy(generator, copy) &&
            copy->IsKindOf(CPlugTreeGenerator::s_ClassId))
            SetGenerator(static_cast<CPlugTreeGenerator*>(copy.Get()), true);
    } else {
        if (CPlugVisual* visual = GetVisual()) {
            CMwNodRef ownVisual(visual);
            CMwNodRef ownShader(GetShader());
            CPlugMaterial* material = GetMaterial();
            if ((flags & s_OwnVisual) && ownCopy(visual, copy))
                ownVisual = copy;
            // A private shader copy drops the material, which names the shared shader and not the
            // copy.
            if ((flags & s_OwnShader) && ownCopy(GetShader(), copy)) {
                ownShader = copy;
                material = nullptr;
            }
            SetVisual(static_cast<CPlugVisual*>(ownVisual.Get()),
                      static_cast<CPlugShader*>(ownShader.Get()), material, false);
        }
        if ((flags & s_OwnSurface) && ownCopy(GetSurface(), copy))
            SetSurface(static_cast<CPlugSurface*>(copy.Get()));
    }
    if ((flags & s_OwnFuncTree) && ownCopy(GetFuncTree(), copy))
        SetFuncTree(copy.Get());
    // Inside a recursive pass the box is left to the pass, which updates it once at the end.
    if (!inPass)
        UpdateBBox(true);
}

void CPlugTree::MakeOwnCopiesRecursive(bool force, u32 flags) {
    const CPlugGenerationBudget generation(this);
    // Collected first, in pre-order: the copies may rebuild generated children under the walk. A
    // node that a rebuild took out of the tree (its parent is no longer the one it had, or was
    // taken out itself) is passed over and let go: it is no descendant any more.
    struct SCollected {
        CMwNodRef m_Node;
        // The node's parent when collected, and the index of the node it was reached from.
        CPlugTree* m_Parent;
        size_t m_From;
    };
    std::vector<SCollected> nodes;
    std::vector<std::pair<CPlugTree*, size_t>> pending{{this, 0}};
    while (!pending.empty()) {
        const auto [node, from] = pending.back();
        pending.pop_back();
        const size_t index = nodes.size();
        // Children are pushed from the last index down so records come out in pre-order; each
        // record keeps the node's parent and the index of the record it came from.
        nodes.push_back({CMwNodRef(node), node->m_Parent, from});
        for (u32 c = node->GetChildCount(); c-- > 0;)
            if (CPlugTree* child = node->GetChild(c))
                pending.emplace_back(child, index);
    }
    std::vector<u8> inTree(nodes.size(), 0);
    for (size_t i = 0; i < nodes.size(); ++i) {
        SCollected& collected = nodes[i];
        auto* node = static_cast<CPlugTree*>(collected.m_Node.Get());
        // The root always stays; another node stays only if the node it came from stayed and its
        // parent is the same. If copying the root's generator removed child A, A's parent changed,
        // so A and everything collected under it are passed over.
        inTree[i] = i == 0 || (inTree[collected.m_From] && node->m_Parent == collected.m_Parent);
        if (!inTree[i]) {
            collected.m_Node.Set(nullptr);
            continue;
        }
        // Each node's box is left to the end: updated below each node in turn, the boxes of a
        // deep tree's content would be made again at every level above it.
        s_CopiesPassNode = node;
        node->MakeOwnCopies(force, flags);
        s_CopiesPassNode = nullptr;
    }
    // The collected references go before the box update, so nodes taken out of the tree are let go
    // first.
    nodes.clear();
    UpdateBBox(true);
}

void CPlugTree::SetupSkinBones() {
    // All world places in this pass are cached; no node moves during it.
    const CWorldPlacesPass pass;
    // The first node in pre-order for each id, built once: every bone is then one look-up.
    std::unordered_map<u32, CPlugTree*> firstById;
    std::vector<CPlugTree*> nodes;
    CPlugTreeIterator walk(this, CPlugTreeIterator::s_ModeAll);
    while (CPlugTree* node = walk.Next()) {
        // Keyed by the node's own id across the whole subtree, not limited to name-scope roots.
        firstById.try_emplace(node->m_Id.m_Value, node);
        nodes.push_back(node);
    }
    std::unordered_set<CPlugVisual*> skinned;
    for (CPlugTree* node : nodes) {
        CPlugVisual* visual = node->GetVisual();
        PlugVisualSkin* skin = visual ? visual->m_Skin.get() : nullptr;
        if (!skin)
            continue;
        skinned.insert(visual);
        const u32 count = node->GetBoneCount();
        if (count == 0)
            continue;
        Iso4 world;
        WorldPlace(*node, true, world);
        Iso4 identity;
        identity.SetIdentity();
        // Every bone matrix starts as the identity, which a bone without a target keeps while its
        // node link is cleared.
        skin->m_Bones.assign(count, identity);
        for (u32 i = 0; i < count; ++i) {
            CPlugTreeBone& bone = node->m_Bones->m_Bones[i];
            const auto found = firstById.find(bone.m_Id.m_Value);
            if (found == firstById.end()) {
                node->SetBoneNode(i, nullptr);
                continue;
            }
            Iso4 boneWorld;
            WorldPlace(*found->second, true, boneWorld);
            // The node's world place taken relative to the bone node's world place, stored as that
            // bone's matrix.
            Iso4 matrix = world;
            matrix.ToLocalOf(boneWorld);
            skin->m_Bones[i] = matrix;
            node->SetBoneNode(i, found->second);
        }
    }
    // The set makes a visual shared by several nodes compute its bone boxes once; visuals with a
    // skin but no bones are included.
    for (CPlugVisual* visual : skinned)
        visual->ComputeBoneBoxes();
}

// Null for members that are not Class members.
CMwNod* CPlugTree::GetMemberNod(u32 memberId) const {
    switch (memberId) {
        case mVisual:
            return m_Visual.Get();
        case mGenerator:
            return m_Generator.Get();
        case mMaterial:
            return m_Material.Get();
        case mShader:
            return m_Shader.Get();
        case mSurface:
            return m_Surface.Get();
        case mFuncTree:
            return m_FuncTree.Get();
        default:
            return nullptr;
    }
}

// Flag members come from the table; SubVisualIndexB is stored 0 to 255 and answered as a fraction,
// so 128 reads 0.502. A Class member with more path forwards into its nod (not found when null),
// otherwise answers the nod itself. Anything else is left to the generic handling.
u32 CPlugTree::GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) {
    return MwGetParamVirtual(this, path, out, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        if (const MwBitField* field = kFlagMembers.Find(member.MemberId))
            return MwAnswerValue(out, MwGetBitField(&m_Flags, *field));
        switch (member.MemberId) {
            case mHasModel:
                return MwAnswerValue(out, u32(m_Model.Get() != nullptr));
            case mSubVisualIndex1:
                return MwAnswerValue(out, GetSubVisualIndex1());
            case mSubVisualIndex2:
                return MwAnswerValue(out, GetSubVisualIndex2());
            case mSubVisualIndexB:
                return MwAnswerValue(out, f32(GetSubVisualIndexB()) / 255.0f);
            case mSplitVisualIndex:
                return MwAnswerValue(out, GetSplitVisualIndex());
            case mSplitVisualCount:
                return MwAnswerValue(out, GetSplitVisualCount());
            case mVisual:
            case mGenerator:
            case mMaterial:
            case mShader:
            case mSurface:
            case mFuncTree:
                if (path->HasCurrent())
                    return IntoNod(GetMemberNod(member.MemberId),
                                   [&](CMwNod* nod) { return nod->GetParam(path, out); });
                out->Value = GetMemberNod(member.MemberId);
                return MwParam_Ok;
            default:
                return MwNotOwnMember;
        }
    });
}

// A path that ends here replaces the visual, null allowed, another class refused.
u32 CPlugTree::SetVisualMember(CMwMemberPath* path, const void* value) {
    auto* nod = static_cast<CMwNod*>(const_cast<void*>(value));
    if (!path->HasCurrent()) {
        if (nod && !nod->IsKindOf(CPlugVisual::s_ClassId))
            return MwParam_NotFound;
        SetVisual(static_cast<CPlugVisual*>(nod), nullptr, nullptr, false);
        return MwParam_Ok;
    }
    CPlugVisual* visual = GetVisual();
    if (!visual)
        return MwParam_NotFound;
    // A sprite whose render mode leaves the default one no longer suits the sprite shader: the
    // node gets an applied shader without passes.
    auto* sprite = visual->IsKindOf(CPlugVisualSprite::s_ClassId)
                       ? static_cast<CPlugVisualSprite*>(visual)
                       : nullptr;
    const u32 before = sprite ? sprite->GetRenderMode() : 0;
    // The visual is held across the write, which may replace it; the render-mode check runs only
    // if it is still the node's visual.
    const CMwNodRef held(visual);
    const u32 result = visual->SetParam(path, value);
    if (sprite && visual == GetVisual()) {
        const u32 after = sprite->GetRenderMode();
        // A change of render mode to any mode but 0 gives the node a plain applied shader with its
        // passes deleted.
        if (after != before && after != 0)
            if (CPlugShader* shader = SetShaderClass(CPlugShaderApply::s_ClassId))
                shader->DeletePasses();
    }
    return result;
}

// The generator is set with a generation when non-null; a null one clears it without regenerating,
// keeping the output as rooted nodes.
u32 CPlugTree::SetNodMember(u32 memberId, CMwNod* nod) {
    switch (memberId) {
        case mGenerator:
            if (nod && !nod->IsKindOf(CPlugTreeGenerator::s_ClassId))
                return MwParam_NotFound;
            SetGenerator(static_cast<CPlugTreeGenerator*>(nod), nod != nullptr);
            return MwParam_Ok;
        case mMaterial:
            if (nod && !nod->IsKindOf(CPlugMaterial::s_ClassId))
                return MwParam_NotFound;
            // A null material is accepted but ignored, and a material is taken only when the node
            // already has a shader.
            if (nod && GetShader())
                SetMaterial(static_cast<CPlugMaterial*>(nod));
            return MwParam_Ok;
        case mShader:
            // Null, a node without a shader, and nods of the older shader class are accepted
            // without effect; a material given through this member goes to SetMaterial.
            if (!nod || !GetShader() ||
                CMwClassRegistry::IsClassKindOf(nod->GetClassId(), kShaderOldClassId))
                return MwParam_Ok;
            if (nod->IsKindOf(CPlugShader::s_ClassId))
                SetShader(static_cast<CPlugShader*>(nod));
            else if (nod->IsKindOf(CPlugMaterial::s_ClassId))
                SetMaterial(static_cast<CPlugMaterial*>(nod));
            else
                return MwParam_NotFound;
            return MwParam_Ok;
        case mSurface:
            if (nod && !nod->IsKindOf(CPlugSurface::s_ClassId))
                return MwParam_NotFound;
            SetSurface(static_cast<CPlugSurface*>(nod));
            return MwParam_Ok;
        case mFuncTree:
            if (nod && !nod->IsKindOf(CFunc::s_ClassId))
                return MwParam_NotFound;
            SetFuncTree(nod);
            return MwParam_Ok;
        default:
            return MwParam_NotFound;
    }
}

u32 CPlugTree::SetParamVirtual(CMwMemberPath* path, const void* value) {
    return MwSetParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        switch (member.MemberId) {
            case mVisual:
                return SetVisualMember(path, value);
            case mGenerator:
            case mMaterial:
            case mShader:
            case mSurface:
            case mFuncTree:
                if (path->HasCurrent()) {
                    // The shader is reached for reading only.
                    if (member.MemberId == mShader)
                        return MwParam_NotFound;
                    return IntoNod(GetMemberNod(member.MemberId),
                                   [&](CMwNod* nod) { return nod->SetParam(path, value); });
                }
                return SetNodMember(member.MemberId,
                                    static_cast<CMwNod*>(const_cast<void*>(value)));
            default:
                break;
        }
        // Only flag members and the four index members are handled below; a null value is refused
        // before it is read.
        const MwBitField* field = kFlagMembers.Find(member.MemberId);
        const bool own =
            field || (member.MemberId >= mSubVisualIndex1 && member.MemberId <= mSplitVisualCount);
        if (!own)
            return MwNotOwnMember;
        if (!value)
            return MwParam_NotFound;
        if (field) {
            // IsRooted goes through SetIsRooted so a solid's ids are made unique; other flags take
            // only the bits of their field.
            if (field->Rule == kRuleRooted)
                SetIsRooted(ReadU32(value) != 0);
            else
                MwSetBitField(&m_Flags, *field, ReadU32(value));
            return MwParam_Ok;
        }
        CPlugVisual* visual = GetVisual();
        const size_t subVisuals = visual ? visual->m_SubVisuals.size() : 0;
        const size_t splits = visual ? visual->m_Splits.size() : 0;
        switch (member.MemberId) {
            case mSubVisualIndex1:
                SetSubVisualIndex1(ClampIndex(ReadU32(value), subVisuals, 0xFFF));
                break;
            case mSubVisualIndex2:
                SetSubVisualIndex2(ClampIndex(ReadU32(value), subVisuals, 0xFFF));
                break;
            case mSubVisualIndexB: {
                f32 fraction;
                std::memcpy(&fraction, value, sizeof fraction);
                // Not a number and anything at most 0 store 0.
                const f32 scaled = fraction * 255.0f;
                SetSubVisualIndexB(scaled > 0.0f ? u32(std::min(scaled, 255.0f)) : 0);
                break;
            }
            case mSplitVisualIndex:
                SetSplitVisualIndex(ClampIndex(ReadU32(value), splits, 0xFFFF));
                break;
            case mSplitVisualCount: {
                // 0 and 1 both store 1; larger counts are capped by the visual's splits and by
                // 0xFFFF, so 10 with 4 splits stores 4.
                const u32 count = ReadU32(value);
                SetSplitVisualCount(count <= 1 ? 1
                                               : u32(std::min<size_t>({count, splits, 0xFFFF})));
                break;
            }
        }
        return MwParam_Ok;
    });
}

u32 CPlugTree::AddParamVirtual(CMwMemberPath* path, const void* value) {
    return MwAddParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        // Only the Class members from mVisual to mFuncTree are handled, and only by forwarding
        // into their nod; an add on the member itself or into the shader is refused.
        if (member.MemberId < mVisual || member.MemberId > mFuncTree ||
            member.TypeCode != MwType_Class)
            return MwNotOwnMember;
        if (!path->HasCurrent() || member.MemberId == mShader)
            return MwParam_NotFound;
        return IntoNod(GetMemberNod(member.MemberId),
                       [&](CMwNod* nod) { return nod->AddParam(path, value); });
    });
}

u32 CPlugTree::SubParamVirtual(CMwMemberPath* path, const void* value) {
    return MwSubParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        if (member.MemberId == mChilds) {
            if (path->HasCurrent()) {
                // A removal inside a child.
                u32 index = 0;
                // The next path item must be an index below the child count, and the path must go
                // on past it.
                if (path->GetCurrentKind() != MwPathItem_Index || !path->TakeIndex(&index) ||
                    index >= m_Childs.m_Count || !path->HasCurrent())
                    return MwParam_NotFound;
                return IntoNod(m_Childs.m_Items[index],
                               [&](CMwNod* nod) { return nod->SubParam(path, value); });
            }
            // The removal of the child at the position given deletes it.
            if (!value || ReadU32(value) >= m_Childs.m_Count)
                return MwParam_NotFound;
            DeleteChild(ReadU32(value));
            return MwParam_Ok;
        }
        if (member.MemberId < mVisual || member.MemberId > mFuncTree ||
            member.TypeCode != MwType_Class)
            return MwNotOwnMember;
        // As in AddParamVirtual: only forwarded into the nod, never into the shader.
        if (!path->HasCurrent() || member.MemberId == mShader)
            return MwParam_NotFound;
        return IntoNod(GetMemberNod(member.MemberId),
                       [&](CMwNod* nod) { return nod->SubParam(path, value); });
    });
}
