#include "plug/tree/PlugTreeMerge.h"

#include "core/base/ClassicBuffer.h"
#include "core/base/ClassicLog.h"
#include "plug/shader/PlugMaterial.h"
#include "plug/shader/PlugShader.h"
#include "plug/tree/PlugSurface.h"
#include "plug/tree/PlugTree.h"
#include "plug/tree/PlugTreeGenerator.h"
#include "plug/tree/PlugTreeLight.h"
#include "plug/tree/PlugTreeVisualMip.h"
#include "plug/tree/PlugTreeWalk.h"
#include "plug/visual/PlugVisualIndexed.h"
#include "system/archive/SystemArchive.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

// What one merge shares among its lists and groups: the saved bytes of every shader compared
// (each shader saved once), the box of the node being placed (computed once for all the groups
// it tries), and the merge's budgets. A merge past a budget fails as a whole: it stops
// collecting, and MergeVisuals gives no tree.
class CPlugTreeMergeContext {
public:
    // The most merged vertices and indices one merge makes: the merged visuals copy geometry
    // that the source may share among many nodes, so a small tree can ask for a great deal.
    static constexpr u64 s_MaxVertices = u64(1) << 20;
    static constexpr u64 s_MaxIndices = u64(1) << 22;
    // Node visits per node of the source: a level-of-detail node whose coarsest level is merged
    // apart is collected twice, so nested ones multiply the visits.
    static constexpr u64 s_VisitsPerNode = 64;

    void SetVisitBudget(u64 visits) { m_VisitBudget = visits; }
    bool Failed() const { return m_Failed; }
    // One more node visit; false once the merge failed.
    bool Visit();
    // Counts a node's geometry into the merged total; false once the merge failed.
    bool Spend(u32 vertices, u32 indices);
    // Whether two different shaders save to the same bytes (a shader that does not save equals
    // none).
    bool SameBytes(CPlugShader* a, CPlugShader* b);
    // The node's own box (visual and surface, recomputed) placed at the location; false without
    // a box.
    bool NodeBox(CPlugTree* node, const SPlugTreeMergeLocation& location, Aabb& out);

private:
    struct SSaved {
        // Keeps the shader, so that its address names it for the whole merge.
        CMwNodRef m_Held;
        bool m_Saved = false;
        size_t m_Hash = 0;
        std::vector<u8> m_Bytes;
    };
    const SSaved& Saved(CPlugShader* shader);

    std::unordered_map<const CPlugShader*, SSaved> m_Shaders;
    CPlugTree* m_BoxNode = nullptr;
    SPlugTreeMergeLocation m_BoxLocation;
    bool m_BoxFound = false;
    Aabb m_Box;
    u64 m_VisitBudget = s_VisitsPerNode << 20;
    u64 m_Visits = 0;
    u64 m_Vertices = 0;
    u64 m_Indices = 0;
    bool m_Failed = false;
};

bool CPlugTreeMergeContext::Visit() {
    if (m_Failed)
        return false;
    if (++m_Visits > m_VisitBudget) {
        ClassicLogFormatLine("CPlugTree::MergeVisuals: the tree asks for more than %" PRIu64
                             " node visits (nested levels of detail); nothing is merged",
                             m_VisitBudget);
        m_Failed = true;
    }
    return !m_Failed;
}

bool CPlugTreeMergeContext::Spend(u32 vertices, u32 indices) {
    if (m_Failed)
        return false;
    m_Vertices += vertices;
    m_Indices += indices;
    if (m_Vertices > s_MaxVertices || m_Indices > s_MaxIndices) {
        ClassicLogFormatLine("CPlugTree::MergeVisuals: the merged geometry would pass %" PRIu64
                             " vertices or %" PRIu64 " indices; nothing is merged",
                             s_MaxVertices, s_MaxIndices);
        m_Failed = true;
    }
    return !m_Failed;
}

const CPlugTreeMergeContext::SSaved& CPlugTreeMergeContext::Saved(CPlugShader* shader) {
    const auto [at, added] = m_Shaders.try_emplace(shader);
    SSaved& saved = at->second;
    if (!added)
        return saved;
    saved.m_Held.Set(shader);
    CClassicPooledBuffer buffer;
    saved.m_Saved = SaveNodToMemoryBuffer(buffer.Get(), shader, 0) == 1;
    if (saved.m_Saved) {
        const u8* data = buffer->GetData();
        saved.m_Bytes.assign(data, data + buffer->GetSize());
        saved.m_Hash = std::hash<std::string_view>()(std::string_view(
            reinterpret_cast<const char*>(saved.m_Bytes.data()), saved.m_Bytes.size()));
    }
    return saved;
}

