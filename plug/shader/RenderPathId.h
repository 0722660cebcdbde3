#pragma once
// The render paths a shader and its GPU programs can be asked about, each known by a name id.
// The ids are interned when the name pool starts and unassigned when it stops, so they are valid
// exactly while the pool is.
#include "plug/gpu/PlugFileGPU.h"

enum ERenderPath : u32 {
    RenderPath_Shadow,
    RenderPath_PreLight,
    RenderPath_WaterFog,
    RenderPath_Projector,
    RenderPath_MrtGenDepthBlur,
    RenderPath_MrtGenMotionBlur,
    RenderPath_Opacity,
    RenderPath_LightOcc,
    RenderPath_Count
};

inline constexpr const char* g_RenderPathNames[RenderPath_Count] = {
    "Shadow",          "PreLight",         "WaterFog", "Projector",
    "MrtGenDepthBlur", "MrtGenMotionBlur", "Opacity",  "LightOcc"};

// The ids, by ERenderPath.
extern RenderPathId g_RenderPathIds[RenderPath_Count];
