#include "plug/tree/PlugTree.h"

#include "core/base/ClassicLog.h"
#include "core/nod/MwClassInfo.h"
#include "plug/gpu/PlugFileGPU.h"
#include "plug/shader/PlugMaterial.h"
#include "plug/shader/PlugShader.h"
#include "plug/shader/PlugShaderPass.h"
#include "plug/tree/PlugSurface.h"
#include "plug/tree/PlugTreeGenerator.h"
#include "plug/tree/PlugTreeWalk.h"
#include "plug/visual/PlugVisualSprite.h"
#include "system/archive/SystemArchive.h"
#include "system/engine/SystemEngine.h"

#include <algorithm>
#include <vector>

MW_DEFINE_CLASS(CPlugTree, MwFactory<CPlugTree>, MW_NO_MEMBERS, MW_NO_CHUNKS);

namespace {

// The vertex-to-pixel bit of the point size (PSIZE0).
constexpr u32 kPointSizeOutput = 1u << 4;

// A shader whose first pass has a vertex program writing the point size.
bool IsSpriteShader(CPlugShader* shader) {
    if (!shader || shader->GetPassCount() == 0)
        return false;
    CPlugShaderPass* pass = shader->GetPass(0);
    CPlugFileGPU* program = pass ? pass->GetProgram(CPlugShaderPass::Vertex) : nullptr;
    return program && program->IsKindOf(CPlugFileGPUV::s_ClassId) &&
           (static_cast<CPlugFileGPUV*>(program)->m_OutputMask & kPointSizeOutput) != 0;
}

} // namespace

void CPlugTreeBoneList::Resize(u32 n) {
    if (n == m_Count)
        return;
    auto bones = std::make_unique<CPlugTreeBone[]>(n);
    std::copy_n(m_Bones.get(), std::min(n, m_Count), bones.get());
    m_Bones = std::move(bones);
    m_Count = n;
}

CPlugTree::~CPlugTree() {
    m_Model.Set(nullptr);
    DeleteAllChilds();
    m_Bones.reset();
    m_FuncTree.Set(nullptr);
    m_Generator.Set(nullptr);
    m_Material.Set(nullptr);
    m_Shader.Set(nullptr);
    m_Visual.Set(nullptr);
    m_Surface.Set(nullptr);
    m_Childs.FreeItems();
}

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
    GenerateAt(force, 0);
}