bool CPlugTreeMergeContext::SameBytes(CPlugShader* a, CPlugShader* b) {
    const SSaved& first = Saved(a);
    const SSaved& second = Saved(b);
    return first.m_Saved && second.m_Saved && first.m_Hash == second.m_Hash &&
           first.m_Bytes == second.m_Bytes;
}

bool CPlugTreeMergeContext::NodeBox(CPlugTree* node, const SPlugTreeMergeLocation& location,
                                    Aabb& out) {
    if (node != m_BoxNode || location.m_HasLocation != m_BoxLocation.m_HasLocation ||
        std::memcmp(&location.m_Location, &m_BoxLocation.m_Location, sizeof(Iso4)) != 0) {
        m_BoxNode = node;
        m_BoxLocation = location;
        Aabb own;
        m_BoxFound = node->GetOwnBBox(true, own) && own.halfSize.x >= 0.0f;
        if (m_BoxFound)
            m_Box.SetTransformed(own, location.m_Location);
    }
    out = m_Box;
    return m_BoxFound;
}

// ---- Groups and lists ----

void CPlugTreeMergeGroup::AddMember(CPlugTree* node, const SPlugTreeMergeLocation& location) {
    m_Members.Add(CPlugTreeMergeMember{node, location.m_HasLocation, location.m_Location});
}

CPlugTreeMergeGroupList::CPlugTreeMergeGroupList(u32 capacity)
    : m_OwnedContext(std::make_shared<CPlugTreeMergeContext>()), m_Context(m_OwnedContext.get()) {
    m_Groups.Reserve(capacity);
}

CPlugTreeMergeGroupList::CPlugTreeMergeGroupList(const CPlugTreeMergeGroupList& sameMerge,
                                                 u32 capacity)
    : m_OwnedContext(sameMerge.m_OwnedContext), m_Context(sameMerge.m_Context) {
    m_Groups.Reserve(capacity);
}

CPlugTreeMergeGroupList::~CPlugTreeMergeGroupList() {
    for (u32 i = 0; i < m_Groups.m_Count; ++i)
        delete m_Groups.m_Items[i];
    m_Groups.FreeItems();
}

CPlugTreeMergeGroup& CPlugTreeMergeGroupList::Append(u32 kind) {
    m_Groups.Reserve(m_Groups.m_Count + 1);
    auto* group = new CPlugTreeMergeGroup;
    group->m_Kind = kind;
    group->m_Context = m_Context;
    m_Groups.m_Items[m_Groups.m_Count++] = group;
    return *group;
}

CPlugTreeMergeGroup& CPlugTreeMergeGroupList::AppendClosed(u32 kind, CPlugTree* node,
                                                           const SPlugTreeMergeLocation& location,
                                                           u32 flags) {
    CPlugTreeMergeGroup& group = Append(kind);
    group.m_Closed = 1;
    group.m_Flags = flags;
    group.AddMember(node, location);
    return group;
}

void CPlugTreeMergeGroupList::TakeAll(CPlugTreeMergeGroupList& other) {
    m_Groups.Reserve(m_Groups.m_Count + other.m_Groups.m_Count);
    for (u32 i = 0; i < other.m_Groups.m_Count; ++i)
        m_Groups.m_Items[m_Groups.m_Count++] = other.m_Groups.m_Items[i];
    other.m_Groups.m_Count = 0;
}

