/*
 * Analyses a compiled HLSL shader into the bindings the engine installs. AnalyseCode first
 * collects the shader's samplers, then binds every named non-sampler constant in one of two ways:
 * as a "Zun" LoadId, a row of the LoadId table fed by the engine, or as a LoadFx material-tunable
 * constant with default values. It then turns the input and output semantics into bit masks.
 * Samplers must be collected before constants are bound, because Zun Sampler LoadIds look up
 * sampler registers by name. All problems gather in one message string that is logged once at the
 * end.
 */
#include "plug/gpu/GpuAnalysis.h"

#include "core/base/ClassicLog.h"
#include "plug/gpu/GpuTables.h"

#include <algorithm>

namespace {

using platform::HlslClass;
using platform::HlslConstantDesc;
using platform::HlslRegisterSet;
using platform::HlslType;

// An empty string gives false, so MatchLoadId tests for an empty suffix on its own before calling
// this.
bool AllDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Saturates instead of wrapping: "99999999999" gives 0xFFFFFFFF, which then fails the MaxUsages
// check rather than becoming a small, valid usage. Clamping at each step also keeps value * 10 + 9
// inside u64.
u32 ReadUsage(std::string_view digits) {
    u64 value = 0;
    for (char c : digits)
        value = std::min<u64>(value * 10 + u64(c - '0'), 0xFFFFFFFFull);
    return u32(value);
}

// Linear search in which the first entry with that name wins; entries whose name has no characters
// are skipped.
const GpuSamplerEntry* FindSamplerByName(const std::vector<GpuSamplerEntry>& samplers,
                                         std::string_view name) {
    for (const GpuSamplerEntry& sampler : samplers) {
        const char* chars = sampler.m_Name.GetChars();
        if (chars && name == chars)
            return &sampler;
    }
    return nullptr;
}

// Any type not listed here, including non-sampler types, counts as 2D.
u32 SamplerKind(HlslType type) {
    switch (type) {
        case HlslType::Sampler1D:
            return GpuSamplerKind_1D;
        case HlslType::Sampler3D:
            return GpuSamplerKind_3D;
        case HlslType::SamplerCube:
            return GpuSamplerKind_Cube;
        default:
            return GpuSamplerKind_2D;
    }
}

// Only set values 0 to 3 index the name table; any other value prints "?".
const char* SetName(HlslRegisterSet set) {
    return u32(set) < 4 ? g_GpuRegisterSetNames[u32(set)] : "?";
}

// Copies the view into a std::string so that FromName gets a null-terminated string.
CMwId IdOf(std::string_view name) {
    const std::string chars(name);
    return CMwId::FromName(chars.c_str());
}

// For each usage/index pair, GpuSemanticMask gives its bit and the bit is ORed into the mask. A
// zero bit adds the message prefix, then the usage, then the index and a closing quote. The usage
// is written as a number with "_" when byNumber is set or the usage lies past the name table; for
// example usage 5, index 2 gives 5_2".
void MatchSemantics(const std::vector<platform::HlslSemantic>& pairs, const SGpuSemantic* table,
                    u32 count, const char* unknown, bool byNumber, u32& mask,
                    std::string& messages) {
    for (const platform::HlslSemantic& pair : pairs) {
        const u32 bit = GpuSemanticMask(table, count, pair.Usage, pair.Index);
        if (bit) {
            mask |= bit;
            continue;
        }
        messages += unknown;
        if (byNumber || pair.Usage >= kGpuUsageCount)
            messages += std::to_string(pair.Usage) + "_";
        else
            messages += g_GpuUsageNames[pair.Usage];
        messages += std::to_string(pair.Index) + "\"";
    }
}

} // namespace

// Each texture-coordinate set owns two mask bits starting at bit 11, and the scan runs from set 8
// down. A mask with only bit 13 set hits set 2 (bits 13 and 14) and returns 2; a mask with none of
// these bits returns 0.
u32 GpuTexCoordSetCount(u32 inputMask) {
    for (u32 set = 8; set > 0; --set)
        if (inputMask & (3u << (11 + 2 * (set - 1))))
            return set;
    return 0;
}

