/*
 * Exercises the classic narrow and wide string classes with GoogleTest: the capacity header stored
 * just below the text, exact versus doubling growth, huge mapped blocks, the shared empty text,
 * and the cutting, comparing, searching, replacing and line-reading methods. Most tests build a
 * string, edit it, then compare its characters against literal expectations or against
 * std::string, reading them through the Text helpers by length. The later tests check comparing,
 * searching and replacing against small reference models. Those tests use strings whose block
 * holds exactly their text and refs without a trailing NUL, so that sanitizers flag any read past
 * either. Each edit test also checks that the character at GetLength is NUL.
 */
#include "core/base/ClassicString.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>
#include <string_view>

namespace {

// Copies by GetLength rather than up to the first NUL, so embedded NULs and any bytes after them
// take part in every comparison.
std::string Text(const CClassicString& s) {
    return std::string(s.GetText(), s.GetLength());
}
std::u16string Text(const CClassicWideString& s) {
    return std::u16string(s.GetText(), s.GetLength());
}

// The capacity header sits just below the text: one byte (narrow) or two bytes (wide) below 128,
// four bytes with the top bit set from 128 on. Each case checks the exact header bytes and that
// the capacity read back equals the reserved length.
TEST(ClassicString, CapacityHeaderFollowsTheBlockRule) {
    // The values sit on both sides of the 128 boundary: 127 still fits the short header, and 128
    // is the first value that needs the long one.
    for (u32 capacity : {1u, 127u, 128u, 1000u}) {
        CClassicString narrow;
        narrow.SetLength(capacity, true, 'x');
        const u8* t = reinterpret_cast<const u8*>(narrow.GetText());
        EXPECT_EQ(narrow.GetCapacity(), capacity);
        if (capacity < 128) {
            EXPECT_EQ(t[-1], capacity);
        } else {
            EXPECT_EQ(t[-1] & 0x80, 0x80);
            // The long header is little-endian, with the flag in the top bit of the byte nearest
            // the text. For 1000 (0x3E8) the bytes from t[-4] upward are E8, 03, 00 and 80, and
            // masking off the flag gives 1000 back.
            EXPECT_EQ(u32(t[-4] | t[-3] << 8 | t[-2] << 16 | (t[-1] & 0x7F) << 24), capacity);
        }
        // The terminator sits at index capacity while the length equals the capacity, so a block
        // always has room for one character past its capacity.
        EXPECT_EQ(narrow.GetText()[capacity], 0);

        CClassicWideString wide;
        wide.SetLength(capacity, true, u'y');
        const u8* w = reinterpret_cast<const u8*>(wide.GetText());
        EXPECT_EQ(wide.GetCapacity(), capacity);
        // For wide strings only the byte just below the text is checked, not the full header
        // value.
        if (capacity < 128)
            EXPECT_EQ(w[-1], capacity);
        else
            EXPECT_EQ(w[-1] & 0x80, 0x80);
        EXPECT_EQ(wide.GetText()[capacity], 0);
    }
}

// TryReserve keeps the text across every header size and refuses, unchanged, what cannot be.
TEST(ClassicString, TryReserveKeepsTheTextOrRefuses) {
    // The starting lengths cover the shared empty text, the short header, both sides of 128 and a
    // long text, so growing crosses every header change.
    for (u32 start : {0u, 5u, 127u, 128u, 5000u}) {
        CClassicString s;
        for (u32 i = 0; i < start; ++i)
            s.AppendChar(char('a' + i % 26));
        const std::string before = Text(s);
        // Some requests lie below the current length (127, 128 and 1000 when start is 5000), and
        // they must not shrink the block, hence the check against max(n, start).
        for (u32 n : {start + 1, 127u, 128u, 1000u, 70000u}) {
            ASSERT_TRUE(s.TryReserve(n, true)) << start << ' ' << n;
            EXPECT_GE(s.GetCapacity(), std::max(n, start));
            EXPECT_EQ(Text(s), before);
            EXPECT_EQ(s.GetText()[s.GetLength()], '\0');
        }
        // Grows to 70000, filling the new characters with x, which must leave the first start
        // characters as they were.
        s.SetLength(70000, true, 'x');
        EXPECT_EQ(Text(s).substr(0, start), before);
        const u32 capacity = s.GetCapacity();
        // Both requests need bit 31, which the long header uses as its flag. They must fail and
        // leave the capacity and length as they were.
        EXPECT_FALSE(s.TryReserve(0x80000000u, true));
        EXPECT_FALSE(s.TryReserve(0xFFFFFFFFu, true));
        EXPECT_EQ(s.GetCapacity(), capacity);
        EXPECT_EQ(s.GetLength(), 70000u);
    }
    // The wide class takes the same road across the 128 header boundary and beyond.
    CClassicWideString wide(u"wide text");
    ASSERT_TRUE(wide.TryReserve(300, true));
    ASSERT_TRUE(wide.TryReserve(3000, true));
    EXPECT_EQ(Text(wide), u"wide text");
}

// Texts from 2 MB on live in mappings of their own, aligned on a huge page below their 4-byte
// header. The text survives every change of kind and every growth, copies and moves keep it, and
// freeing gives the mapping back.
TEST(ClassicString, LargeTextsKeepTheirTextAcrossEveryGrowth) {
    // Subtracting the 4-byte header gives the mapping start, which must be a multiple of 2 MiB.
    const auto mapped = [](const void* text) {
        return (reinterpret_cast<uintptr_t>(text) - 4) % (uintptr_t(2) << 20) == 0;
    };
    // The characters depend on their position, so text copied to a wrong offset during growth
    // would fail holds.
    const auto pattern = [](u32 i) { return char('a' + (i * 7 + i / 4099) % 26); };
    const auto holds = [&](const CClassicString& s, u32 n) {
        for (u32 i = 0; i < n; ++i)
            if (s.GetText()[i] != pattern(i))
                return false;
        return s.GetText()[s.GetLength()] == '\0';
    };
    CClassicString s;
    u32 length = 0;
    // 1 MiB stays an ordinary block, while 3, 5 and 40 MiB are mapped. The loop thus passes from
    // ordinary to mapped and between mappings of different sizes, each time checking the text
    // written in earlier rounds.
    for (u32 capacity : {1u << 20, 3u << 20, 5u << 20, 40u << 20}) {
        ASSERT_TRUE(s.TryReserve(capacity, true)) << capacity;
        EXPECT_EQ(s.GetCapacity(), capacity);
        EXPECT_EQ(mapped(s.GetText()), capacity >= (2u << 20)) << capacity;
        EXPECT_TRUE(holds(s, length)) << capacity;
        // Filled to a little below the capacity, as a download fills its body.
        const u32 fill = capacity - 1000;
        // SetLength is called without a fill character, and the new characters are written by hand
        // right after.
        s.SetLength(fill);
        for (u32 i = length; i < fill; ++i)
            s.GetText()[i] = pattern(i);
        length = fill;
    }
    // Copying a mapped text must give a mapped copy, not an ordinary block.
    CClassicString copy(s);
    EXPECT_TRUE(mapped(copy.GetText()));
    EXPECT_TRUE(holds(copy, length));
    CClassicString moved(std::move(copy));
    EXPECT_TRUE(holds(moved, length));
    // Grows the moved string 8 MiB past its length while it is already mapped.
    moved.Reserve(length + (8u << 20), true);
    EXPECT_TRUE(holds(moved, length));
    // Shrinking to 10 and then assigning a short text must keep the leading characters and the
    // terminator.
    moved.SetLength(10);
    EXPECT_TRUE(holds(moved, 10));
    moved.Assign("short");
    EXPECT_EQ(Text(moved), "short");
    // FreeText on the mapped string brings its capacity back to zero.
    s.FreeText();
    EXPECT_EQ(s.GetCapacity(), 0u);

    CClassicWideString wide(u"wide");
    ASSERT_TRUE(wide.TryReserve(1200000, true)); // 2.4 MB of characters
    EXPECT_TRUE(mapped(wide.GetText()));
    // Fills from index 4 to 1199999 with w, so the text is the original four characters followed
    // by w.
    wide.SetLength(1200000, true, u'w');
    ASSERT_TRUE(wide.TryReserve(3000000, true));
    EXPECT_EQ(Text(wide).substr(0, 5), u"widew");
    EXPECT_EQ(wide.GetText()[1199999], u'w');
}

TEST(ClassicString, EmptyStringsShareOneTextAndNeverAllocate) {
    CClassicString a, b;
    // Two default strings see the same text pointer, which is also the pointer of the global empty
    // string.
    EXPECT_EQ(a.GetText(), b.GetText());
    EXPECT_EQ(a.GetCapacity(), 0u);
    // A null pointer builds an empty string that shares the empty text.
    CClassicString fromNull(static_cast<const char*>(nullptr));
    EXPECT_EQ(fromNull.GetText(), a.GetText());
    EXPECT_EQ(g_ClassicStringEmpty.GetText(), a.GetText());
    CClassicWideString wa, wb;
    EXPECT_EQ(wa.GetText(), wb.GetText());
    EXPECT_EQ(g_ClassicWideStringEmpty.GetLength(), 0u);
}

TEST(ClassicString, SetLengthZeroKeepsTheBlockAndFreeTextReleasesIt) {
    CClassicString s("hello");
    const char* block = s.GetText();
    // SetLength(0) writes the terminator at index 0 but keeps the 5-character block that the
    // constructor made.
    s.SetLength(0);
    EXPECT_EQ(s.GetText(), block);
    EXPECT_EQ(s.GetCapacity(), 5u);
    EXPECT_STREQ(s.GetText(), "");
    s.FreeText();
    // After FreeText the string points at the shared empty text again.
    EXPECT_EQ(s.GetText(), CClassicString().GetText());
}

// How many times a string built by 100 000 appends moved to another block.
template <class String, class Append>
u32 BlockMoves(Append append) {
    String s;
    u32 moves = 0;
    for (u32 i = 0; i < 100000; ++i) {
        // A move counts whenever the text pointer differs after an append. Starting from the
        // shared empty text, the first append already counts as one.
        const void* before = s.GetText();
        append(s, i);
        moves += s.GetText() != before;
    }
    return moves;
}

// Assigning and reserving give exact capacities; appends past the capacity double it (at least
// 64 characters), so a text built a piece at a time moves to a new block a logarithmic number
// of times, whichever append road it takes, narrow and wide.
TEST(ClassicString, AppendsGrowGeometricallyWhereOtherEditsAreExact) {
    // Worked growth: building from ab gives capacity 2. Appending cde needs 5; doubling gives 4,
    // which is raised to the 64 minimum. Reserve then sets exactly 100. Appending 99 more needs
    // 104, so the capacity doubles to 200. Appending 300 needs 404, which is more than double 200,
    // so the capacity becomes exactly 404.
    CClassicString s("ab");
    EXPECT_EQ(s.GetCapacity(), 2u);
    s.Append("cde");
    EXPECT_EQ(s.GetCapacity(), 64u);
    s.Reserve(100, true);
    EXPECT_EQ(s.GetCapacity(), 100u);
    s.Append(std::string(99, 'x').c_str());
    EXPECT_EQ(s.GetCapacity(), 200u);
    s.Append(std::string(300, 'y').c_str());
    EXPECT_EQ(s.GetCapacity(), 404u);
    EXPECT_EQ(Text(s), "abcde" + std::string(99, 'x') + std::string(300, 'y'));

    using Narrow = CClassicString;
    using Wide = CClassicWideString;
    // Twenty moves leave room for doubling from 64 up to the half-million characters that the
    // five-character pieces reach. That takes about fourteen moves.
    EXPECT_LE(BlockMoves<Narrow>([](Narrow& t, u32 i) { t.AppendChar(char('a' + i % 26)); }), 20u);
    EXPECT_LE(BlockMoves<Narrow>([](Narrow& t, u32) { t.Append("piece"); }), 20u);
    EXPECT_LE(BlockMoves<Narrow>([](Narrow& t, u32) { t.Append2("pi", "ece"); }), 20u);
    // AppendInt writes at most five digits per call here, since i stays below 100000.
    EXPECT_LE(BlockMoves<Narrow>([](Narrow& t, u32 i) { t.AppendInt(i32(i)); }), 20u);
    // AppendWide and AppendNarrow cross between character widths, and they are held to the same
    // bound as the plain appends.
    EXPECT_LE(BlockMoves<Narrow>([](Narrow& t, u32) { t.AppendWide(u"wide"); }), 20u);
    EXPECT_LE(BlockMoves<Wide>([](Wide& t, u32) { t.Append(u"piece"); }), 20u);
    EXPECT_LE(BlockMoves<Wide>([](Wide& t, u32) { t.AppendChar(u'\u00e9'); }), 20u);
    EXPECT_LE(BlockMoves<Wide>([](Wide& t, u32) { t.AppendNarrow("narrow"); }), 20u);
}

TEST(ClassicString, AssignAndAppendOfTheOwnText) {
    CClassicString s("abcdef");
    const char* block = s.GetText();
    // Assigning a string to itself keeps the same block.
    s.Assign(s);
    EXPECT_EQ(s.GetText(), block);
    EXPECT_EQ(Text(s), "abcdef");

    // Refs pointing inside the own storage behave as copies of the text they show.
    s.Assign(CClassicStringRef(s.GetText() + 2, 3));
    EXPECT_EQ(Text(s), "cde");
    // Appending the string to itself must read the whole original text even though it is also the
    // target, so cde becomes cdecde.
    s.Append(s);
    EXPECT_EQ(Text(s), "cdecde");
    // The ref covers indexes 4 and 5 of cdecde, that is de, and prepending it shifts the very
    // characters it points at.
    s.Prepend(CClassicStringRef(s.GetText() + 4, 2));
    EXPECT_EQ(Text(s), "decdecde");
    // A ref over the first three characters shrinks the string onto its own start.
    s.Assign(CClassicStringRef(s.GetText(), 3));
    EXPECT_EQ(Text(s), "dec");

    CClassicWideString w(u"xyz");
    w.Append(w);
    EXPECT_EQ(Text(w), u"xyzxyz");
}

TEST(ClassicString, PrependAppendAndChainedBuilding) {
    CClassicString s("world");
    s.Prepend("hello ");
    EXPECT_EQ(Text(s), "hello world");
    // Prepending an empty text leaves the string untouched.
    s.Prepend("");
    EXPECT_EQ(Text(s), "hello world");

    CClassicString line;
    // Append returns the string itself, which lets calls chain.
    line.Append("[Sys] ").Append(CClassicString("Os = ")).Append("Linux");
    EXPECT_EQ(Text(line), "[Sys] Os = Linux");
    line.Append2("\r", "\n");
    EXPECT_EQ(Text(line), "[Sys] Os = Linux\r\n");

    // The three-part constructor joins its parts into a block of exactly their total length, 3,
    // even with an empty last part.
    CClassicString three("a", "bc", "");
    EXPECT_EQ(Text(three), "abc");
    EXPECT_EQ(three.GetCapacity(), 3u);

    CClassicWideString w(u"b");
    w.Prepend(u"a");
    // A default ref prepends nothing.
    w.Prepend(CClassicWideStringRef());
    w.AppendChar(u'\u00e9');
    EXPECT_EQ(Text(w), u"ab\u00e9");
}

TEST(ClassicString, MoveFromTakesTheTextAndEmptiesTheSource) {
    CClassicString a("first"), b("second");
    const char* text = b.GetText();
    // MoveFrom hands over the block pointer, and the source is left on the shared empty text with
    // length 0.
    a.MoveFrom(b);
    EXPECT_EQ(a.GetText(), text);
    EXPECT_EQ(b.GetLength(), 0u);
    EXPECT_EQ(b.GetText(), CClassicString().GetText());
}

TEST(ClassicString, Cutting) {
    // Each case names an edit, applies it to a fresh string built from input, and checks both the
    // result and the terminator.
    struct Case {
        const char* name;
        void (*edit)(CClassicString&);
        const char* input;
        const char* expected;
    };
    // Counts and positions past the end leave the text as it is. TruncateAtChar and KeepFromChar
    // act at the first occurrence, and passing true drops the found character. ToUpper takes a
    // start and a count, clips the count, and changes only ASCII letters. CapitalizeWords treats
    // space, tab, CR and LF as separators and leaves words before its start position alone.
    const Case cases[] = {
        {"Truncate", [](CClassicString& s) { s.Truncate(2); }, "abcd", "ab"},
        {"TruncateBeyond", [](CClassicString& s) { s.Truncate(9); }, "abcd", "abcd"},
        {"KeepRight", [](CClassicString& s) { s.KeepRight(2); }, "abcd", "cd"},
        {"KeepRightBeyond", [](CClassicString& s) { s.KeepRight(4); }, "abcd", "abcd"},
        {"TruncateAtCharDrop", [](CClassicString& s) { s.TruncateAtChar('.', true); },
         "name.ext.zun", "name"},
        {"TruncateAtCharKeep", [](CClassicString& s) { s.TruncateAtChar('.', false); }, "name.ext",
         "name."},
        {"KeepFromCharDrop", [](CClassicString& s) { s.KeepFromChar('=', true); }, "k=v=w", "v=w"},
        {"KeepFromCharKeep", [](CClassicString& s) { s.KeepFromChar('=', false); }, "k=v", "=v"},
        {"TrimLeft", [](CClassicString& s) { s.TrimLeft(" \t"); }, " \t a b ", "a b "},
        {"TrimRight", [](CClassicString& s) { s.TrimRight(" \t"); }, " a b \t ", " a b"},
        {"TrimAll", [](CClassicString& s) { s.TrimRight(" "); }, "   ", ""},
        {"RemoveChars", [](CClassicString& s) { s.RemoveChars("-/"); }, "1-2/3-4", "1234"},
        {"ToUpperRange", [](CClassicString& s) { s.ToUpper(1, 2); }, "abcd", "aBCd"},
        {"ToUpperClipped", [](CClassicString& s) { s.ToUpper(2, 100); }, "ab\xe9z", "ab\xe9Z"},
        {"ToLower", [](CClassicString& s) { s.ToLower(); }, "AbC", "abc"},
        {"ToUpperBeyond", [](CClassicString& s) { s.ToUpper(9); }, "ab", "ab"},
        {"CapitalizeWords", [](CClassicString& s) { s.CapitalizeWords(); }, "  two  words",
         "  Two  Words"},
        {"CapitalizeFromPos", [](CClassicString& s) { s.CapitalizeWords(3); }, "ab cd\tef\r\ngh",
         "ab Cd\tEf\r\nGh"},
    };
    for (const Case& c : cases) {
        CClassicString s(c.input);
        c.edit(s);
        EXPECT_EQ(Text(s), c.expected) << c.name;
        EXPECT_EQ(s.GetText()[s.GetLength()], 0) << c.name;
    }
}

TEST(ClassicString, CutFailuresChangeNothing) {
    CClassicString s("abc");
    // When the character is missing, both cuts return false.
    EXPECT_FALSE(s.TruncateAtChar('x', true));
    EXPECT_FALSE(s.KeepFromChar('x', true));
    EXPECT_EQ(Text(s), "abc");

    CClassicWideString w(u"abcdef");
    // KeepAfter(2) keeps what follows index 2, so abcdef becomes def. Applied again to def,
    // nothing follows index 2 and the string empties.
    w.KeepAfter(2);
    EXPECT_EQ(Text(w), u"def");
    w.KeepAfter(2);
    EXPECT_EQ(Text(w), u"");
}

TEST(ClassicString, RemovePrefixTrimsOnlyWhereAsked) {
    CClassicString s("  GET /x");
    // Without trimming, the leading spaces stop the prefix match and the text is kept as is.
    EXPECT_FALSE(s.RemovePrefix("GET", false, false));
    EXPECT_EQ(Text(s), "  GET /x");
    // With both flags set, the leading spaces, GET and the space after it are all removed.
    EXPECT_TRUE(s.RemovePrefix("GET", true, true));
    EXPECT_EQ(Text(s), "/x");

    // CR and LF count as whitespace for the leading trim.
    CClassicString t(" \r\nabc");
    EXPECT_FALSE(t.RemovePrefix("x", true, false));
    EXPECT_EQ(Text(t), "abc"); // the trim before the test is done either way
}

TEST(ClassicString, ReplaceCharCountsReplacements) {
    struct Case {
        const char* input;
        u32 pos, count;
        bool result;
        const char* expected;
    };
    // ReplaceChar treats a count of 0 as 1 and returns true only when it made count replacements.
    // With two slashes, count 3 replaces both but reports false. Starting at pos 2 skips the slash
    // at index 1.
    const Case cases[] = {
        {"a/b/c", 0, 0, true, "a\\b/c"},  {"a/b/c", 0, 1, true, "a\\b/c"},
        {"a/b/c", 0, 2, true, "a\\b\\c"}, {"a/b/c", 0, 3, false, "a\\b\\c"},
        {"a/b/c", 2, 1, true, "a/b\\c"},  {"abc", 0, 1, false, "abc"},
    };
    for (const Case& c : cases) {
        CClassicString s(c.input);
        EXPECT_EQ(s.ReplaceChar('/', '\\', c.pos, c.count), c.result) << c.input << c.count;
        EXPECT_EQ(Text(s), c.expected);
    }
}

TEST(ClassicString, ReplaceTexts) {
    struct Case {
        const char* input;
        const char* searched;
        const char* replacement;
        u32 pos, count;
        bool result;
        const char* expected;
    };
    // Replace returns true once at least one occurrence was replaced, even if fewer than count
    // were found, a count of 0 means one, and an empty searched text is refused. For aaaa with
    // count 3, each a becomes aa and the search resumes past it, so three replacements plus the
    // untouched fourth a give seven characters.
    const Case cases[] = {
        {"a.b.c", ".", "::", 0, 0, true, "a::b.c"}, {"a.b.c", ".", "::", 0, 9, true, "a::b::c"},
        {"aaaa", "a", "aa", 0, 3, true, "aaaaaaa"}, // the search resumes after the replacement
        {"xyxy", "xy", "", 0, 5, true, ""},         {"abcabc", "abc", "Z", 1, 2, true, "abcZ"},
        {"abc", "x", "y", 0, 1, false, "abc"},      {"abc", "", "y", 0, 9, false, "abc"},
    };
    for (const Case& c : cases) {
        CClassicString s(c.input);
        EXPECT_EQ(s.Replace(c.searched, c.replacement, c.pos, c.count), c.result) << c.input;
        EXPECT_EQ(Text(s), c.expected) << c.input << " " << c.searched;
    }
}

TEST(ClassicString, ReplaceRange) {
    CClassicString s("0123456789");
    // ReplaceRange(pos, text, n) swaps the n characters at pos for the text, so 23456 gives way to
    // ab.
    s.ReplaceRange(2, "ab", 5);
    EXPECT_EQ(Text(s), "01ab789");
    s.ReplaceRange(0, "long text", 1);
    EXPECT_EQ(Text(s), "long text1ab789");
    // Index 14 plus 2 reaches past the 15-character text, so the call changes nothing.
    s.ReplaceRange(14, "x", 2);
    EXPECT_EQ(Text(s), "long text1ab789");
    // At pos equal to the length with n of 0, the text is inserted at the end.
    s.ReplaceRange(15, "!", 0);
    EXPECT_EQ(Text(s), "long text1ab789!");
}

TEST(ClassicString, CompareWithLengthLimits) {
    struct Case {
        const char* a;
        const char* b;
        u32 n;
        int sign;
    };
    // A nonzero n requires both texts to have at least n characters, and otherwise the result is
    // -1. An n of 0 compares the whole texts.
    const Case cases[] =
        {
            {"abcd", "abc", 4, -1}, {"abcd", "abc", 3, 0}, {"abc", "abd", 0, -1},
            {"abd", "abc", 0, 1},   {"ab", "abc", 0, -1},  {"", "", 0, 0},
            {"\xe9", "a", 0, 1}, // bytes compare unsigned
        };
    for (const Case& c : cases) {
        const i32 r = CClassicString(c.a).Compare(c.b, c.n);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " " << c.b << " " << c.n;
    }
    EXPECT_EQ(CClassicString("Hello").CompareNoCase("hELLO"), 0);
    EXPECT_NE(CClassicString("\xe9").CompareNoCase("\xc9"), 0); // only ASCII letters fold
    EXPECT_EQ(CClassicWideString(u"Path").CompareNoCase(u"PATH"), 0);
    // The wide text has only two characters, fewer than the limit 3, so the result is exactly -1
    // rather than just negative.
    EXPECT_EQ(CClassicWideString(u"ab").Compare(u"abc", 3), -1);
    // A ref that is not NUL-terminated at its length compares by its length.
    EXPECT_EQ(CClassicString("ab").Compare(CClassicStringRef("abc", 2)), 0);
}

// Long texts that share a prefix, with and without an embedded NUL, compare as C texts do.
TEST(ClassicString, CompareMatchesCTextOrder) {
    std::mt19937 random(3);
    for (int round = 0; round < 2000; ++round) {
        std::string a(random() % 300, 'a');
        // Three rounds in four, b starts as a copy of a, so the texts share a long prefix and one
        // changed character (b, z or NUL) decides the order.
        std::string b = random() % 4 ? a : std::string(random() % 300, 'a');
        for (std::string* t : {&a, &b})
            if (!t->empty() && random() % 2)
                (*t)[random() % t->size()] = "bz\0"[random() % 3];
        // The string is built from a ref with a's full size, so embedded NULs are kept. strcmp on
        // c_str stops at the first NUL, and the class must agree with it.
        const CClassicString sa(CClassicStringRef(a.data(), u32(a.size())));
        const int expected = std::strcmp(a.c_str(), b.c_str());
        const i32 r = sa.Compare(CClassicStringRef(b.data(), u32(b.size())));
        ASSERT_EQ((r > 0) - (r < 0), (expected > 0) - (expected < 0)) << round;
        const u32 n = 1 + random() % 300;
        const i32 limited = sa.Compare(CClassicStringRef(b.data(), u32(b.size())), n);
        // With a limit, a text shorter than n gives exactly -1; otherwise the sign must match
        // strncmp.
        if (a.size() < n || b.size() < n) {
            ASSERT_EQ(limited, -1);
        } else {
            const int e = std::strncmp(a.c_str(), b.c_str(), n);
            ASSERT_EQ((limited > 0) - (limited < 0), (e > 0) - (e < 0)) << round;
        }
    }
}

TEST(ClassicString, Searching) {
    const CClassicString s("a,b;c,d");
    EXPECT_EQ(s.Find(','), 1);
    EXPECT_EQ(s.Find(',', 2), 5);
    EXPECT_EQ(s.Find('x'), -1);
    // A start position past the end finds nothing.
    EXPECT_EQ(s.Find('a', 99), -1);
    EXPECT_EQ(s.ReverseFind(','), 5);
    // ReverseFind searches backward from its position, inclusive of it: from 4 it finds the comma
    // at 1, and from 0 it finds the a at 0.
    EXPECT_EQ(s.ReverseFind(',', 4), 1);
    EXPECT_EQ(s.ReverseFind('a', 0), 0);
    EXPECT_EQ(CClassicString().ReverseFind('a'), -1);
    EXPECT_EQ(s.FindFirstOf(";,", 2), 3);
    EXPECT_EQ(s.FindFirstOf("xy"), -1);
    EXPECT_EQ(s.FindSubstring("c,d"), 4);
    EXPECT_EQ(s.FindSubstring("C,D", 0, true), -1);
    // The third argument is case sensitivity; passing false folds C,D so that it matches c,d at 4.
    EXPECT_EQ(s.FindSubstring("C,D", 0, false), 4);
    EXPECT_EQ(s.FindSubstring("a", 1), -1);
    EXPECT_EQ(s.FindSubstring("b;", 99), -1);
    // Only the ref's two characters, b;, are searched for.
    EXPECT_EQ(s.FindSubstring(CClassicStringRef("b;zz", 2)), 2);

    CClassicWideString w(u"x\\y\\z");
    EXPECT_EQ(w.Find(u'\\', 2), 3);
}

TEST(ClassicString, SearchesStopAtAnEmbeddedNul) {
    CClassicString s("ab");
    // The appended NUL counts in the length, but the searches and the comparison stop at it.
    s.AppendChar('\0');
    s.Append("cd");
    EXPECT_EQ(s.GetLength(), 5u);
    EXPECT_EQ(s.Find('c'), -1);
    EXPECT_EQ(s.FindSubstring("cd"), -1);
    EXPECT_EQ(s.FindFirstOf("c"), -1);
    EXPECT_EQ(s.Compare("ab"), 0);
}

TEST(ClassicString, GetLineHandlesCrLfAndLfEndings) {
    struct Case {
        const char* text;
        u32 index;
        bool found;
        const char* line;
    };
    // A line ends at LF or CRLF. A terminator at the very end does not open one more line, empty
    // lines between terminators count, and a lone CR stays part of its line.
    const Case cases[] = {
        {"one\r\ntwo\r\n", 0, true, "one"},
        {"one\r\ntwo\r\n", 1, true, "two"},
        {"one\r\ntwo\r\n", 2, false, ""},
        {"one\ntwo", 0, true, "one"},
        {"one\ntwo", 1, true, "two"},
        {"one\ntwo", 2, false, ""},
        {"\n\nx", 1, true, ""},
        {"a\r\n\r\nb", 1, true, ""},
        {"last\r", 0, true, "last\r"},
        {"", 0, false, ""},
    };
    for (const Case& c : cases) {
        // The output starts non-empty, so a missing line must clear it.
        CClassicString out("stale");
        EXPECT_EQ(CClassicStringRef(c.text).GetLine(c.index, out), c.found)
            << c.text << " " << c.index;
        EXPECT_EQ(Text(out), c.line) << c.index;
    }
}

// Random edits checked against std::string, so that the sanitizers see every reallocation path.
TEST(ClassicString, RandomEditsMatchStdString) {
    std::mt19937 random(7);
    CClassicString s;
    std::string model;
    // Pieces hold up to five characters from a, b, slash and dot, so searches often hit.
    auto piece = [&] {
        std::string p(random() % 6, 'a');
        for (char& c : p)
            c = "ab/."[random() % 4];
        return p;
    };
    for (int step = 0; step < 4000; ++step) {
        const std::string p = piece();
        switch (random() % 6) {
            case 0:
                s.Append(p.c_str());
                model += p;
                break;
            case 1:
                s.Prepend(p.c_str());
                model = p + model;
                break;
            case 2: {
                // n may exceed the length by one, so truncating beyond the end is exercised as
                // well.
                const u32 n = random() % (model.size() + 2);
                s.Truncate(n);
                model = model.substr(0, std::min<size_t>(n, model.size()));
                break;
            }
            case 3: {
                // The searched text is at most two characters of the piece, or a when the piece is
                // empty, so it is never empty. With count 1, only the first occurrence changes,
                // matching model.find.
                const std::string searched = p.empty() ? "a" : p.substr(0, 2);
                const std::string with = piece();
                s.Replace(searched.c_str(), with.c_str(), 0, 1);
                const size_t at = model.find(searched);
                if (at != std::string::npos)
                    model.replace(at, searched.size(), with);
                break;
            }
            case 4: {
                const u32 pos = random() % (model.size() + 1);
                // pos and n stay inside the model, so the range is always valid.
                const u32 n = random() % (model.size() - pos + 1);
                s.ReplaceRange(pos, p.c_str(), n);
                model.replace(pos, n, p);
                break;
            }
            case 5:
                // Texts longer than 64 are cut back to their last 16 characters, which keeps
                // lengths bounded over the 4000 steps.
                if (model.size() > 64) {
                    s.KeepRight(16);
                    model = model.substr(model.size() - 16);
                }
                break;
        }
        ASSERT_EQ(Text(s), model) << "step " << step;
        ASSERT_EQ(s.GetText()[s.GetLength()], 0);
    }
}

// Reference models of the comparing, searching and replacing roads, written straight from their
// rules, one character at a time.
using namespace std::string_view_literals;

// Maps any integer to -1, 0 or 1, so results are compared by sign only.
int Sign(int v) {
    return (v > 0) - (v < 0);
}

// Characters compare as unsigned bytes, a position past a length reads as NUL, and a NUL at the
// same place in both texts ends them as equal.
int ModelCompare(std::string_view a, std::string_view b, u32 n) {
    // Without a limit, the loop runs to the longer length and reads NUL past the shorter text. For
    // ab\0x against ab, index 2 gives 0 and 0, so the two are equal.
    size_t limit = std::max(a.size(), b.size());
    if (n != 0) {
        if (a.size() < n || b.size() < n)
            return -1;
        limit = n;
    }
    for (size_t i = 0; i < limit; ++i) {
        const int ca = i < a.size() ? u8(a[i]) : 0, cb = i < b.size() ? u8(b[i]) : 0;
        if (ca != cb)
            return Sign(ca - cb);
        if (ca == 0)
            return 0;
    }
    return 0;
}

char Upper(char c) {
    // Folds only a to z and leaves bytes above ASCII unchanged.
    return c >= 'a' && c <= 'z' ? char(c - 32) : c;
}

// The searched text ends at its first NUL; the search ends at the text's first NUL after pos.
// Without case, both are upper-cased first (ASCII letters only).
int ModelFind(std::string_view text, u32 pos, std::string_view searched, bool caseSensitive) {
    // A pos equal to the length is allowed, so an empty searched text is found at the end.
    if (pos > text.size())
        return -1;
    std::string hay(text), needle(searched.substr(0, searched.find('\0')));
    if (!caseSensitive) {
        std::transform(hay.begin(), hay.end(), hay.begin(), Upper);
        std::transform(needle.begin(), needle.end(), needle.begin(), Upper);
    }
    // end is the first NUL at or after pos, or the length when there is none, and a match must fit
    // before it.
    const size_t end = std::min(hay.find('\0', pos), hay.size());
    for (size_t i = pos; i + needle.size() <= end; ++i)
        if (hay.compare(i, needle.size(), needle) == 0)
            return int(i);
    return -1;
}

// One occurrence at a time, each search starting just after the last replacement.
bool ModelReplace(std::string& text, std::string_view searched, std::string_view replacement,
                  u32 pos, u32 count) {
    const std::string_view needle = searched.substr(0, searched.find('\0'));
    if (needle.empty())
        return false;
    int at = ModelFind(text, pos, needle, true);
    if (at < 0)
        return false;
    // A count of 0 is treated as one replacement.
    for (u32 done = 0; at >= 0 && done < std::max(count, 1u); ++done) {
        text.replace(size_t(at), needle.size(), replacement);
        // The next search starts after the inserted text, so replaced text is never searched
        // again. For abab with ab replaced by abab, the search resumes at index 4 and the result
        // is abababab.
        at = ModelFind(text, u32(at + replacement.size()), needle, true);
    }
    // True once at least one occurrence was replaced, however many count asked for.
    return true;
}

// A string holding exactly the text (its block has no room past the NUL), so that the sanitizers
// catch any read beyond it.
CClassicString Exact(std::string_view text) {
    // Building through a ref of the exact length makes any embedded NULs part of the text.
    return CClassicString(CClassicStringRef(text.data(), u32(text.size())));
}

// A ref over a heap copy of exactly the text's characters, without a NUL after them.
struct UnterminatedRef {
    // Allocates exactly size characters. For an empty text the array is empty and the ref has
    // length 0.
    explicit UnterminatedRef(std::string_view text) : m_Chars(new char[text.size()]) {
        std::copy(text.begin(), text.end(), m_Chars.get());
        m_Ref = CClassicStringRef(m_Chars.get(), u32(text.size()));
    }
    std::unique_ptr<char[]> m_Chars;
    // m_Ref points into m_Chars, so the ref is valid only while this object lives. A temporary
    // used inside one expression lasts until that expression ends.
    CClassicStringRef m_Ref;
};

TEST(ClassicString, CompareEdgeCasesMatchTheModel) {
    struct Case {
        std::string_view a, b;
        u32 n;
        int sign;
    };
    const Case cases[] = {
        {"", "", 0, 0},
        {"", "a", 0, -1},
        {"a", "", 0, 1},
        {"abc", "abc", 0, 0},
        {"abx", "ab", 0, 1},
        {"ab", "abx", 0, -1},
        {"ab\0x"sv, "ab\0y"sv, 0, 0}, // a NUL in both ends the texts
        {"ab\0x"sv, "ab", 0, 0},      // the longer one's NUL stands for the other's end
        {"ab", "ab\0x"sv, 0, 0},
        {"a\0bc"sv, "a", 0, 0}, // a NUL inside the longer one's extra part
        {"xy\0z"sv, "x", 0, 1},
        {"x", "xy\0z"sv, 0, -1},
        {"a\0b"sv, "a\0c"sv, 3, 0},
        {"abcd", "abc", 4, -1}, // a length below n
        {"abc", "abcd", 4, -1},
        {"abcd", "abc", 3, 0},
        {"abc", "abd", 2, 0},
        {"abc", "abd", 3, -1},
        {"", "", 1, -1},
        {"\xe9", "a", 0, 1}, // bytes compare unsigned
        {"a", "\xe9", 0, -1},
        {"A", "a", 0, -1}, // case counts
    };
    for (const Case& c : cases) {
        ASSERT_EQ(ModelCompare(c.a, c.b, c.n), c.sign);
        // b is read only through an unterminated ref while a is an exact string, so an overrun
        // past either length would be caught.
        const UnterminatedRef b(c.b);
        EXPECT_EQ(Sign(Exact(c.a).Compare(b.m_Ref, c.n)), c.sign)
            << testing::PrintToString(std::string(c.a)) << " "
            << testing::PrintToString(std::string(c.b)) << " " << c.n;
    }
}

TEST(ClassicString, FindSubstringEdgeCasesMatchTheModel) {
    struct Case {
        std::string_view text, searched;
        u32 pos;
        bool caseSensitive;
        int expected;
    };
    // Needle starts at index 15, so it straddles the first sixteen-character boundary.
    const std::string padded = std::string(15, '.').append("Needle").append(20, '.');
    // Thirty n characters are followed by nE. Ignoring case, every n is a first-character
    // candidate, but only index 30 matches.
    const std::string endOfBlock = std::string(30, 'n') + "nE";
    // Forty a characters are followed by NUL and a. From 39, a match would need index 40, which is
    // the NUL.
    const std::string nulAfterBlocks = std::string(40, 'a') + std::string("\0a", 2);
    // The pairs { with [ and backtick with @ sit just next to the ASCII letter ranges, so they
    // check that folding is limited to letters.
    const Case cases[] = {
        {"abcabc", "bc", 0, true, 1},
        {"abcabc", "bc", 2, true, 4},
        {"aaaa", "aa", 1, true, 1}, // occurrences overlap
        {"aaa", "aa", 2, true, -1},
        {"ab\0cd"sv, "cd", 0, true, -1},    // the search ends at a NUL
        {"ab\0cd"sv, "cd", 3, true, 3},     // ... after pos
        {"ab\0cd"sv, "b\0c"sv, 0, true, 1}, // the searched text ends at its NUL
        {"abc", "", 2, true, 2},
        {"abc", "", 3, false, 3},
        {"", "", 0, true, 0},
        {"", "a", 0, false, -1},
        {"abc", "a", 4, true, -1},
        {"ab", "abc", 0, false, -1},
        {"xxab", "ab", 0, true, 2},
        {"ABC", "abc", 0, true, -1},
        {"Hello World", "WORLD", 0, false, 6},
        {"xyzA", "a", 0, false, 3},
        {"caf\xc9", "\xe9", 0, false, -1}, // only ASCII letters fold
        {"caf\xe9", "\xe9", 0, false, 3},
        {"a{b", "[", 0, false, -1},
        {"`", "@", 0, false, -1},
        {"ab\0AB"sv, "ab", 1, false, -1},
        {"ab\0AB"sv, "AB", 3, false, 3},
        {padded, "nEEDLE", 0, false, 15}, // across sixteen-character blocks
        {padded, "Needle", 16, true, -1},
        {endOfBlock, "NE", 0, false, 30}, // candidates at every n, the match in the tail
        {endOfBlock, "nE", 1, true, 30},
        {nulAfterBlocks, "aa", 39, false, -1},
    };
    for (const Case& c : cases) {
        // Each expectation is first checked against the model, and then the class must return the
        // same index.
        ASSERT_EQ(ModelFind(c.text, c.pos, c.searched, c.caseSensitive), c.expected);
        const UnterminatedRef searched(c.searched);
        EXPECT_EQ(Exact(c.text).FindSubstring(searched.m_Ref, c.pos, c.caseSensitive), c.expected)
            << testing::PrintToString(std::string(c.text)) << " "
            << testing::PrintToString(std::string(c.searched)) << " " << c.pos << " "
            << c.caseSensitive;
    }
}

TEST(ClassicString, ReplaceEdgeCasesMatchTheModel) {
    struct Case {
        std::string_view text;
        u32 spare; // capacity beyond the text
        std::string_view searched, replacement;
        u32 pos, count;
        bool result;
        std::string_view expected;
    };
    // Spare 10 lets x.y.z grow to seven characters inside its 15-character block, while spare 1
    // gives a 6-character block, too small for seven.
    const Case cases[] = {
        {"aaaa", 0, "aa", "b", 0, 9, true, "bb"}, // occurrences overlap
        {"aaa", 0, "aa", "b", 0, 9, true, "ba"},
        {"aaaa", 0, "aa", "aaa", 0, 9, true, "aaaaaa"},
        {"abab", 0, "ab", "abab", 0, 9, true, "abababab"},     // replacements are not searched
        {"a.b\0.c"sv, 0, ".", "::", 0, 9, true, "a::b\0.c"sv}, // the search ends at a NUL
        {"a.b\0.c"sv, 0, ".", "::", 4, 9, true, "a.b\0::c"sv},
        {"a.b.c", 0, ".", "\0"sv, 0, 9, true, "a\0b\0c"sv},   // NULs in the replacement
        {"ab\0c"sv, 0, "b\0x"sv, "Y", 0, 9, true, "aY\0c"sv}, // the searched text ends at its NUL
        {"", 0, "a", "b", 0, 9, false, ""},
        {"", 4, "a", "b", 0, 9, false, ""},
        {"a--b--c", 0, "--", "", 0, 9, true, "abc"},
        {"a.b.c.d", 0, ".", "::", 0, 2, true, "a::b::c.d"},
        {"a.b", 0, ".", "::", 0, 5, true, "a::b"},
        {"a.b", 0, ".", "::", 4, 5, false, "a.b"},
        {"x.y.z", 10, ".", "::", 0, 9, true, "x::y::z"}, // grows inside its block
        {"x.y.z", 1, ".", "::", 0, 9, true, "x::y::z"},  // needs a new block
        {"x::y::z", 3, "::", ".", 0, 9, true, "x.y.z"},  // shrinks in place
        {"x::y::z", 0, "::", "..", 1, 9, true, "x..y..z"},
    };
    for (const Case& c : cases) {
        std::string model(c.text);
        ASSERT_EQ(ModelReplace(model, c.searched, c.replacement, c.pos, c.count), c.result);
        ASSERT_EQ(model, c.expected);

        // Builds an exact block of the text plus spare, then truncates, so the capacity is the
        // text length plus spare with the real text in front.
        CClassicString s = Exact(std::string(c.text) + std::string(c.spare, '#'));
        s.Truncate(u32(c.text.size()));
        const u32 capacity = s.GetCapacity();
        const UnterminatedRef searched(c.searched), replacement(c.replacement);
        EXPECT_EQ(s.Replace(searched.m_Ref, replacement.m_Ref, c.pos, c.count), c.result)
            << testing::PrintToString(std::string(c.text));
        EXPECT_EQ(Text(s), c.expected) << testing::PrintToString(std::string(c.text));
        EXPECT_EQ(s.GetText()[s.GetLength()], 0);
        // The block changes only when the text outgrows it, and then holds exactly the text.
        EXPECT_EQ(s.GetCapacity(), std::max(capacity, s.GetLength()));
    }
}

// Random texts over a small alphabet with both cases and NULs, long enough for the searches'
// sixteen-character steps, against the models.
TEST(ClassicString, SearchAndReplaceMatchTheModelsOnRandomTexts) {
    std::mt19937 random(11);
    auto text = [&](size_t length, const char* alphabet, size_t letters) {
        std::string t(length, ' ');
        for (char& c : t)
            c = alphabet[random() % letters];
        return t;
    };
    for (int round = 0; round < 3000; ++round) {
        // With 5 letters the alphabet stops before the embedded NUL. One round in four uses 6
        // letters, and those rounds include NUL characters.
        const std::string hay = text(random() % 90, "aAbB.\0", random() % 4 ? 5 : 6);
        const std::string needle = text(random() % 4, "aAbB.\0", random() % 4 ? 5 : 6);
        // pos runs up to one past the length, which covers the beyond-end case.
        const u32 pos = u32(random() % (hay.size() + 2));
        const CClassicString s = Exact(hay);
        for (bool caseSensitive : {true, false})
            ASSERT_EQ(s.FindSubstring(UnterminatedRef(needle).m_Ref, pos, caseSensitive),
                      ModelFind(hay, pos, needle, caseSensitive))
                << round << " " << testing::PrintToString(hay) << " "
                << testing::PrintToString(needle) << " " << pos;
        ASSERT_EQ(Sign(s.Compare(UnterminatedRef(needle).m_Ref)), ModelCompare(hay, needle, 0));

        const std::string replacement = text(random() % 5, "xy\0", 3);
        // The counts include 0, small values, and one far above any possible number of
        // occurrences.
        const u32 count = std::array<u32, 5>{0, 1, 2, 3, 1000}[random() % 5];
        // Random spare capacity makes some replacements grow in place while others need a new
        // block.
        CClassicString r = Exact(hay + std::string(random() % 40, '#'));
        r.Truncate(u32(hay.size()));
        std::string model = hay;
        // The return value and the resulting text must both agree with the model.
        ASSERT_EQ(r.Replace(UnterminatedRef(needle).m_Ref, UnterminatedRef(replacement).m_Ref, pos,
                            count),
                  ModelReplace(model, needle, replacement, pos, count))
            << round;
        ASSERT_EQ(Text(r), model) << round;
    }
}

} // namespace
