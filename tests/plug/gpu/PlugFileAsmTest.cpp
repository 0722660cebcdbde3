// The assembler programs: the directive and register readers, the condition stack, the pixel
// build with its conditions and parameter step, the vertex build with its slot and output
// counting and its register renaming, loading and the notifications of both builds.
#include "plug/gpu/PlugFileAsm.h"

#include "plug/gpu/GpuTables.h"
#include "plug/shader/RenderPathId.h"
#include "system/fid/SystemParamSet.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/PlugTestSupport.h"

#include <set>
#include <string>
#include <vector>

namespace {

// Adds nothing to the engine fixture, so each test below gets the same engine set-up and tear-down
// and builds its programs from text or from files in a temporary folder.
class PlugFileAsm : public CPlugEngineFixture {};

// Records the id of every message it receives, in order of arrival. The tests compare that list
// with what a build should send: empty for the vertex build, one entry per pixel build or
// parameter step.
struct CObserver : CMwNod {
    void OnMessage(u32* id, CMwNod*, u32) override { m_Ids.push_back(*id); }
    std::vector<u32> m_Ids;
};

// Unlike NewProgram in the HLSL support, this also calls CollectDefines right after the text is
// set. That happens before any test sets a define value, asks SupportsRenderPath or builds, and
// PixelParamSets relies on it.
template <class T>
CMwNodRef Program(const std::string& text) {
    CMwNodRef ref(new T);
    T& program = static_cast<T&>(*ref.Get());
    program.m_Text.Assign(CClassicStringRef(text.data(), u32(text.size())));
    program.CollectDefines();
    return ref;
}

// An unchecked static cast. The caller must know the node's class, as every use here does by
// pairing it with the class the node was made with.
template <class T>
T& As(const CMwNodRef& ref) {
    return static_cast<T&>(*ref.Get());
}

// Linear search of g_GpuLoadIds by exact name, turning the table index into a binding code. This
// keeps the expected strings tied to the table's order instead of fixed numbers. An unknown name
// records a test failure and returns 0.
u16 LoadIdCode(const char* name) {
    for (u32 i = 0; i < kGpuLoadIdCount; ++i)
        if (std::string_view(g_GpuLoadIds[i].Name) == name)
            return GpuConstantBinding::LoadIdCode(i);
    ADD_FAILURE() << name;
    return 0;
}

// "code@register" for every float binding.
std::string Bindings(const CPlugFileGPU& program) {
    // Entries are joined by single spaces with no leading space, so an empty list gives "". The
    // expectations show LoadFx bindings with code 0, as in "ambient@0 0@1".
    std::string out;
    for (const GpuConstantBinding& b : program.m_FloatBindings)
        out.append(out.empty() ? "" : " ")
            .append(std::to_string(b.m_Code) + "@")
            .append(std::to_string(b.m_Register));
    return out;
}

// "name:conversion:rows:(x,y,z,w)" for every LoadFx entry.
std::string LoadFx(const CPlugFileGPU& program) {
    std::string out;
    for (const LoadFxEntry& e : program.m_LoadFx) {
        // Each entry keeps only the index of its first default in m_LoadFxDefaults. Only that one
        // Vec4 is printed, whatever the row count, for example "Tint:0:4:(1,0,0,1)".
        const Vec4& v = program.m_LoadFxDefaults[e.GetFirstDefault()];
        char text[128];
        // %g prints 0.5 as 0.5 and 1 as 1, so the expected strings carry no trailing zeros.
        // snprintf cuts anything past the 128-byte buffer instead of overrunning it.
        std::snprintf(text, sizeof text, "%s:%u:%u:(%g,%g,%g,%g)", e.m_Name.GetChars(),
                      e.GetConversion(), e.GetRows(), v.x, v.y, v.z, v.w);
        out.append(out.empty() ? "" : " ").append(text);
    }
    return out;
}

// "name@register" for every sampler.
std::string Samplers(const CPlugFileGPU& program) {
    // Each entry also gets "/" and its kind, as in "Normal@0/1". The list follows m_Samplers,
    // which the "sampler" case shows ordered by register rather than by line: t0 comes out before
    // t3 although it was declared after it.
    std::string out;
    for (const GpuSamplerEntry& s : program.m_Samplers)
        out.append(out.empty() ? "" : " ")
            .append(s.m_Name.GetChars())
            .append("@")
            .append(std::to_string(s.GetRegister()))
            .append("/")
            .append(std::to_string(s.GetKind()));
    return out;
}

// The report without its head.
std::string Messages(const std::string& report, const char* kind) {
    // The head is the kind, a space, two quote marks and a space; the quotes are empty for every
    // program built here from text. The std::min keeps substr from throwing when the report is
    // shorter than the head, after the EXPECT has already recorded that failure.
    const std::string head = std::string(kind) + " \"\" ";
    EXPECT_TRUE(report.starts_with(head)) << report;
    return report.substr(std::min(head.size(), report.size()));
}

TEST_F(PlugFileAsm, Readers) {
    // Directive cases: leading blanks and tabs, blanks after "//" and blanks before "(" are all
    // accepted. The directive name is case-sensitive ("load" is refused), a single "/" is not a
    // comment, a longer word such as "Loading" is refused, and a directive after an instruction on
    // the same line is not read.
    const struct {
        const char* Line;
        EAsmDirective Kind;
        const char* Arguments;
    } directives[] = {
        {"// Decl(t0, Base)", EAsmDirective::Decl, "t0, Base)"},
        {"  \t//Load(c0, Time)", EAsmDirective::Load, "c0, Time)"},
        {"//  LoadFx (Tint, c0)", EAsmDirective::LoadFx, "Tint, c0)"},
        {"// load(c0, Time)", EAsmDirective::None, ""},
        {"/ Load(c0, Time)", EAsmDirective::None, ""},
        {"// Loading(c0)", EAsmDirective::None, ""},
        {"mov r0, c0 // Load(c0, Time)", EAsmDirective::None, ""},
    };
    for (const auto& c : directives) {
        SCOPED_TRACE(c.Line);
        std::string_view arguments;
        // The argument text is compared only for recognized directives. For None the test leaves
        // its value unchecked.
        EXPECT_EQ(ReadAsmDirective(c.Line, arguments), c.Kind);
        if (c.Kind != EAsmDirective::None) {
            EXPECT_EQ(arguments, c.Arguments);
        }
    }

    // Every argument but the last needs its ","; the last may end at ")"; nothing after ")".
    AsmArgumentReader args(" a ,\tb\r\n, c ) , d");
    // Trace: "a" is read up to its comma; "b" comes back with the tab and the "\r\n" around it
    // trimmed.
    std::string_view out;
    EXPECT_TRUE(args.Next(false, out));
    EXPECT_EQ(out, "a");
    EXPECT_TRUE(args.Next(false, out));
    EXPECT_EQ(out, "b");
    // A fresh reader on " c )" asked for a non-last argument fails, because only the last argument
    // may end at ")".
    EXPECT_FALSE(AsmArgumentReader(" c )").Next(false, out));
    EXPECT_TRUE(args.Next(true, out));
    EXPECT_EQ(out, "c");
    // After the closing ")" the reader gives nothing more, even though ", d" follows in the text.
    EXPECT_FALSE(args.Next(true, out));
    // A last argument without any ")" is refused rather than read to the end of the text.
    EXPECT_FALSE(AsmArgumentReader("unterminated").Next(true, out));

    // Register cases: the letter in the text may be upper case ("C3", "V16"), while the requested
    // letter is lower case. A mask may be empty after a "." ("c1." gives hasMask with an empty
    // mask). A number too large for the field reads as 0x7FFFFFFF instead of wrapping. A sign, a
    // missing number or the wrong letter ("t2" asked as 'c') is refused. "c5abc" reads 5 but "c0x"
    // is refused, and any change to the reader must keep both.
    const struct {
        const char* Text;
        char Letter;
        bool Read;
        u32 Number;
        bool HasMask;
        const char* Mask;
    } registers[] = {
        {"c12", 'c', true, 12, false, ""},  {"C3.xyz", 'c', true, 3, true, "xyz"},
        {"t7", 't', true, 7, false, ""},    {"V16", 'v', true, 16, false, ""},
        {"c5abc", 'c', true, 5, false, ""}, {"c00", 'c', true, 0, false, ""},
        {"c0x", 'c', false, 0, false, ""},  {"c", 'c', false, 0, false, ""},
        {"r0", 'c', false, 0, false, ""},   {"c-1", 'c', false, 0, false, ""},
        {"c1.", 'c', true, 1, true, ""},    {"c99999999999", 'c', true, 0x7FFFFFFF, false, ""},
        {"t2", 'c', false, 0, false, ""},
    };
    for (const auto& c : registers) {
        SCOPED_TRACE(c.Text);
        // The number starts at 1234 so that a reader reporting success without writing it would be
        // caught. It, the mask and the flag are checked only when the case should read.
        u32 number = 1234;
        std::string_view mask;
        bool hasMask = false;
        EXPECT_EQ(ReadAsmRegister(c.Text, c.Letter, number, mask, hasMask), c.Read);
        if (c.Read) {
            EXPECT_EQ(number, c.Number);
            EXPECT_EQ(hasMask, c.HasMask);
            EXPECT_EQ(mask, c.Mask);
        }
    }
}

// A level is active only when its own condition holds and every outer level is active; levels
// past the limit are refused but still counted, so their closing lines match.
TEST_F(PlugFileAsm, ConditionStack) {
    // A fresh stack is active. Pop, Else and Elif with no open level fail instead of changing
    // anything.
    AsmConditionStack stack;
    EXPECT_TRUE(stack.IsActive());
    EXPECT_FALSE(stack.Pop());
    EXPECT_FALSE(stack.Else());
    EXPECT_FALSE(stack.Elif(true));
    ASSERT_TRUE(stack.Push(false));
    ASSERT_TRUE(stack.Push(true));
    EXPECT_FALSE(stack.IsActive()); // inner true inside outer false
    // Else flips the inner level to false, and the level stays inactive either way because its
    // outer level is false.
    ASSERT_TRUE(stack.Else());
    EXPECT_FALSE(stack.IsActive());
    ASSERT_TRUE(stack.Pop());
    // With the inner level popped, Elif(true) on the outer level, whose own branch was false,
    // takes its branch, so the stack becomes active.
    ASSERT_TRUE(stack.Elif(true));
    EXPECT_TRUE(stack.IsActive());
    ASSERT_TRUE(stack.Elif(true)); // a branch was taken
    EXPECT_FALSE(stack.IsActive());
    // Else after a taken branch is not taken either, so the level stays inactive until its Pop.
    ASSERT_TRUE(stack.Else());
    EXPECT_FALSE(stack.IsActive());
    ASSERT_TRUE(stack.Pop());
    EXPECT_TRUE(stack.IsEmpty());

    // Filling exactly kMaxDepth levels of true conditions keeps the stack active; the next Push is
    // the first one refused.
    for (u32 i = 0; i < AsmConditionStack::kMaxDepth; ++i)
        ASSERT_TRUE(stack.Push(true));
    EXPECT_TRUE(stack.IsActive());
    // The refused Push returns false but still counts a level and makes the stack inactive. Else
    // on that level succeeds without activating it, and Pop removes it so the stack is active
    // again.
    EXPECT_FALSE(stack.Push(true));
    EXPECT_FALSE(stack.IsActive());
    EXPECT_TRUE(stack.Else());
    EXPECT_FALSE(stack.IsActive());
    EXPECT_TRUE(stack.Pop());
    EXPECT_TRUE(stack.IsActive());
    // The kMaxDepth pops still needed afterwards show that the refused level was counted on its
    // own and not in place of a real one.
    for (u32 i = 0; i < AsmConditionStack::kMaxDepth; ++i)
        ASSERT_TRUE(stack.Pop());
    EXPECT_TRUE(stack.IsEmpty());
}

TEST_F(PlugFileAsm, ClassesAndFiles) {
    CMwNodRef v(new CPlugFileVsh);
    CMwNodRef p(new CPlugFilePsh);
    // Class ids are compared as the fixed values the registry uses; both classes also answer
    // IsKindOf for their GPU base class.
    EXPECT_EQ(v->GetClassId(), 0x09042000u);
    EXPECT_EQ(p->GetClassId(), 0x09045000u);
    EXPECT_TRUE(v->IsKindOf(CPlugFileGPUV::s_ClassId));
    EXPECT_TRUE(p->IsKindOf(CPlugFileGPUP::s_ClassId));
    EXPECT_STREQ(As<CPlugFileVsh>(v).GetAsmSuffix(), "vsh.txt");
    EXPECT_STREQ(As<CPlugFilePsh>(p).GetAsmSuffix(), "psh.txt");
    EXPECT_STREQ(As<CPlugFileVsh>(v).GetEntryName(), "");
    EXPECT_STREQ(As<CPlugFilePsh>(p).GetEntryName(), "");
    EXPECT_EQ(As<CPlugFileVsh>(v).m_VersionIdMin, 0x101u);
    EXPECT_EQ(As<CPlugFilePsh>(p).m_VersionIdMin, 0x101u);
    const struct {
        const char16_t* Name;
        u32 ClassId;
    } files[] = {{u"a.vsh.txt", 0x09042000},
                 {u"a.VSH.cry", 0x09042000},
                 {u"a.psh.txt", 0x09045000},
                 {u"a.psh.cry", 0x09045000}};
    for (const auto& f : files) {
        // The class follows from the file name's suffix. The suffix is matched without regard to
        // case ("VSH"), and ".txt" and ".cry" give the same class.
        const u32 id = CPlugFile::ClassIdFromFileName(CClassicWideString(f.Name));
        EXPECT_EQ(id, f.ClassId);
        // The registry creates a node from the id alone; a null node would mean the id has no
        // registered class.
        CMwNodRef made(CMwClassRegistry::CreateNodById(id));
        ASSERT_NE(made.Get(), nullptr);
        EXPECT_EQ(made->GetClassId(), f.ClassId);
    }
}

// Directives of pixel programs: what is recorded, the messages and whether the flag is cleared.
TEST_F(PlugFileAsm, PixelDirectives) {
    // The two codes come from the table through LoadIdCode, so reordering the table does not break
    // the expected strings.
    const u16 ambient = LoadIdCode("LightAmbient");
    const u16 time = LoadIdCode("Time");
    // Pixel directive cases. A LoadFx with nothing before it is refused at c1 but accepted at c0,
    // while a first Load may sit anywhere (c5). A name's prefix is dropped ("RgbTint" becomes
    // "Tint", "InvFade" becomes "Fade"). Missing values become 0 with w at 1, while ".a" puts its
    // value in w. Values past the mask ("9") or after a word ("none, 3") are ignored. Only r, g,
    // b, a mask letters of at most four are accepted. A Decl past t7 and a negative register are
    // dropped without a message.
    const struct {
        const char* Case;
        std::string Text;
        std::string Bindings;
        std::string LoadFx;
        std::string Samplers;
        std::string Messages;
    } cases[] = {
        {"LoadFx first at c1", "// LoadFx(Tint, c1, 1, 0, 0)", "", "", "",
         "LoadFx must use contiguous registers : \r\nRegister of \"Tint\" can not be c1\r\n"},
        {"LoadFx after a Load", "// Load(c0, LightAmbient)\n// LoadFx(Tint, c1, 1, 0, 0)",
         std::to_string(ambient) + "@0 0@1", "Tint:0:4:(1,0,0,1)", "", ""},
        {"alpha mask", "// LoadFx(RgbTint, c0.a, 0.5)", "0@0", "Tint:3:4:(0,0,0,0.5)", "", ""},
        {"partial mask", "// LoadFx(InvFade, c0.rG, 0.25, 0.75, 9)", "0@0",
         "Fade:2:2:(0.25,0.75,0,1)", "", ""},
        {"values stop at a word", "// LoadFx(Gloss, c0, 2, none, 3)", "0@0", "Gloss:0:4:(2,0,0,1)",
         "", ""},
        {"no values", "// LoadFx(AlphaCut, c0.A)", "0@0", "Cut:4:4:(0,0,0,1)", "", ""},
        {"other mask", "// LoadFx(Gloss, c0.xy, 1)", "", "", "", "Syntax Error\r\n"},
        {"long mask", "// LoadFx(Gloss, c0.rgbar, 1)", "", "", "", "Syntax Error\r\n"},
        {"sampler", "// Decl(t3, Diffuse)\r// Decl( T0 ,Normal)", "", "", "Normal@0/1 Diffuse@3/1",
         ""},
        {"sampler past t7", "// Decl(t8, Diffuse)", "", "", "", ""},
        {"unknown LoadId", "// Load(c0, Nothing)", "", "", "", "LoadId \"Nothing\" inconnu\r\n"},
        {"LoadId names are exact", "// Load(c0, lightambient)", "", "", "",
         "LoadId \"lightambient\" inconnu\r\n"},
        {"gap", "// Load(c0, LightAmbient)\n\n// Load(c2, Time)", std::to_string(ambient) + "@0",
         "", "",
         "Load must use contiguous registers : \r\nFirst register of \"Time\" must be c1 instead "
         "of c2\r\n"},
        {"first Load anywhere", "// Load(c5, Time)", std::to_string(time) + "@5", "", "", ""},
        {"negative register", "// Load(c-1, Time)", "", "", "", ""},
        {"missing argument", "// Load(c0)", "", "", "", "Syntax Error\r\n"},
        {"blanks", "  //\tLoad ( c0 ,\tTime ) trailing", std::to_string(time) + "@0", "", "", ""},
        {"comments and instructions", "; Load(c0, Time)\nmov r0, c0\n// note", "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        CMwNodRef ref = Program<CPlugFilePsh>(c.Text);
        CPlugFilePsh& program = As<CPlugFilePsh>(ref);
        // Every case answers 1, even with messages reported. The pixel build only records: it
        // marks the program analysed, does not assemble it and leaves no code.
        ASSERT_EQ(program.Compile(1, 0), 1);
        EXPECT_EQ(Bindings(program), c.Bindings);
        EXPECT_EQ(LoadFx(program), c.LoadFx);
        EXPECT_EQ(Samplers(program), c.Samplers);
        EXPECT_EQ(Messages(program.m_BuildReport, "Pixel Shader"), c.Messages);
        EXPECT_EQ(program.m_IsAnalysed, 1u);
        EXPECT_EQ(program.m_IsAssembled, 0u);
        EXPECT_EQ(program.m_Code.m_Count, 0u);
    }
    // Empty text is the one case here where the pixel build answers 0 and leaves the program
    // unanalysed.
    CMwNodRef empty = Program<CPlugFilePsh>("");
    EXPECT_EQ(As<CPlugFilePsh>(empty).Compile(1, 0), 0);
    EXPECT_EQ(As<CPlugFilePsh>(empty).m_IsAnalysed, 0u);
}

TEST_F(PlugFileAsm, PixelVersion) {
    // Version lines: "ps." and "ps_" forms are read. "ps.1.0" gives 0x101, the same value as the
    // minimum set at construction, and a trailing comment is accepted. Malformed forms keep 0x101
    // and end the report with a syntax error, while the upper-case "PS.2.0" is not taken as a
    // version line at all, so it gives neither a version nor an error.
    const struct {
        const char* Line;
        u32 Version;
        bool SyntaxError;
    } cases[] = {
        {"ps.1.4", 0x104, false},       {"ps_2_0", 0x200, false},  {"ps.1.0", 0x101, false},
        {"  ps.1.1 ; x", 0x101, false}, {"ps_3_0", 0x300, false},  {"ps.1", 0x101, true},
        {"ps_2_x", 0x101, true},        {"ps.300.0", 0x101, true}, {"PS.2.0", 0x101, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        CMwNodRef ref = Program<CPlugFilePsh>(c.Line);
        CPlugFilePsh& program = As<CPlugFilePsh>(ref);
        ASSERT_EQ(program.Compile(1, 0), 1);
        EXPECT_EQ(program.m_VersionIdMin, c.Version);
        EXPECT_EQ(program.m_BuildReport.ends_with("Syntax Error\r\n"), c.SyntaxError);
    }
}

// Condition lines: which Decl directives are recorded, by the define values given.
TEST_F(PlugFileAsm, PixelConditions) {
    // Condition cases: the words after "#" match without regard to case ("#IFDEF", "#Else"), but
    // "defined" must be lower case. A "#define" line defines nothing, so A stays undefined. A
    // stray "#endif" is an error, yet the Decl after it is still recorded. "#if A" without
    // defined() is an error and its block is skipped. Other "#" lines are passed over.
    const struct {
        const char* Case;
        std::vector<const char*> Defines;
        std::string Text;
        std::string Samplers;
        bool SyntaxError;
    } cases[] = {
        {"ifdef taken",
         {"A"},
         "#ifdef A\n// Decl(t0, In)\n#else\n// Decl(t1, Out)\n#endif\n// Decl(t2, After)",
         "In@0/1 After@2/1",
         false},
        {"else taken",
         {},
         "#IFDEF A\n// Decl(t0, In)\n#Else\n// Decl(t1, Out)\n#ENDIF",
         "Out@1/1",
         false},
        {"ifndef", {}, "#ifndef A\n// Decl(t0, In)\n#endif", "In@0/1", false},
        {"if defined and elif",
         {"B"},
         "#if defined(A)\n// Decl(t0, A)\n#elif defined(B)\n// Decl(t1, B)\n#elif "
         "defined(B)\n// Decl(t2, B2)\n#else\n// Decl(t3, None)\n#endif",
         "B@1/1",
         false},
        {"inner true inside outer false",
         {"B"},
         "#ifdef A\n#ifdef B\n// Decl(t0, Inner)\n#endif\n#else\n// Decl(t1, Outer)\n#endif",
         "Outer@1/1",
         false},
        {"define lines ignored", {}, "#define A 1\n#ifdef A\n// Decl(t0, In)\n#endif", "", false},
        {"endif alone", {}, "#endif\n// Decl(t0, In)", "In@0/1", true},
        {"else alone", {}, "#else", "", true},
        {"if without defined",
         {"A"},
         "#if A\n// Decl(t0, In)\n#endif\n// Decl(t1, After)",
         "After@1/1",
         true},
        {"defined is case-sensitive", {"A"}, "#if DEFINED(A)\n#endif", "", true},
        {"unclosed defined", {"A"}, "#if defined(A\n#endif", "", true},
        {"other lines", {"A"}, "#pragma x\n#ifdef A\n// Decl(t0, In)\n#endif", "In@0/1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        CMwNodRef ref = Program<CPlugFilePsh>(c.Text);
        CPlugFilePsh& program = As<CPlugFilePsh>(ref);
        // Each define is set to "1" after CollectDefines has run in Program and before the build.
        for (const char* define : c.Defines)
            program.SetDefineValue(CMwId::FromName(define), "1");
        ASSERT_EQ(program.Compile(1, 0), 1);
        EXPECT_EQ(Samplers(program), c.Samplers);
        EXPECT_EQ(program.m_BuildReport.find("Syntax Error") != std::string::npos, c.SyntaxError);
    }

    // Nesting of any depth: levels past the limit are syntax errors, and the text is still read.
    std::string deep;
    for (int i = 0; i < 300; ++i)
        deep += "#ifdef A\n";
    deep += "// Decl(t0, Deep)\n";
    for (int i = 0; i < 300; ++i)
        deep += "#endif\n";
    deep += "// Decl(t1, After)\n";
    CMwNodRef ref = Program<CPlugFilePsh>(deep);
    CPlugFilePsh& program = As<CPlugFilePsh>(ref);
    program.SetDefineValue(CMwId::FromName("A"), "1");
    ASSERT_EQ(program.Compile(1, 0), 1);
    EXPECT_EQ(Samplers(program), "After@1/1");
    EXPECT_NE(program.m_BuildReport.find("Syntax Error"), std::string::npos);
}

// The pixel texts with nested conditions give the directives that the system's C preprocessor
// keeps for the same define values.
TEST_F(PlugFileAsm, PixelConditionsMatchThePreprocessor) {
    // Nests ifdef, ifndef, elif defined, else and if defined, two levels deep. Each name is
    // single-digit registered so the extraction below can rely on fixed offsets.
    const std::string text = "#ifdef a\n"
                             "// Decl(t0, A)\n"
                             "#ifndef b\n"
                             "// Decl(t1, AnotB)\n"
                             "#elif defined(c)\n"
                             "// Decl(t2, AbC)\n"
                             "#else\n"
                             "// Decl(t3, AbnotC)\n"
                             "#endif\n"
                             "#else\n"
                             "#if defined(b)\n"
                             "// Decl(t4, notAB)\n"
                             "#ifdef c\n"
                             "// Decl(t5, notABC)\n"
                             "#endif\n"
                             "#endif\n"
                             "// Decl(t6, notA)\n"
                             "#endif\n"
                             "// Decl(t7, All)\n";
    CTempFolder folder;
    WriteWholeFile(folder.File("p.psh"), text);
    // Each of the 8 masks defines a subset of a, b and c, both for the program and as -D flags for
    // the system cpp.
    for (u32 mask = 0; mask < 8; ++mask) {
        SCOPED_TRACE(mask);
        std::string flags;
        CMwNodRef ref = Program<CPlugFilePsh>(text);
        CPlugFilePsh& program = As<CPlugFilePsh>(ref);
        for (u32 bit = 0; bit < 3; ++bit) {
            if (!(mask & (1u << bit)))
                continue;
            const std::string name(1, char('a' + bit));
            flags += " -D" + name;
            program.SetDefineValue(CMwId::FromName(name.c_str()), "1");
        }
        // -C keeps comments, which is needed because the Decl directives are "//" comments that
        // cpp would otherwise strip. -P drops the line markers. This needs a cpp on the path.
        const std::string kept = RunCommand("cpp -P -C" + flags + " " + folder.File("p.psh"));
        std::set<std::string> expected;
        // at + 9 skips "Decl(t", the one-digit register and ", ". For example, "Decl(t3, AbnotC)"
        // yields "AbnotC". Sets are compared, so order and registers are ignored.
        for (size_t at = kept.find("Decl(t"); at != std::string::npos;
             at = kept.find("Decl(t", at + 1))
            expected.insert(kept.substr(at + 9, kept.find(')', at) - at - 9));
        ASSERT_EQ(program.Compile(1, 0), 1);
        std::set<std::string> recorded;
        for (const GpuSamplerEntry& s : program.m_Samplers)
            recorded.insert(s.m_Name.GetChars());
        EXPECT_EQ(recorded, expected) << kept;
        EXPECT_EQ(program.m_BuildReport.find("Syntax Error"), std::string::npos);
    }
}

// The parameter step: the Opacity and LightOcc values set their define when the text names it,
// and the build follows at once, telling the observers once.
TEST_F(PlugFileAsm, PixelParamSets) {
    // The first line names both defines, so CollectDefines in Program finds them; the conditions
    // below then pick the samplers.
    const std::string text = "// DZunPDefinedPC2_RenderPath_Opacity DZunPDefinedPC2_LightOcc\n"
                             "#ifdef DZunPDefinedPC2_RenderPath_Opacity\n"
                             "// Decl(t0, Opaque)\n"
                             "#else\n"
                             "// Decl(t1, Plain)\n"
                             "#endif\n"
                             "#ifdef DZunPDefinedPC2_LightOcc\n"
                             "// Decl(t2, Occ)\n"
                             "#endif\n";
    // Any nonzero value sets its define: LightOcc 5 acts as 1, and 0 sets nothing. The queries
    // count one entry per define the text names, and none when it names neither.
    const struct {
        const char* Case;
        bool NamesDefines;
        u32 Opacity;
        u32 LightOcc;
        std::string Samplers;
        u32 Queries;
    } cases[] = {
        {"both set", true, 1, 5, "Opaque@0/1 Occ@2/1", 2},
        {"opacity 0", true, 0, 1, "Plain@1/1 Occ@2/1", 2},
        {"none", true, 0, 0, "Plain@1/1", 2},
        {"text names no define", false, 1, 1, "Plain@1/1", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        CMwNodRef ref = Program<CPlugFilePsh>(
            c.NamesDefines ? text
                           : "#ifdef Opacity\n// Decl(t0, Opaque)\n#else\n// Decl(t1, "
                             "Plain)\n#endif\n");
        CPlugFilePsh& program = As<CPlugFilePsh>(ref);
        EXPECT_EQ(program.SupportsRenderPath(&g_RenderPathIds[RenderPath_Opacity]), c.NamesDefines);
        EXPECT_EQ(program.SupportsRenderPath(&g_RenderPathIds[RenderPath_LightOcc]),
                  c.NamesDefines);
        EXPECT_FALSE(program.SupportsRenderPath(&g_RenderPathIds[RenderPath_Shadow]));
        // Only the paths whose define the text names are supported: Shadow never is here, and a
        // null path is refused.
        EXPECT_FALSE(program.SupportsRenderPath(nullptr));
        CMwNodRef observer(new CObserver);
        program.AddObserver(observer.Get());
        CSystemParamSet current;
        current.SetParam(CSystemParamId(g_RenderPathIds[RenderPath_Opacity], c.Opacity));
        current.SetParam(CSystemParamId(g_RenderPathIds[RenderPath_LightOcc], c.LightOcc));
        CSystemParamSet load;
        // One call reads the current set, adds the queried parameters to load, sets the defines
        // and builds at once. The samplers therefore reflect the new values right after it, and
        // the observer gets exactly one message.
        program.ApplyParamSets(&current, &load);
        EXPECT_EQ(load.GetCount(), c.Queries);
        EXPECT_EQ(Samplers(program), c.Samplers);
        EXPECT_EQ(program.m_IsAnalysed, 1u);
        EXPECT_EQ(As<CObserver>(observer).m_Ids, std::vector<u32>{0x09040000u});
        const CClassicString* value =
            program.GetDefineValue(CMwId::FromName(CPlugFilePsh::s_OpacityDefine));
        // A zero value leaves the define without any value rather than storing "0"; a set value is
        // always the text "1".
        EXPECT_EQ(value != nullptr, c.NamesDefines && c.Opacity != 0);
        if (value) {
            EXPECT_STREQ(value->GetText(), "1");
        }
        program.RemoveObserver(observer.Get());
    }
}

// Vertex directives and instructions: the build's answer, its records and its messages.
TEST_F(PlugFileAsm, VertexBuild) {
    // Every case but two begins with the Position input, because a vertex program without it fails
    // ("no Position").
    const std::string position = "// Decl(Position, v0)\n";
    const u16 camera = LoadIdCode("VisualPrCamera");
    // Vertex Load takes the name first, then the first and last registers; VisualPrCamera needs
    // four, c0 to c3. A wrong span or a gap is reported but the build still answers 1, dropping
    // that binding. A last register past c95, an unknown name, an input past v16 or a LoadFx
    // before any Load fails the build. Vertex LoadFx keeps the full name ("RgbScale"), needs a
    // mask and a value per mask letter.
    const struct {
        const char* Case;
        std::string Text;
        i32 Result;
        std::string Bindings;
        std::string LoadFx;
        std::string Messages;
    } cases[] = {
        {"four registers", position + "// Load(VisualPrCamera, c0, c3)", 1,
         std::to_string(camera) + "@0", "", ""},
        {"three registers given", position + "// Load(VisualPrCamera, c0, c2)", 1, "", "",
         "\"VisualPrCamera\" requires 4 registers => second register must be c3\r\n"},
        {"gap", position + "// Load(VisualPrCamera, c0, c3)\n// Load(Time, c5, c5)", 1,
         std::to_string(camera) + "@0", "",
         "Load must use contiguous registers : \r\nFirst register of \"Time\" must be c4 "
         "instead of c5\r\n"},
        {"last register past c95", position + "// Load(BonesToWorlds, c40, c99)", 0, "", "", ""},
        {"unknown LoadId", position + "// Load(Nothing, c0, c0)", 0, "", "",
         "LoadId \"Nothing\" inconnu\r\n"},
        {"unknown input", position + "// Decl(Colour, v1)", 0, "", "",
         "DeclId \"Colour\" inconnu\r\n"},
        {"input register past v16", position + "// Decl(Normal, v17)", 0, "", "", ""},
        {"no Position", "// Decl(Normal, v0)", 0, "", "", ""},
        {"LoadFx", position + "// Load(Time, c0, c0)\n// LoadFx(RgbScale, c1.xyz, 1, 2, 3)", 1,
         std::to_string(LoadIdCode("Time")) + "@0 0@1", "RgbScale:0:2:(1,2,3,1)", ""},
        {"LoadFx first", position + "// LoadFx(Scale, c0.x, 1)", 0, "", "", "Syntax Error\r\n"},
        {"LoadFx without mask", position + "// Load(Time, c0, c0)\n// LoadFx(Scale, c1, 1)", 0,
         std::to_string(LoadIdCode("Time")) + "@0", "", "Syntax Error\r\n"},
        {"LoadFx missing value", position + "// Load(Time, c0, c0)\n// LoadFx(Scale, c1.xy, 1)", 0,
         "", "", "Syntax Error\r\n"},
        {"LoadFx gap", position + "// Load(Time, c0, c0)\n// LoadFx(Scale, c2.x, 1)", 1,
         std::to_string(LoadIdCode("Time")) + "@0", "",
         "LoadFx must use contiguous registers : \r\nRegister of \"Scale\" can not be c2\r\n"},
        {"empty", "", 0, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        CMwNodRef ref = Program<CPlugFileVsh>(c.Text);
        CPlugFileVsh& program = As<CPlugFileVsh>(ref);
        ASSERT_EQ(program.Compile(1, 0), c.Result);
        EXPECT_EQ(Messages(program.m_BuildReport, "Vertex Shader"), c.Messages);
        // The analysed flag equals the answer. A failed build leaves no bindings and no prepared
        // text, so nothing half-built remains.
        EXPECT_EQ(program.m_IsAnalysed, u32(c.Result));
        if (c.Result == 0) {
            EXPECT_TRUE(program.m_FloatBindings.empty());
            EXPECT_EQ(program.m_PreparedText.GetLength(), 0u);
            continue;
        }
        EXPECT_EQ(Bindings(program), c.Bindings);
        EXPECT_EQ(LoadFx(program), c.LoadFx);
    }
}

TEST_F(PlugFileAsm, VertexInputsOutputsAndSlots) {
    // The inputs use registers v3, v5 and v7, but the mask bits follow the declared names. The
    // directives, "def", the ";" comment, the version line and the unknown "ab" add no slots.
    const std::string text = "vs.1.1\n"
                             "// Decl(Position, v3)\n"
                             "// Decl(Diffuse, v5)\n"
                             "// Decl(TexCoord3, v7)\n"
                             "// Load(VisualPrCamera, c0, c3)\n"
                             "// Load(VisualToFogTex, c4, c4)\n"
                             "// Load(Time, c5, c5)\n"
                             "def c90, 1, 0, 0, 1\n"
                             "; a comment\n"
                             "m4x4 oPos, vPosition, cVisualPrCamera\n"
                             "  mov oD0, vDiffuse\n"
                             "mov oT3.xy, vTexCoord3\n"
                             "m3x2 r0.xy, vPosition, cVisualPrCamera\n"
                             "dp4 oFog, vPosition, cVisualToFogTex\n"
                             "mov r1, oX\n"
                             "ab\n";
    CMwNodRef ref = Program<CPlugFileVsh>(text);
    CPlugFileVsh& program = As<CPlugFileVsh>(ref);
    ASSERT_EQ(program.Compile(1, 0), 1);
    EXPECT_EQ(program.m_InputMask, 0x1u | 0x200u | 0x20000u);
    // TexCoord3 implies four texture coordinate sets, 0 to 3.
    EXPECT_EQ(program.m_TexCoordSetCount, 4u);
    // Pos (3), D0 (0), T3 (8), Fog (2).
    EXPECT_EQ(program.m_OutputMask, (1u << 3) | 1u | (1u << 8) | (1u << 2));
    // Slots per instruction: m4x4 4, mov 1, mov 1, m3x2 2, dp4 1, mov 1. The "oX" operand adds no
    // output bit.
    EXPECT_EQ(program.m_InstructionSlotCount, 4u + 1u + 1u + 2u + 1u + 1u);
    EXPECT_EQ(program.m_PositionRegister, 3u);
    EXPECT_EQ(program.m_FogDeclared, 1u);
    EXPECT_EQ(program.m_FogMode, 5u);
    EXPECT_EQ(program.m_FogRegister, 5); // moved by the later Load
    // Six registers, c0 to c5, come from the Load spans; the "def c90" line is not counted.
    EXPECT_EQ(program.m_FloatRegisterCount, 6u);
    // The build prepares the text but produces no assembled tokens here.
    EXPECT_TRUE(program.m_AssembledTokens.empty());
    const std::string prepared(program.m_PreparedText.GetText(),
                               program.m_PreparedText.GetLength());
    // vPosition becomes its declared v3 and cVisualPrCamera its first register c0.
    EXPECT_NE(prepared.find("m4x4 oPos, v3, c0\n"), std::string::npos) << prepared;
    // Inputs are renamed by their table name: the alias stays as written.
    EXPECT_NE(prepared.find("mov oD0, vDiffuse\n"), std::string::npos) << prepared;
    EXPECT_NE(prepared.find("dp4 oFog, v3, c4\n"), std::string::npos) << prepared;

    // A program of one instruction: a matrix product with a declared input and a loaded matrix.
    CMwNodRef one = Program<CPlugFileVsh>("// Decl(Position, v0)\n"
                                          "// Load(VisualPrCamera, c0, c3)\n"
                                          "m4x4 oPos, vPosition, cVisualPrCamera\n");
    ASSERT_EQ(As<CPlugFileVsh>(one).Compile(1, 0), 1);
    EXPECT_EQ(As<CPlugFileVsh>(one).m_InstructionSlotCount, 4u);
    EXPECT_EQ(As<CPlugFileVsh>(one).m_OutputMask, 8u);
    EXPECT_EQ(As<CPlugFileVsh>(one).m_FogDeclared, 0u);
    EXPECT_EQ(As<CPlugFileVsh>(one).m_FogRegister, -1);
}

// The renaming of the prepared text, with the names declared and bound by each case.
TEST_F(PlugFileAsm, VertexRenaming) {
    // VisualToWorld spans c4 to c6, so it has offsets 0 to 2. For example, "c[VisualToWorld1]"
    // becomes c[4 + 1] = c[5].
    const std::string head = "// Decl(Position, v0)\n// Decl(Position1, v1)\n"
                             "// Load(VisualPrCamera, c0, c3)\n// Load(VisualToWorld, c4, c6)\n";
    const struct {
        const char* Case;
        std::string Head;
        std::string Line;
        std::string Prepared; // empty: the build fails
        std::string Message;
    } cases[] = {
        {"indexed", head, "mov r0, c[VisualToWorld1]\n", "mov r0, c[5]\n", ""},
        {"plain", head, "dp4 r0, v0, cVisualToWorld\n", "dp4 r0, v0, c4\n", ""},
        {"offset past the count", head, "dp4 r0, v0, cVisualToWorld3\n", "",
         "VisualToWorld is loaded into 3 registers (offset index < 3)\r\n"},
        {"input prefix of another", head, "add r0, vPosition1, vPosition\n", "add r0, v1, v0\n",
         ""},
        {"not a whole word", head, "mov r0, vPositionX, cVisualToWorldY\n",
         "mov r0, vPositionX, cVisualToWorldY\n", ""},
        {"bound prefix of another",
         "// Decl(Position, v0)\n// Load(LightDirRgb, c0, c0)\n// Load(LightDirRgbDblSided, c1, "
         "c1)\n",
         "mul r0, cLightDirRgbDblSided, cLightDirRgb\n", "mul r0, c1, c0\n", ""},
        {"offset of two digits", "// Decl(Position, v0)\n// Load(BonesToWorlds, c0, c59)\n",
         "m4x3 r0, v0, cBonesToWorlds12\n", "m4x3 r0, v0, c12\n", ""},
        {"two-digit offset past the count",
         "// Decl(Position, v0)\n// Load(BonesToWorlds, c0, c59)\n",
         "m4x3 r0, v0, cBonesToWorlds60\n", "",
         "BonesToWorlds is loaded into 60 registers (offset index < 60)\r\n"},
        {"LoadFx name",
         "// Decl(Position, v0)\n// Load(Time, c0, c0)\n// LoadFx(Wave, c1.xyzw, 1, 2, 3, 4)\n",
         "mad r0, cWave, cTime, c[Wave]\n", "mad r0, c1, c0, c[1]\n", ""},
        {"name at the end of the text", head, "mov r0, cVisualToWorld", "mov r0, cVisualToWorld",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        CMwNodRef ref = Program<CPlugFileVsh>(c.Head + c.Line);
        CPlugFileVsh& program = As<CPlugFileVsh>(ref);
        ASSERT_EQ(program.Compile(1, 0), c.Prepared.empty() ? 0 : 1);
        EXPECT_EQ(Messages(program.m_BuildReport, "Vertex Shader"), c.Message);
        if (c.Prepared.empty())
            continue;
        const std::string prepared(program.m_PreparedText.GetText(),
                                   program.m_PreparedText.GetLength());
        // The directive head is copied unchanged, so only the text after it is compared.
        ASSERT_TRUE(prepared.starts_with(c.Head)) << prepared;
        EXPECT_EQ(prepared.substr(c.Head.size()), c.Prepared);
    }
}

// The renaming reads the text in blocks of 64 bytes: every case is tried at each place of its
// line against a block's start (a comment of 0 to 64 characters before it), so that names,
// "c[" and words longer than a block fall across the boundary. The last case writes a text
// longer than its source.
TEST_F(PlugFileAsm, VertexRenamingAtEveryPlace) {
    // The long name is 74 characters, more than a 64-byte block. "Wave" is also its prefix, so the
    // longest match must win across a block boundary.
    const std::string longName = "Wave" + std::string(70, 'w');
    const std::string head =
        "// Decl(Position, v0)\n// Load(Time, c0, c0)\n// LoadFx(Wave, c1.x, 1)\n"
        "// LoadFx(" +
        longName + ", c2.x, 1)\n";
    // Each ", cX" becomes ", c60", one byte longer, since X is the LoadFx right after
    // BonesToWorlds' c0 to c59. Sixty of them make the prepared text 60 bytes longer than its
    // source.
    std::string many, manyRenamed;
    for (u32 i = 0; i < 60; ++i) {
        many += ", cX";
        manyRenamed += ", c60";
    }
    const struct {
        const char* Case;
        std::string Head;
        std::string Line;
        // In these cases "c[Wave]" is renamed even inside a word ("xc[1]"), while "cWave" is not.
        // Bytes past ASCII on either side of a name do not count as word characters, so the name
        // beside them is renamed.
        std::string Prepared;
    } cases[] = {
        {"names and an index", head, "mad r0, cWave, vPosition, c[Wave]\n",
         "mad r0, c1, v0, c[1]\n"},
        {"inside words", head, "mov r0, abcWave, xc[Wave], vPositionX\n",
         "mov r0, abcWave, xc[1], vPositionX\n"},
        {"a name longer than a block", head, "mov r0, c" + longName + ", c[" + longName + "]\n",
         "mov r0, c2, c[2]\n"},
        {"bytes past ASCII around names", head,
         "mov r0,\xC3\xA9"
         "cWave\xFF,vPosition\xE9\n",
         "mov r0,\xC3\xA9"
         "c1\xFF,v0\xE9\n"},
        {"the text grows",
         "// Decl(Position, v0)\n// Load(BonesToWorlds, c0, c59)\n"
         "// LoadFx(X, c60.x, 1)\n",
         "add r0" + many + "\n", "add r0" + manyRenamed + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        // The comment line "; " plus pad dashes shifts the tested line by one byte per round. Pads
        // 0 to 64 place it at every offset within a block, and the comment itself is ignored by
        // the build.
        for (u32 pad = 0; pad <= 64; ++pad) {
            SCOPED_TRACE(pad);
            const std::string before = c.Head + "; " + std::string(pad, '-') + "\n";
            CMwNodRef ref = Program<CPlugFileVsh>(before + c.Line);
            CPlugFileVsh& program = As<CPlugFileVsh>(ref);
            ASSERT_EQ(program.Compile(1, 0), 1) << program.m_BuildReport;
            const std::string prepared(program.m_PreparedText.GetText(),
                                       program.m_PreparedText.GetLength());
            ASSERT_TRUE(prepared.starts_with(before)) << prepared;
            EXPECT_EQ(prepared.substr(before.size()), c.Prepared);
        }
    }
}

// Loading builds the vertex program and succeeds whatever the build answers; the vertex build
// tells nobody, the pixel build its observers once per build.
TEST_F(PlugFileAsm, LoadingAndNotifications) {
    CTempFolder folder;
    // CRLF line ends are used on purpose; the build treats them like "\n" and still finds one
    // binding and one mov slot.
    WriteWholeFile(folder.File("good.vsh.txt"), "// Decl(Position, v0)\r\n"
                                                "// Load(Time, c0, c0)\r\n"
                                                "mov oPos, vPosition\r\n");
    WriteWholeFile(folder.File("nopos.vsh.txt"), "// Decl(Normal, v0)\nmov oPos, vNormal\n");
    CMwNodRef good(new CPlugFileVsh);
    CMwNodRef observer(new CObserver);
    good->AddObserver(observer.Get());
    ASSERT_EQ(As<CPlugFileVsh>(good).LoadFromPath(folder.Engine("good.vsh.txt")), 1);
    EXPECT_EQ(As<CPlugFileVsh>(good).m_IsAnalysed, 1u);
    EXPECT_EQ(As<CPlugFileVsh>(good).m_FloatBindings.size(), 1u);
    EXPECT_EQ(As<CPlugFileVsh>(good).m_InstructionSlotCount, 1u);
    // A successful vertex build sends no message to observers.
    EXPECT_TRUE(As<CObserver>(observer).m_Ids.empty());
    good->RemoveObserver(observer.Get());

    CMwNodRef nopos(new CPlugFileVsh);
    CPlugFileVsh& program = As<CPlugFileVsh>(nopos);
    // Stale values are planted before the failing load so the test can see that a failed build
    // clears the input mask, bindings, tokens and register count. The load itself still answers 1
    // because the file was read.
    program.m_InputMask = 0x41;
    program.m_FloatBindings.push_back({GpuConstantBinding::LoadIdCode(103), 0, 0});
    program.m_AssembledTokens = {1, 2};
    ASSERT_EQ(program.LoadFromPath(folder.Engine("nopos.vsh.txt")), 1);
    EXPECT_EQ(program.m_IsAnalysed, 0u);
    EXPECT_EQ(program.m_InputMask, 0u);
    EXPECT_TRUE(program.m_FloatBindings.empty());
    EXPECT_TRUE(program.m_AssembledTokens.empty());
    EXPECT_EQ(program.m_FloatRegisterCount, 0u);
    // Only an unreadable file makes LoadFromPath answer 0.
    EXPECT_EQ(program.LoadFromPath(folder.Engine("missing.vsh.txt")), 0);

    CMwNodRef pixel = Program<CPlugFilePsh>("// Load(c0, Time)\n");
    CMwNodRef pixelObserver(new CObserver);
    pixel->AddObserver(pixelObserver.Get());
    // Each pixel build tells the observer once, so after round n it holds n change messages.
    for (u32 round = 1; round <= 2; ++round) {
        ASSERT_EQ(As<CPlugFilePsh>(pixel).Compile(1, 0), 1);
        EXPECT_EQ(As<CObserver>(pixelObserver).m_Ids,
                  std::vector<u32>(round, kPlugFileGPUChangedMessage));
    }
    pixel->RemoveObserver(pixelObserver.Get());
}

// Hostile texts: huge numbers, masks and names of any length, long lines, no line ends.
TEST_F(PlugFileAsm, BadInput) {
    // Each text is 100 000 characters or more of names, digits, masks or "#", to push the readers
    // past any fixed buffer or number size.
    const std::string longName(100000, 'N');
    const std::string digits(100000, '9');
    const std::vector<std::string> texts = {
        "// Load(c" + digits + ", Time)\n// LoadFx(Tint, c" + digits + ".rgba, 1)",
        "// LoadFx(Tint, c0." + std::string(100000, 'r') + ", 1)",
        "// LoadFx(" + longName + ", c0, 1)\n// Decl(t0, " + longName + ")",
        "// Decl(Position, v0)\n// Load(Time, c0, c0)\n// LoadFx(" + longName +
            ", c1.x, 1)\nmov r0, c" + longName + digits + "\nmov r0, c" + longName + "\n",
        "// Decl(Position, v" + digits + ")\n// Load(Time, c" + digits + ", c" + digits + ")",
        "#ifdef " + longName + "\n" + std::string(100000, '#'),
        std::string(200000, 'c'),
        "// Decl(Position, v0)\n// Load(Time, c0, c0)\nmov r0, cTime" + digits + "\n",
    };
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        // The pixel build answers 1 for every text. Each binding's index must stay inside its own
        // table: LoadId codes below kGpuLoadIdCount, and LoadFx codes below the LoadFx count.
        CMwNodRef pixel = Program<CPlugFilePsh>(texts[i]);
        EXPECT_EQ(As<CPlugFilePsh>(pixel).Compile(1, 0), 1);
        for (const GpuConstantBinding& b : As<CPlugFilePsh>(pixel).m_FloatBindings)
            EXPECT_LT(b.GetIndex(),
                      b.IsLoadId() ? kGpuLoadIdCount : As<CPlugFilePsh>(pixel).m_LoadFx.size());
        CMwNodRef vertex = Program<CPlugFileVsh>(texts[i]);
        const i32 result = As<CPlugFileVsh>(vertex).Compile(1, 0);
        // Whatever the vertex build answers, prepared text exists exactly when it answers 1.
        EXPECT_EQ(As<CPlugFileVsh>(vertex).m_PreparedText.GetLength() > 0, result == 1);
    }
    // The LoadFx list ends where an entry can no longer name its default value (8 192 entries);
    // later LoadFx lines are refused with a message, never wrapped.
    std::string many;
    // Writes kMaxFirstDefault + 2 contiguous LoadFx lines, V0 at c0 upwards. The first
    // kMaxFirstDefault + 1 fit; the line after them is the one named V8192 in the message, and it
    // adds neither an entry nor a register.
    for (u32 i = 0; i <= LoadFxEntry::kMaxFirstDefault + 1; ++i)
        many += "// LoadFx(V" + std::to_string(i) + ", c" + std::to_string(i) + ", 1)\n";
    CMwNodRef full = Program<CPlugFilePsh>(many);
    ASSERT_EQ(As<CPlugFilePsh>(full).Compile(1, 0), 1);
    EXPECT_EQ(As<CPlugFilePsh>(full).m_LoadFx.size(), LoadFxEntry::kMaxFirstDefault + 1);
    EXPECT_EQ(As<CPlugFilePsh>(full).m_FloatRegisterCount, LoadFxEntry::kMaxFirstDefault + 1);
    EXPECT_EQ(Messages(As<CPlugFilePsh>(full).m_BuildReport, "Pixel Shader"),
              "LoadFx \"V8192\" has no room for its default values.\r\n");

    // The vertex program with the long LoadFx name numbers it, and refuses the huge offset.
    CMwNodRef vertex = Program<CPlugFileVsh>(texts[3]);
    // The long LoadFx name is loaded into one register at c1.x. "c" plus that name plus the digits
    // is read as the name with a huge offset, which is refused and fails the build.
    EXPECT_EQ(As<CPlugFileVsh>(vertex).Compile(1, 0), 0);
    EXPECT_NE(As<CPlugFileVsh>(vertex).m_BuildReport.find(" is loaded into 1 registers"),
              std::string::npos);
}

} // namespace
