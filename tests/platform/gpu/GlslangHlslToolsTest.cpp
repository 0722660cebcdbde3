// The glslang back-end checked by tools nobody on the team wrote: GNU cpp and glslangValidator
// preprocess the same texts with the same macros and include folder to the same tokens;
// glslangValidator with spirv-cross show that the rewritten text makes its global consts
// uniforms (members of the "$Global" block) where the original text does not; and the validator,
// spirv-cross's reflection and spirv-dis agree with the back-end's verdicts, tables and
// semantics on the rewritten texts.
#include "platform/gpu/glslang/GlslangHlsl.h"
#include "tests/platform/gpu/HlslTestPrograms.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace platform;
namespace fs = std::filesystem;

// One back-end shared by every test in this file; as a function-local static it is built on the
// first call only, and the preprocessing test calls it and discards the result so the back-end
// exists before PreprocessHlsl runs.
GlslangHlsl& BackEnd() {
    static GlslangHlsl backEnd;
    return backEnd;
}

// A scratch directory for one test, made with mkdtemp and removed with all its contents when the
// object goes out of scope; tools run inside it, so relative names such as program.spv resolve
// there.
struct Folder {
    fs::path Path;
    Folder() {
        // mkdtemp rewrites the trailing six X characters in place, so the pattern is a mutable
        // string passed through data(), and Path is taken from it afterwards.
        std::string pattern = (fs::temp_directory_path() / "hlsl-tools-XXXXXX").string();
        // A failed mkdtemp records a test failure but construction still continues.
        EXPECT_NE(mkdtemp(pattern.data()), nullptr);
        Path = pattern;
    }
    ~Folder() {
        // The error_code overload keeps the destructor from throwing when removal fails.
        std::error_code ignored;
        fs::remove_all(Path, ignored);
    }
    void Write(const std::string& name, std::string_view bytes) const {
        // Binary mode writes the bytes unchanged, with no newline translation; the temporary
        // stream is closed at the end of the statement, before any tool reads the file.
        std::ofstream(Path / name, std::ios::binary) << bytes;
    }
    std::string Read(const std::string& name) const {
        // A file that does not exist reads as an empty string.
        std::ifstream in(Path / name, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
};

// Runs a command line in `folder`; its standard output, and its exit status in `status`.
std::string RunTool(const Folder& folder, const std::string& command, int& status) {
    // The folder is single-quoted for the shell, and stderr is merged into stdout, so tool
    // diagnostics come back in the returned text and serve as failure messages.
    const std::string line = "cd '" + folder.Path.string() + "' && " + command + " 2>&1";
    FILE* pipe = popen(line.c_str(), "r");
    std::string out;
    if (!pipe) {
        status = -1;
        return out;
    }
    char buffer[4096];
    // Reads until fread returns 0, which covers both the end of output and a read error.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    // pclose gives the shell's wait status rather than the bare exit code; the tests only compare
    // it with 0, which holds exactly when the command exited normally with 0.
    status = pclose(pipe);
    return out;
}

// Identifiers, numbers and single punctuation characters; directive lines left out.
std::vector<std::string> Tokens(std::string_view text) {
    std::vector<std::string> tokens;
    // A '#' counts as a directive only when it is the first non-blank character of a line, so
    // directive lines that either preprocessor leaves in its output do not affect the comparison.
    bool lineStart = true;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '\n') {
            lineStart = true;
            ++i;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        if (c == '#' && lineStart) {
            while (i < text.size() && text[i] != '\n')
                ++i;
            continue;
        }
        lineStart = false;
        size_t end = i + 1;
        // '.' counts as a word character, so 1.0 or p.xyz stays one token; every other non-blank
        // character is a token of its own, e.g. "((x) * c)" gives "(", "(", "x", ")", "*", "c",
        // ")", and "+=" gives "+" and "=", so spacing differences between outputs do not matter.
        const auto word = [](char d) {
            return (d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z') || (d >= '0' && d <= '9') ||
                   d == '_' || d == '.';
        };
        if (word(c))
            while (end < text.size() && word(text[end]))
                ++end;
        tokens.emplace_back(text.substr(i, end - i));
        i = end;
    }
    return tokens;
}

// Serves only local (quoted) includes that exist in the folder, with the file's bytes; any other
// request gets a default-constructed answer. The lambda holds the folder by reference, so the
// callback must not outlive it.
HlslIncludeCallback FolderIncludes(const Folder& folder) {
    return [&folder](u32 type, std::string_view name) {
        HlslIncludeAnswer answer;
        if (type == kHlslIncludeLocal && fs::exists(folder.Path / std::string(name))) {
            answer.Result = 0;
            answer.Bytes = folder.Read(std::string(name));
        }
        return answer;
    };
}

// Texts that use only what a C preprocessor knows, with quoted includes (the validator's
// includer serves no angled name).
TEST(GlslangHlslTools, PreprocessingAsCppAndTheValidator) {
    Folder folder;
    // Light.h defines DZunQuality only when it is not already defined, and no macro supplies it,
    // so both preprocessors take the #define branch.
    folder.Write("Light.h", "float4 LightColor;\n#define LIGHT(x) ((x) * LightColor)\n"
                            "#ifndef DZunQuality\n#define DZunQuality 1\n#endif\n");
    // The same list feeds BuildHlslPreamble and the -D flags built below, so the back-end and both
    // tools see the same definitions.
    const HlslMacro macros[] = {{"DZunVersion", "2"}, {"DZunShadow", "float4(0, 0, 0, 1)"}};
    const char* texts[] = {
        "#include \"Light.h\"\nfloat4 vsMain(float4 p : POSITION) : POSITION\n{\n"
        "  return LIGHT(p) * DZunVersion + DZunShadow * DZunQuality;\n}\n",
        "#define SQUARE(a) ((a) * (a))\n#if DZunVersion > 1\nfloat4 Extra;\n#else\nfloat4 Less;\n"
        "#endif\nfloat4 vsMain(float4 p : POSITION) : POSITION\n{\n"
        "#ifdef DZunShadow\n  p += DZunShadow;\n#endif\n  return SQUARE(p) + Extra;\n}\n",
    };
    std::string defines;
    for (const HlslMacro& macro : macros)
        defines += " '-D" + macro.Name + "=" + macro.Definition + "'";
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        folder.Write("program.vhlsl", text);
        std::string preamble, error;
        ASSERT_TRUE(BuildHlslPreamble(macros, preamble, error));
        BackEnd();
        const HlslPreprocessed ours =
            PreprocessHlsl(text, preamble, HlslStage::Vertex, "vsMain", FolderIncludes(folder));
        ASSERT_TRUE(ours.Ok) << ours.Log;
        int status = 0;
        // -P leaves out line markers, and -I. lets the quoted include resolve in the folder the
        // command runs in.
        const std::string cpp = RunTool(folder, "cpp -P -I." + defines + " program.vhlsl", status);
        ASSERT_EQ(status, 0) << cpp;
        EXPECT_EQ(Tokens(ours.Text), Tokens(cpp)) << ours.Text << "\n----\n" << cpp;
        // -E makes glslangValidator print the preprocessed text instead of compiling; -D selects
        // HLSL input.
        const std::string validator =
            RunTool(folder, "glslangValidator -D -E -S vert -e vsMain" + defines + " program.vhlsl",
                    status);
        ASSERT_EQ(status, 0) << validator;
        EXPECT_EQ(Tokens(ours.Text), Tokens(validator)) << ours.Text << "\n----\n" << validator;
    }
}

// The names of the members of the "$Global" block in spirv-cross's reflection.
std::string GlobalMembers(const std::string& reflection) {
    // The member list is read from the block's own name entry up to the first ']' after it;
    // searching from global + 1 skips the block's name itself. Each name found is followed by one
    // space, e.g. "Tint " for a single member; with no $Global block the result is empty.
    const size_t global = reflection.find("\"name\" : \"$Global\"");
    if (global == std::string::npos)
        return {};
    const size_t end = reflection.find(']', global);
    std::string names;
    for (size_t at = reflection.find("\"name\" : \"", global + 1); at < end;
         at = reflection.find("\"name\" : \"", at + 1)) {
        // 10 is the length of the "\"name\" : \"" prefix, so start is the first character of the
        // name.
        const size_t start = at + 10;
        names += reflection.substr(start, reflection.find('"', start) - start) + " ";
    }
    return names;
}

TEST(GlslangHlslTools, RewrittenConstsBecomeUniforms) {
    Folder folder;
    // The first two globals are declared const and the third is plain; the expectations below
    // require only Tint in $Global for the original text and all three, in this order, for the
    // rewritten one.
    const std::string text = "uniform const float4x4 ZunVisualPw01Shadow0;\n"
                             "const float4 ZunVisualToCameraZ01;\n"
                             "float4 Tint;\n"
                             "float4 vsMain(float4 p : POSITION) : POSITION\n"
                             "{ return mul(p, ZunVisualPw01Shadow0) + ZunVisualToCameraZ01 + Tint; "
                             "}\n";
    HlslCompileRequest request;
    request.Text = text;
    request.Entry = "vsMain";
    request.Profile = "vs_3_0";
    // front.Text is the rewritten text; the request text is written unchanged beside it so both go
    // through the same command.
    const HlslFrontEnd front = BackEnd().RunFrontEnd(request);
    ASSERT_TRUE(front.Ok) << front.Errors;
    folder.Write("original.vhlsl", text);
    folder.Write("rewritten.vhlsl", front.Text);
    std::string members[2];
    for (int i = 0; i < 2; ++i) {
        const std::string name = i == 0 ? "original" : "rewritten";
        int status = 0;
        const std::string compiled =
            RunTool(folder,
                    "glslangValidator -D -V --hlsl-dx9-compatible -fhlsl_functionality1 "
                    "--auto-map-bindings --auto-map-locations -S vert -e vsMain -o " +
                        name + ".spv " + name + ".vhlsl",
                    status);
        ASSERT_EQ(status, 0) << compiled;
        const std::string reflection =
            RunTool(folder, "spirv-cross " + name + ".spv --reflect", status);
        ASSERT_EQ(status, 0) << reflection;
        members[i] = GlobalMembers(reflection);
    }
    EXPECT_EQ(members[0], "Tint ");
    EXPECT_EQ(members[1], "ZunVisualPw01Shadow0 ZunVisualToCameraZ01 Tint ");
}

// spirv-cross's reflection as lines: "member <name> <elements>" for the "$Global" block,
// "texture <name> <type> <elements>", "input <name> <location>", "output <name> <location>"
// (elements 0 for a non-array), sorted.
constexpr const char* kReflectionLines = R"(
import json, sys
r = json.load(open(sys.argv[1]))
def n(a):
    p = 1
    for x in a: p *= x
    return p if a else 0
out = []
for t in r.get("types", {}).values():
    if t.get("name") == "$Global":
        out += ["member %s %d" % (m["name"], n(m.get("array", []))) for m in t["members"]]
out += ["texture %s %s %d" % (t["name"], t["type"], n(t.get("array", []))) for t in r.get("textures", [])]
out += ["input %s %d" % (v["name"], v["location"]) for v in r.get("inputs", [])]
out += ["output %s %d" % (v["name"], v["location"]) for v in r.get("outputs", [])]
print("\n".join(sorted(out)))
)";

