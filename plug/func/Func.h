#pragma once
// The Function engine's bases: CFunc, the root of every time function, and CFuncPlug, a periodic
// function with a period in seconds, a phase in [0, 1] and the two switches its scheduler reads
// (the scheduler itself lies outside this system).
#include "core/nod/MwNod.h"

class CFunc : public CMwNod {
    MW_DECLARE_CLASS(CFunc, CMwNod, 0x05010000)
};

class CFuncPlug : public CFunc {
    MW_DECLARE_CLASS(CFuncPlug, CFunc, 0x0500B000)
public:
    // The chunk every subclass writes: Period, Phase, AutoCreateMotion, RandomizePhase.
    static constexpr u32 s_CurrentChunk = 0x0500B004;

    // Period := v when v > 0, else 0.
    void SetPeriod(f32 v);
    // Phase := 0 at or below 0, 1 at or above 1, else v.
    void SetPhase(f32 v);

    u32 SetParamVirtual(CMwMemberPath* path, const void* value) override;
    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;

    u32 m_AutoCreateMotion = 1;
    u32 m_RandomizePhase = 0;
    f32 m_Period = 1.0f;
    f32 m_Phase = 0.0f;
};