namespace {

// The flag bits nodes must agree on to share a group under s_AgreeFlags.
constexpr u32 kAgreeBits = 1u << 3 | 1u << 4 | 1u << 5 | 1u << 14 | 1u << 15;
// The flag bits a built node takes from its group under s_AgreeFlags.
constexpr u32 kTakenBits =
    1u << 8 | 1u << 0 | 1u << 4 | 1u << 5 | 1u << 3 | 1u << 14 | 1u << 15 | 1u << 6;
// The flag bits of the merge's root that are the OR of its children's.
constexpr u32 kOredBits = 1u << 7 | 1u << 3 | 1u << 14 | 1u << 4 | 1u << 5 | 1u << 6;
// The vertex switches that members with a visual share.
constexpr u32 kVisualBits = CPlugVisual::s_VertexNormalBit | CPlugVisual::s_VertexColorBit;
// The distance of the far level made from the coarsest levels of level-of-detail siblings.
constexpr f32 kLargestDistance = 3.4028235e38f;

CPlugVisual3D* As3D(CPlugVisual* visual) {
    return visual && visual->IsKindOf(CPlugVisual3D::s_ClassId)
               ? static_cast<CPlugVisual3D*>(visual)
               : nullptr;
}

// The node's place relative to the merge root: its parent's, then its own location.
SPlugTreeMergeLocation PlaceOf(const CPlugTree& node, const SPlugTreeMergeLocation& parent) {
    if (!node.HasFlag(CPlugTree::s_UseLocationBit))
        return parent;
    SPlugTreeMergeLocation place;
    place.m_HasLocation = 1;
    Iso4::Mult(place.m_Location, node.m_Location, parent.m_Location);
    return place;
}

// A node that is copied as it is rather than merged.
bool MustCopy(const CPlugTree& node, const CPlugTreeMergeOptions& options) {
    if (!node.IsMergeable(options))
        return true;
    CPlugVisual* visual = node.GetVisual();
    return visual && (visual->GetIndexCount(nullptr) == 0 || visual->m_SubVisuals.size() > 1 ||
                      visual->m_Skin);
}

// The node joins the first open group of the list that takes it, or opens a new one.
void JoinOrOpen(CPlugTree& node, CPlugTreeMergeGroupList& groups,
                const CPlugTreeMergeOptions& options, const SPlugTreeMergeLocation& place) {
    CPlugVisual* visual = node.GetVisual();
    const u32 vertices = visual ? visual->GetVertexCount() : 0;
    const u32 indices = visual ? visual->GetIndexCount(nullptr) : 0;
    if (!groups.GetContext()->Spend(vertices, indices))
        return;
    CPlugTreeMergeGroup* group = nullptr;
    for (u32 i = 0; i < groups.GetCount() && !group; ++i)
        if (node.TryJoinGroup(groups[i], options, place))
            group = &groups[i];
    if (!group) {
        group = &groups.Append(CPlugTreeMergeGroup::s_KindMerge);
        group->m_Flags = node.m_Flags;
        group->m_IndexTotal = indices;
        group->m_SecondTotal = visual ? visual->GetTexCoordVertexCount() : 0;
        group->m_VertexTotal = vertices;
        if (options.m_Flags & CPlugTreeMergeOptions::s_LimitExtent)
            groups.GetContext()->NodeBox(&node, place, group->m_Box);
    }
    group->AddMember(&node, place);
    if (!group->m_Surface)
        group->m_Surface = node.GetSurface();
    if (!group->m_Material)
        group->m_Material = node.GetMaterial();
    if (!group->m_Shader)
        group->m_Shader = node.GetShader();
    if (visual && !group->m_HasVisual) {
        group->m_HasVisual = 1;
        group->m_VisualFlags = visual->m_Flags & kVisualBits;
    }
}

// The groups of a list as one node: a single group's node, or a new node holding every group's
// node (with orFlags, its flags kOredBits the OR of theirs).
CMwNodRef BuildListNode(CPlugTreeMergeGroupList& groups, const CPlugTreeMergeOptions& options,
                        bool orFlags) {
    if (groups.GetCount() == 1)
        if (CMwNodRef built = CPlugTree::BuildGroupNode(groups[0], options))
            return built;
    CMwNodRef held(new CPlugTree);
    auto* root = static_cast<CPlugTree*>(held.Get());
    u32 ored = 0;
    for (u32 i = 0; i < groups.GetCount(); ++i) {
        const CMwNodRef built = CPlugTree::BuildGroupNode(groups[i], options);
        if (built && root->AddChild(static_cast<CPlugTree*>(built.Get())))
            ored |= static_cast<CPlugTree*>(built.Get())->m_Flags;
    }
    if (orFlags)
        root->m_Flags = (root->m_Flags & ~kOredBits) | (ored & kOredBits);
    return held;
}

// The children's groups: level-of-detail children whose coarsest level can merge give that level
// to a far list and themselves to a near list, which become one new two-level node; every other
// child collects into the list. With a generator only the rooted children take part.
void CollectChildGroups(CPlugTree& node, CPlugTreeMergeGroupList& groups,
                        const CPlugTreeMergeOptions& options, const SPlugTreeMergeLocation& place,
                        bool rootedOnly) {
    CPlugTreeMergeGroupList nearGroups(groups, 10);
    CPlugTreeMergeGroupList farGroups(groups, 10);
    bool split = false;
    f32 keptDistance = 0.0f;
    u32 keptFlags = 0;
    for (u32 i = 0; i < node.m_Childs.m_Count; ++i) {
        CPlugTree* child = node.m_Childs.m_Items[i];
        if (!child || (rootedOnly && !child->IsRooted()))
            continue;
        CPlugTreeVisualMip* mip = child->IsKindOf(CPlugTreeVisualMip::s_ClassId)
                                      ? static_cast<CPlugTreeVisualMip*>(child)
                                      : nullptr;
        const u32 levels = mip ? mip->GetLevelCount() : 0;
        CPlugTree* last = levels >= 2 ? mip->GetLevel(levels - 1) : nullptr;
        if (!last || !last->IsMergeable(options)) {
            child->CollectMergeGroups(groups, options, place);
            continue;
        }
        last->CollectMergeGroups(farGroups, options, PlaceOf(*mip, place));
        mip->CollectMergeGroups(nearGroups, options, place);
        const f32 distance = mip->m_LevelDescsFarZ.m_Items[levels - 2];
        if (!split) {
            split = true;
            keptDistance = distance;
            keptFlags = mip->m_Flags;
        } else if (distance > keptDistance) {
            keptDistance = distance;
        }
    }
    if (groups.GetContext()->Failed())
        return;
    if (farGroups.GetCount() == 0) {
        // Nothing to draw from afar: the near groups stand as they are.
        groups.TakeAll(nearGroups);
        return;
    }
    const CMwNodRef made(new CPlugTreeVisualMip);
    auto* mip = static_cast<CPlugTreeVisualMip*>(made.Get());
    const CMwNodRef nearNode = BuildListNode(nearGroups, options, false);
    const CMwNodRef farNode = BuildListNode(farGroups, options, false);
    static_cast<CPlugTree*>(farNode.Get())->SetFlag(CPlugTree::s_IsCollidableBit, false);
    mip->InsertLevel(static_cast<CPlugTree*>(nearNode.Get()), keptDistance);
    mip->InsertLevel(static_cast<CPlugTree*>(farNode.Get()), kLargestDistance);
    groups.AppendClosed(CPlugTreeMergeGroup::s_KindNode, mip, SPlugTreeMergeLocation{}, keptFlags)
        .m_Made = made;
}

// Fills the merged visual's texture-coordinate sets below the count: each in the format of the
// first member that has it, members' sets padded with 1.0 (fewer components) or cut (more).
struct SMergePiece {
    CPlugVisual* m_Visual;
    const CPlugTreeMergeMember* m_Member;
    u32 m_First;
    u32 m_Count;
};

const TexCoordSet* SetOf(CPlugVisual* visual, u32 index) {
    if (index >= visual->m_TexCoordSets.size())
        return nullptr;
    const TexCoordSet& set = visual->m_TexCoordSets[index];
    return set.m_Data && set.m_Format <= 2 ? &set : nullptr;
}

void MergeTexCoords(CPlugVisual& merged, const std::vector<SMergePiece>& pieces, u32 total,
                    u32 count) {
    if (total == 0)
        return;
    count = std::min(count, kPlugVisualMaxTexCoordSets);
    for (u32 index = 0; index < count; ++index) {
        const TexCoordSet* model = nullptr;
        for (const SMergePiece& piece : pieces)
            if ((model = SetOf(piece.m_Visual, index)))
                break;
        // No member has the set: the later ones could not keep their index.
        if (!model)
            return;
        TexCoordSet set;
        set.m_Format = model->m_Format;
        set.Allocate(total);
        const u32 components = set.m_Format + 2;
        for (const SMergePiece& piece : pieces) {
            const TexCoordSet* from = SetOf(piece.m_Visual, index);
            if (!from)
                continue;
            const u32 have = from->m_Format + 2;
            const u32 n = std::min(from->m_Count, piece.m_Count);
            for (u32 e = 0; e < n; ++e) {
                f32 in[4] = {};
                std::memcpy(in, from->m_Data.get() + size_t(e) * from->ElementBytes(),
                            from->ElementBytes());
                f32 out[4];
                for (u32 k = 0; k < components; ++k)
                    out[k] = k < have ? in[k] : 1.0f;
                std::memcpy(set.m_Data.get() + size_t(piece.m_First + e) * set.ElementBytes(), out,
                            set.ElementBytes());
            }
        }
        if (merged.AddTexCoordSet(set) < 0)
            return;
    }
}

// The tangent arrays the shader requires: each member's own, turned by its location, and those
// of members without them computed on the merged geometry (the source visuals are left as they
// are; a vertex's tangent depends only on the triangles around it, all of its member's).
void MergeTangents(CPlugVisualIndexed& merged, const std::vector<SMergePiece>& pieces, u32 total,
                   bool wantU, bool wantV) {
    const auto own = [&](const SMergePiece& piece, bool u) -> const std::vector<Vec3>* {
        CPlugVisual3D* visual = As3D(piece.m_Visual);
        const std::vector<Vec3>* tangents =
            visual ? (u ? &visual->m_TangentU : &visual->m_TangentV) : nullptr;
        return tangents && tangents->size() >= piece.m_Count ? tangents : nullptr;
    };
    bool missing = false;
    for (const SMergePiece& piece : pieces)
        missing = missing || (wantU && !own(piece, true)) || (wantV && !own(piece, false));
    if (!missing || !merged.ComputeTangents(0, false, wantU, wantV)) {
        merged.m_TangentU.assign(wantU ? total : 0, Vec3{});
        merged.m_TangentV.assign(wantV ? total : 0, Vec3{});
    }
    for (const SMergePiece& piece : pieces)
        for (const bool u : {true, false}) {
            const std::vector<Vec3>* from = (u ? wantU : wantV) ? own(piece, u) : nullptr;
            if (!from)
                continue;
            std::vector<Vec3>& to = u ? merged.m_TangentU : merged.m_TangentV;
            for (u32 i = 0; i < piece.m_Count; ++i)
                to[piece.m_First + i] =
                    piece.m_Member->m_HasLocation
                        ? gm_detail::Apply(piece.m_Member->m_Location.R, (*from)[i])
                        : (*from)[i];
        }
}

// The member's n vertex records (fewer own records leave zeroed ones).
void CopyMemberVertices(CPlugVisual* visual, SPlugVertex3D* out, u32 n) {
    CPlugVisual3D* visual3D = As3D(visual);
    const u32 own = visual3D ? visual3D->GetOwnVertexCount() : n;
    if (own <= n) {
        visual->CopyVertices(out);
        return;
    }
    std::vector<SPlugVertex3D> all(own);
    visual->CopyVertices(all.data());
    std::copy_n(all.data(), n, out);
}

// With make static, a merged node's visual becomes static geometry, marked changed once.
void MakeStatic(CPlugVisual* visual) {
    if (!visual || visual->IsGeometryStatic())
        return;
    visual->m_Flags |= CPlugVisual::s_GeometryStaticBit;
    if (visual->m_Flags & CPlugVisual::s_PendingLayoutBit)
        return;
    visual->m_Flags |= CPlugVisual::s_PendingLayoutBit | CPlugVisual::s_PendingGeometryBit;
    if (g_PlugVisualListener)
        g_PlugVisualListener->OnVisualChanged(visual);
}

// Fits every visual of the result to its shader and strips it, as the options ask.
void PostProcessResult(CPlugTree& result, const CPlugTreeMergeOptions& options) {
    std::vector<CPlugTree*> nodes;
    CPlugTreeIterator walk(&result, CPlugTreeIterator::s_ModeAll);
    while (CPlugTree* node = walk.Next())
        if (node->GetVisual() && !node->m_Model.Get())
            nodes.push_back(node);
    for (CPlugTree* node : nodes) {
        CPlugVisual* visual = node->GetVisual();
        if (options.m_ApplyRequirements) {
            if (CPlugShader* shader = node->GetShader()) {
                CPlugShader* fitted = shader;
                visual->ApplyShaderRequirements(fitted, shader);
            }
            visual->PostProcess(options.m_PostProcessValues);
            if (visual->IsKindOf(CPlugVisualIndexed::s_ClassId) &&
                visual->GetIndexCount(nullptr) == 0) {
                node->SetIsVisible(false);
                continue;
            }
        }
        if (!options.m_Strip)
            continue;
        const CMwNodRef stripped(visual->Stripify(options.m_StripMode != 0, 16));
        if (!stripped)
            continue;
        const CMwNodRef shader(node->GetShader());
        const CMwNodRef material(node->GetMaterial());
        node->SetVisual(static_cast<CPlugVisual*>(stripped.Get()),
                        static_cast<CPlugShader*>(shader.Get()), nullptr, false);
        if (material)
            node->SetMaterial(static_cast<CPlugMaterial*>(material.Get()));
    }
}

} // namespace

