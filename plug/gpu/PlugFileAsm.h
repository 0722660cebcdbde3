#pragma once
// The GPU programs written in shader assembler text: CPlugFileVsh (vertex) and CPlugFilePsh
// (pixel). Nothing assembles them here: their builds read the directives written in comments
// ("// Decl(", "// Load(", "// LoadFx("), which declare the vertex inputs, the engine constants
// (LoadId rows) and the material-tunable LoadFx constants with their defaults, and record them as
// a compilation would. The pixel build also follows "#ifdef"-style condition lines over the
// program's define values; the vertex build counts instruction slots and written outputs and
// rewrites the text's symbolic register names into numbers (the prepared text an assembler would
// receive). Each build composes a report of what it refused; nothing writes it.
#include "plug/gpu/PlugFileGPU.h"

#include <string>
#include <string_view>
#include <vector>

// The kinds of directive a comment line can hold.
enum class EAsmDirective { None, Decl, Load, LoadFx };

// The directive of a line that starts with "//" (blanks around it ignored), and the text after
// its "(" in arguments; None for any other line.
EAsmDirective ReadAsmDirective(std::string_view line, std::string_view& arguments);

// Reads a directive's arguments one after another: every argument but the last ends at ",", the
// last at "," or ")"; blanks, tabs, CR and LF around an argument are dropped. Nothing is read
// after a ")".
class AsmArgumentReader {
public:
    explicit AsmArgumentReader(std::string_view arguments) : m_Text(arguments) {}
    // False when no argument of that kind follows.
    bool Next(bool last, std::string_view& out);

private:
    std::string_view m_Text;
    size_t m_Pos = 0;
    bool m_Closed = false;
};

// A register argument: the letter (either case) and a decimal number whose leading digits count
// (0 only for a text of zeros), optionally followed by "." and a mask (out without the "."; empty
// with no "."). False for another letter, no number, or a negative one.
bool ReadAsmRegister(std::string_view argument, char letter, u32& number, std::string_view& mask,
                     bool& hasMask);

// The levels of the pixel build's condition lines. A level is active when its own condition
// holds and every level around it is active. Levels past kMaxDepth are counted, never stored,
// and are inactive.
class AsmConditionStack {
public:
    static constexpr u32 kMaxDepth = 256;

    bool IsEmpty() const { return m_Levels.empty() && m_Overflow == 0; }
    // True with no open level.
    bool IsActive() const;
    // False (the level still counted, inactive) past the depth limit.
    bool Push(bool condition);
    // The remaining branches of the top level; false with no open level.
    bool Elif(bool condition);
    bool Else();
    bool Pop();

private:
    struct Level {
        bool Active;
        bool Taken;
        bool OuterActive;
    };
    std::vector<Level> m_Levels;
    u32 m_Overflow = 0;
};

// A declared vertex input or a bound constant, as the renaming sees it.
struct AsmRegisterName {
    std::string_view Name;
    u32 First = 0;
    u32 Count = 1;
};

// The vertex build's renaming: "v" + input name becomes "v" + its register, and a bound name
// after "c" or "c[" becomes its first register, or first + d when the decimal number d follows
// (d below the binding's count). A name counts only as a whole word ("vPosition1" is not
// "vPosition" + "1"); the longest bound name that fits wins. One pass over the text. False, with
// the message, for an offset past its binding's registers (or a result past 2^31 - 1
// characters); out then holds part of the text.
bool RenameAsmRegisters(std::string_view text, const std::vector<AsmRegisterName>& inputs,
                        const std::vector<AsmRegisterName>& bindings, CClassicString& out,
                        std::string& message);

class CPlugFileVsh : public CPlugFileGPUV {
    MW_DECLARE_CLASS(CPlugFileVsh, CPlugFileGPUV, 0x09042000)
public:
    // The 22 input names, in the order of the vertex input table.
    static constexpr u32 kInputCount = 22;
    static const char* const s_InputNames[kInputCount];
    // Inputs read vN with N below this; constants loaded by "Load(" end below c96.
    static constexpr u32 kInputRegisterCount = 17;
    static constexpr u32 kConstantRegisterCount = 96;

    const char* GetAsmSuffix() override { return "vsh.txt"; }
    // LoadText, then the previous result dropped and the program built; 1 whenever the text was
    // read, whatever the build answers.
    i32 LoadFromPath(CClassicWideStringRef path) override;
    // The build: 1 with the result recorded, 0 (nothing recorded) for an empty text, a missing
    // Position input, a refused directive or an out-of-range register offset.
    i32 Compile(i32 a, i32 b) override;

    // Filled by an installed assembler only: stays empty.
    std::vector<u32> m_AssembledTokens;
    u32 m_InstructionSlotCount = 0;
    u32 m_PositionRegister = 0;
    u32 m_IsAssembled = 0;
    // The text with its symbolic registers numbered, kept from the last successful build.
    CClassicString m_PreparedText;
    // What the last build refused ("Vertex Shader \"<path>\" " and the messages).
    std::string m_BuildReport;
};

class CPlugFilePsh : public CPlugFileGPUP {
    MW_DECLARE_CLASS(CPlugFilePsh, CPlugFileGPUP, 0x09045000)
public:
    static constexpr const char* s_OpacityDefine = "DZunPDefinedPC2_RenderPath_Opacity";
    static constexpr const char* s_LightOccDefine = "DZunPDefinedPC2_LightOcc";

    const char* GetAsmSuffix() override { return "psh.txt"; }
    // The Opacity and LightOcc values of the parameter sets (supported paths only) set their
    // define to "1" when not 0; then the program is built.
    void ApplyParamSets(CSystemParamSet* current, CSystemParamSet* load) override;
    bool SupportsRenderPath(const RenderPathId* path) override;
    bool IsKnownDefine(const CMwId* define) override;
    // The build: 0 for an empty text, else 1 with the directives that could be read recorded
    // (observers told).
    i32 Compile(i32 a, i32 b) override;

    u32 m_IsAssembled = 0;
    // What the last build refused ("Pixel Shader \"<path>\" " and the messages).
    std::string m_BuildReport;

protected:
    bool ScansDefines() override { return true; }
};
