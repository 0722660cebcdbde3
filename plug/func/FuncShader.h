#pragma once
// Shader functions: a CFuncShader animates the shaders it is applied to through one state object
// per shader. The function keeps nothing per shader itself: the caller (the shader's function
// binding) keeps one state slot per (function, shader) pair, null at first, passes its address
// to every call and deletes the state when it drops the pair. CFuncShaders runs several functions
// on one shader, each with its own sub-state.
//
// CurrentEditedShader names the shader whose function is being edited through a member path, so
// that a list edited that way can have the shader's state made again.
#include "plug/func/Func.h"

#include <cmath>
#include <vector>

class CPlugShader;

// The per-shader state of a function: plain (kind 0) for a function that keeps nothing.
class FuncState {
public:
    FuncState() = default;
    FuncState(const FuncState&) = delete;
    FuncState& operator=(const FuncState&) = delete;
    virtual ~FuncState() = default;
    // 0 plain, 1 a layer animation's state, 2 a FuncStateList. Kept in the state rather than
    // asked through a virtual call: every evaluation checks it.
    u32 GetKind() const { return m_Kind; }

protected:
    explicit FuncState(u32 kind) : m_Kind(kind) {}

private:
    u32 m_Kind = 0;
};

// The state of a function list: one sub-state slot per list member, null until created.
class FuncStateList : public FuncState {
public:
    FuncStateList() : FuncState(2) {}
    ~FuncStateList() override;
    // Deletes the sub-states past the new count; new slots are null.
    void Resize(u32 count);

    std::vector<FuncState*> m_SubStates;
};

class CFuncShader : public CFuncPlug {
    MW_DECLARE_CLASS(CFuncShader, CFuncPlug, 0x05011000)
public:
    // A new state for the target: a plain one here.
    virtual FuncState* CreateState(CPlugShader* target);
    // Applies the function at the phase (in [0, 1)) to the target, with the target's state slot.
    virtual void Evaluate(f32 phase, CPlugShader* target, FuncState** slot) = 0;
    // Creates the state when the slot is empty, then evaluates at the phase of the time.
    virtual void EvaluateAtTime(i32 timeMs, CPlugShader* target, FuncState** slot);
    // Creates the state when the slot is empty.
    virtual void Bind(CPlugShader* target, FuncState** slot);

    // The phase of a time in milliseconds for a period in seconds: the fractional part of
    // (0.001f / period) x time, formed in double, stored as a float and moved into [0, 1] when
    // negative. A period that is not a positive finite number gives 0.
    // Inline: it runs once per evaluated function and frame.
    static f32 PhaseAtTime(f32 period, i32 timeMs) {
        // A period of 0 (the setter's answer to a non-positive value) or one a file holds that
        // is not a number would make the phase undefined.
        if (!(period > 0.0f) || !std::isfinite(period))
            return 0.0f;
        const double x = (double(0.001f) / double(period)) * double(timeMs);
        f32 phase = f32(x - std::trunc(x));
        if (phase < 0.0f)
            phase += 1.0f;
        return phase;
    }
};

class CFuncShaders : public CFuncShader {
    MW_DECLARE_CLASS(CFuncShaders, CFuncShader, 0x05014000)
public:
    static constexpr u32 s_ListChunk = 0x05014000;
    // How deep lists may nest: walks stop there with a log line.
    static constexpr u32 s_MaxDepth = 16;
    // The most items a stored list may hold.
    static constexpr u32 s_MaxItems = 0x10000;

    CFuncShaders() = default;
    CFuncShaders(const CFuncShaders&) = delete;
    CFuncShaders& operator=(const CFuncShaders&) = delete;
    ~CFuncShaders() override;

    FuncState* CreateState(CPlugShader* target) override;
    void Evaluate(f32 phase, CPlugShader* target, FuncState** slot) override;
    void EvaluateAtTime(i32 timeMs, CPlugShader* target, FuncState** slot) override;
    void Bind(CPlugShader* target, FuncState** slot) override;

    u32 GetCount() const { return m_FuncShaders.m_Count; }
    CFuncShader* GetAt(u32 index) const {
        return index < m_FuncShaders.m_Count ? m_FuncShaders.m_Items[index] : nullptr;
    }
    // Appends the function with a reference unless it is already in the list; false when it is
    // not added (null, present, or a list that would come to hold itself).
    bool AddUnique(CFuncShader* func);
    // A shader's function member written with `nod` over `current`: false when `nod` (not null)
    // is no function; a list given over a single function first takes that function.
    static bool PrepareReplacement(CMwNod* nod, CFuncShader* current);
    // Removes the function at the index and gives its reference back; the order is kept.
    void RemoveAt(u32 index);
    // Replaces the item at the index (references counted); false, with a log line, for an index
    // past the end or a function that would make the list hold itself.
    bool SetAt(u32 index, CFuncShader* func);
    // Whether adding the function would make this list hold itself, directly or through nested
    // lists (a nesting deeper than s_MaxDepth counts as one, with a log line).
    bool WouldHoldItself(CFuncShader* func) const;

    u32 SetParamVirtual(CMwMemberPath* path, const void* value) override;
    u32 AddParamVirtual(CMwMemberPath* path, const void* value) override;
    u32 SubParamVirtual(CMwMemberPath* path, const void* value) override;
    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;

    CFastBuffer<CFuncShader*> m_FuncShaders;

private:
    template <class Call>
    void ForEachMember(CPlugShader* target, FuncState** slot, const char* what, Call call);
    // The item the path's current element item names (index or name), consumed; null for none.
    bool TakeItemIndex(CMwMemberPath* path, u32* index);
};

// The shader whose function is being edited through its FuncShader member, or null.
extern CPlugShader* CurrentEditedShader;

// Publishes a shader in CurrentEditedShader for the life of the scope and puts the previous
// value back on every exit, so that an edit nested in another leaves the outer one's shader.
class CurrentEditedShaderScope {
public:
    explicit CurrentEditedShaderScope(CPlugShader* shader) : m_Previous(CurrentEditedShader) {
        CurrentEditedShader = shader;
    }
    ~CurrentEditedShaderScope() { CurrentEditedShader = m_Previous; }
    CurrentEditedShaderScope(const CurrentEditedShaderScope&) = delete;
    CurrentEditedShaderScope& operator=(const CurrentEditedShaderScope&) = delete;

private:
    CPlugShader* m_Previous;
};
