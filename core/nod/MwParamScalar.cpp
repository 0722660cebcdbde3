/*
 * Descriptors for the single-value member kinds and the nod-pointer kinds. The value kinds work on
 * the field's bytes: Get gives the field's own address, Set copies the input in, and Add and Sub
 * combine input and field. The combinations are OR and AND for Bool, wrapping arithmetic for Enum,
 * Integer and Natural, float arithmetic for Real, and appending for the strings. Text conversion
 * goes through the shared s_ConversionText scratch string, so a converted value that points there
 * holds only until the next conversion. The Class kinds step into the pointed-to nod with the rest
 * of the path, Proc gives the defaults of its arguments, and MwGetSubNodOfList is the sub-nod
 * lookup that all lists of nods share.
 */
#include "core/nod/MwParamScalar.h"

#include "core/base/ClassicLog.h"
#include "core/math/Iso.h"

#include <algorithm>
#include <charconv>
#include <cstring>

// Each descriptor kind is its own registered class, built by MwFactory, with no members and no
// chunks.
MW_DEFINE_CLASS(CMwParamAction, MwFactory<CMwParamAction>, MW_NO_MEMBERS, MW_NO_CHUNKS);
MW_DEFINE_CLASS(CMwParamBool, MwFactory<CMwParamBool>, MW_NO_MEMBERS, MW_NO_CHUNKS);
MW_DEFINE_CLASS(CMwParamClass, MwFactory<CMwParamClass>, MW_NO_MEMBERS, MW_NO_CHUNKS);
MW_DEFINE_CLASS(CMwParamEnum, MwFactory<CMwParamEnum>, MW_NO_MEMBERS, MW_NO_CHUNKS);
MW_DEFINE_CLASS(CMwParamInteger, MwFactory<CMwParamInteger>, MW_NO_MEMBERS, MW_NO_CHUNKS);
MW_DEFINE_CLASS(CMwParamIntegerRange, MwFactory<CMwParamIntegerRange>, MW_NO_MEMBERS, MW_NO_CHUNKS);
MW_DEFINE_CLASS(CMwParamNatural, MwFactory<CMwParamNatural>, MW_NO_MEMBERS, MW_NO_CHUNKS);
MW_DEFINE_CLASS(CMwParamNaturalRange, MwFactory<CMwParamNaturalRange>, MW_NO_MEMBERS, MW_NO_CHUNKS);
MW_DEFINE_CLASS(CMwParamReal, MwFactory<CMwParamReal>, MW_NO_MEMBERS, MW_NO_CHUNKS);
MW_DEFINE_CLASS(CMwParamRealRange, MwFactory<CMwParamRealRange>, MW_NO_MEMBERS, MW_NO_CHUNKS);
MW_DEFINE_CLASS(CMwParamString, MwFactory<CMwParamString>, MW_NO_MEMBERS, MW_NO_CHUNKS);
MW_DEFINE_CLASS(CMwParamStringInt, MwFactory<CMwParamStringInt>, MW_NO_MEMBERS, MW_NO_CHUNKS);
MW_DEFINE_CLASS(CMwParamProc, MwFactory<CMwParamProc>, MW_NO_MEMBERS, MW_NO_CHUNKS);

