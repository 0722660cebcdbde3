/*
 * Builds and runs the container descriptors, one per element storage type and layout (array,
 * buffer, bucket list), picked by Create from the element type code. Each call follows a member
 * path. With no current item it acts on the container as a whole: Get hands back the field, Add
 * appends, and Sub removes by position. An index item, or a name item for nod elements, picks one
 * element through TakeElement, and the rest of the path goes to the element type's shared
 * descriptor. Nod containers also expose their elements as a CMwNodList for sub-nod lookup, and
 * ForEachChildPath reads the element count through MwReadListMember before visiting one index
 * child per element.
 */
#include "core/nod/MwParamContainer.h"

#include "core/math/Iso.h"
#include "core/math/Quat.h"
#include "core/math/Vec.h"
#include "core/nod/MwParamScalar.h"
#include "core/nod/MwParamStruct.h"

#include <cstring>

namespace {

// The three layouts of one element storage type.
template <class T>
CMwParam* CreateLayout(u32 elementType, u32 layout) {
    // Only the three layout values that BuildDescriptors loops over give a descriptor; any other
    // layout yields nullptr.
    switch (layout) {
        case MwTypeArray:
            return new CMwParamArray<T>(elementType);
        case MwTypeBuffer:
            return new CMwParamBuffer<T>(elementType);
        case MwTypeBucketList:
            return new CMwParamBucketList<T>(elementType);
        default:
            return nullptr;
    }
}

bool HasItem(const CMwMemberPath* path) {
    return path && path->HasCurrent();
}

// The elements of a container of nods, for the sub-nod lookup (which runs only on containers
// whose elements are nods).
CMwNodList NodsOfContainer(CMwParam& list, const CMwParamValue& value) {
    return static_cast<CMwParamContainer&>(list).GetNods(value);
}

} // namespace

// Bool and Natural share u32 storage and so the same container template. Element types without a
// case here give nullptr.
CMwParam* CMwParamContainer::Create(u32 elementType, u32 layout) {
    switch (elementType) {
        case MwType_Bool:
        case MwType_Natural:
            return CreateLayout<u32>(elementType, layout);
        case MwType_Class:
            return CreateLayout<CMwNod*>(elementType, layout);
        case MwType_Color:
            return CreateLayout<CMwParamColor::CValue>(elementType, layout);
        case MwType_Integer:
            return CreateLayout<i32>(elementType, layout);
        case MwType_Iso4:
            return CreateLayout<Iso4>(elementType, layout);
        case MwType_Iso3:
            return CreateLayout<Iso3>(elementType, layout);
        case MwType_Real:
            return CreateLayout<f32>(elementType, layout);
        case MwType_String:
            return CreateLayout<CClassicString>(elementType, layout);
        case MwType_StringInt:
            return CreateLayout<CClassicWideString>(elementType, layout);
        case MwType_Vec2:
            return CreateLayout<Vec2>(elementType, layout);
        case MwType_Vec3:
            return CreateLayout<Vec3>(elementType, layout);
        case MwType_Vec4:
            return CreateLayout<Vec4>(elementType, layout);
        case MwType_Quat:
            return CreateLayout<Quat>(elementType, layout);
        default:
            return nullptr;
    }
}

bool CMwParamContainer::IsArray() {
    return m_Layout == MwTypeArray;
}

bool CMwParamContainer::IsBuffer() {
    return m_Layout == MwTypeBuffer;
}

bool CMwParamContainer::IsBucketList() {
    return m_Layout == MwTypeBucketList;
}

u32 CMwParamContainer::GetCount(const CMwParamValue& value) {
    // A null container pointer counts as an empty container.
    return value.Value ? View(value.Value).Count : 0;
}

// Looks up the shared per-type descriptor, which stays null until the binding pass has built the
// table.
CMwParam* CMwParamContainer::ElementParam() const {
    return CMwParam::GetDescriptor(m_ElementType);
}

// Consumes the current path item. An index is used as is, and a name is matched against the
// container's nods. The result is Items + index * m_ElementSize, so with m_ElementSize 16, index 3
// lands 48 bytes in. The u64 cast keeps that product from wrapping at 32 bits.
u32 CMwParamContainer::TakeElement(void* container, CMwMemberPath* path, void** element) {
    const CView view = View(container);
    u32 index = 0;
    switch (path->GetCurrentKind()) {
        case MwPathItem_Index:
            path->TakeIndex(&index);
            break;
        case MwPathItem_Name:
            // Only nods have names; other values are never read as nods.
            if (m_ElementType != MwType_Class ||
                path->FindNodByName(&index, reinterpret_cast<CMwNod* const*>(view.Items),
                                    view.Count) != MwParam_Ok)
                return MwParam_NotFound;
            break;
        default:
            return MwParam_NotFound;
    }
    // The bounds check comes after the item is consumed, so a bad index still advances the path. A
    // container with no Items buffer rejects every index.
    if (index >= view.Count || !view.Items)
        return MwParam_NotFound;
    *element = view.Items + u64(index) * m_ElementSize;
    return MwParam_Ok;
}

