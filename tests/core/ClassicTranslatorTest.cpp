/*
 * Tests the translator that loads gettext catalogues from a memory stream and answers wide keys of
 * the form "|Context|Text". Catalogues are made in two ways: msgfmt builds them from .po text, and
 * BuildMo assembles little-endian bytes by hand, which Put32 can then patch into broken headers
 * and tables. Each test loads a CClassicTranslator through Load and then checks Translate,
 * FindMessage, GetKey, the error text and the log lines caught by CLogWatch. ExpectEmpty checks
 * the state left after a refusal or Unload. Further tests compare the answers with Python's
 * gettext and with msgfmt's hash table, and stress the bounds checks, the 16-bit index cap and the
 * probing limit.
 */
#include "core/base/ClassicTranslator.h"

#include "CoreTestSupport.h"
#include "ExternalToolSupport.h"
#include "core/base/ClassicHash.h"
#include "platform/Endian.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Turns a result that may be null into a comparable, printable string; null becomes "(null)",
// which no expected value equals, so a null answer fails the check instead of crashing it.
std::u16string Wide(const char16_t* text) {
    return text ? std::u16string(text) : std::u16string(u"(null)");
}

// Widens each byte to the character of the same value, as the catalogue widens its keys.
std::u16string Widen(const std::string& bytes) {
    std::u16string wide;
    for (char c : bytes) {
        // The u8 cast comes first so bytes above 0x7F stay in 0x80..0xFF: char 0xE9 becomes
        // U+00E9, whereas a sign-extended char would give 0xFFE9.
        wide += char16_t(u8(c));
    }
    return wide;
}

// Loads the bytes from a memory stream into the translator.
bool Load(CClassicTranslator& translator, const std::string& bytes, CClassicString& error,
          const char* code = "fr") {
    CClassicBufferMemory stream;
    stream.Write(bytes.data(), u32(bytes.size()));
    // Write leaves the position after the written bytes, so the stream is rewound for LoadMo to
    // read from the first byte.
    stream.Rewind();
    return translator.LoadMo(code, &stream, error);
}

// Runs msgfmt over the .po text and gives the catalogue's bytes.
std::string Msgfmt(const CTempFolder& folder, const std::string& name, const std::string& po,
                   const std::string& options = "") {
    WriteWholeFile(folder.File(name + ".po"), po);
    // Options go before -o, for example "--endianness=big"; a reused name overwrites the earlier
    // .po and .mo.
    RunCommand("msgfmt " + options + " -o " + folder.File(name + ".mo") + " " +
               folder.File(name + ".po"));
    return ReadWholeFile(folder.File(name + ".mo"));
}

// The header entry has an empty msgid, and its msgstr names the charset so msgfmt knows how the
// .po bytes are encoded; "\\n" puts a literal backslash-n escape into the .po string.
std::string PoHeader(const char* charset) {
    return std::string("msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=") + charset +
           "\\n\"\n\n";
}

// Key and translation go in unescaped, so they must not contain quotes or backslashes.
std::string PoEntry(const std::string& key, const std::string& translation) {
    return "msgid \"" + key + "\"\nmsgstr \"" + translation + "\"\n\n";
}

// A little-endian catalogue without a hash table: header, the two tables, then the texts.
struct MoEntry {
    std::string key;
    std::string translation;
};

std::string BuildMo(const std::vector<MoEntry>& entries) {
    const u32 n = u32(entries.size());
    // Header of 28 bytes, the originals' table at 28, the translations' table at 28 + 8n, then the
    // texts; the revision (4), the hash size (20) and the hash offset (24) stay zero.
    std::string file(28 + 16 * n, '\0');
    // The refused-files test shows that changing this magic by one is rejected.
    platform::StoreU32Le(&file[0], 0x950412DE);
    platform::StoreU32Le(&file[8], n);
    platform::StoreU32Le(&file[12], 28);
    platform::StoreU32Le(&file[16], 28 + 8 * n);
    for (u32 table = 0; table < 2; ++table) {
        for (u32 i = 0; i < n; ++i) {
            const std::string& text = table == 0 ? entries[i].key : entries[i].translation;
            // Each table slot holds the length without the NUL, then the offset, which is the file
            // size before the text is appended. For two entries the texts start at 60, so "|A|One"
            // is at 60 and the next text at 67.
            platform::StoreU32Le(&file[28 + 8 * (table * n + i)], u32(text.size()));
            platform::StoreU32Le(&file[28 + 8 * (table * n + i) + 4], u32(file.size()));
            file += text;
            file += '\0';
        }
    }
    return file;
}