// ---- The tree's operations ----

bool CPlugTree::IsMergeable(const CPlugTreeMergeOptions& options) const {
    if (!m_Model.Get())
        return true;
    CPlugVisual* visual = GetVisual();
    return visual && visual->GetVertexCount() <= options.m_ModelVertexLimit;
}

bool CPlugTree::TryJoinGroup(CPlugTreeMergeGroup& group, const CPlugTreeMergeOptions& options,
                             const SPlugTreeMergeLocation& location) {
    if (group.m_Closed)
        return false;
    if ((options.m_Flags & CPlugTreeMergeOptions::s_AgreeFlags) &&
        ((group.m_Flags ^ m_Flags) & kAgreeBits))
        return false;
    CPlugVisual* visual = GetVisual();
    const u32 vertices = visual ? visual->GetVertexCount() : 0;
    if ((options.m_Flags & CPlugTreeMergeOptions::s_LimitVertices) &&
        u64(group.m_VertexTotal) + vertices > options.m_MaxVertices)
        return false;
    if (visual && group.m_HasVisual && (visual->m_Flags & kVisualBits) != group.m_VisualFlags)
        return false;
    // A group made outside a list has no merge to share with.
    CPlugTreeMergeContext alone;
    CPlugTreeMergeContext& context = group.m_Context ? *group.m_Context : alone;
    Aabb box;
    bool hasBox = false;
    if (options.m_Flags & CPlugTreeMergeOptions::s_LimitExtent) {
        hasBox = context.NodeBox(this, location, box);
        Aabb both = box;
        if (!hasBox)
            both = group.m_Box;
        else if (group.m_Box.halfSize.x >= 0.0f)
            both.Add(group.m_Box);
        const f32 limit = options.m_MaxExtent;
        if ((hasBox || group.m_Box.halfSize.x >= 0.0f) &&
            !(2.0f * both.halfSize.x <= limit && 2.0f * both.halfSize.y <= limit &&
              2.0f * both.halfSize.z <= limit))
            return false;
    }
    CPlugSurface* surface = GetSurface();
    if (surface && group.m_Surface && !surface->CanMergeWith(group.m_Surface))
        return false;
    if (GetMaterial() != group.m_Material)
        return false;
    CPlugShader* shader = GetShader();
    if (shader && group.m_Shader && shader != group.m_Shader &&
        !context.SameBytes(shader, group.m_Shader))
        return false;
    // The merged indices are 16-bit: the group closes rather than pass 65 536 vertices.
    if (u64(group.m_VertexTotal) + vertices > CPlugTreeMergeGroup::s_MaxMergedVertices) {
        group.m_Closed = 1;
        return false;
    }
    if (hasBox) {
        if (group.m_Box.halfSize.x >= 0.0f)
            group.m_Box.Add(box);
        else
            group.m_Box = box;
    }
    if (visual) {
        group.m_IndexTotal += visual->GetIndexCount(nullptr);
        group.m_SecondTotal += visual->GetTexCoordVertexCount();
        group.m_VertexTotal += vertices;
    }
    return true;
}

