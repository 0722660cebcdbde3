// The custom-material parameter records: for each kind its key, emptiness, equality and copies
// (one table per kind), the value storage of the LoadFx record across element counts with its
// refused counts, the references a function record holds, and how sets keep one record per key.
#include "plug/shader/PlugParams.h"

#include "plug/func/FuncShader.h"
#include "plug/func/FuncShaderLayerUV.h"
#include "system/fid/SystemFid.h"
#include "tests/plug/PlugTestSupport.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

class PlugParamsTest : public CPlugNodCountFixture {};

CMwId NameId(const char* text) {
    CMwId id;
    id.SetFromName(text);
    return id;
}

// Both directions of Compare agree with the expectation.
void ExpectCompare(const CSystemParam& a, const CSystemParam& b, bool differentKey, bool equal) {
    // Each out-flag starts at the opposite of the expected value, so a Compare that leaves one
    // unwritten fails the check instead of passing by chance.
    bool eq = !equal, dk = !differentKey;
    a.Compare(b, &eq, &dk);
    EXPECT_EQ(dk, differentKey);
    EXPECT_EQ(eq, equal);
    // Compare runs both ways because a check that only held one way would still pass when called
    // in one order.
    b.Compare(a, &eq, &dk);
    EXPECT_EQ(dk, differentKey);
    EXPECT_EQ(eq, equal);
}

// A copy made by Clone and one made by Assign over a record with another filter and flag: both
// compare equal with the original and take its filter and required flag.
template <class Record>
void ExpectCopies(const Record& original, Record blank) {
    std::unique_ptr<CSystemParam> clone(original.Clone());
    ASSERT_EQ(clone->m_Kind, original.m_Kind);
    ExpectCompare(*clone, original, false, true);
    EXPECT_EQ(clone->m_ClassFilter, original.m_ClassFilter);
    EXPECT_EQ(clone->m_Required, original.m_Required);
    EXPECT_EQ(clone->IsEmpty(), original.IsEmpty());

    // The list ends with 0xFFFFFFFF, the same end marker that the filter loop in the kinds test
    // stops on.
    static const u32 otherFilter[] = {0x01001000, 0xFFFFFFFF};
    blank.m_ClassFilter = otherFilter;
    // Flipping bit 0 makes the flag differ from the original, so the check after Assign only
    // passes if Assign copies the flag.
    blank.m_Required = original.m_Required ^ 1;
    blank.Assign(original);
    ExpectCompare(blank, original, false, true);
    EXPECT_EQ(blank.m_ClassFilter, original.m_ClassFilter);
    EXPECT_EQ(blank.m_Required, original.m_Required);
    EXPECT_EQ(blank.IsEmpty(), original.IsEmpty());
}

TEST_F(PlugParamsTest, KindsAreSingleObjectsWithTheirNamesAndFilters) {
    const CSystemParamPlugSampler sampler;
    const CSystemParamFileGpuFx fx;
    const CSystemParamShaderFlags flags;
    const CSystemParamFuncShader funcs;
    const struct {
        const CSystemParam* Record;
        const CSystemParamKind* Kind;
        const char* Name;
        std::vector<u32> Filter;
    } cases[] = {
        {&sampler, &g_SystemParamKindPlugSampler, "PlugSampler", {0x09002000, 0x0907E000}},
        {&fx, &g_SystemParamKindFileGpuFx, "FileGpuFx", {0x09002000, 0x09067000}},
        {&flags,
         &g_SystemParamKindShaderFlags,
         "ShaderFlags",
         {0x09002000, 0x09067000, 0x09074000}},
        {&funcs, &g_SystemParamKindFuncShader, "FuncShader", {0x09002000}},
    };
    // Each record is built by default, so it must start with no required flag and be empty.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Record->m_Kind, c.Kind);
        EXPECT_STREQ(c.Kind->m_Name, c.Name);
        EXPECT_EQ(c.Record->m_Required, 0u);
        EXPECT_TRUE(c.Record->IsEmpty());
        std::vector<u32> filter;
        // The filter is read up to its 0xFFFFFFFF marker, which is not pushed, so the expected
        // lists leave it out.
        for (const u32* id = c.Record->m_ClassFilter; *id != 0xFFFFFFFF; ++id)
            filter.push_back(*id);
        EXPECT_EQ(filter, c.Filter);
        // Records of different kinds never share a key, even with the same name id.
        for (const auto& other : cases)
            if (other.Record != c.Record)
                ExpectCompare(*c.Record, *other.Record, true, false);
        // An id record with an empty id still counts as another kind, so it must give a different
        // key.
        ExpectCompare(*c.Record, CSystemParamId(CMwId(), 1), true, false);
    }
}