// Overwrites four bytes in place; offset + 4 must lie inside the file.
void Put32(std::string& file, u32 offset, u32 value) {
    platform::StoreU32Le(&file[offset], value);
}

// Checks that the catalogue is empty: language "xx", keys come back without their context.
void ExpectEmpty(const CClassicTranslator& translator) {
    EXPECT_EQ(translator.GetMessageCount(), 0u);
    EXPECT_STREQ(translator.GetLanguageCode(), "xx");
    // Without a catalogue Translate falls back to the key with its context removed.
    EXPECT_EQ(Wide(translator.Translate(u"|Config|Current")), u"Current");
    EXPECT_EQ(translator.FindMessage(u"|Config|Current"), -1);
}

TEST(ClassicTranslator, WithoutCatalogueKeysLoseTheirContext) {
    CClassicTranslator translator;
    ExpectEmpty(translator);
    // A leading bar is dropped through the second bar only, so "|A|B|C" keeps "B|C"; keys without
    // a leading bar, or without a second bar, come back whole; null gives a non-null empty string.
    const struct {
        const char16_t* key;
        const char16_t* shown;
    } cases[] = {
        {u"|Config|Current", u"Current"},
        {u"Current", u"Current"},
        {u"", u""},
        {u"|NoSecondBar", u"|NoSecondBar"},
        {u"||Empty context", u"Empty context"},
        {u"|A|B|C", u"B|C"},
        {u"Mid|dle|bars", u"Mid|dle|bars"},
        {nullptr, u""},
    };
    for (const auto& c : cases) {
        // The narrowed key is streamed so that a failure names its case.
        EXPECT_EQ(Wide(translator.Translate(c.key)), c.shown)
            << std::string(c.key ? CClassicWideString(c.key).GetNarrow().GetText() : "(null)");
    }
    EXPECT_EQ(Wide(translator.GetLanguageName()), u"English");
    // An unchanged key is returned as the key itself, not a copy.
    const char16_t* key = u"|Ctx|Text";
    // "|Ctx|" is five characters, so the answer points into the caller's key and is valid only
    // while that key lives.
    EXPECT_EQ(translator.Translate(key), key + 5);
}