void CPlugTree::CollectMergeGroups(CPlugTreeMergeGroupList& groups,
                                   const CPlugTreeMergeOptions& options,
                                   const SPlugTreeMergeLocation& location) {
    if (!groups.GetContext()->Visit())
        return;
    const SPlugTreeMergeLocation place = PlaceOf(*this, location);
    // A node copied whole is not grouped again: its geometry would appear twice.
    const bool copied = MustCopy(*this, options);
    if (copied)
        groups.AppendClosed(CPlugTreeMergeGroup::s_KindCopy, this, place, m_Flags);
    CPlugTreeGenerator* generator = GetGenerator();
    if (!copied) {
        if (generator) {
            const CMwNodRef held(generator);
            generator->CollectMergeGroups(groups, options, place, this);
        } else if (GetShader() || GetSurface()) {
            JoinOrOpen(*this, groups, options, place);
        }
    }
    // The generated children come with the generator's groups (or with the copy).
    CollectChildGroups(*this, groups, options, place, generator != nullptr);
}

void CPlugTreeVisualMip::CollectMergeGroups(CPlugTreeMergeGroupList& groups,
                                            const CPlugTreeMergeOptions& options,
                                            const SPlugTreeMergeLocation& location) {
    if (!groups.GetContext()->Visit())
        return;
    const SPlugTreeMergeLocation place = PlaceOf(*this, location);
    // The copy carries no level (its slots stay empty), so the levels are merged below all the
    // same: nothing appears twice.
    if (!IsMergeable(options))
        groups.AppendClosed(CPlugTreeMergeGroup::s_KindCopy, this, place, m_Flags);
    const CMwNodRef made(new CPlugTreeVisualMip);
    auto* mip = static_cast<CPlugTreeVisualMip*>(made.Get());
    for (u32 i = 0; i < GetLevelCount(); ++i) {
        CPlugTreeMergeGroupList levelGroups(groups, 10);
        if (CPlugTree* level = GetLevel(i))
            level->CollectMergeGroups(levelGroups, options, place);
        if (groups.GetContext()->Failed())
            return;
        const CMwNodRef built = BuildListNode(levelGroups, options, false);
        auto* tree = static_cast<CPlugTree*>(built.Get());
        if (i != 0)
            tree->SetFlag(s_IsCollidableBit, false);
        mip->InsertLevel(tree, m_LevelDescsFarZ.m_Items[i]);
    }
    mip->UpdateBBox(false);
    groups.AppendClosed(CPlugTreeMergeGroup::s_KindNode, mip, SPlugTreeMergeLocation{}, m_Flags)
        .m_Made = made;
}