// "Rgba" is tested before "Rgb", so "RgbaTint" loses four characters rather than three; both map
// to the Rgb conversion. Only the first matching prefix is stripped, and the caller's view is
// changed in place.
u32 StripLoadFxPrefix(std::string_view& name) {
    static constexpr struct {
        const char* Prefix;
        u32 Conversion;
    } kPrefixes[] = {{"Rgba", LoadFxConversion_Rgb},
                     {"Rgb", LoadFxConversion_Rgb},
                     {"Alpha", LoadFxConversion_Alpha},
                     {"In01", LoadFxConversion_In01},
                     {"Inv", LoadFxConversion_Inv}};
    for (const auto& prefix : kPrefixes) {
        if (name.starts_with(prefix.Prefix)) {
            name.remove_prefix(std::string_view(prefix.Prefix).size());
            return prefix.Conversion;
        }
    }
    return LoadFxConversion_None;
}

bool MatchLoadId(std::string_view rest, const std::vector<GpuSamplerEntry>& samplers,
                 SGpuLoadIdMatch& out) {
    for (u32 row = 0; row < kGpuLoadIdCount; ++row) {
        const std::string_view name = g_GpuLoadIds[row].Name;
        if (!rest.starts_with(name))
            continue;
        const std::string_view suffix = rest.substr(name.size());
        // The row name must end at a word boundary: with a row "Fog" and rest "FogColor" the
        // suffix starts with 'C', so that row is skipped.
        if (!suffix.empty() && !(suffix[0] >= '0' && suffix[0] <= '9') && suffix[0] != '_')
            continue;
        out = SGpuLoadIdMatch{};
        out.Row = row;
        if (suffix.empty())
            return true;
        // "Light3" against a row "Light" gives usage 3. A bare row name keeps the default Usage of
        // the freshly reset match.
        if (AllDigits(suffix)) {
            out.Usage = ReadUsage(suffix);
            return true;
        }
        // Only rows whose name starts with "Sampler" accept "_name"; other suffixes, such as
        // "2_x", fall through to later rows.
        if (suffix[0] != '_' || !name.starts_with("Sampler"))
            continue;
        std::string_view sampler = suffix.substr(1);
        const GpuSamplerEntry* found = FindSamplerByName(samplers, sampler);
        if (!found && sampler.starts_with("Map")) {
            sampler.remove_prefix(3);
            found = FindSamplerByName(samplers, sampler);
        }
        // An unknown sampler still counts as a match, so the caller reports the sampler's name
        // instead of an unknown LoadId.
        if (found) {
            out.Usage = found->GetRegister();
        } else {
            out.UnknownSampler = true;
            out.SamplerName.assign(sampler);
        }
        return true;
    }
    return false;
}

void CollectShaderSamplers(const platform::HlslCompileResult& compiled,
                           const platform::HlslConstantTable& table,
                           std::vector<GpuSamplerEntry>& samplers, std::string& messages) {
    for (const platform::HlslSampler& sampler : compiled.Samplers) {
        const HlslConstantDesc* constant = table.FindByName(sampler.Name);
        if (!constant)
            continue;
        // The count is compared against the room left after the index, so the sum is never formed
        // and cannot overflow.
        if (constant->RegisterIndex > kGpuMaxSamplerRegister ||
            constant->RegisterCount > kGpuMaxSamplerRegister - constant->RegisterIndex) {
            messages += "Sampler \"" + constant->Name + "\" lies past register " +
                        std::to_string(kGpuMaxSamplerRegister) + ".\r\n";
            continue;
        }
        const u32 kind = SamplerKind(constant->Type);
        std::string_view name = constant->Name;
        if (name.starts_with("$"))
            name.remove_prefix(1);
        if (name.starts_with("Map"))
            name.remove_prefix(3);
        // Each entry packs register << 2 | kind; a cube sampler at register 3 packs as (3 << 2) |
        // Cube.
        if (constant->RegisterCount <= 1) {
            samplers.push_back({IdOf(name), (constant->RegisterIndex << 2) | kind});
            continue;
        }
        // Arrays lose a trailing "s" and get one numbered entry per register. "MapLights" with 2
        // registers at index 4 yields "Light0" at 4 and "Light1" at 5.
        if (name.ends_with("s"))
            name.remove_suffix(1);
        for (u32 j = 0; j < constant->RegisterCount; ++j)
            samplers.push_back({IdOf(std::string(name) + std::to_string(j)),
                                ((constant->RegisterIndex + j) << 2) | kind});
    }
}