namespace {

// The checks every value access starts with: a field to work on, and an input to take for the
// writes. Items left in the path are not the value kinds' business: they are ignored, as they
// are after a value element of a container (CMwNod::CheckParam refuses an index after a value).
bool CanRead(void* field) {
    return field != nullptr;
}

bool CanWrite(void* field, const void* input) {
    return field && input;
}

template <class T>
u32 GetField(void* field, CMwMemberPath*, CMwParamValue* out) {
    if (!CanRead(field) || !out)
        return MwParam_NotFound;
    // Value is the field's address, not a copy, so a later write to the field shows through it.
    // The path is not looked at, and T only names the stored type.
    out->Value = field;
    return MwParam_Ok;
}

// Writes op(field, input) into the field.
template <class T, class Op>
u32 Combine(void* field, CMwMemberPath*, const void* input, Op op) {
    if (!CanWrite(field, input))
        return MwParam_NotFound;
    // The input is copied out byte by byte, so it need not be aligned for T. The op receives the
    // field's old value first and the input second: Natural Sub with field 5 and input 7 stores 5
    // - 7 = 0xFFFFFFFE.
    T value;
    std::memcpy(&value, input, sizeof value);
    T& target = *static_cast<T*>(field);
    target = op(target, value);
    return MwParam_Ok;
}

template <class T>
u32 CopyInto(void* field, CMwMemberPath* path, const void* input) {
    // Set is Combine with an op that drops the old value, so a null input answers NotFound and
    // leaves the field as it was.
    return Combine<T>(field, path, input, [](T, T in) { return in; });
}

// Kinds without a text form: the conversion only makes its ASCII copy, and the text of a value
// is empty (never what an earlier conversion left in the scratch string).
void AsciiCopyOnly(const CClassicWideString& text) {
    text.GetAscii(CMwParam::s_ConversionText);
}

void NoText(CClassicWideString& out) {
    out.SetLength(0);
}

// Assigns the conversion scratch string to the output.
void OutputConversion(CClassicWideString& out) {
    // Every ToText that goes through the scratch string ends here, so s_ConversionText still holds
    // the narrow text after the call.
    out.AssignFromNarrow(CMwParam::s_ConversionText);
}

template <class T>
void PutScratch(CMwParamValue* out, T value) {
    // The value is kept in out's own Scratch bytes rather than in the shared conversion string, so
    // it lasts as long as out does. The assert keeps every type written here, the Iso4 identity of
    // Proc Get included, within those bytes.
    static_assert(sizeof(T) <= sizeof(out->Scratch));
    std::memcpy(out->Scratch, &value, sizeof value);
    out->Value = out->Scratch;
}

template <class T>
T ValueAt(const void* value) {
    // Read by memcpy, so the value pointer needs no alignment for T.
    T v;
    std::memcpy(&v, value, sizeof v);
    return v;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Decimal naturals over the whole u32 range, with the engine parsers' rules: blanks are ignored
// wherever they stand, an optional sign (a minus wraps, as in the hexadecimal form), digits up to
// the first other character, saturation at the top of the range.
u32 ParseNaturalDecimal(const CClassicString& text) {
    const char* chars = text.GetText();
    const u32 length = text.GetLength();
    u32 i = 0;
    while (i < length && IsBlank(chars[i]))
        ++i;
    bool negative = false;
    if (i < length && (chars[i] == '+' || chars[i] == '-')) {
        negative = chars[i] == '-';
        ++i;
    }
    // Past the range the magnitude stops growing: the remaining digits are read but not added.
    u64 magnitude = 0;
    // A blank between digits is passed over rather than ending the number, so '4 294 967' reads
    // 4294967. The first other character does end it, so '12a3' reads 12.
    for (; i < length; ++i) {
        const char c = chars[i];
        if (c >= '0' && c <= '9') {
            // The guard keeps the u64 from overflowing: the most it ever stores is 0xFFFFFFFF * 10
            // + 9.
            if (magnitude <= 0xFFFFFFFFull)
                magnitude = magnitude * 10 + u64(c - '0');
        } else if (!IsBlank(c)) {
            break;
        }
    }
    // Saturation comes before the sign, so '-5000000000' gives 0xFFFFFFFF, not a wrapped value.
    if (magnitude > 0xFFFFFFFFull)
        return 0xFFFFFFFFu;
    // A minus wraps in u32: '-1' gives 0xFFFFFFFF and '-0' gives 0.
    return negative ? 0u - u32(magnitude) : u32(magnitude);
}

// The Integer text form: leading blanks skipped, an optional sign, then decimal digits up to the
// first other character (a blank inside the number ends it, so grouped digits read as their first
// group); 0 without digits. A value past the 32-bit range saturates.
i32 ParseIntegerText(const CClassicString& text) {
    const char* chars = text.GetText();
    const u32 length = text.GetLength();
    u32 i = 0;
    while (i < length && IsBlank(chars[i]))
        ++i;
    bool negative = false;
    if (i < length && (chars[i] == '+' || chars[i] == '-')) {
        negative = chars[i] == '-';
        ++i;
    }
    constexpr i64 kLimit = i64(1) << 31;
    i64 magnitude = 0;
    // Capping the magnitude at 2^31 on every digit keeps the i64 from overflowing, however many
    // digits follow.
    for (; i < length && chars[i] >= '0' && chars[i] <= '9'; ++i)
        magnitude = std::min<i64>(magnitude * 10 + (chars[i] - '0'), kLimit);
    // A negative keeps the full 2^31, so '-2147483648' and '-9999999999' both give -2147483648. A
    // positive stops one lower, so '3000000000' gives 2147483647.
    return static_cast<i32>(negative ? -magnitude : std::min<i64>(magnitude, kLimit - 1));
}

// Decimal text of a natural, as CClassicString::SetIntEx writes a non-negative integer (which
// covers only half the range): digits grouped by three when asked, padded to the minimum width.
void SetNaturalText(CClassicString& out, u32 value, const CMwParamTextOptions& options) {
    char digits[10];
    // to_chars of a u32 writes at most ten digits, the length of 4294967295; text holds those plus
    // up to three group blanks.
    const u32 count = u32(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
    char text[16];
    u32 length = 0;
    for (u32 i = 0; i < count; ++i) {
        // A blank goes before each digit that starts a group of three counted from the right, so
        // 1234567 with grouping gives '1 234 567'.
        if (options.GroupsDigits() && i > 0 && (count - i) % 3 == 0)
            text[length++] = ' ';
        text[length++] = digits[i];
    }
    const u32 width = options.GetMinWidth();
    // Padding goes before the grouped text: 1234 grouped at minimum width 8 gives '0001 234' with
    // zeros or '   1 234' with blanks. A text already at the width gets no padding.
    const u32 pad = width > length ? width - length : 0;
    out.Reserve(pad + length, false);
    out.SetLength(pad + length);
    char* p = std::fill_n(out.GetText(), pad, options.PadsWithZeros() ? '0' : ' ');
    std::copy_n(text, length, p);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Action

void CMwParamAction::FromText(CMwParamValue*, const CClassicWideString& text, const CMwMemberInfo*,
                              const CMwParamTextOptions&) {
    AsciiCopyOnly(text);
}

void CMwParamAction::ToText(CClassicWideString& out, const void*, const CMwMemberInfo*,
                            const CMwParamTextOptions&) {
    NoText(out);
}

// ---------------------------------------------------------------------------------------------
// Bool

u32 CMwParamBool::Get(void* field, CMwMemberPath* path, CMwParamValue* out) {
    return GetField<u32>(field, path, out);
}

u32 CMwParamBool::Set(void* field, CMwMemberPath* path, const void* input) {
    return CopyInto<u32>(field, path, input);
}

u32 CMwParamBool::Add(void* field, CMwMemberPath* path, const void* input) {
    // Add ORs the words: field 0 with input 1 gives 1, and a True field stays True.
    return Combine<u32>(field, path, input, [](u32 a, u32 b) { return a | b; });
}

u32 CMwParamBool::Sub(void* field, CMwMemberPath* path, const void* input) {
    // Sub ANDs the words: subtracting False (0) clears the field, while subtracting True (1)
    // leaves it as it was.
    return Combine<u32>(field, path, input, [](u32 a, u32 b) { return a & b; });
}

void CMwParamBool::FromText(CMwParamValue* out, const CClassicWideString& text,
                            const CMwMemberInfo*, const CMwParamTextOptions&) {
    text.GetAscii(s_ConversionText);
    // Only the first character decides: any text starting with T, t, 1, O or o reads 1, and
    // anything else, the empty text included, reads 0.
    const char first = s_ConversionText.IsEmpty() ? 0 : s_ConversionText[0];
    // The first != 0 test is needed because strchr also finds the terminating zero of its string,
    // so a zero first character would otherwise read as true.
    const bool value = first != 0 && std::strchr("Tt1Oo", first) != nullptr;
    PutScratch<u32>(out, value ? 1 : 0);
}

void CMwParamBool::ToText(CClassicWideString& out, const void* value, const CMwMemberInfo*,
                          const CMwParamTextOptions&) {
    if (!value)
        return NoText(out);
    // Any nonzero word prints True, not only 1.
    s_ConversionText.Assign(ValueAt<u32>(value) ? "True" : "False");
    OutputConversion(out);
}

// ---------------------------------------------------------------------------------------------
// Class

u32 CMwParamClass::Get(void* field, CMwMemberPath* path, CMwParamValue* out) {
    if (!field || !out)
        return MwParam_NotFound;
    // The field holds a nod pointer. When the path ends at the member, the answer is that pointer,
    // null included, with Ok.
    CMwNod* nod = *static_cast<CMwNod**>(field);
    if (!path || !path->HasCurrent()) {
        out->Value = nod;
        return MwParam_Ok;
    }
    // Otherwise the rest of the path is read inside the nod; a null nod has nothing to read, so
    // the answer is NotFound.
    return nod ? nod->GetParam(path, out) : MwParam_NotFound;
}

u32 CMwParamClass::Set(void* field, CMwMemberPath* path, const void* input) {
    return SetNodRefMember(static_cast<CMwNod**>(field), path, input);
}

u32 CMwParamClass::Add(void* field, CMwMemberPath* path, const void* input) {
    if (!field)
        return MwParam_NotFound;
    CMwNod* nod = *static_cast<CMwNod**>(field);
    // Here and in Sub, a write at the member itself changes nothing and answers Ok; only a path
    // that goes on into the nod writes anything.
    if (!path || !path->HasCurrent())
        return MwParam_Ok;
    return nod ? nod->AddParam(path, input) : MwParam_NotFound;
}

u32 CMwParamClass::Sub(void* field, CMwMemberPath* path, const void* input) {
    if (!field)
        return MwParam_NotFound;
    CMwNod* nod = *static_cast<CMwNod**>(field);
    if (!path || !path->HasCurrent())
        return MwParam_Ok;
    return nod ? nod->SubParam(path, input) : MwParam_NotFound;
}

u32 CMwParamClass::GetSubNod(CMwNod* owner, CMwMemberPath* path, CMwNod** out) {
    *out = nullptr;
    // out is cleared first, so every failing return leaves it null. The member item is taken
    // before owner is checked, so it is used up even when owner is null.
    CMwMemberInfo* member = path->TakeMember();
    if (!member || !owner)
        return MwParam_NotFound;
    CMwParamValue value;
    const u32 result = owner->GetMemberValue(member, &value);
    if (result != MwParam_Ok)
        return result;
    *out = static_cast<CMwNod*>(value.Value);
    // A null nod is a good end only when no items remain. With items left, such as a path through
    // a null nod member to one of its members, the answer is NotFound.
    return *out || !path->HasCurrent() ? MwParam_Ok : MwParam_NotFound;
}

void CMwParamClass::FromText(CMwParamValue*, const CClassicWideString& text, const CMwMemberInfo*,
                             const CMwParamTextOptions&) {
    AsciiCopyOnly(text);
}

void CMwParamClass::ToText(CClassicWideString& out, const void*, const CMwMemberInfo*,
                           const CMwParamTextOptions&) {
    NoText(out);
}

void CMwParamClass::GetKindPair(u32* first, u32* second) {
    *first = 2;
    *second = 2;
}

void CMwParamClass::ForEachChildPath(CMwNod* root, CMwMemberPath* base, CMwMemberPath* scratch,
                                     void* receiver, MwChildPathCallback callback, void* user,
                                     u32 first) {
    if (!root || !base || !scratch || !callback)
        return;
    // GetParam uses up items of base, so base is reset before the read and again after it, before
    // it goes to BeginChildPaths and back to the caller.
    base->Reset();
    CMwParamValue value;
    const u32 result = root->GetParam(base, &value);
    base->Reset();
    CMwNod* nod = static_cast<CMwNod*>(value.Value);
    if (result != MwParam_Ok || !nod)
        return;
    // The children are the member items of the nod's class, from index `first` to its member count
    // - 1; a `first` at or past the count visits nothing.
    const u32 count = nod->MemberCount();
    if (first >= count)
        return;
    BeginChildPaths(*base, *scratch);
    for (u32 i = first; i < count; ++i) {
        CMwMemberInfo* member = CMwClassRegistry::GetMemberInfo(nod->MemberIdByIndex(i));
        if (!member)
            continue; // a class that is not registered has no records to offer
        // The member record's address travels as the item value, and a false answer from the visit
        // ends the walk there.
        if (!VisitChildPath(*scratch, reinterpret_cast<MwPathValue>(member), MwPathItem_Member,
                            receiver, callback, user))
            return;
    }
}

u32 CMwParamClassRef::Set(void* field, CMwMemberPath* path, const void* input) {
    // Only a store at the member itself counts references here; with a null field or items left in
    // the path, this is the Class Set.
    if (!field || (path && path->HasCurrent()))
        return CMwParamClass::Set(field, path, input);
    CMwNod*& slot = *static_cast<CMwNod**>(field);
    CMwNod* nod = static_cast<CMwNod*>(const_cast<void*>(input));
    // The new reference first, so that storing the nod already held never lets it go; the old
    // nod is released once the slot no longer names it.
    if (nod)
        nod->AddRef();
    CMwNod* old = slot;
    slot = nod;
    if (old)
        old->Release();
    return MwParam_Ok;
}

// ---------------------------------------------------------------------------------------------
// Enum

u32 CMwParamEnum::Get(void* field, CMwMemberPath* path, CMwParamValue* out) {
    return GetField<u32>(field, path, out);
}

u32 CMwParamEnum::Set(void* field, CMwMemberPath* path, const void* input) {
    return CopyInto<u32>(field, path, input);
}

u32 CMwParamEnum::Add(void* field, CMwMemberPath* path, const void* input) {
    // Enum arithmetic wraps as Natural does and is not kept below the count of names: 0 - 1 stores
    // 0xFFFFFFFF, which ToText then reports as out of range.
    return Combine<u32>(field, path, input, [](u32 a, u32 b) { return a + b; });
}

u32 CMwParamEnum::Sub(void* field, CMwMemberPath* path, const void* input) {
    return Combine<u32>(field, path, input, [](u32 a, u32 b) { return a - b; });
}

void CMwParamEnum::FromText(CMwParamValue* out, const CClassicWideString& text,
                            const CMwMemberInfo* info, const CMwParamTextOptions&) {
    // A text that names no value, or a member record that is not an Enum, gives index 0. Names
    // compare without regard to case and the first match wins, so for a duplicate name the lower
    // index is chosen.
    u32 index = 0;
    if (info && info->TypeCode == MwType_Enum) {
        const auto& names = static_cast<const CMwMemberInfoEnum&>(*info);
        for (u32 i = 0; names.EnumNames && i < names.EnumCount; ++i) {
            if (names.EnumNames[i] && text.CompareNoCaseNarrow(names.EnumNames[i]) == 0) {
                index = i;
                break;
            }
        }
    }
    PutScratch<u32>(out, index);
}

void CMwParamEnum::ToText(CClassicWideString& out, const void* value, const CMwMemberInfo* info,
                          const CMwParamTextOptions&) {
    if (!value || !info || info->TypeCode != MwType_Enum)
        return NoText(out);
    const auto& names = static_cast<const CMwMemberInfoEnum&>(*info);
    const u32 index = ValueAt<u32>(value);
    // An index past the names logs one line and outputs a fixed out-of-range message instead of a
    // name.
    if (index >= names.EnumCount) {
        // The log line is cleared first, so it carries only this message.
        if (!g_ClassicLogLine.IsEmpty())
            g_ClassicLogLine.SetLength(0);
        g_ClassicLogLine.Append("Assertion sur EnumCount!!!").Append("\r\n");
        ClassicLogWriteLine();
        s_ConversionText.Assign("Index hors limite!!");
    } else {
        // An absent name is an empty text.
        s_ConversionText.Assign(names.EnumNames ? names.EnumNames[index] : nullptr);
    }
    OutputConversion(out);
}

// ---------------------------------------------------------------------------------------------
// Integer

u32 CMwParamInteger::Get(void* field, CMwMemberPath* path, CMwParamValue* out) {
    return GetField<i32>(field, path, out);
}

u32 CMwParamInteger::Set(void* field, CMwMemberPath* path, const void* input) {
    return CopyInto<i32>(field, path, input);
}

// The arithmetic wraps: it is done on the unsigned words.
u32 CMwParamInteger::Add(void* field, CMwMemberPath* path, const void* input) {
    // 0x7FFFFFFF + 1 stores 0x80000000, which reads back as -2147483648, with no signed overflow
    // in the arithmetic.
    return Combine<u32>(field, path, input, [](u32 a, u32 b) { return a + b; });
}

u32 CMwParamInteger::Sub(void* field, CMwMemberPath* path, const void* input) {
    return Combine<u32>(field, path, input, [](u32 a, u32 b) { return a - b; });
}

void CMwParamInteger::FromText(CMwParamValue* out, const CClassicWideString& text,
                               const CMwMemberInfo*, const CMwParamTextOptions&) {
    text.GetAscii(s_ConversionText);
    // Grouped digits such as '1 234' read as 1, because ParseIntegerText ends the number at the
    // blank; the Natural decimal form would read 1234.
    PutScratch<i32>(out, ParseIntegerText(s_ConversionText));
}

void CMwParamInteger::ToText(CClassicWideString& out, const void* value, const CMwMemberInfo*,
                             const CMwParamTextOptions& options) {
    if (!value)
        return NoText(out);
    s_ConversionText.SetInt(ValueAt<i32>(value), options.GroupsDigits(), options.GetMinWidth());
    OutputConversion(out);
}

// ---------------------------------------------------------------------------------------------
// Natural

u32 CMwParamNatural::Get(void* field, CMwMemberPath* path, CMwParamValue* out) {
    return GetField<u32>(field, path, out);
}

u32 CMwParamNatural::Set(void* field, CMwMemberPath* path, const void* input) {
    return CopyInto<u32>(field, path, input);
}

u32 CMwParamNatural::Add(void* field, CMwMemberPath* path, const void* input) {
    return Combine<u32>(field, path, input, [](u32 a, u32 b) { return a + b; });
}

u32 CMwParamNatural::Sub(void* field, CMwMemberPath* path, const void* input) {
    return Combine<u32>(field, path, input, [](u32 a, u32 b) { return a - b; });
}

void CMwParamNatural::FromText(CMwParamValue* out, const CClassicWideString& text,
                               const CMwMemberInfo*, const CMwParamTextOptions& options) {
    text.GetAscii(s_ConversionText);
    u32 value = 0;
    // The hexadecimal form is parsed as a signed 32-bit value and its bits are kept: the cast to
    // u32 turns -1 into 0xFFFFFFFF.
    if (options.IsHexadecimal()) {
        i32 bits = 0;
        s_ConversionText.ParseInteger(bits, true);
        value = static_cast<u32>(bits);
    } else {
        value = ParseNaturalDecimal(s_ConversionText);
    }
    PutScratch<u32>(out, value);
}

void CMwParamNatural::ToText(CClassicWideString& out, const void* value, const CMwMemberInfo*,
                             const CMwParamTextOptions& options) {
    if (!value)
        return NoText(out);
    const u32 natural = ValueAt<u32>(value);
    // The hexadecimal form passes the bits to SetIntEx as an i32. The decimal form is written here
    // instead, because a value above 2147483647 would be negative as an i32.
    if (options.IsHexadecimal())
        s_ConversionText.SetIntEx(static_cast<i32>(natural), options.GroupsDigits(),
                                  options.GetMinWidth(), options.PadsWithZeros(), true, true);
    else
        SetNaturalText(s_ConversionText, natural, options);
    OutputConversion(out);
}

// ---------------------------------------------------------------------------------------------
// Real

u32 CMwParamReal::Get(void* field, CMwMemberPath* path, CMwParamValue* out) {
    return GetField<f32>(field, path, out);
}

u32 CMwParamReal::Set(void* field, CMwMemberPath* path, const void* input) {
    return CopyInto<f32>(field, path, input);
}

u32 CMwParamReal::Add(void* field, CMwMemberPath* path, const void* input) {
    return Combine<f32>(field, path, input, [](f32 a, f32 b) { return a + b; });
}

u32 CMwParamReal::Sub(void* field, CMwMemberPath* path, const void* input) {
    return Combine<f32>(field, path, input, [](f32 a, f32 b) { return a - b; });
}

void CMwParamReal::FromText(CMwParamValue* out, const CClassicWideString& text,
                            const CMwMemberInfo*, const CMwParamTextOptions&) {
    text.GetAscii(s_ConversionText);
    f32 value = 0;
    s_ConversionText.ParseFloat(value);
    PutScratch<f32>(out, value);
}

void CMwParamReal::ToText(CClassicWideString& out, const void* value, const CMwMemberInfo*,
                          const CMwParamTextOptions&) {
    if (!value)
        return NoText(out);
    s_ConversionText.SetFloat(ValueAt<f32>(value), 3);
    OutputConversion(out);
}

// ---------------------------------------------------------------------------------------------
// String and StringInt

u32 CMwParamString::Get(void* field, CMwMemberPath* path, CMwParamValue* out) {
    return GetField<CClassicString>(field, path, out);
}

// Set and Add ignore the path and take a CClassicString as input, not raw text.
u32 CMwParamString::Set(void* field, CMwMemberPath*, const void* input) {
    if (!CanWrite(field, input))
        return MwParam_NotFound;
    static_cast<CClassicString*>(field)->Assign(*static_cast<const CClassicString*>(input));
    return MwParam_Ok;
}

u32 CMwParamString::Add(void* field, CMwMemberPath*, const void* input) {
    if (!CanWrite(field, input))
        return MwParam_NotFound;
    static_cast<CClassicString*>(field)->Append(*static_cast<const CClassicString*>(input));
    return MwParam_Ok;
}

u32 CMwParamString::Sub(void* field, CMwMemberPath*, const void*) {
    // Sub on a string changes nothing: it answers Ok for any non-null field and ignores the input,
    // even a null one.
    return CanRead(field) ? MwParam_Ok : MwParam_NotFound;
}

void CMwParamString::FromText(CMwParamValue* out, const CClassicWideString& text,
                              const CMwMemberInfo*, const CMwParamTextOptions&) {
    text.GetAscii(s_ConversionText);
    // The value points at the shared scratch string, so it holds only until the next conversion
    // and must be stored before another FromText or ToText runs.
    out->Value = &s_ConversionText;
}

void CMwParamString::ToText(CClassicWideString& out, const void* value, const CMwMemberInfo*,
                            const CMwParamTextOptions&) {
    if (!value)
        return NoText(out);
    s_ConversionText.Assign(*static_cast<const CClassicString*>(value));
    OutputConversion(out);
}

u32 CMwParamStringInt::Get(void* field, CMwMemberPath* path, CMwParamValue* out) {
    return GetField<CClassicWideString>(field, path, out);
}

u32 CMwParamStringInt::Set(void* field, CMwMemberPath*, const void* input) {
    if (!CanWrite(field, input))
        return MwParam_NotFound;
    static_cast<CClassicWideString*>(field)->Assign(*static_cast<const CClassicWideString*>(input));
    return MwParam_Ok;
}

u32 CMwParamStringInt::Add(void* field, CMwMemberPath*, const void* input) {
    if (!CanWrite(field, input))
        return MwParam_NotFound;
    static_cast<CClassicWideString*>(field)->Append(*static_cast<const CClassicWideString*>(input));
    return MwParam_Ok;
}

u32 CMwParamStringInt::Sub(void* field, CMwMemberPath*, const void*) {
    return CanRead(field) ? MwParam_Ok : MwParam_NotFound;
}

void CMwParamStringInt::FromText(CMwParamValue* out, const CClassicWideString& text,
                                 const CMwMemberInfo*, const CMwParamTextOptions&) {
    // The value is the caller's own text, not a copy, and s_ConversionText is left alone, so the
    // value holds only as long as `text` does.
    out->Value = const_cast<CClassicWideString*>(&text);
}

void CMwParamStringInt::ToText(CClassicWideString& out, const void* value, const CMwMemberInfo*,
                               const CMwParamTextOptions&) {
    if (!value)
        return NoText(out);
    // The text is assigned straight to the output without touching the scratch string.
    out.Assign(*static_cast<const CClassicWideString*>(value));
}

// ---------------------------------------------------------------------------------------------
// Proc

namespace {

// The Proc record of the member item just before the path's current item, if it is one.
const CMwMemberInfoProc* ProcBeforeCurrent(const CMwMemberPath& path) {
    // Path items are walked toward index 0, so the item walked just before the current one lies at
    // m_Current + 1; at either end of the path there is none.
    const i32 before = path.m_Current + 1;
    if (before <= 0 || before >= static_cast<i32>(path.m_Count) ||
        path.m_Kinds[before] != MwPathItem_Member)
        return nullptr;
    const auto* member = reinterpret_cast<const CMwMemberInfo*>(path.m_Values[before]);
    if (!member || member->TypeCode != MwType_Proc)
        return nullptr;
    return static_cast<const CMwMemberInfoProc*>(member);
}

} // namespace

u32 CMwParamProc::Get(void*, CMwMemberPath* path, CMwParamValue* out) {
    // Only a last index item right after the Proc member asks for an argument's default.
    if (!path || !out || path->m_Current != 0 || path->GetCurrentKind() != MwPathItem_Index)
        return MwParam_Ok;
    const CMwMemberInfoProc* proc = ProcBeforeCurrent(*path);
    if (!proc)
        return MwParam_Ok;
    // With m_Current at 0, the current item is item 0, and its value is the argument index. For a
    // Proc with ArgCount 2, index 1 gives the default of its second argument and index 2 answers
    // NotFound.
    const u32 index = static_cast<u32>(path->m_Values[0]);
    if (index >= proc->ArgCount || !proc->ArgTypes)
        return MwParam_NotFound;
    // The index is consumed only once it has chosen an argument, so a refused index stays in the
    // path.
    path->Consume();
    // Scratch is zeroed first, so the numeric and vector kinds read zeros in every word they
    // cover.
    std::memset(out->Scratch, 0, sizeof out->Scratch);
    switch (proc->ArgTypes[index]) {
        case MwType_Bool:
        case MwType_Enum:
        case MwType_Integer:
        case MwType_IntegerRange:
        case MwType_Natural:
        case MwType_NaturalRange:
        case MwType_Real:
        case MwType_RealRange:
        case MwType_Vec2:
        case MwType_Vec3:
            out->Value = out->Scratch; // zeros, one to three words
            break;
        case MwType_Iso4:
            PutScratch(out, GmIso4Identity);
            break;
        case MwType_String:
            // The string kinds point at shared empty strings rather than at Scratch.
            out->Value = const_cast<CClassicString*>(&s_EmptyString);
            break;
        case MwType_StringInt:
            out->Value = const_cast<CClassicWideString*>(&s_EmptyWideString);
            break;
        default:
            out->Value = nullptr; // a nod argument (a class id) has no default
            break;
    }
    return MwParam_Ok;
}

void CMwParamProc::FromText(CMwParamValue*, const CClassicWideString& text, const CMwMemberInfo*,
                            const CMwParamTextOptions&) {
    AsciiCopyOnly(text);
}

void CMwParamProc::ToText(CClassicWideString& out, const void*, const CMwMemberInfo*,
                          const CMwParamTextOptions&) {
    NoText(out);
}

void CMwParamProc::ForEachChildPath(CMwNod*, CMwMemberPath* base, CMwMemberPath* scratch,
                                    void* receiver, MwChildPathCallback callback, void* user,
                                    u32 first) {
    // base must hold the Proc member as its item 0. The children are the argument indices from
    // `first` to ArgCount - 1, counted from the record, so root is never read.
    if (!base || !scratch || base->m_Count == 0 || base->m_Kinds[0] != MwPathItem_Member)
        return;
    const auto* member = reinterpret_cast<const CMwMemberInfo*>(base->m_Values[0]);
    if (!member || member->TypeCode != MwType_Proc)
        return;
    VisitIndexChildren(*base, *scratch, receiver, callback, user, first,
                       static_cast<const CMwMemberInfoProc*>(member)->ArgCount);
}

// ---------------------------------------------------------------------------------------------
// The sub-nod lookup of lists of nods

u32 MwGetSubNodOfList(CMwNod* owner, CMwMemberPath* path, CMwNod** out, CMwParam& descriptor,
                      MwNodListReader reader) {
    *out = nullptr;
    MwPathValue value = 0;
    // out is cleared first, so every failing return leaves it null; the current item must be a
    // member item.
    if (!path->GetCurrent(&value) || path->GetCurrentKind() != MwPathItem_Member)
        return MwParam_NotFound;
    auto* member = reinterpret_cast<CMwMemberInfo*>(value);
    if (!member)
        return MwParam_NotFound;
    // A member code is a list when it is RefBuffer or when MwContainerElementType maps it to
    // anything other than MwType_Count.
    const bool list = member->TypeCode == MwType_RefBuffer ||
                      MwContainerElementType(member->TypeCode) != MwType_Count;
    // Only lists of nods lead anywhere, and only through an element item.
    if (!list || path->m_Current < 1 ||
        static_cast<const CMwMemberInfoContainer*>(member)->ElementType != MwType_Class)
        return MwParam_Ok;

    // The member item is consumed only here: a member that is not a list of nods, or that has no
    // element item after it, has already answered Ok with out null.
    path->Consume();
    CMwParamValue container;
    const u32 result = owner->GetMemberValue(member, &container);
    if (result != MwParam_Ok)
        return result;
    // The reader turns the read member value into nods for the calling descriptor; the RefBuffer
    // reader reads a CMwRefBuffer.
    const CMwNodList nods = reader(descriptor, container);
    u32 index = 0;
    switch (path->GetCurrentKind()) {
        case MwPathItem_Index:
            path->TakeIndex(&index);
            break;
        case MwPathItem_Name:
            if (path->FindNodByName(&index, nods.Nods, nods.Count) != MwParam_Ok)
                return MwParam_NotFound;
            break;
        default:
            return MwParam_NotFound;
    }
    // An index is consumed before it is checked, so index 3 on a list of 3 nods answers NotFound
    // with the index used up.
    if (index >= nods.Count || !nods.Nods)
        return MwParam_NotFound;
    *out = nods.Nods[index];
    // A null element is a good end only when no items remain after it.
    return *out || !path->HasCurrent() ? MwParam_Ok : MwParam_NotFound;
}
