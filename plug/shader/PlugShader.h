#pragma once
// The shader classes: CPlugShader, the abstract base of every shader (the render state a visual
// is drawn with), CPlugShaderGeneric, the abstract fixed-function lighting shader, and
// CPlugShaderApply, the concrete default shader. The base holds the render, receive, requirement
// and view words, the dirty protocol with its change listener, every stored form of those words,
// and the binding of the function the shader is animated with.
#include "plug/bitmap/PlugFile.h"

#include <memory>

class CFuncShader;
class FuncState;

// The function a shader is animated with: the shader's evaluation state, a second state no code
// here uses (held null, destroyed with the record), and one reference to the function.
struct PlugFuncShaderBinding {
    PlugFuncShaderBinding() = default;
    PlugFuncShaderBinding(const PlugFuncShaderBinding&) = delete;
    PlugFuncShaderBinding& operator=(const PlugFuncShaderBinding&) = delete;
    // Deletes both states and gives the function's reference back.
    ~PlugFuncShaderBinding();
    void DropStates();

    FuncState* m_State = nullptr;
    FuncState* m_SecondState = nullptr;
    CFuncShader* m_Func = nullptr;
};

class CPlugShader;

// The renderer's side of shader changes: told each time a shader becomes dirty. One process-wide
// listener, none unless a host installs one (nothing in this system does; tests do).
class CPlugShaderChangeListener {
public:
    virtual void OnShaderDirty(CPlugShader* shader) = 0;

protected:
    ~CPlugShaderChangeListener() = default;
};

class CPlugShader : public CPlug {
    MW_DECLARE_CLASS(CPlugShader, CPlug, 0x09002000)
public:
    CPlugShader() = default;
    CPlugShader(const CPlugShader&) = delete;
    CPlugShader& operator=(const CPlugShader&) = delete;
    ~CPlugShader() override;

    // With a function: the binding is made when absent, or its function replaced (the new
    // reference taken before the old one is given back) and its evaluation state destroyed.
    // With null: the binding is destroyed.
    void SetFuncShader(CFuncShader* func);
    // Destroys the evaluation state and keeps the function, which makes a new state at its next
    // evaluation; nothing without a binding.
    void DropFuncState();
    CFuncShader* GetFuncShader() const {
        return m_FuncShaderBinding ? m_FuncShaderBinding->m_Func : nullptr;
    }
    // The evaluation state's slot, which a host hands to the function's calls; null without a
    // binding.
    FuncState** GetFuncStateSlot() {
        return m_FuncShaderBinding ? &m_FuncShaderBinding->m_State : nullptr;
    }

    static constexpr u32 s_DefaultRenderFlags = 0xB003F800;
    static constexpr u32 s_DefaultReceiveFlags = 0x0000FFF0;
    static constexpr u32 s_DefaultRequirementFlags = 0x00000040;
    static constexpr u16 s_DefaultViewFlags = 0x0001;
    // Render bits: the dirty bit and the second dirty bit.
    static constexpr u32 s_DirtyBit = 1u << 16;
    static constexpr u32 s_SecondDirtyBit = 1u << 17;
    // The message a shader's observers get when its passes or their values change.
    static constexpr u32 s_ChangedMessage = 0x09002000;
    // The chunk every shader writes with its words.
    static constexpr u32 s_FlagsChunk = 0x09002015;

    // The listener (none by default); the host's object outlives every shader it is told of.
    static void SetChangeListener(CPlugShaderChangeListener* listener);
    static CPlugShaderChangeListener* GetChangeListener();

    // How many colour outputs the shader's passes write: 2 when a pass writes a second colour,
    // else 1 (also for none). Sizes the extra render targets of a shader payload.
    static u32 GetColorOutputCount(CPlugShader* shader);

    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;

    // Second dirty bit := secondDirty != 0; the dirty bit := dirty != 0, and when it rises the
    // listener is told.
    void SetDirty(u32 dirty, u32 secondDirty);
    bool IsDirty() const { return (m_RenderFlags & s_DirtyBit) != 0; }

    f32 m_LightMapQuality = 1.0f;
    u32 m_RenderFlags = s_DefaultRenderFlags;
    u32 m_ReceiveFlags = s_DefaultReceiveFlags;
    // Rebuilt from the passes' vertex programs; never stored.
    u32 m_RequirementFlags = s_DefaultRequirementFlags;
    u16 m_ViewFlags = s_DefaultViewFlags;
    std::unique_ptr<PlugFuncShaderBinding> m_FuncShaderBinding;

private:
    // The stored forms of the words, each turned into today's words.
    void ReadOldFlags(CClassicArchive& archive, u32 chunkId);
    void ArchiveCurrentFlags(CClassicArchive& archive);
};

class CPlugShaderGeneric : public CPlugShader {
    MW_DECLARE_CLASS(CPlugShaderGeneric, CPlugShader, 0x09004000)
};

class CPlugShaderApply : public CPlugShaderGeneric {
    MW_DECLARE_CLASS(CPlugShaderApply, CPlugShaderGeneric, 0x09026000)
};