void BindShaderConstant(const HlslConstantDesc& constant, std::string& messages,
                        GpuProgramResult& bindings) {
    std::string_view name = constant.Name;
    if (name.starts_with("$"))
        name.remove_prefix(1);
    // A Zun constant that fails any check gets a message and then falls through, so its name is
    // also tried as a LoadFx constant. Only a successful binding returns early.
    if (name.starts_with("Zun")) {
        const std::string_view rest = name.substr(3);
        SGpuLoadIdMatch match;
        if (!MatchLoadId(rest, bindings.Samplers, match)) {
            messages += "Unknown Zun LoadId \"" + std::string(rest) + "\"";
        } else {
            const SGpuLoadId& row = g_GpuLoadIds[match.Row];
            if (u32(row.RegisterSet) != u32(constant.RegisterSet)) {
                messages += "Register set of \"" + std::string(name) + "\" should be " +
                            g_GpuRegisterSetNames[row.RegisterSet] + " instead of " +
                            SetName(constant.RegisterSet) + ".\r\n";
            } else if (match.UnknownSampler) {
                messages += "Unknown Sampler \"" + match.SamplerName + "\"\r\n";
            } else if (match.Usage >= row.MaxUsages) {
                messages += "LoadId \"" + std::string(row.Name) + "\" has only " +
                            std::to_string(row.MaxUsages) + " usage(s).\r\n";
            } else if (row.RegisterCount != constant.RegisterCount) {
                messages += "Register count of \"" + std::string(name) + "\" should be " +
                            std::to_string(row.RegisterCount) + " instead of " +
                            std::to_string(constant.RegisterCount) + ".\r\n";
            } else {
                // Usage fits u16 here only because it was checked against MaxUsages.
                const GpuConstantBinding binding{GpuConstantBinding::LoadIdCode(match.Row),
                                                 u16(match.Usage), constant.RegisterIndex};
                (row.RegisterSet == GpuRegisterSet_Float4 ? bindings.FloatBindings
                                                          : bindings.IntBindings)
                    .push_back(binding);
                return;
            }
        }
    }

    // A material-tunable constant.
    const u32 conversion = StripLoadFxPrefix(name);
    u32 rows = 0, columns = 0;
    // A vector becomes one column of Rows × Columns rows, so a float3 gives 3 × 1. Matrix sizes
    // are taken modulo 8, and other classes stay 0 × 0.
    switch (constant.Class) {
        case HlslClass::Scalar:
            rows = columns = 1;
            break;
        case HlslClass::Vector:
            rows = u32((u64(constant.Rows) * constant.Columns) % 8);
            columns = 1;
            break;
        case HlslClass::MatrixColumns:
            rows = constant.Rows % 8;
            columns = constant.Columns % 8;
            break;
        default:
            break;
    }
    // Every rejection below returns before anything is pushed, so LoadFx, its bindings and the
    // defaults stay in step.
    const u32 first = u32(bindings.LoadFxDefaults.size());
    const std::string quoted = "LoadFx \"" + std::string(name) + "\"";
    if (constant.Elements > LoadFxEntry::kMaxElements) {
        messages += quoted + " has " + std::to_string(constant.Elements) + " elements, more than " +
                    std::to_string(LoadFxEntry::kMaxElements) + ".\r\n";
        return;
    }
    if (first > LoadFxEntry::kMaxFirstDefault) {
        messages += quoted + " has no room for its default values.\r\n";
        return;
    }
    if (constant.RegisterCount > kGpuMaxLoadFxRegisters) {
        messages += quoted + " has " + std::to_string(constant.RegisterCount) +
                    " registers, more than " + std::to_string(kGpuMaxLoadFxRegisters) + ".\r\n";
        return;
    }
    // The LoadFx index is the binding's code / 2, a 16-bit word.
    if (bindings.LoadFx.size() >= 0x8000) {
        messages += quoted + " is one LoadFx constant too many.\r\n";
        return;
    }
    LoadFxEntry entry;
    LoadFxEntry::Make(IdOf(name), rows, columns, conversion, constant.Elements, first, entry);
    // The binding takes its code from LoadFx.size() before the entry is pushed, so the code names
    // this entry's index.
    bindings.FloatBindings.push_back(
        {GpuConstantBinding::LoadFxCode(u32(bindings.LoadFx.size())), 0, constant.RegisterIndex});
    bindings.LoadFx.push_back(entry);
    // One value per register; readers index elements × columns of them, which a compiler that
    // trimmed unused registers of an array reports fewer of: those get the default too.
    const u32 values = std::max(constant.RegisterCount, entry.GetRegisterCount());
    // New slots are filled with (0,0,0,1).
    bindings.LoadFxDefaults.resize(first + values, Vec4{0, 0, 0, 1});
    // Four floats are copied per register, up to the register count. With 3 registers and 8
    // default floats, two registers are copied and the third keeps (0,0,0,1).
    const u32 given =
        u32(std::min<size_t>(constant.DefaultValue.size() / 4, constant.RegisterCount));
    for (u32 r = 0; r < given; ++r) {
        const float* v = &constant.DefaultValue[size_t(r) * 4];
        bindings.LoadFxDefaults[first + r] = Vec4{v[0], v[1], v[2], v[3]};
    }
    // Only non-array constants get this warning.
    if (constant.Elements == 1 && constant.DefaultValue.empty())
        messages += "Warning : No default value for LoadFx \"" + std::string(name) +
                    "\" ((0,0,0,1) is used as default)\r\n";
}