void CPlugTreeLight::CollectMergeGroups(CPlugTreeMergeGroupList& groups,
                                        const CPlugTreeMergeOptions&,
                                        const SPlugTreeMergeLocation& location) {
    if (groups.GetContext()->Visit())
        groups.AppendClosed(CPlugTreeMergeGroup::s_KindCopy, this, PlaceOf(*this, location),
                            m_Flags);
}

CMwNodRef CPlugTree::MergeGroupSurfaces(const CPlugTreeMergeGroup& group) {
    CPlugSurface* surface = group.m_Surface;
    if (!surface)
        return {};
    if (!surface->IsKindOf(CPlugSurfaceCrystal::s_ClassId))
        return CMwNodRef(surface);
    std::vector<GmSurfMeshPlacement> placements;
    for (u32 i = 0; i < group.m_Members.m_Count; ++i) {
        const CPlugTreeMergeMember& member = group.m_Members.m_Items[i];
        CPlugSurface* own = member.m_Node->GetSurface();
        if (own && own->IsKindOf(CPlugSurfaceCrystal::s_ClassId))
            placements.push_back(
                {&static_cast<CPlugSurfaceCrystal*>(own)->m_Mesh, member.m_Location});
    }
    if (placements.empty())
        return {};
    CMwNodRef held(new CPlugSurfaceCrystal);
    auto* crystal = static_cast<CPlugSurfaceCrystal*>(held.Get());
    crystal->m_Mesh.SetFromGeometry(placements);
    crystal->UpdateBBox();
    return held;
}

