// The glslang back-end checked by tools nobody on the team wrote: GNU cpp and glslangValidator
// preprocess the same texts with the same macros and include folder to the same tokens, and
// glslangValidator with spirv-cross show that the rewritten text makes its global consts
// uniforms (members of the "$Global" block) where the original text does not.
#include "platform/gpu/glslang/GlslangHlsl.h"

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

GlslangHlsl& BackEnd() {
    static GlslangHlsl backEnd;
    return backEnd;
}

struct Folder {
    fs::path Path;
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "hlsl-tools-XXXXXX").string();
        EXPECT_NE(mkdtemp(pattern.data()), nullptr);
        Path = pattern;
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(Path, ignored);
    }
    void Write(const std::string& name, std::string_view bytes) const {
        std::ofstream(Path / name, std::ios::binary) << bytes;
    }
    std::string Read(const std::string& name) const {
        std::ifstream in(Path / name, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
};

// Runs a command line in `folder`; its standard output, and its exit status in `status`.
std::string RunTool(const Folder& folder, const std::string& command, int& status) {
    const std::string line = "cd '" + folder.Path.string() + "' && " + command + " 2>&1";
    FILE* pipe = popen(line.c_str(), "r");
    std::string out;
    if (!pipe) {
        status = -1;
        return out;
    }
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    status = pclose(pipe);
    return out;
}

// Identifiers, numbers and single punctuation characters; directive lines left out.
std::vector<std::string> Tokens(std::string_view text) {
    std::vector<std::string> tokens;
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
    folder.Write("Light.h", "float4 LightColor;\n#define LIGHT(x) ((x) * LightColor)\n"
                            "#ifndef DZunQuality\n#define DZunQuality 1\n#endif\n");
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
        const std::string cpp = RunTool(folder, "cpp -P -I." + defines + " program.vhlsl", status);
        ASSERT_EQ(status, 0) << cpp;
        EXPECT_EQ(Tokens(ours.Text), Tokens(cpp)) << ours.Text << "\n----\n" << cpp;
        const std::string validator =
            RunTool(folder, "glslangValidator -D -E -S vert -e vsMain" + defines + " program.vhlsl",
                    status);
        ASSERT_EQ(status, 0) << validator;
        EXPECT_EQ(Tokens(ours.Text), Tokens(validator)) << ours.Text << "\n----\n" << validator;
    }
}

// The names of the members of the "$Global" block in spirv-cross's reflection.
std::string GlobalMembers(const std::string& reflection) {
    const size_t global = reflection.find("\"name\" : \"$Global\"");
    if (global == std::string::npos)
        return {};
    const size_t end = reflection.find(']', global);
    std::string names;
    for (size_t at = reflection.find("\"name\" : \"", global + 1); at < end;
         at = reflection.find("\"name\" : \"", at + 1)) {
        const size_t start = at + 10;
        names += reflection.substr(start, reflection.find('"', start) - start) + " ";
    }
    return names;
}

TEST(GlslangHlslTools, RewrittenConstsBecomeUniforms) {
    Folder folder;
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

} // namespace