// Prefers the constant table from this compile over the stored m_ConstantTable. Without tokens or
// any table it returns with nothing installed.
void CPlugFileGPU::AnalyseCode(const platform::HlslCompileResult& compiled) {
    const platform::HlslConstantTable* table =
        compiled.Constants ? compiled.Constants.get() : m_ConstantTable.get();
    if (compiled.Tokens.empty() || !table)
        return;

    GpuProgramResult result;
    std::string messages;
    CollectShaderSamplers(compiled, *table, result.Samplers, messages);
    for (u32 i = 0; i < table->GetCount(); ++i) {
        const HlslConstantDesc& constant = *table->GetConstant(i);
        // Sampler-set constants were already handled by CollectShaderSamplers.
        if (!constant.Name.empty() && constant.RegisterSet != HlslRegisterSet::Sampler)
            BindShaderConstant(constant, messages, result);
    }

    // A vertex program matches its outputs against the vertex-to-pixel table and requires POSITION
    // (input bit 0). Any other program matches its inputs against that same table and names
    // unknown outputs by usage number.
    if (IsKindOf(CPlugFileGPUV::s_ClassId)) {
        MatchSemantics(compiled.Outputs, g_GpuVertexToPixel, kGpuVertexToPixelCount,
                       "Unknown vertex->pixel semantic \"", false, result.OutputMask, messages);
        MatchSemantics(compiled.Inputs, g_GpuVertexInputs, kGpuVertexInputCount,
                       "Unknown input semantic \"", false, result.InputMask, messages);
        result.TexCoordSetCount = GpuTexCoordSetCount(result.InputMask);
        if (!(result.InputMask & 1))
            messages += "\"POSITION\" input semantic must be present.";
    } else {
        MatchSemantics(compiled.Inputs, g_GpuVertexToPixel, kGpuVertexToPixelCount,
                       "Unknown vertex->pixel semantic \"", false, result.InputMask, messages);
        MatchSemantics(compiled.Outputs, g_GpuPixelOutputs, kGpuPixelOutputCount,
                       "Unknown output semantic \"", true, result.OutputMask, messages);
    }

    // One log line carries the header; a second carries the file path followed by all messages.
    if (!messages.empty()) {
        CClassicWideString path;
        GetFilePath(path);
        g_ClassicLogLine.Assign("Shader compilation error\r\n");
        ClassicLogWriteLine();
        g_ClassicLogLine.Assign("");
        g_ClassicLogLine.AppendWide(path);
        g_ClassicLogLine.Append("\r\n");
        g_ClassicLogLine.Append(CClassicStringRef(messages.data(), u32(messages.size())));
        g_ClassicLogLine.Append("\r\n");
        ClassicLogWriteLine();
    }

    // The result is installed even when errors were logged. The version is the low 16 bits of the
    // first token, which is read only after the empty-token check at the top.
    m_VersionIdMin = compiled.Tokens[0] & 0xFFFF;
    result.Code = compiled.Tokens;
    InstallResult(std::move(result), true);
}