CMwNodRef CPlugTree::MergeGroupVisuals(const CPlugTreeMergeGroup& group) {
    CPlugShader* shader = group.m_Shader;
    if (!shader)
        return {};
    std::vector<SMergePiece> pieces;
    u64 total = 0;
    u64 indexTotal = 0;
    for (u32 i = 0; i < group.m_Members.m_Count; ++i) {
        const CPlugTreeMergeMember& member = group.m_Members.m_Items[i];
        if (CPlugVisual* visual = member.m_Node->GetVisual()) {
            const u32 n = visual->GetVertexCount();
            pieces.push_back({visual, &member, u32(total), n});
            total += n;
            indexTotal += visual->GetIndexCount(nullptr);
        }
    }
    PlugVertexArray vertices = PlugAllocateVertices(u32(total));
    CFastBuffer<u16> indices;
    indices.Reserve(u32(indexTotal));
    u32 switches = 0;
    std::vector<u16> expanded;
    for (const SMergePiece& piece : pieces) {
        CPlugVisual* visual = piece.m_Visual;
        SPlugVertex3D* out = vertices.get() + piece.m_First;
        CopyMemberVertices(visual, out, piece.m_Count);
        if (piece.m_Member->m_HasLocation) {
            const Iso4& place = piece.m_Member->m_Location;
            for (u32 v = 0; v < piece.m_Count; ++v) {
                out[v].m_Position.SetTransformByIso4(out[v].m_Position, place);
                out[v].m_Normal = gm_detail::Apply(place.R, out[v].m_Normal);
            }
        }
        const u16* from = nullptr;
        const u32 count = visual->GetIndexCount(&from);
        if (!from) {
            expanded.resize(count);
            visual->CopyIndices(expanded.data());
            from = expanded.data();
        }
        // Whole triangles naming this member's vertices only, each index within 16 bits.
        u32 dropped = 0;
        for (u32 t = 0; t + 3 <= count; t += 3) {
            const u32 a = from[t], b = from[t + 1], c = from[t + 2];
            if (a >= piece.m_Count || b >= piece.m_Count || c >= piece.m_Count ||
                piece.m_First + std::max({a, b, c}) > 0xFFFF) {
                ++dropped;
                continue;
            }
            u16* to = indices.m_Items + indices.m_Count;
            to[0] = u16(piece.m_First + a);
            to[1] = u16(piece.m_First + b);
            to[2] = u16(piece.m_First + c);
            indices.m_Count += 3;
        }
        if (dropped || count % 3)
            ClassicLogFormatLine("CPlugTree::MergeVisuals: %u triangles naming a vertex past the "
                                 "%u of a visual, and %u indices of no whole triangle, left out",
                                 dropped, piece.m_Count, count % 3);
        switches |= visual->m_Flags & kVisualBits;
    }
    CMwNodRef held(new CPlugVisualIndexedTriangles);
    auto* merged = static_cast<CPlugVisualIndexedTriangles*>(held.Get());
    merged->SetGeometry(u32(total), std::move(vertices), std::move(indices));
    merged->SetUseVertexNormal((switches & CPlugVisual::s_VertexNormalBit) != 0);
    merged->SetUseVertexColor((switches & CPlugVisual::s_VertexColorBit) != 0);
    MergeTexCoords(*merged, pieces, u32(total), shader->GetTexCoordCount());
    const bool wantU = (shader->m_RequirementFlags & CPlugShader::s_ReqTangentU) != 0;
    const bool wantV = (shader->m_RequirementFlags & CPlugShader::s_ReqTangentV) != 0;
    if (wantU || wantV)
        MergeTangents(*merged, pieces, u32(total), wantU, wantV);
    return held;
}