// Blank lines are dropped, so empty tool output gives an empty vector, which the reflection test
// turns into an assertion failure.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The validator compiles the rewritten text of every test program that the back-end compiles and
// fails those it fails; on the successes spirv-cross's reflection holds every constant of the
// table in "$Global" with its array size, exactly the table's samplers and the stage variables
// the back-end reflects, and spirv-dis shows the semantics the back-end read.
TEST(GlslangHlslTools, ValidatorAndReflectionAgree) {
    Folder folder;
    folder.Write("reflect.py", kReflectionLines);
    struct Case {
        std::string Text;
        std::string Profile;
        std::string Entry;
    };
    std::vector<Case> cases;
    for (const hlsl_programs::Program& program : hlsl_programs::Programs())
        cases.push_back({program.Text, program.Profile, program.Entry});
    // These three texts add a syntax error, an entry name with no definition, and an undeclared
    // name, so that the status comparison below also covers failures.
    cases.push_back({"float4 vsMain(float4 p : POSITION) : POSITION\n{\n  return p +;\n}\n",
                     "vs_2_0", "vsMain"});
    cases.push_back(
        {"float4 other(float4 p : POSITION) : POSITION { return p; }\n", "vs_2_0", "vsMain"});
    cases.push_back(
        {"float4 Tint;\nfloat4 psMain() : COLOR { return Tint * Missing; }\n", "ps_2_0", "psMain"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        HlslCompileRequest request;
        request.Text = c.Text;
        request.Entry = c.Entry;
        request.Profile = c.Profile;
        const HlslFrontEnd front = BackEnd().RunFrontEnd(request);
        // The front end must succeed on every case, including the added ones, because its
        // rewritten text is what the validator compiles; only Compile may fail.
        ASSERT_TRUE(front.Ok) << front.Errors;
        const HlslCompileResult ours = BackEnd().Compile(request);
        folder.Write("program.hlsl", front.Text);
        int status = 0;
        // Any stage other than Vertex is compiled as a fragment shader.
        const std::string stage = front.Stage == HlslStage::Vertex ? "vert" : "frag";
        const std::string validator =
            RunTool(folder,
                    "glslangValidator -D -V --hlsl-dx9-compatible -fhlsl_functionality1 "
                    "--auto-map-bindings --auto-map-locations -S " +
                        stage + " -e " + c.Entry + " -o program.spv program.hlsl",
                    status);
        // Only success against failure is compared, not the messages; both outputs are printed
        // when they disagree.
        EXPECT_EQ(status == 0, ours.Code == 0) << validator << "\n----\n" << ours.Errors;
        if (ours.Code != 0 || status != 0)
            continue;

        // The && leaves no script output when spirv-cross fails, so the vector is then empty;
        // ENGINE_TEST_PYTHON joins the neighbouring literals by string concatenation.
        const std::vector<std::string> tool = Lines(RunTool(
            folder,
            "spirv-cross program.spv --reflect --output reflection.json && " ENGINE_TEST_PYTHON
            " reflect.py reflection.json",
            status));
        ASSERT_FALSE(tool.empty()) << "spirv-cross gave no reflection";
        std::vector<std::string> textures, stageLines;
        // rfind(prefix, 0) == 0 is a starts-with test; member lines fall through both branches and
        // are searched in the whole tool list instead.
        for (const std::string& line : tool) {
            if (line.rfind("texture ", 0) == 0)
                textures.push_back(line);
            else if (line.rfind("input ", 0) == 0 || line.rfind("output ", 0) == 0)
                stageLines.push_back(line);
        }
        std::vector<std::string> ourTextures;
        for (u32 i = 0; i < ours.Constants->GetCount(); ++i) {
            const HlslConstantDesc& d = *ours.Constants->GetConstant(i);
            // Matches the script, which prints 0 for a non-array and the product of the array
            // sizes otherwise: a float4 gives "member Tint 0", a 4-element array gives 4.
            const u32 elements = d.Elements > 1 ? d.Elements : 0;
            if (d.RegisterSet != HlslRegisterSet::Sampler) {
                // A leading '$' is dropped from the table name. Each non-sampler constant must
                // appear among the members; extra members in the tool's block are not checked.
                const std::string name = d.Name[0] == '$' ? d.Name.substr(1) : d.Name;
                EXPECT_TRUE(Has(tool, "member " + name + " " + std::to_string(elements))) << d.Name;
                continue;
            }
            static const char* kTypes[] = {"sampler1D", "sampler2D", "sampler3D", "samplerCube"};
            // The type's offset from Sampler1D indexes kTypes; any offset outside 0..3, including
            // a type below Sampler1D that wraps around as unsigned, prints "?".
            const u32 kind = u32(d.Type) - u32(HlslType::Sampler1D);
            ourTextures.push_back("texture " + d.Name + " " + (kind < 4 ? kTypes[kind] : "?") +
                                  " " + std::to_string(elements));
        }
        std::sort(ourTextures.begin(), ourTextures.end());
        // Unlike the members, textures must match exactly in names, types and element counts, both
        // sides sorted.
        EXPECT_EQ(ourTextures, textures);

        // Our own reflection of our own SPIR-V, against the tool's of the validator's.
        HlslReflection reflection;
        std::string error;
        // The span views ours.Tokens without copying and leaves out its first word.
        ASSERT_TRUE(
            ReflectHlslSpirv(std::span<const u32>(ours.Tokens).subspan(1), reflection, error))
            << error;
        std::vector<std::string> ourStage, ourSemantics;
        // Formatted like the script's input and output lines so the sorted vectors compare
        // directly.
        for (const HlslStageVariable& v : reflection.Inputs) {
            ourStage.push_back("input " + v.Name + " " + std::to_string(v.Location));
            ourSemantics.push_back(v.Semantic);
        }
        for (const HlslStageVariable& v : reflection.Outputs) {
            ourStage.push_back("output " + v.Name + " " + std::to_string(v.Location));
            ourSemantics.push_back(v.Semantic);
        }
        std::sort(ourStage.begin(), ourStage.end());
        EXPECT_EQ(ourStage, stageLines);

        std::vector<std::string> toolSemantics;
        // spirv-dis's status is not checked; a failure just yields no semantic lines.
        for (const std::string& line : Lines(RunTool(folder, "spirv-dis program.spv", status))) {
            const size_t at = line.find(" UserSemantic \"");
            // 15 is the length of " UserSemantic \"", so start is the first character of the
            // semantic string.
            if (line.find("OpDecorateString") != std::string::npos && at != std::string::npos) {
                const size_t start = at + 15;
                toolSemantics.push_back(line.substr(start, line.find('"', start) - start));
            }
        }
        // Sorting compares the two as multisets: order does not matter but repeated semantics do.
        std::sort(ourSemantics.begin(), ourSemantics.end());
        std::sort(toolSemantics.begin(), toolSemantics.end());
        EXPECT_EQ(ourSemantics, toolSemantics);
        // And the pairs the back-end answered are those of the strings the tool shows.
        size_t pairs = 0;
        // Counts the tool's semantic strings that HlslSemanticOf accepts; this must equal the
        // back-end's inputs and outputs together.
        for (const std::string& semantic : toolSemantics) {
            HlslSemantic pair;
            pairs += HlslSemanticOf(semantic, pair) ? 1 : 0;
        }
        EXPECT_EQ(ours.Inputs.size() + ours.Outputs.size(), pairs);
    }
}

// Every separator splits and empty parts are kept: "a\0\0b" gives "a", "", "b", and an input with
// no separator, even an empty one, gives one part, so parts[0] always exists.
std::vector<std::string_view> SplitAt(std::string_view input, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const size_t at = input.find(separator);
        parts.push_back(input.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        input.remove_prefix(at + 1);
    }
}

// The seeds of the compile fuzz target (macros, text and include answers split at NUL bytes, as
// the target reads them): the validator agrees with the back-end on every rewritten text, save
// where the back-end's own register rule fails a text glslang compiles.
TEST(GlslangHlslTools, ValidatorAgreesOnTheFuzzSeeds) {
    Folder folder;
    size_t seeds = 0, ruled = 0;
    for (const auto& entry :
         fs::directory_iterator(fs::path(ENGINE_TEST_SOURCE_DIR) / "fuzz/corpus/HlslCompileFuzz")) {
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string input((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        const std::vector<std::string_view> parts = SplitAt(input, '\0');
        std::vector<HlslMacro> macros;
        // Macros in the first part are separated by \x01 as NAME=DEFINITION; a line without '='
        // gets an empty definition, and empty lines are skipped.
        for (std::string_view line : SplitAt(parts[0], '\x01')) {
            if (line.empty())
                continue;
            const size_t equals = line.find('=');
            macros.push_back(
                {std::string(line.substr(0, equals)), equals == std::string_view::npos
                                                          ? std::string()
                                                          : std::string(line.substr(equals + 1))});
        }
        // A seed with no NUL byte has no text part, and the text is then empty.
        const std::string_view text = parts.size() > 1 ? parts[1] : std::string_view();
        // The stage follows whether psMain appears anywhere in the text, including in comments or
        // longer names.
        const bool pixel = text.find("psMain") != std::string_view::npos;
        HlslCompileRequest request;
        request.Text = text;
        request.Macros = macros;
        // Each part after the text is an include: its name up to the first newline, then its
        // bytes. A part with no newline is never served, and as the loop does not stop at a match,
        // the last part with a given name wins.
        request.Include = [&parts](u32, std::string_view name) {
            HlslIncludeAnswer answer;
            for (size_t i = 2; i < parts.size(); ++i) {
                const size_t end = parts[i].find('\n');
                if (parts[i].substr(0, end) == name && end != std::string_view::npos)
                    answer = {0, std::string(parts[i].substr(end + 1))};
            }
            return answer;
        };
        request.Entry = pixel ? "psMain" : "vsMain";
        request.Profile = pixel ? "ps_3_0" : "vs_3_0";
        const HlslFrontEnd front = BackEnd().RunFrontEnd(request);
        // Seeds that the front end rejects are neither counted nor compared.
        if (!front.Ok)
            continue;
        ++seeds;
        const HlslCompileResult ours = BackEnd().Compile(request);
        folder.Write("seed.hlsl", front.Text);
        int status = 0;
        const std::string validator = RunTool(
            folder,
            std::string("glslangValidator -D -V --hlsl-dx9-compatible -fhlsl_functionality1 "
                        "--auto-map-bindings --auto-map-locations -S ") +
                (pixel ? "frag -e psMain" : "vert -e vsMain") + " -o seed.spv seed.hlsl",
            status);
        // The one disagreement allowed: the back-end failed with its register message while the
        // validator succeeded; such seeds are counted apart and skip the comparison.
        if (ours.Code != 0 && status == 0 &&
            ours.Errors.find("the registers of '") != std::string::npos) {
            ++ruled;
            continue;
        }
        EXPECT_EQ(status == 0, ours.Code == 0) << validator << "\n----\n" << ours.Errors;
    }
    // Fails if the corpus directory yields too few seeds that pass the front end to compare.
    EXPECT_GE(seeds, 6u);
    // Exactly one seed must hit the register rule, neither none nor more.
    EXPECT_EQ(ruled, 1u) << "the overlapping registers seed";
}

} // namespace