TEST_F(PlugParamsTest, PlugSamplerKeyEmptyEqualAndCopies) {
    // The two nod references keep both files alive for the whole test; the raw pointers a and b
    // are only borrowed from them.
    const CMwNodRef fidA(new CSystemFid), fidB(new CSystemFid);
    CSystemFid* a = static_cast<CSystemFid*>(fidA.Get());
    CSystemFid* b = static_cast<CSystemFid*>(fidB.Get());
    const CMwId diffuse = NameId("Diffuse"), specular = NameId("Specular");
    const struct {
        const char* Label;
        CMwId Name1;
        CSystemFid* Fid1;
        CMwId Name2;
        CSystemFid* Fid2;
        bool DifferentKey, Equal;
    } cases[] = {
        {"same name, same file", diffuse, a, diffuse, a, false, true},
        {"same name, other file", diffuse, a, diffuse, b, false, false},
        {"same name, one without file", diffuse, a, diffuse, nullptr, false, false},
        {"both without file", diffuse, nullptr, diffuse, nullptr, false, true},
        {"other name, same file", diffuse, a, specular, a, true, false},
    };
    // The key is the name alone, and equality also needs the same file pointer. A null file
    // matches only another null file, and a record without a file is empty.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        const CSystemParamPlugSampler r1(c.Name1, c.Fid1), r2(c.Name2, c.Fid2);
        ExpectCompare(r1, r2, c.DifferentKey, c.Equal);
        EXPECT_EQ(r1.IsEmpty(), c.Fid1 == nullptr);
        ExpectCopies(r1, CSystemParamPlugSampler());
    }
}

TEST_F(PlugParamsTest, FileGpuFxNewRecordAndEmptiness) {
    CSystemParamFileGpuFx fx(NameId("Tint"));
    // A new record starts with flag word 0x25, one component, one element, the default bit set,
    // not carried, and a zeroed first Vec4.
    EXPECT_EQ(fx.GetFlags(), 0x25u);
    EXPECT_EQ(fx.GetComponentCount(), 1u);
    EXPECT_EQ(fx.GetElementCount(), 1u);
    EXPECT_TRUE(fx.IsDefault());
    EXPECT_TRUE(fx.IsEmpty());
    EXPECT_FALSE(fx.IsCarried());
    const Vec4 zero;
    EXPECT_EQ(std::memcmp(fx.GetValues(), &zero, sizeof zero), 0);
    // Clearing the default bit turns 0x25 into 0x24, so the default state is bit 0x1. Carried then
    // sets 0x2, giving 0x26.
    fx.SetDefault(false);
    EXPECT_FALSE(fx.IsEmpty());
    EXPECT_EQ(fx.GetFlags(), 0x24u);
    fx.SetCarried(true);
    EXPECT_EQ(fx.GetFlags(), 0x26u);
    // With one element, index 1 is past the end and gives null, not a pointer into the buffer.
    EXPECT_EQ(fx.GetValue(1), nullptr);
}