void CPlugTree::GenerateAt(bool force, u32 depth) {
    if (depth >= s_MaxDepth) {
        ClassicLogFormatLine("CPlugTree::Generate: deeper than %u levels; the generation stops",
                             s_MaxDepth);
        return;
    }
    if (CPlugTreeGenerator* generator = GetGenerator()) {
        bool hasGenerated = false;
        for (u32 i = 0; i < m_Childs.m_Count && !hasGenerated; ++i)
            hasGenerated = !m_Childs.m_Items[i]->IsRooted();
        if (force || (!m_Visual.Get() && !hasGenerated)) {
            // The generator may drop itself from the node while it builds.
            const CMwNodRef held(generator);
            generator->Generate(this);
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

// ---- World location, counts, boxes, transform ----

void CPlugTree::GetWorldLocation(Iso4& out, bool includeSelf, CPlugTree* stopAt) const {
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
    if ((visibleOnly && !IsVisible()) || (rootedOnly && !IsNameScopeRoot()))
        return 0;
    u32 count = 1;
    for (u32 i = 0; i < GetChildCount(); ++i)
        if (CPlugTree* child = GetChild(i))
            count += child->CountNodes(visibleOnly, rootedOnly);
    return count;
}

bool CPlugTree::HideEmptyNodes() {
    if (!IsVisible())
        return false;
    bool childVisible = false;
    for (u32 i = 0; i < GetChildCount(); ++i)
        if (CPlugTree* child = GetChild(i))
            childVisible = child->HideEmptyNodes() || childVisible;
    CPlugVisual* visual = GetVisual();
    if (visual ? !visual->HasGeometry() : !childVisible)
        SetIsVisible(false);
    return IsVisible();
}

bool CPlugTree::UpdateBBox(bool force) {
    Aabb box;
    bool seeded = GetOwnBBox(force, box);
    for (u32 i = 0; i < GetChildCount(); ++i) {
        CPlugTree* child = GetChild(i);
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
            GetWorldLocation(frame, false, nullptr);
            Aabb bones;
            for (u32 i = 0; i < m_Bones->m_Count; ++i) {
                const CPlugTreeBone& bone = m_Bones->m_Bones[i];
                // A bone without a node or without a box in the skin record: no own box.
                if (!bone.m_Node || i >= skin->m_BoneBoxes.size())
                    return false;
                Iso4 place;
                bone.m_Node->GetWorldLocation(place, true, nullptr);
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

u32 CPlugTree::GetChildCount() {
    return m_Childs.m_Count;
}

CPlugTree* CPlugTree::GetChild(u32 index) {
    if (index >= m_Childs.m_Count) {
        ClassicLogFormatLine("CPlugTree::GetChild: index %u past the %u children", index,
                             m_Childs.m_Count);
        return nullptr;
    }
    return m_Childs.m_Items[index];
}

CPlugTree* CPlugTree::GetLastChild() {
    return m_Childs.m_Count ? m_Childs.m_Items[m_Childs.m_Count - 1] : nullptr;
}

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

bool CPlugTree::AddChild(CPlugTree* child) {
    if (!CanAdopt(child, "AddChild"))
        return false;
    MwNodListAdd(m_Childs, child);
    AttachChild(child, true);
    return true;
}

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
    AttachChild(child, true);
    if (old) {
        DetachChild(old);
        old->Release();
    }
    return true;
}

i32 CPlugTree::IndexOfChild(CPlugTree* child) {
    for (u32 i = 0; i < m_Childs.m_Count; ++i)
        if (m_Childs.m_Items[i] == child)
            return i32(i);
    return -1;
}

void CPlugTree::DeleteAllChilds() {
    for (u32 n = m_Childs.m_Count; n > 0; --n)
        DeleteChild(0);
}

void CPlugTree::DeleteGeneratedChilds() {
    // A deleted child's place receives the last child, which is tested next.
    u32 i = 0;
    while (i < m_Childs.m_Count) {
        CPlugTree* child = m_Childs.m_Items[i];
        if (child && !child->IsRooted())
            DeleteChild(i);
        else
            ++i;
    }
}

void CPlugTree::DeleteChild(u32 index) {
    if (CPlugTree* child = RemoveChild(index))
        child->Release();
}

void CPlugTree::DeleteChildNode(CPlugTree* child) {
    if (CPlugTree* removed = RemoveChildNode(child))
        removed->Release();
}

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
    const i32 index = IndexOfChild(child);
    return index < 0 ? nullptr : RemoveChild(u32(index));
}

void CPlugTree::AttachChild(CPlugTree* child, bool /*notify*/) {
    if (child)
        child->m_Parent = this;
}

void CPlugTree::DetachChild(CPlugTree* child) {
    if (!child)
        return;
    child->m_Parent = nullptr;
    if (!child->m_Solid)
        return;
    CPlugTreeIterator walk(child, CPlugTreeIterator::s_ModeAll);
    while (CPlugTree* node = walk.Next())
        node->m_Solid = nullptr;
}

// ---- Searches ----

CPlugTree* CPlugTree::FindById(const CMwId& id) {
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

u32 CPlugTree::GetVertexCount(bool visibleOnly) {
    u32 count = GetVisual() ? GetVisual()->GetVertexCount() : 0;
    for (u32 i = 0, n = GetChildCount(); i < n; ++i) {
        CPlugTree* child = GetChild(i);
        if (child && (!visibleOnly || child->IsVisible()))
            count += child->GetVertexCount(visibleOnly);
    }
    return count;
}

// ---- Visual, shader, material ----

CPlugVisual* CPlugTree::GetVisual() const {
    return static_cast<CPlugVisual*>(m_Visual.Get());
}

CPlugShader* CPlugTree::GetShader() const {
    return static_cast<CPlugShader*>(m_Shader.Get());
}

CPlugMaterial* CPlugTree::GetMaterial() const {
    return static_cast<CPlugMaterial*>(m_Material.Get());
}

bool CPlugTree::HasDefaultSprite() const {
    CPlugVisual* visual = GetVisual();
    return visual && visual->GetVisualKind() == 7 &&
           visual->IsKindOf(CPlugVisualSprite::s_ClassId) &&
           static_cast<CPlugVisualSprite*>(visual)->GetRenderMode() == 0;
}

CPlugShader* CPlugTree::LoadSpriteShader() {
    CSystemArchive archive;
    CMwNod* nod = nullptr;
    if (archive.LoadResource(kSystemResourceIdBase | s_SpriteShaderResource, &nod) != 1 || !nod) {
        ClassicLogFormatLine("CPlugTree: the sprite shader resource does not load");
        return nullptr;
    }
    if (!nod->IsKindOf(CPlugShader::s_ClassId)) {
        ClassicLogFormatLine("CPlugTree: the sprite shader resource is of class 0x%08X, not a "
                             "shader",
                             nod->GetClassId());
        CMwNodRef dropped(nod);
        return nullptr;
    }
    return static_cast<CPlugShader*>(nod);
}

void CPlugTree::SetVisual(CPlugVisual* visual, CPlugShader* shader, CPlugMaterial* material,
                          bool applyToVisual) {
    if (visual == GetVisual() && (!shader || shader == GetShader()) &&
        (!material || material == GetMaterial()))
        return;
    m_Visual.Set(visual);
    if (!visual) {
        m_Shader.Set(nullptr);
        m_Material.Set(nullptr);
        return;
    }
    if (const u32 splits = u32(visual->m_Splits.size()); splits != 0) {
        SetSplitVisualIndex(0);
        SetSplitVisualCount(splits);
    }
    if (material) {
        if (material != GetMaterial())
            m_Material.Set(material);
        m_Shader.Set(material->GetShader());
        if (!GetShader())
            return;
    } else {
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
    if (!GetShader() || !shader || shader == GetShader())
        return;
    shader->UpdateRequirements();
    m_Shader.Set(shader);
    u32 index = 0;
    if (GetMaterial() && !GetMaterial()->FindShaderIndex(shader, index))
        m_Material.Set(nullptr);
}

void CPlugTree::SetMaterial(CPlugMaterial* material) {
    if (!GetShader() || material == GetMaterial())
        return;
    m_Material.Set(material);
    if (material)
        m_Shader.Set(material->GetShader());
}

CPlugShader* CPlugTree::SetShaderClass(u32 classId) {
    CPlugShader* old = GetShader();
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
    if (surface != GetSurface())
        m_Surface.Set(surface);
}

void CPlugTree::SetFuncTree(CMwNod* function) {
    m_FuncTree.Set(function);
}

void CPlugTree::SetLocation(const Iso4& location) {
    m_Location = location;
    m_Flags |= s_LocationChangedBit;
}

void CPlugTree::SetUseLocation(bool on) {
    SetFlag(s_UseLocationBit, on);
    m_Flags |= s_LocationChangedBit;
}

void CPlugTree::SetBoneCount(u32 n) {
    if (n == 0) {
        m_Bones.reset();
        return;
    }
    if (!m_Bones)
        m_Bones = std::make_unique<CPlugTreeBoneList>();
    m_Bones->Resize(n);
}