CMwNodRef CPlugTree::BuildGroupNode(CPlugTreeMergeGroup& group,
                                    const CPlugTreeMergeOptions& options) {
    CMwNodRef held;
    const CPlugTreeMergeMember* first =
        group.m_Members.m_Count ? &group.m_Members.m_Items[0] : nullptr;
    switch (group.m_Kind) {
        case CPlugTreeMergeGroup::s_KindMerge: {
            held.Set(new CPlugTree);
            auto* node = static_cast<CPlugTree*>(held.Get());
            const CMwNodRef surface = MergeGroupSurfaces(group);
            node->SetSurface(static_cast<CPlugSurface*>(surface.Get()));
            const CMwNodRef visual = MergeGroupVisuals(group);
            node->SetVisual(static_cast<CPlugVisual*>(visual.Get()), group.m_Shader, nullptr,
                            false);
            if (group.m_Material)
                node->SetMaterial(group.m_Material);
            break;
        }
        case CPlugTreeMergeGroup::s_KindCopy:
        case CPlugTreeMergeGroup::s_KindInstance: {
            if (!first)
                return {};
            held.Set(group.m_Kind == CPlugTreeMergeGroup::s_KindCopy
                         ? CloneNode(first->m_Node)
                         : first->m_Node->Instantiate());
            auto* node = static_cast<CPlugTree*>(held.Get());
            if (!node)
                return {};
            node->SetUseLocation(first->m_HasLocation != 0);
            node->SetLocation(first->m_Location);
            break;
        }
        default:
            if (!first)
                return {};
            held.Set(first->m_Node);
            break;
    }
    auto* node = static_cast<CPlugTree*>(held.Get());
    node->UpdateBBox(true);
    if (node->GetSurface())
        node->SetFlag(s_IsCollidableBit, true);
    if (options.m_MakeStatic)
        MakeStatic(node->GetVisual());
    if (options.m_Flags & CPlugTreeMergeOptions::s_AgreeFlags)
        node->m_Flags = (node->m_Flags & ~kTakenBits) | (group.m_Flags & kTakenBits);
    return held;
}

void CPlugTree::MergeVisuals(CMwNodRef& out, const CPlugTreeMergeOptions& options) {
    out.Set(nullptr);
    CMwNodRef result;
    {
        CPlugTreeMergeGroupList groups(50);
        groups.GetContext()->SetVisitBudget((u64(CountNodes(false, false)) + 1) *
                                            CPlugTreeMergeContext::s_VisitsPerNode);
        CollectMergeGroups(groups, options, SPlugTreeMergeLocation{});
        if (groups.GetContext()->Failed())
            return;
        result = BuildListNode(groups, options, true);
    }
    auto* tree = static_cast<CPlugTree*>(result.Get());
    if (options.m_ApplyRequirements || options.m_Strip)
        PostProcessResult(*tree, options);
    tree->UpdateBBox(true);
    out = result;
}