TEST_F(PlugParamsTest, FileGpuFxEqualityCountsLeadingFloats) {
    const CMwId tint = NameId("Tint");
    struct SSide {
        u32 Components, Elements;
        std::vector<f32> Floats; // leading floats of the value, the rest zero
    };
    const struct {
        const char* Label;
        SSide A, B;
        bool Equal;
    } cases[] = {
        {"same single value", {4, 1, {1, 2, 3, 4}}, {4, 1, {1, 2, 3, 4}}, true},
        {"differs inside the components", {4, 1, {1, 2, 3, 4}}, {4, 1, {1, 2, 3, 5}}, false},
        {"differs past the components", {2, 1, {1, 2, 3, 4}}, {2, 1, {1, 2, 9, 9}}, true},
        {"two elements of one component: the two leading floats",
         {1, 2, {1, 2, 7, 7, 5, 5}},
         {1, 2, {1, 2, 8, 8, 6, 6}},
         true},
        {"same product from other counts", {2, 1, {1, 2}}, {1, 2, {1, 2}}, true},
        {"other product", {2, 1, {1, 2}}, {3, 1, {1, 2}}, false},
        {"second element compared",
         {4, 2, {1, 1, 1, 1, 2, 2, 2, 2}},
         {4, 2, {1, 1, 1, 1, 2, 2, 2, 3}},
         false},
        // Byte for byte: -0 and 0 differ, and a NaN equals the same NaN.
        {"signed zero", {1, 1, {0.0f}}, {1, 1, {-0.0f}}, false},
        {"same NaN", {1, 1, {std::nanf("")}}, {1, 1, {std::nanf("")}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        // Each side gets its own heap record with its counts set first, so the memcpy that follows
        // writes into a buffer already sized for that many elements.
        auto make = [&](const SSide& side) {
            auto fx = std::make_unique<CSystemParamFileGpuFx>(tint);
            EXPECT_TRUE(fx->SetComponentCount(side.Components));
            EXPECT_TRUE(fx->SetElementCount(side.Elements));
            fx->SetDefault(false);
            // The floats are copied raw from the start of the buffer. With two elements the eight
            // floats fill two Vec4, and any floats not listed stay zero.
            std::memcpy(static_cast<void*>(fx->GetValues()), side.Floats.data(),
                        sizeof(f32) * side.Floats.size());
            return fx;
        };
        const auto a = make(c.A), b = make(c.B);
        // Equality compares the first components × elements floats of the buffer byte for byte.
        // For 1 × 2 it looks at floats 0 and 1 only, so the differing floats 4 and 5 do not count.
        // Counts whose products differ, such as 2 and 3, are never equal.
        ExpectCompare(*a, *b, false, c.Equal);
        ExpectCopies(*a, CSystemParamFileGpuFx());
        ExpectCopies(*b, CSystemParamFileGpuFx());
    }
    // Records with different names have different keys, whatever their values are.
    ExpectCompare(CSystemParamFileGpuFx(tint), CSystemParamFileGpuFx(NameId("Other")), true, false);
}

// Copies and resizes across element counts keep the leading elements and zero the new ones.
TEST_F(PlugParamsTest, FileGpuFxStorageFollowsTheElementCount) {
    const struct {
        u32 From, To;
    } cases[] = {{1, 3}, {3, 1}, {2, 5}, {5, 2}, {1, 1023}, {1023, 1}, {4, 4}};
    for (const auto& c : cases) {
        // The cases resize both up and down, including the largest element count, 1023, and a
        // no-op resize from 4 to 4.
        SCOPED_TRACE(testing::Message() << c.From << " -> " << c.To);
        CSystemParamFileGpuFx fx(NameId("Rows"));
        ASSERT_TRUE(fx.SetElementCount(c.From));
        for (u32 i = 0; i < c.From; ++i)
            *fx.GetValue(i) = Vec4{f32(i + 1), f32(i + 2), f32(i + 3), f32(i + 4)};

        // Resizing in place.
        CSystemParamFileGpuFx resized(NameId("Rows"));
        resized.Assign(fx);
        ASSERT_TRUE(resized.SetElementCount(c.To));
        EXPECT_EQ(resized.GetElementCount(), c.To);
        for (u32 i = 0; i < c.To; ++i) {
            const Vec4& v = *resized.GetValue(i);
            // Elements below the old count keep their values, and elements added by growing read
            // as zero.
            const f32 expected = i < c.From ? f32(i + 1) : 0.0f;
            EXPECT_EQ(v.x, expected);
            EXPECT_EQ(v.w, i < c.From ? f32(i + 4) : 0.0f);
        }
        // After a resize, the first index past the new count gives null.
        EXPECT_EQ(resized.GetValue(c.To), nullptr);

        // Assigning over a record of the other count takes every element of the source.
        CSystemParamFileGpuFx target(NameId("Target"));
        ASSERT_TRUE(target.SetElementCount(c.To));
        for (u32 i = 0; i < c.To; ++i)
            *target.GetValue(i) = Vec4{-1, -1, -1, -1};
        // The target is first filled with -1 at the other count. After Assign it must hold the
        // source's count, name and every source element, not a mix of the two.
        target.Assign(fx);
        EXPECT_EQ(target.GetElementCount(), c.From);
        EXPECT_TRUE(target.m_Name == fx.m_Name);
        EXPECT_EQ(std::memcmp(target.GetValues(), fx.GetValues(), sizeof(Vec4) * c.From), 0);

        std::unique_ptr<CSystemParam> clone(fx.Clone());
        const auto& copy = static_cast<const CSystemParamFileGpuFx&>(*clone);
        EXPECT_EQ(copy.GetFlags(), fx.GetFlags());
        // Different buffer pointers show that the clone has its own storage, while the memcmp
        // shows it holds the same contents.
        EXPECT_NE(copy.GetValues(), fx.GetValues());
        EXPECT_EQ(std::memcmp(copy.GetValues(), fx.GetValues(), sizeof(Vec4) * c.From), 0);
    }
}

TEST_F(PlugParamsTest, FileGpuFxRefusesCountsOutsideTheirFields) {
    CSystemParamFileGpuFx fx(NameId("Rows"));
    ASSERT_TRUE(fx.SetComponentCount(3));
    ASSERT_TRUE(fx.SetElementCount(2));
    // The flag word is saved here, so the checks after the refused calls show that no failed
    // setter changed anything.
    const u32 flags = fx.GetFlags();
    // Component counts outside 1 to 4 are refused, and so are element counts outside 1 to 1023.
    for (u32 components : {0u, 5u, 7u, 8u, 0xFFFFFFFFu})
        EXPECT_FALSE(fx.SetComponentCount(components)) << components;
    for (u32 elements : {0u, 1024u, 0x10000u, 0xFFFFFFFFu})
        EXPECT_FALSE(fx.SetElementCount(elements)) << elements;
    // A whole flag word with a count of 0 or a component count of 5 to 7.
    for (u32 word : {0x01u, 0x21u, 0x35u, 0x3Du, 0x7FE1u, 0xFFFFFFE1u})
        EXPECT_FALSE(fx.SetFlags(word)) << std::hex << word;
    EXPECT_EQ(fx.GetFlags(), flags);
    EXPECT_EQ(fx.GetElementCount(), 2u);

    // The largest fields are accepted and the storage follows.
    ASSERT_TRUE(fx.SetFlags(0x7FF2u));
    EXPECT_EQ(fx.GetComponentCount(), 4u);
    EXPECT_EQ(fx.GetElementCount(), 1023u);
    EXPECT_TRUE(fx.IsCarried());
    EXPECT_FALSE(fx.IsDefault());
    // Writing through the last valid element and reading it back through GetValues shows that the
    // buffer really grew to 1023 Vec4.
    fx.GetValue(1022)->w = 5.0f;
    EXPECT_EQ(fx.GetValues()[1022].w, 5.0f);
}

TEST_F(PlugParamsTest, ShaderFlagsKeyEmptyEqualAndCopies) {
    struct SFlags {
        u32 Override;
        u16 Mask, Values;
        u32 Flags1, Flags2;
    };
    // In this base, the mask 0x00F0 covers value bits 0x0030. That is why 0xFF3F matches it: it
    // differs only outside the mask, while 0x0010 differs inside.
    const SFlags base{0x5, 0x00F0, 0x0030, 0x400, 0x00F0};
    const struct {
        const char* Label;
        SFlags Other;
        bool Equal;
    } cases[] = {
        {"same", base, true},
        {"override bits other than bit 0 are not compared",
         {0x7D, 0x00F0, 0x0030, 0x400, 0x00F0},
         true},
        {"bit 0 differs", {0x4, 0x00F0, 0x0030, 0x400, 0x00F0}, false},
        {"mask differs", {0x5, 0x00F1, 0x0030, 0x400, 0x00F0}, false},
        {"values differ outside the mask", {0x5, 0x00F0, 0xFF3F, 0x400, 0x00F0}, true},
        {"values differ inside the mask", {0x5, 0x00F0, 0x0010, 0x400, 0x00F0}, false},
        {"first word differs", {0x5, 0x00F0, 0x0030, 0x000, 0x00F0}, false},
        {"second word differs", {0x5, 0x00F0, 0x0030, 0x400, 0x00F1}, false},
        // Bit 31 makes a record empty without entering the comparison.
        {"empty bit", {0x80000005, 0x00F0, 0x0030, 0x400, 0x00F0}, true},
    };
    auto make = [](const SFlags& f) {
        CSystemParamShaderFlags r;
        r.OverrideFlags = f.Override;
        r.VIdMask = f.Mask;
        r.VIdValues = f.Values;
        r.ShaderFlags1 = f.Flags1;
        r.ShaderFlags2 = f.Flags2;
        return r;
    };
    const CSystemParamShaderFlags a = make(base);
    EXPECT_FALSE(a.IsEmpty());
    EXPECT_TRUE(CSystemParamShaderFlags().IsEmpty());
    // A default record has only bit 31 set, and that bit alone makes it empty.
    EXPECT_EQ(CSystemParamShaderFlags().OverrideFlags, 0x80000000u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        const CSystemParamShaderFlags b = make(c.Other);
        ExpectCompare(a, b, false, c.Equal);
        // Emptiness follows bit 31 of OverrideFlags and nothing else. The "empty bit" case still
        // compares equal, because only bit 0 of the override takes part.
        EXPECT_EQ(b.IsEmpty(), (c.Other.Override & 0x80000000u) != 0);
        ExpectCopies(b, CSystemParamShaderFlags());
        // Assign copies every field, also those the comparison leaves out.
        CSystemParamShaderFlags copy;
        // The override and value words are checked after Assign because the comparison ignores
        // some of their bits, so equality alone would not prove they were copied.
        copy.Assign(b);
        EXPECT_EQ(copy.OverrideFlags, b.OverrideFlags);
        EXPECT_EQ(copy.VIdValues, b.VIdValues);
    }
}

TEST_F(PlugParamsTest, FuncShaderKeyEmptyEqualAndReferences) {
    const CMwNodRef fidA(new CSystemFid), fidB(new CSystemFid);
    CSystemFid* a = static_cast<CSystemFid*>(fidA.Get());
    CSystemFid* b = static_cast<CSystemFid*>(fidB.Get());
    // held keeps the one reference the function starts with. Every count below is measured against
    // that baseline of 1.
    const CMwNodRef held(new CFuncShaderLayerUV);
    auto* func = static_cast<CFuncShader*>(held.Get());
    const struct {
        const char* Label;
        std::vector<CSystemFid*> Fids1, Fids2;
        bool Equal;
    } cases[] = {
        {"both empty", {}, {}, true},
        {"same files", {a, b}, {a, b}, true},
        {"other order", {a, b}, {b, a}, false},
        {"other count", {a}, {a, a}, false},
        {"one empty", {a}, {}, false},
        {"entries without file", {nullptr}, {nullptr}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        CSystemParamFuncShader r1, r2;
        for (CSystemFid* fid : c.Fids1)
            r1.AddFid(fid);
        for (CSystemFid* fid : c.Fids2)
            r2.AddFid(fid);
        EXPECT_EQ(r1.IsEmpty(), c.Fids1.empty());
        // A loaded function takes no part in the comparison.
        if (!r1.m_Entries.empty())
            r1.m_Entries[0].SetFunc(func);
        ExpectCompare(r1, r2, false, c.Equal);
        ExpectCopies(r1, CSystemParamFuncShader());
    }
    // Each iteration's records, and the copies made by ExpectCopies, are destroyed at the end of
    // the loop, so they have given back every reference they took.
    EXPECT_EQ(func->GetRefCount(), 1);

    // Clones and assigned copies hold references of their own, given back when they go.
    CSystemParamFuncShader record;
    record.AddFid(a);
    record.AddFid(b);
    // Only entry 1 holds the function, which raises the count from 1 to 2. Entry 0 has a file but
    // no function.
    record.m_Entries[1].SetFunc(func);
    EXPECT_EQ(func->GetRefCount(), 2);
    {
        std::unique_ptr<CSystemParam> clone(record.Clone());
        CSystemParamFuncShader assigned;
        assigned.Assign(record);
        // The clone and the assigned copy each take their own reference, so the count goes from 2
        // to 4.
        EXPECT_EQ(func->GetRefCount(), 4);
        EXPECT_EQ(static_cast<CSystemParamFuncShader&>(*clone).m_Entries[1].GetFunc(), func);
        EXPECT_EQ(assigned.m_Entries[0].GetFunc(), nullptr);
        // Assigning an empty record drops the copy's entries and the reference they held, bringing
        // the count to 3.
        assigned.Assign(CSystemParamFuncShader());
        EXPECT_TRUE(assigned.IsEmpty());
        EXPECT_EQ(func->GetRefCount(), 3);
    }
    // Leaving the scope destroys the clone and gives back its reference.
    EXPECT_EQ(func->GetRefCount(), 2);
    // Setting the entry's function to null releases the record's reference, leaving only held's.
    record.m_Entries[1].SetFunc(nullptr);
    EXPECT_EQ(func->GetRefCount(), 1);
}

// A set keeps one record per key of each kind; GetParam fills a query from it.
TEST_F(PlugParamsTest, SetsKeepOneRecordPerKey) {
    CSystemParamSet set;
    CSystemParamFileGpuFx tint(NameId("Tint"));
    ASSERT_TRUE(tint.SetElementCount(3));
    tint.SetDefault(false);
    tint.GetValue(2)->z = 7.0f;
    CSystemParamShaderFlags flags;
    flags.OverrideFlags = 2;
    // SetParam returns 1 when it adds a record or changes one, and 0 when the same record is
    // already stored under that key.
    EXPECT_EQ(set.SetParam(tint), 1u);
    EXPECT_EQ(set.SetParam(flags), 1u);
    EXPECT_EQ(set.SetParam(CSystemParamFileGpuFx(NameId("Other"))), 1u);
    EXPECT_EQ(set.SetParam(tint), 0u);
    flags.OverrideFlags = 3;
    // The flags record has the same key as before but a new override value, so it replaces the old
    // one instead of being added. The count stays at three: Tint, Other and the flags record.
    EXPECT_EQ(set.SetParam(flags), 1u);
    EXPECT_EQ(set.GetCount(), 3u);

    CSystemParamFileGpuFx query(NameId("Tint"));
    // GetParam finds the stored record by the query's kind and name and copies it into the query,
    // including its element count and values.
    ASSERT_EQ(set.GetParam(query), 1u);
    EXPECT_EQ(query.GetElementCount(), 3u);
    EXPECT_EQ(query.GetValue(2)->z, 7.0f);
    CSystemParamShaderFlags flagsQuery;
    ASSERT_EQ(set.GetParam(flagsQuery), 1u);
    EXPECT_EQ(flagsQuery.OverrideFlags, 3u);
    CSystemParamPlugSampler missing(NameId("Tint"));
    // A sampler named Tint is of another kind, so the FileGpuFx record with the same name does not
    // match and the call returns 0.
    EXPECT_EQ(set.GetParam(missing), 0u);
}

} // namespace
