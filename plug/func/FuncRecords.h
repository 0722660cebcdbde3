#pragma once
// The record-only functions of lights, visuals and trees: their classes and members are known so
// that files naming them load, but nothing in this system runs them.
#include "plug/func/Func.h"

class CFuncLight : public CFuncPlug {
    MW_DECLARE_CLASS(CFuncLight, CFuncPlug, 0x05018000)
public:
    enum EFctType : u32 {
        Sinus = 0,
        Flick = 1,
    };

    u32 m_FctType = Sinus;
    f32 m_FlickPeriod = 0.0f;
    u32 m_FlickCount = 0;
};

class CFuncVisual : public CFuncPlug {
    MW_DECLARE_CLASS(CFuncVisual, CFuncPlug, 0x0501B000)
};

class CFuncTree : public CFuncPlug {
    MW_DECLARE_CLASS(CFuncTree, CFuncPlug, 0x0501C000)
};