u32 CMwParamContainer::WriteElement(Write write, void* field, CMwMemberPath* path,
                                    const void* input) {
    CMwParam* param = ElementParam();
    void* element = nullptr;
    if (!param || TakeElement(field, path, &element) != MwParam_Ok)
        return MwParam_NotFound;
    // For non-nod elements, or a nod element with nothing left in the path, the element
    // descriptor's write acts on the element itself and its result is returned.
    if (m_ElementType != MwType_Class || !HasItem(path))
        return (param->*write)(element, path, input);
    // The write goes on inside the element nod, whose member answers for itself: the list only
    // passes the write on and answers 0. A null element has nothing to pass it to.
    if (!*static_cast<CMwNod**>(element))
        return MwParam_NotFound;
    (param->*write)(element, path, input);
    return MwParam_Ok;
}

// With no current item, out receives the container field itself, which GetCount and GetNods later
// read through View.
u32 CMwParamContainer::Get(void* field, CMwMemberPath* path, CMwParamValue* out) {
    if (!field || !out)
        return MwParam_NotFound;
    if (!HasItem(path)) {
        out->Value = field;
        return MwParam_Ok;
    }
    CMwParam* param = ElementParam();
    void* element = nullptr;
    if (!param || TakeElement(field, path, &element) != MwParam_Ok)
        return MwParam_NotFound;
    return param->Get(element, path, out);
}

u32 CMwParamContainer::Set(void* field, CMwMemberPath* path, const void* input) {
    if (!field)
        return MwParam_NotFound;
    if (!HasItem(path))
        return MwParam_Ok; // a container is not replaced as a whole
    return WriteElement(&CMwParam::Set, field, path, input);
}

u32 CMwParamContainer::Add(void* field, CMwMemberPath* path, const void* input) {
    if (!field)
        return MwParam_NotFound;
    if (!HasItem(path)) {
        // A nod list may receive a null nod; any other value has to be there.
        if (!input && m_ElementType != MwType_Class)
            return MwParam_NotFound;
        // A failed append is reported as MwParam_NotFound.
        return Append(field, input) ? MwParam_Ok : MwParam_NotFound;
    }
    return WriteElement(&CMwParam::Add, field, path, input);
}

u32 CMwParamContainer::Sub(void* field, CMwMemberPath* path, const void* input) {
    if (!field)
        return MwParam_NotFound;
    if (!HasItem(path)) {
        if (m_Layout == MwTypeBucketList)
            return MwParam_Ok; // the list's owner removes its elements
        u32 position = 0;
        if (!input)
            return MwParam_NotFound;
        // The input is read as a u32 position, copied bytewise so its alignment does not matter.
        // Position 2 in a two-element container is rejected because positions run 0 to 1.
        std::memcpy(&position, input, sizeof position);
        if (position >= View(field).Count)
            return MwParam_NotFound;
        RemoveAt(field, position);
        return MwParam_Ok;
    }
    return WriteElement(&CMwParam::Sub, field, path, input);
}

// Non-nod containers, or a call with no owner, fall back to the base, which sets out to null.
u32 CMwParamContainer::GetSubNod(CMwNod* owner, CMwMemberPath* path, CMwNod** out) {
    if (m_ElementType != MwType_Class || !owner)
        return CMwParam::GetSubNod(owner, path, out);
    return MwGetSubNodOfList(owner, path, out, *this, NodsOfContainer);
}

// Gives an empty list for non-nod containers or a null container.
CMwNodList CMwParamContainer::GetNods(const CMwParamValue& value) {
    if (m_ElementType != MwType_Class || !value.Value)
        return {};
    const CView view = View(value.Value);
    return {view.Count, reinterpret_cast<CMwNod* const*>(view.Items)};
}

// Parsing only converts the text to ASCII into the shared s_ConversionText; the value itself is
// left unchanged.
void CMwParamContainer::FromText(CMwParamValue*, const CClassicWideString& text,
                                 const CMwMemberInfo*, const CMwParamTextOptions&) {
    text.GetAscii(s_ConversionText);
}

void CMwParamContainer::ToText(CClassicWideString& out, const void*, const CMwMemberInfo*,
                               const CMwParamTextOptions&) {
    // A container always renders as empty text.
    out.SetLength(0);
}

void CMwParamContainer::GetKindPair(u32* first, u32* second) {
    *first = 1;
    *second = 2;
}

// Without a scratch path nothing is visited. Children are index items from first up to the element
// count read at base.
void CMwParamContainer::ForEachChildPath(CMwNod* root, CMwMemberPath* base, CMwMemberPath* scratch,
                                         void* receiver, MwChildPathCallback callback, void* user,
                                         u32 first) {
    u32 count = 0;
    if (scratch && MwReadListMember(root, base, GetTypeCode(), this, &count))
        VisitIndexChildren(*base, *scratch, receiver, callback, user, first, count);
}

bool MwReadListMember(CMwNod* root, CMwMemberPath* base, u32 typeCode, CMwParam* param,
                      u32* count) {
    *count = 0;
    // Storage position 0 of base is its last item. It must be a member item whose value is a
    // CMwMemberInfo pointer with the requested type code.
    if (!root || !base || base->m_Count == 0 || base->m_Kinds[0] != MwPathItem_Member)
        return false;
    const auto* last = reinterpret_cast<const CMwMemberInfo*>(base->m_Values[0]);
    if (!last || last->TypeCode != typeCode)
        return false;
    // The path is rewound before GetParam so it walks from the start, and rewound again afterwards
    // so the caller gets it back unconsumed.
    base->Reset();
    CMwParamValue value;
    const u32 result = root->GetParam(base, &value);
    base->Reset();
    if (result != MwParam_Ok)
        return false;
    *count = param->GetCount(value);
    return true;
}