TEST(ClassicTranslator, SkipContextWideAndNarrowDifferOnAMissingSecondBar) {
    const struct {
        const char* text;
        const char* narrow;
        const char* wide;
    } cases[] = {
        {"|Ctx|Text", "Text", "Text"},
        {"Text", "Text", "Text"},
        {"|NoSecondBar", "", "|NoSecondBar"},
        {"|", "", "|"},
        {"||", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_STREQ(ClassicSkipContext(c.text), c.narrow);
        // The case text is widened for the wide call and narrowed again for comparison.
        const CClassicWideString wide(CClassicStringRef(c.text));
        EXPECT_EQ(CClassicWideString(ClassicSkipContextW(wide.GetText())).GetNarrow().GetText(),
                  std::string(c.wide));
    }
    EXPECT_STREQ(ClassicSkipContext(nullptr), "");
    EXPECT_EQ(Wide(ClassicSkipContextW(nullptr)), u"");
}

TEST(ClassicTranslator, MatchLanguageAndPrefix) {
    const struct {
        const char* a;
        const char* b;
        i32 match;
    } matches[] = {
        {"fr", "fr", 2},    {"fr", "FR", 2},       {"fr", "fr-CA", 1},    {"FR", "fr_ca", 1},
        {"fr-CA", "fr", 0}, {"fr-CA", "FR-ca", 2}, {"fr-CA", "fr-BE", 0}, {"fr-CA", "fr-CAX", 0},
        {"fr", "de", 0},    {"f", "f", 0},         {"fr", "f", 0},        {"", "", 0},
        {nullptr, "fr", 0}, {"fr", nullptr, 0},
    };
    // 2 for a full case-insensitive match, 1 when a is a bare two-letter language and b adds a
    // region after '-' or '_', otherwise 0; "fr-CA" against "fr-CAX" is 0, so the region must
    // match whole.
    for (const auto& m : matches) {
        EXPECT_EQ(ClassicMatchLanguage(m.a, m.b), m.match)
            << (m.a ? m.a : "(null)") << " / " << (m.b ? m.b : "(null)");
    }

    const struct {
        const char* code;
        const char* prefix;
        bool longer;
    } prefixes[] = {
        {"fr", "fr", false}, {"fr-CA", "fr", true},  {"f", "xx", false},
        {"", "xx", false},   {nullptr, "xx", false},
    };
    for (const auto& p : prefixes) {
        // The buffer is filled with '?' so the check sees that all three bytes, terminator
        // included, are written; codes shorter than two letters, or null, give "xx".
        char prefix[3] = {'?', '?', '?'};
        EXPECT_EQ(ClassicGetLanguagePrefix(p.code, prefix), p.longer);
        EXPECT_STREQ(prefix, p.prefix);
    }
}

// A latin1 catalogue (no encoding entry, and one with "latin1") and a UTF-8 one, all made by
// msgfmt; keys, translations, the stripped contexts and the log lines.
TEST(ClassicTranslator, MsgfmtCataloguesDecodeTheirTranslations) {
    CTempFolder folder;
    const std::string latin1Entries =
        PoEntry("|I18NInternal|English", "Fran\xE7"
                                         "ais") +
        PoEntry("|Config|Current", "Actuel") + PoEntry("|Dlg|Play", "|Jeu|Jouer") +
        PoEntry("|Dlg|Caf\xE9", "Caf\xE9 cr\xE8me") + PoEntry("|Dlg|Untranslated", "");
    const std::string utf8Entries =
        PoEntry("|I18NInternal|Encoding", "utf8") +
        PoEntry("|I18NInternal|English", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E") +
        PoEntry("|Config|Current", "\xE7\x8F\xBE\xE5\x9C\xA8") +
        PoEntry("|Dlg|Play", "|Jeu|Jouer \xF0\x9F\x98\x80") +
        PoEntry("|Dlg|Exit", "Sortie \xC3\xA9");
    // msgfmt leaves out the empty "|Dlg|Untranslated" and adds its header entry, so the first
    // catalogue counts 5; the second adds the encoding entry for 6. Translations lose their own
    // context too: "|Jeu|Jouer" shows as "Jouer".
    const struct {
        const char* name;
        std::string po;
        std::vector<std::pair<std::u16string, std::u16string>> translations;
        u32 count;
        const char* log;
    } cases[] = {
        {"latin1",
         PoHeader("ISO-8859-1") + latin1Entries,
         {{u"|I18NInternal|English", u"Fran\u00E7ais"},
          {u"|Config|Current", u"Actuel"},
          {u"|Dlg|Play", u"Jouer"},
          {u"|Dlg|Caf\u00E9", u"Caf\u00E9 cr\u00E8me"},
          {u"|Dlg|Untranslated", u"Untranslated"},
          {u"|Dlg|Absent", u"Absent"}},
         5,
         "[I18n] Language: fr 'Fran\xE7"
         "ais'\r\n[I18n] MsgCount: 5\r\n"
         "[I18n] Encoding: Encoding\r\n"},
        {"latin1-named",
         PoHeader("ISO-8859-1") + PoEntry("|I18NInternal|Encoding", "latin1") + latin1Entries,
         {{u"|I18NInternal|English", u"Fran\u00E7ais"},
          {u"|Dlg|Caf\u00E9", u"Caf\u00E9 cr\u00E8me"}},
         6,
         "[I18n] Language: fr 'Fran\xE7"
         "ais'\r\n[I18n] MsgCount: 6\r\n"
         "[I18n] Encoding: latin1\r\n"},
        {"utf8",
         PoHeader("UTF-8") + utf8Entries,
         {{u"|I18NInternal|English", u"\u65E5\u672C\u8A9E"},
          {u"|Config|Current", u"\u73FE\u5728"},
          {u"|Dlg|Play", u"Jouer \U0001F600"},
          {u"|Dlg|Exit", u"Sortie \u00E9"}},
         6,
         "[I18n] Language: fr '___'\r\n[I18n] MsgCount: 6\r\n[I18n] Encoding: utf8\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string mo = Msgfmt(folder, c.name, c.po);
        CClassicTranslator translator;
        // The error starts non-empty, so the check below proves that a successful load clears it.
        CClassicString error("stale");
        CLogWatch log;
        ASSERT_TRUE(Load(translator, mo, error));
        EXPECT_EQ(error.GetLength(), 0u);
        // With no encoding entry the log shows "Encoding"; the three-character language name of
        // the UTF-8 catalogue is logged as "___".
        EXPECT_EQ(log.Since(), c.log);
        EXPECT_EQ(translator.GetMessageCount(), c.count);
        EXPECT_STREQ(translator.GetLanguageCode(), "fr");
        for (const auto& [key, shown] : c.translations) {
            EXPECT_EQ(Wide(translator.Translate(key.c_str())), shown);
        }

        // msgfmt's own hash table (slot h mod S, step 1 + h mod (S - 2), entries index + 1)
        // finds every widened key by our wide hash.
        const u32 size = platform::LoadU32Le(&mo[20]);
        const u32 table = platform::LoadU32Le(&mo[24]);
        // The step uses size - 2, so a table of two slots or fewer would leave no valid step.
        ASSERT_GT(size, 2u);
        for (u32 i = 0; i < translator.GetMessageCount(); ++i) {
            const u32 hash = ClassicHashPjwWide(translator.GetKey(i));
            u32 slot = hash % size;
            u32 entry;
            // For example, with S = 7 and h = 20 the probe starts at slot 6, steps by 1 + 20 mod 5
            // = 1, and comes next to slot 0; reaching an empty slot ends the loop and fails the
            // check.
            while ((entry = platform::LoadU32Le(&mo[table + 4 * slot])) != 0 && entry != i + 1) {
                slot = (slot + 1 + hash % (size - 2)) % size;
            }
            EXPECT_EQ(entry, i + 1) << "message " << i;
        }
    }
}

// Python's gettext reads the same msgfmt-made catalogues; after context stripping its answers
// are Translate's, for every key and for one that is absent.
TEST(ClassicTranslator, PythonGettextGivesTheSameAnswers) {
    CTempFolder folder;
    // Keys are ASCII or single bytes, so widening byte by byte gives the same characters Python
    // decodes using the header's charset.
    const struct {
        const char* name;
        std::string po;
    } catalogues[] = {
        {"latin1", PoHeader("ISO-8859-1") +
                       PoEntry("|I18NInternal|English", "Fran\xE7"
                                                        "ais") +
                       PoEntry("|Config|Current", "Actuel") + PoEntry("|Dlg|Play", "|Jeu|Jouer") +
                       PoEntry("|Dlg|Caf\xE9", "Caf\xE9 cr\xE8me") +
                       PoEntry("No context", "Sans contexte") +
                       PoEntry("|A|Twice", "|B||C|Deux fois")},
        {"utf8", PoHeader("UTF-8") + PoEntry("|I18NInternal|Encoding", "utf8") +
                     PoEntry("|Config|Current", "\xE7\x8F\xBE\xE5\x9C\xA8") +
                     PoEntry("|Dlg|Play", "|Jeu|Jouer \xF0\x9F\x98\x80") +
                     PoEntry("|Dlg|Bar", "a|b") + PoEntry("|Dlg|Lead", "|seul")},
    };
    // The second pass of skip matters only for "|B||C|Deux fois": the first pass leaves "|C|Deux
    // fois", the second "Deux fois".
    const std::string script = R"(
import gettext, sys
def skip(t):
    if t.startswith("|"):
        i = t.find("|", 1)
        if i >= 0:
            return t[i + 1:]
    return t
with open(sys.argv[1], "rb") as f:
    catalogue = gettext.GNUTranslations(f)
for line in open(sys.argv[2], encoding="utf-8").read().splitlines():
    print(skip(skip(catalogue.gettext(line))).encode("utf-16-le").hex())
)";
    for (const auto& c : catalogues) {
        SCOPED_TRACE(c.name);
        const std::string mo = Msgfmt(folder, c.name, c.po);
        CClassicTranslator translator;
        CClassicString error;
        ASSERT_TRUE(Load(translator, mo, error));
        std::vector<std::u16string> keys;
        // Message 0 has the empty key, for which gettext returns the header, so it is left out.
        for (u32 i = 1; i < translator.GetMessageCount(); ++i) { // 0 is msgfmt's header entry
            keys.push_back(translator.GetKey(i));
        }
        keys.push_back(u"|Dlg|Absent");
        std::string keyLines;
        std::ostringstream expected;
        for (const std::u16string& key : keys) {
            CClassicString utf8;
            // The script reads the key file as UTF-8, so each key is written in that form.
            CClassicWideString(key.c_str()).ToUtf8(utf8, false);
            keyLines += std::string(utf8.GetText()) + "\n";
            const char16_t* shown = translator.Translate(key.c_str());
            // Each UTF-16 code unit is written low byte first as two lowercase hex digits, the
            // same as Python's "utf-16-le" hex output; surrogate pairs stay two code units on both
            // sides.
            for (const char16_t* p = shown; *p; ++p) {
                static const char digits[] = "0123456789abcdef";
                for (u8 b : {u8(*p), u8(*p >> 8)}) {
                    expected << digits[b >> 4] << digits[b & 15];
                }
            }
            expected << '\n';
        }
        WriteWholeFile(folder.File("keys"), keyLines);
        EXPECT_EQ(RunPython(folder, script,
                            folder.File(std::string(c.name) + ".mo") + " " + folder.File("keys")),
                  expected.str());
    }
}

// The encoding entry decides how translations are read: absent, a BOM makes one translation
// UTF-8; an unknown name reads every translation byte by byte (and says so in the log).
TEST(ClassicTranslator, EncodingEntryChoosesTheDecoder) {
    const std::string bom = "\xEF\xBB\xBF";
    // With no encoding entry, plain translations are widened byte by byte and a BOM-led one is
    // decoded as UTF-8 without its BOM. "utf8" decodes both. An unknown name widens every byte,
    // BOM bytes included.
    const struct {
        const char* name;
        std::vector<MoEntry> entries;
        std::u16string plain;
        std::u16string marked;
        const char* log;
    } cases[] = {
        {"absent",
         {{"|T|Plain", "\xE9t\xE9"}, {"|T|Marked", bom + "\xC3\xA9t\xC3\xA9"}},
         u"\u00E9t\u00E9",
         u"\u00E9t\u00E9",
         "[I18n] Encoding: Encoding\r\n"},
        {"utf8",
         {{"|I18NInternal|Encoding", "utf8"},
          {"|T|Plain", "\xC3\xA9t\xC3\xA9"},
          {"|T|Marked", bom + "\xC3\xA9t\xC3\xA9"}},
         u"\u00E9t\u00E9",
         u"\u00E9t\u00E9",
         "[I18n] Encoding: utf8\r\n"},
        {"unknown",
         {{"|I18NInternal|Encoding", "koi8-r"},
          {"|T|Plain", "\xC3\xA9t\xC3\xA9"},
          {"|T|Marked", bom + "\xE9"}},
         u"\u00C3\u00A9t\u00C3\u00A9",
         u"\u00EF\u00BB\u00BF\u00E9",
         "[I18n] Unknown encoding 'koi8-r': translations read byte by byte\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CClassicTranslator translator;
        CClassicString error;
        CLogWatch log;
        ASSERT_TRUE(Load(translator, BuildMo(c.entries), error));
        EXPECT_EQ(Wide(translator.Translate(u"|T|Plain")), c.plain);
        EXPECT_EQ(Wide(translator.Translate(u"|T|Marked")), c.marked);
        // Other log lines come first, so only the presence of the expected line is checked.
        EXPECT_NE(log.Since().find(c.log), std::string::npos) << log.Since();
    }
}

TEST(ClassicTranslator, RefusedFilesLeaveNoCatalogue) {
    CTempFolder folder;
    const std::string po = PoHeader("UTF-8") + PoEntry("|Config|Current", "Actuel");
    const std::string good = Msgfmt(folder, "good", po);
    const std::string big = Msgfmt(folder, "big", po, "--endianness=big");
    // Offset 4 is the revision word.
    std::string revision1 = good;
    Put32(revision1, 4, 1);
    std::string otherMagic = good;
    Put32(otherMagic, 0, 0x950412DF);
    const std::string invalid = "Invalid mo file";
    // "27 bytes" is one byte short of the 28-byte header; only byte order and revision get their
    // own wording, and the big-endian text has two spaces after the colon.
    const struct {
        const char* name;
        std::string bytes;
        std::string error;
    } cases[] = {
        {"empty", "", invalid},
        {"27 bytes", good.substr(0, 27), invalid},
        {"big-endian", big, "Invalid mo file:  file byte order not supported"},
        {"revision 1", revision1, "Invalid mo file: only version 0, revision 0 supported!"},
        {"other magic", otherMagic, invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CClassicTranslator translator;
        CClassicString error;
        // A good catalogue is loaded first, so each refusal must also drop what was loaded before.
        ASSERT_TRUE(Load(translator, good, error));
        EXPECT_EQ(Wide(translator.Translate(u"|Config|Current")), u"Actuel");
        CLogWatch log;
        EXPECT_FALSE(Load(translator, c.bytes, error));
        EXPECT_EQ(std::string(error.GetText()), c.error);
        // The refusal is the caller's to log, from the error text.
        EXPECT_EQ(log.Since(), "");
        ExpectEmpty(translator);
    }

    CClassicTranslator translator;
    CClassicString error;
    // A null stream is refused with the plain message.
    EXPECT_FALSE(translator.LoadMo("fr", nullptr, error));
    EXPECT_EQ(std::string(error.GetText()), invalid);
}

// Hostile tables: every offset and count is checked against the file before it is used, and
// entries that share one long text cannot make the text block overflow.
TEST(ClassicTranslator, OutOfBoundsTablesAreRefused) {
    // The file is 60 bytes of header and tables plus "|A|One", "|A|Two", "Un" and "Deux" with
    // their NULs, 82 bytes in all.
    const std::string good = BuildMo({{"|A|One", "Un"}, {"|A|Two", "Deux"}});
    const u32 size = u32(good.size());
    const auto patched = [&](u32 offset, u32 value) {
        std::string file = good;
        Put32(file, offset, value);
        return file;
    };
    // Entries 0 and 1 of the originals' table at 28, of the translations' at 44.
    std::string unterminated = good;
    // This byte is the NUL after "Deux".
    unterminated.back() = 'x';
    // 200 equal keys with empty translations; after the long text is appended, every translation
    // offset is pointed at it, while each length stays 0.
    std::vector<MoEntry> shared(200, {"|K|Key", ""});
    std::string sharing = BuildMo(shared);
    const std::string longText(1000, 'L');
    sharing += longText + '\0';
    for (u32 i = 0; i < 200; ++i) {
        // This is the offset word of translation i; the value is where the 1000 'L's begin.
        Put32(sharing, 28 + 8 * (200 + i) + 4, u32(sharing.size() - longText.size() - 1));
    }
    // 0x20000000 × 8 is exactly 2^32, which wraps to 0 in 32 bits. A table of two at size - 15
    // ends one byte past the end. 0xFFFFFFF8 + 16 wraps to 8, and 0xFFFFFFFC + 16 wraps to 12.
    // Offset 32 is key 0's offset, and 56 is translation 1's offset. The shared file is under 6000
    // bytes, yet it asks for 200 × 1000 characters.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"huge count", patched(8, 0x20000000)},
        {"translations one byte short", patched(16, size - 15)},
        {"originals past the end", patched(12, size - 8)},
        {"originals wrapping", patched(12, 0xFFFFFFF8)},
        {"translations wrapping", patched(16, 0xFFFFFFFC)},
        {"key offset at the end", patched(28 + 4, size)},
        {"translation offset huge", patched(44 + 12, 0xFFFFFFFF)},
        {"no NUL before the end", unterminated},
        {"200 entries share one long text", sharing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CClassicTranslator translator;
        CClassicString error;
        CLogWatch log;
        EXPECT_FALSE(Load(translator, c.bytes, error));
        EXPECT_EQ(std::string(error.GetText()), "Invalid mo file");
        EXPECT_EQ(log.Since(), "");
        ExpectEmpty(translator);
    }

    // A little sharing is fine: two translations point at one text.
    std::string twoShare = good;
    // Translation 0 gets translation 1's offset while its length field still says 2, and the
    // answer is all of "Deux".
    Put32(twoShare, 44 + 4, platform::LoadU32Le(&good[44 + 12]));
    CClassicTranslator translator;
    CClassicString error;
    ASSERT_TRUE(Load(translator, twoShare, error));
    EXPECT_EQ(Wide(translator.Translate(u"|A|One")), u"Deux");
    EXPECT_EQ(Wide(translator.Translate(u"|A|Two")), u"Deux");
}

// Duplicated keys answer with the first; an empty catalogue loads; the language code keeps 31
// characters; a new catalogue replaces the old one and Unload empties it.
TEST(ClassicTranslator, CatalogueLifecycle) {
    CClassicTranslator translator;
    CClassicString error;
    // The 36-character code is cut to 31; FindMessage gives 0 for the duplicated key, the first
    // entry.
    ASSERT_TRUE(Load(translator, BuildMo({{"|A|Key", "First"}, {"|A|Key", "Second"}}), error,
                     "abcdefghijklmnopqrstuvwxyz0123456789"));
    EXPECT_STREQ(translator.GetLanguageCode(), "abcdefghijklmnopqrstuvwxyz01234");
    EXPECT_EQ(translator.FindMessage(u"|A|Key"), 0);
    EXPECT_EQ(Wide(translator.Translate(u"|A|Key")), u"First");

    CLogWatch log;
    // An empty catalogue loads with language name "English", and the old catalogue's key falls
    // back to its text.
    ASSERT_TRUE(Load(translator, BuildMo({}), error, "de"));
    EXPECT_EQ(
        log.Since(),
        "[I18n] Language: de 'English'\r\n[I18n] MsgCount: 0\r\n[I18n] Encoding: Encoding\r\n");
    EXPECT_EQ(Wide(translator.Translate(u"|A|Key")), u"Key");

    // The new catalogue replaces "|A|Key"'s translation instead of adding to it.
    ASSERT_TRUE(Load(translator, BuildMo({{"|B|Other", "Autre"}}), error, "it"));
    EXPECT_EQ(Wide(translator.Translate(u"|A|Key")), u"Key");
    EXPECT_EQ(Wide(translator.Translate(u"|B|Other")), u"Autre");
    translator.Unload();
    ExpectEmpty(translator);
    EXPECT_EQ(Wide(translator.Translate(u"|B|Other")), u"Other");
}

// The hash table keeps 16-bit message indices with 0xFFFF for an empty slot: a catalogue of
// 65535 messages is looked up exactly, index 0xFFFE included, and one more message is refused.
TEST(ClassicTranslator, MessageCountIsCappedAtSixteenBitIndices) {
    CTempFolder folder;
    // With msgfmt's header the catalogue holds exactly kClassicTranslatorMaxMessages messages,
    // logged below as "65 535".
    constexpr u32 kCount = kClassicTranslatorMaxMessages - 1; // msgfmt adds the header entry
    std::string po = PoHeader("UTF-8");
    char line[64];
    for (u32 i = 0; i < kCount; ++i) {
        // msgfmt sorts by msgid, and zero padding keeps that order numeric, so key i becomes
        // message i + 1 after the header.
        snprintf(line, sizeof line, "msgid \"|K|k%05u\"\nmsgstr \"t%05u\"\n\n", i, i);
        po += line;
    }
    const std::string mo = Msgfmt(folder, "large", po);
    CClassicTranslator translator;
    CClassicString error;
    CLogWatch log;
    ASSERT_TRUE(Load(translator, mo, error));
    // The count is logged with a space between thousands.
    EXPECT_NE(log.Since().find("[I18n] MsgCount: 65 535\r\n"), std::string::npos);
    u32 wrong = 0;
    for (u32 i = 0; i < kCount; ++i) {
        snprintf(line, sizeof line, "|K|k%05u", i);
        const std::u16string key = Widen(line);
        snprintf(line, sizeof line, "t%05u", i);
        wrong += Wide(translator.Translate(key.c_str())) != Widen(line);
    }
    EXPECT_EQ(wrong, 0u);
    // The last message, index 0xFFFE: msgfmt's header entry is message 0.
    EXPECT_EQ(Wide(translator.GetKey(0xFFFE)), u"|K|k65533");
    EXPECT_EQ(translator.FindMessage(u"|K|k65533"), 0xFFFE);

    // 65536 entries, one past the cap, with distinct keys "k0", "k1" and so on.
    std::vector<MoEntry> entries(kClassicTranslatorMaxMessages + 1);
    for (u32 i = 0; i < entries.size(); ++i) {
        entries[i].key = std::string("k") + std::to_string(i);
    }
    EXPECT_FALSE(Load(translator, BuildMo(entries), error));
    EXPECT_EQ(std::string(error.GetText()), "Invalid mo file");
    ExpectEmpty(translator);
}

// Six-character keys whose PJW hash is the same: with characters below 256 the hash of six
// characters is the sum of c x 16^(5 - i) and never folds its top bits, so a depth-first search
// lists keys of one sum. Each is checked against the catalogue's own hash.
std::vector<std::string> CollidingKeys(u32 count) {
    // The weights are 16^5 down to 1. least[i] and most[i] are the smallest and largest sums that
    // positions i to 5 can reach with characters 1 to 255; both are 0 at 6.
    constexpr u32 kLow = 1, kHigh = 255;
    u32 weight[6], least[7] = {}, most[7] = {};
    for (u32 i = 0; i < 6; ++i) {
        weight[i] = 1u << (4 * (5 - i));
    }
    for (u32 i = 6; i-- > 0;) {
        least[i] = least[i + 1] + kLow * weight[i];
        most[i] = most[i + 1] + kHigh * weight[i];
    }
    // least[0] is 0x111111, so the target 0x888888 is the sum when every character is 0x80, in the
    // middle of the range, where solutions are many.
    const u32 target = 0x80 * least[0];
    std::vector<std::string> keys;
    std::string key(6, '\0');
    // The lambda takes itself as a parameter to recurse; rest is the sum still to be reached from
    // position i onward, and the search stops once count keys are found.
    const auto search = [&](const auto& self, u32 i, u32 rest) -> void {
        for (u32 c = kLow; c <= kHigh && keys.size() < count; ++c) {
            if (c * weight[i] > rest) {
                break;
            }
            const u32 left = rest - c * weight[i];
            // Characters rise, so a too-large c ends the loop, but a too-small one only skips to
            // the next c.
            if (left < least[i + 1] || left > most[i + 1]) {
                continue;
            }
            key[i] = char(c);
            // Position 5 has weight 1 and least[6] = most[6] = 0, so arriving here means left is
            // exactly 0.
            if (i == 5) {
                keys.push_back(key);
            } else {
                self(self, i + 1, left);
            }
        }
    };
    search(search, 0, target);
    for (const std::string& k : keys) {
        EXPECT_EQ(ClassicHashPjwWide(Widen(k).c_str()), target);
    }
    return keys;
}

// Keys that share a probe sequence cannot make loading quadratic: a key met again stops at its
// first message, which answers for it, and a catalogue whose distinct keys share one hash is
// refused once its probing passes a few probes per message. A few colliding keys among many
// ordinary ones still load.
TEST(ClassicTranslator, RepeatedAndCollidingKeysLoadInLinearWork) {
    // 30 distinct keys, at every i with i % 1000 == 999; the other 29970 entries repeat "|K|Same".
    std::vector<MoEntry> equal(30000);
    for (u32 i = 0; i < equal.size(); ++i) {
        equal[i] = {i % 1000 == 999 ? std::string("|K|Other") + std::to_string(i) : "|K|Same",
                    std::string("t") + std::to_string(i)};
    }
    CClassicTranslator translator;
    CClassicString error;
    ASSERT_TRUE(Load(translator, BuildMo(equal), error));
    EXPECT_EQ(translator.GetMessageCount(), 30000u);
    EXPECT_EQ(translator.FindMessage(u"|K|Same"), 0);
    EXPECT_EQ(Wide(translator.Translate(u"|K|Same")), u"t0");
    EXPECT_EQ(Wide(translator.Translate(u"|K|Other29999")), u"t29999");
    EXPECT_EQ(translator.FindMessage(u"|K|Other999"), 999);

    // 30000 distinct keys with one hash must be refused even though none repeats.
    const std::vector<std::string> colliding = CollidingKeys(30000);
    ASSERT_EQ(colliding.size(), 30000u);
    std::vector<MoEntry> crowded;
    for (const std::string& key : colliding) {
        crowded.push_back({key, "x"});
    }
    EXPECT_FALSE(Load(translator, BuildMo(crowded), error));
    EXPECT_EQ(std::string(error.GetText()), "Invalid mo file");
    ExpectEmpty(translator);

    std::vector<MoEntry> mixed;
    // One colliding key follows every 50th ordinary key, giving 40 colliding keys among 2000.
    for (u32 i = 0; i < 2000; ++i) {
        mixed.push_back(
            {std::string("|K|Key") + std::to_string(i), std::string("k") + std::to_string(i)});
        if (i % 50 == 0) {
            mixed.push_back({colliding[i / 50], std::string("c") + std::to_string(i / 50)});
        }
    }
    ASSERT_TRUE(Load(translator, BuildMo(mixed), error));
    u32 wrong = 0;
    for (u32 i = 0; i < 2000; ++i) {
        // Colliding keys hold bytes above 0x7F, so every key is widened the way the catalogue
        // widens it.
        wrong +=
            Wide(translator.Translate(Widen(std::string("|K|Key") + std::to_string(i)).c_str())) !=
            Widen(std::string("k") + std::to_string(i));
    }
    for (u32 j = 0; j < 40; ++j) {
        wrong += Wide(translator.Translate(Widen(colliding[j]).c_str())) !=
                 Widen(std::string("c") + std::to_string(j));
    }
    EXPECT_EQ(wrong, 0u);
}

} // namespace
