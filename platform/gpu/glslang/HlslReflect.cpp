/*
 * Reads a SPIR-V module through SPIRV-Cross's C interface into an HlslReflection. ReflectHlslSpirv
 * resets the output and runs Reflect inside a try block, clearing the output again if anything is
 * thrown. Reflect opens a Context, parses the words, and makes a compiler with no back-end that
 * takes over the parsed IR. It then builds resource lists limited to the active interface
 * variables and reads them in order: the global block's used members, then the sampled images,
 * then the stage inputs and outputs. Every handle SPIRV-Cross hands out belongs to the Context and
 * is freed with it, so none may outlive Reflect.
 */
#include "platform/gpu/glslang/HlslReflect.h"

#include <algorithm>
#include <spirv_cross/spirv_cross_c.h>

namespace platform {

namespace {

// Array sizes past this are refused: no program has that many registers.
constexpr u64 kMaxArraySize = u64(1) << 24;

// One SPIRV-Cross context, destroyed with everything it made.
class Context {
public:
    Context() {
        // On failure m_Context stays null, and callers must test Get() before use, as Reflect
        // does. The error callback is given `this`, so a Context must stay where it was made;
        // copying is deleted, and that also leaves no implicit move.
        if (spvc_context_create(&m_Context) != SPVC_SUCCESS)
            m_Context = nullptr;
        else
            spvc_context_set_error_callback(m_Context, &Context::OnError, this);
    }
    ~Context() {
        if (m_Context)
            spvc_context_destroy(m_Context);
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    spvc_context Get() const { return m_Context; }
    const std::string& GetError() const { return m_Error; }

private:
    static void OnError(void* self, const char* error) {
        // Each report overwrites the last, so GetError holds only the most recent message. A null
        // message is stored as "unknown error".
        static_cast<Context*>(self)->m_Error = error ? error : "unknown error";
    }

    spvc_context m_Context = nullptr;
    std::string m_Error;
};

// The product of a type's literal array dimensions (0 for no array); false past the limit.
bool ArraySizeOf(spvc_type type, u32& size) {
    // Example: float a[3][4] gives 3 * 4 = 12. A literal dimension of 0 counts as 1 through the
    // max below.
    const unsigned dimensions = spvc_type_get_num_array_dimensions(type);
    if (dimensions == 0) {
        size = 0;
        return true;
    }
    u64 product = 1;
    for (unsigned d = 0; d < dimensions; ++d) {
        // A size given by a specialisation constant counts as 1.
        const u64 length = spvc_type_array_dimension_is_literal(type, d)
                               ? u64(spvc_type_get_array_dimension(type, d))
                               : 1;
        product *= std::max<u64>(length, 1);
        // Checking after every step keeps the product at most 2^24 before the next multiply. With
        // a u32 length the u64 reaches at most 2^56, so it cannot wrap, and the final cast to u32
        // loses nothing. Example: dimensions 4096 and 8192 give 2^25, which is refused.
        if (product > kMaxArraySize)
            return false;
    }
    size = u32(product);
    return true;
}

// Every width of a kind maps to the same value, so half, float and double are all Float. Images,
// samplers and any other SPIR-V base type become Other.
HlslBaseType BaseTypeOf(spvc_basetype type) {
    switch (type) {
        case SPVC_BASETYPE_FP16:
        case SPVC_BASETYPE_FP32:
        case SPVC_BASETYPE_FP64:
            return HlslBaseType::Float;
        case SPVC_BASETYPE_INT8:
        case SPVC_BASETYPE_INT16:
        case SPVC_BASETYPE_INT32:
        case SPVC_BASETYPE_INT64:
            return HlslBaseType::Int;
        case SPVC_BASETYPE_UINT8:
        case SPVC_BASETYPE_UINT16:
        case SPVC_BASETYPE_UINT32:
        case SPVC_BASETYPE_UINT64:
            return HlslBaseType::UInt;
        case SPVC_BASETYPE_BOOLEAN:
            return HlslBaseType::Bool;
        case SPVC_BASETYPE_STRUCT:
            return HlslBaseType::Struct;
        default:
            return HlslBaseType::Other;
    }
}

std::span<const spvc_reflected_resource> ResourcesOf(spvc_resources resources,
                                                     spvc_resource_type kind) {
    const spvc_reflected_resource* list = nullptr;
    size_t count = 0;
    // A failed query or a null list yields an empty span, so the callers' loops simply run zero
    // times. The span points into memory owned by the Context and is valid only while it lives.
    if (spvc_resources_get_resource_list_for_type(resources, kind, &list, &count) != SPVC_SUCCESS ||
        !list)
        return {};
    return {list, count};
}

// The used members of the global block, in member order.
bool ReflectGlobals(spvc_compiler compiler, const spvc_reflected_resource& block,
                    std::vector<HlslReflectedConstant>& out, std::string& error) {
    const spvc_buffer_range* ranges = nullptr;
    size_t rangeCount = 0;
    // Failing here returns false with `error` left empty. The caller then reports "the global
    // block is not readable" together with SPIRV-Cross's own message.
    if (spvc_compiler_get_active_buffer_ranges(compiler, block.id, &ranges, &rangeCount) !=
        SPVC_SUCCESS)
        return false;
    const spvc_type blockType = spvc_compiler_get_type_handle(compiler, block.base_type_id);
    const unsigned members = spvc_type_get_num_member_types(blockType);
    // A member counts as used when any active range names its index. Range indices at or past the
    // member count are ignored, so `used` is never indexed out of bounds.
    std::vector<bool> used(members, false);
    for (size_t r = 0; r < rangeCount; ++r)
        if (ranges[r].index < members)
            used[ranges[r].index] = true;
    for (unsigned m = 0; m < members; ++m) {
        if (!used[m])
            continue;
        const spvc_type type =
            spvc_compiler_get_type_handle(compiler, spvc_type_get_member_type(blockType, m));
        HlslReflectedConstant constant;
        const char* name = spvc_compiler_get_member_name(compiler, block.base_type_id, m);
        constant.Name = name ? name : "";
        constant.BaseType = BaseTypeOf(spvc_type_get_basetype(type));
        // Clamped to at least 1, so a scalar reports a VectorSize of 1 and Columns of 1.
        constant.VectorSize = std::max(1u, spvc_type_get_vector_size(type));
        constant.Columns = std::max(1u, spvc_type_get_columns(type));
        // This fails only past kMaxArraySize. The message names the member, and because `error` is
        // then non-empty, the caller passes it on unchanged.
        if (!ArraySizeOf(type, constant.ArraySize)) {
            error = "the array \"" + constant.Name + "\" is too large";
            return false;
        }
        constant.RowMajorDecoration = spvc_compiler_has_member_decoration(
            compiler, block.base_type_id, m, SpvDecorationRowMajor);
        size_t size = 0;
        // Size stays 0 when SPIRV-Cross cannot give a declared size. A size beyond 32 bits is
        // clamped to 0xFFFFFFFF.
        if (spvc_compiler_get_declared_struct_member_size(compiler, blockType, m, &size) ==
            SPVC_SUCCESS)
            constant.Size = u32(std::min<size_t>(size, 0xFFFFFFFFu));
        out.push_back(std::move(constant));
    }
    return true;
}

// Location is taken as SPIRV-Cross reports the decoration. A variable without a UserSemantic
// string gets an empty Semantic.
void ReflectStage(spvc_compiler compiler, std::span<const spvc_reflected_resource> variables,
                  std::vector<HlslStageVariable>& out) {
    for (const spvc_reflected_resource& variable : variables) {
        HlslStageVariable stage;
        stage.Name = variable.name ? variable.name : "";
        stage.Location = spvc_compiler_get_decoration(compiler, variable.id, SpvDecorationLocation);
        const char* semantic =
            spvc_compiler_get_decoration_string(compiler, variable.id, SpvDecorationUserSemantic);
        stage.Semantic = semantic ? semantic : "";
        out.push_back(std::move(stage));
    }
}

bool Reflect(std::span<const u32> words, HlslReflection& out, std::string& error) {
    Context context;
    if (!context.Get()) {
        error = "SPIRV-Cross could not start";
        return false;
    }
    // Prefixes the failing step to the Context's last error text, always returns false, and is
    // used as `return failed(...)`.
    const auto failed = [&](const char* step) {
        error = std::string(step) + ": " + context.GetError();
        return false;
    };
    spvc_parsed_ir ir = nullptr;
    if (spvc_context_parse_spirv(context.Get(), words.data(), words.size(), &ir) != SPVC_SUCCESS)
        return failed("the SPIR-V module is not readable");
    spvc_compiler compiler = nullptr;
    // TAKE_OWNERSHIP hands `ir` to the compiler, so `ir` must not be used again. The NONE back-end
    // is enough because the compiler is used only for reflection.
    if (spvc_context_create_compiler(context.Get(), SPVC_BACKEND_NONE, ir,
                                     SPVC_CAPTURE_MODE_TAKE_OWNERSHIP, &compiler) != SPVC_SUCCESS)
        return failed("the SPIR-V module is not usable");
    spvc_set active = nullptr;
    spvc_resources resources = nullptr;
    // Because the lists are built from the active variables only, anything declared but never
    // reached from the entry point is missing from every list below.
    if (spvc_compiler_get_active_interface_variables(compiler, &active) != SPVC_SUCCESS ||
        spvc_compiler_create_shader_resources_for_active_variables(compiler, &resources, active) !=
            SPVC_SUCCESS)
        return failed("the SPIR-V module's variables are not readable");

    for (const spvc_reflected_resource& block :
         ResourcesOf(resources, SPVC_RESOURCE_TYPE_UNIFORM_BUFFER)) {
        const char* name = spvc_compiler_get_name(compiler, block.base_type_id);
        // Only the block named kHlslGlobalBlock is read; other uniform buffers are passed over. If
        // several blocks carry that name, each one's members are appended in turn.
        if (!name || name != kHlslGlobalBlock)
            continue;
        if (!ReflectGlobals(compiler, block, out.Constants, error))
            return error.empty() ? failed("the global block is not readable") : false;
    }
    for (const spvc_reflected_resource& image :
         ResourcesOf(resources, SPVC_RESOURCE_TYPE_SAMPLED_IMAGE)) {
        HlslReflectedSampler sampler;
        sampler.Name = image.name ? image.name : "";
        const spvc_type base = spvc_compiler_get_type_handle(compiler, image.base_type_id);
        const SpvDim dimension = spvc_type_get_image_dimension(base);
        // SPIR-V dimensions 0 to 3 are kept as they are; any other value is reported as 1 (2D).
        sampler.Dimension = u32(dimension) <= 3 ? u32(dimension) : 1;
        // The array size comes from type_id, the variable's own type, rather than base_type_id.
        // For a sampler array of four this gives 4.
        if (!ArraySizeOf(spvc_compiler_get_type_handle(compiler, image.type_id),
                         sampler.ArraySize)) {
            error = "the sampler array \"" + sampler.Name + "\" is too large";
            return false;
        }
        out.Samplers.push_back(std::move(sampler));
    }
    ReflectStage(compiler, ResourcesOf(resources, SPVC_RESOURCE_TYPE_STAGE_INPUT), out.Inputs);
    ReflectStage(compiler, ResourcesOf(resources, SPVC_RESOURCE_TYPE_STAGE_OUTPUT), out.Outputs);
    return true;
}

} // namespace

bool ReflectHlslSpirv(std::span<const u32> words, HlslReflection& out, std::string& error) {
    // Reset first, so a failed call never leaves lists or text from an earlier call.
    out = HlslReflection{};
    error.clear();
    // SPIRV-Cross is a C++ library under its C interface: whatever it throws fails the
    // reflection with the exception's text.
    std::string thrown;
    try {
        return Reflect(words, out, error);
    } catch (const std::exception& e) {
        thrown = e.what();
    } catch (...) {
        thrown = "an exception of an unknown type";
    }
    // Cleared again because a throw can come after some lists were already partly filled.
    out = HlslReflection{};
    error = "SPIRV-Cross failed: " + thrown;
    return false;
}

} // namespace platform
