#!/usr/bin/env python3
"""Which engine constant a name after "Zun" binds, from the rules as written: the rows are tried
in order; a row matches when the text starts with its name followed by a digit, "_" or the end,
and its suffix is empty (usage 0), all digits (that usage) or, for rows named "Sampler...", "_"
and a sampler name. No sampler is known here, so such a name is reported as unknown.

Reads names from standard input, one a line; prints "<name> <row> <usage>", "<name> sampler
<sampler name>" or "<name> none" for each."""
import sys

ROWS = [
    "VisualPrCamera", "VisualPrCameraPrev", "VisualPz01Camera", "VisualToCamera", "VisualToWorld",
    "VisualToWorldY", "VisualToCameraZ_", "VisualToCameraZ01", "VisualToCameraZ01Custom",
    "VisualTcZBufferCustom", "VisualInvMaxZInCamera", "Ps1xMaxDivByMaxZInCamera", "WorldToCamera",
    "WorldPrCamera", "CameraProjection", "CameraProjectionZ", "CameraMinMaxZ", "VisualToCube1",
    "WorldToCube1", "VisualToPlaneReflec", "WorldToPlaneReflec", "WorldPz01PlaneReflec",
    "VisualPz01PlaneRefrac", "WorldToPlaneRefrac", "WorldPz01PlaneRefrac", "VisualPz01VDepPlaneY",
    "BonesToWorlds", "SpriteScaleVect", "ViewportSize", "EyeInVisual", "EyeInWorld",
    "BBoxMinInVisual", "BBoxMaxInVisual", "VisualMadBBox01", "WorldToWaterDepth",
    "WaterDepthMax_yInv", "LightAmbient", "LightD1Rgb", "LightD1Dir", "LightDirRgb",
    "LightDirRgbFlare", "LightDirRgbDblSided", "LightDirRgbSpec", "LightDirRgbReverse",
    "LightDirDir", "LightDirDirInCube1", "LightDirDirInWorld", "VisualToLightDir", "LightB1Rgb",
    "LightB1RgbIRad2", "LightB1PosRad2", "LightB2Rgb", "LightB2RgbIRad2", "LightB2PosRad2",
    "LightBallRgb", "LightBallRgbIRad2", "LightBallPosRad2", "Light2DirCount", "Light4DirCount",
    "Light2Dirs_Rgb", "Light4Dirs_Rgb", "Light2Dirs_RgbDblSided", "Light4Dirs_RgbDblSided",
    "Light2Dirs_RgbSpec", "Light4Dirs_RgbSpec", "Light2Dirs_RgbReverse", "Light4Dirs_RgbReverse",
    "Light2Dirs_DirInV", "Light4Dirs_DirInV", "Light2Dirs_DirInW", "Light4Dirs_DirInW",
    "Light2Dirs_DirInCube1", "Light4Dirs_DirInCube1", "Light2Dirs_VisualToDir",
    "Light4Dirs_VisualToDir", "Light2BallCount", "Light4BallCount", "Light8BallCount",
    "Light2Balls", "Light4Balls", "Light8Balls", "Light2Balls_Rgb_IRad2", "Light4Balls_Rgb_IRad2",
    "Light8Balls_Rgb_IRad2", "Light2Balls_Pos_Rad2", "Light4Balls_Pos_Rad2",
    "Light8Balls_Pos_Rad2", "Light2SpotCount", "Light4SpotCount", "Light8SpotCount",
    "Light2Spots", "Light4Spots", "Light8Spots", "Light2Spots_Rgb_IRad2", "Light4Spots_Rgb_IRad2",
    "Light8Spots_Rgb_IRad2", "Light2Spots_Pos_ICosR", "Light4Spots_Pos_ICosR",
    "Light8Spots_Pos_ICosR", "Light2Spots_Dir_CosOt", "Light4Spots_Dir_CosOt",
    "Light8Spots_Dir_CosOt", "FogRGB", "Time", "KeyCount", "KeyPositions", "Alpha01Ref",
    "VisualPrShadow1", "VisualToShadow1I", "VisualPw01Shadow", "VisualPw01ShadowGroup",
    "VisualToShadowDepthGroup", "ShadowSoftCorners", "ShadowRgb", "ShadowInShaderRgb",
    "ShadowBiasConstSlope", "VisualPrProjector1", "VisualToProjector", "VisualPz01Projector",
    "ProjectorHalfScale", "ProjectorPos_wInvFarZ2", "ProjectorRgb", "ProjectorBaseRgb",
    "ProjectorDeferedScale", "DistortGeometry", "SubVisualWeight2", "VisualToFogTnL",
    "VisualToFogTex", "FogBall1", "CameraPrRangeW", "Fx1InVisual", "Fx1Value", "Fx2Value",
    "FxMOB_Speed_ScaleXY_MaxLen", "FxDOF_FocusZ01_Scale", "FxDOF_FocalBlur_InvZ_MAD",
    "VisualToFogLinear", "VisualToFogPlane0", "VTexCoordToTexCoord", "VTexCoordToTexCrd3d",
    "VTexCoordToTexCrdPz", "VPositionToTexCoord", "VPositionToTexCrd3d", "VNormalToTexCoord",
    "VNormalToTexCrd3d", "VReflectToTexCoord", "VReflectToTexCrd3d", "SamplerGetTexelHalfSize",
    "SamplerGetTexelSizeU", "SamplerGetTexelSizeV", "SamplerBilinearCorners", "Sampler_W_H_0x5_1",
    "DblSidedNormalSign", "DayTime", "VPosToNyb3Foam", "HemiVisualToEye", "HemiWorldToEye",
    "HemiTexToSub_Sxy_Tyx", "Prelight_ScaleTrans", "TransTreeMip", "TreeMip_MinMaxZ",
    "GameUnder_BlendIn_Fade_FOut_FIn", "GameUnder_FadeRGB_BlendIn", "CloudsRgbMin",
    "CloudsRgbMax", "CloudsVisualToOpacity", "LightOcc_Opacity", "VisualPz01LightOcc",
    "VisualToWaterHeight", "MaterialAmbientRGB1", "MaterialDiffuseRGBA", "MaterialSpecularRGBE",
    "MaterialEmissiveRGB1",
]


def match(text):
    for row, name in enumerate(ROWS):
        if not text.startswith(name):
            continue
        suffix = text[len(name):]
        if suffix and not (suffix[0].isdigit() or suffix[0] == "_"):
            continue
        if suffix == "":
            return "%d 0" % row
        if all(c in "0123456789" for c in suffix):
            return "%d %d" % (row, int(suffix))
        if suffix[0] == "_" and name.startswith("Sampler"):
            sampler = suffix[1:]
            if sampler.startswith("Map"):
                sampler = sampler[3:]
            return "sampler " + sampler
    return "none"


def main():
    assert len(ROWS) == 173, len(ROWS)
    if len(sys.argv) > 1 and sys.argv[1] == "--rows":
        for name in ROWS:
            print(name)
        return
    for line in sys.stdin.read().split("\n"):
        if line:
            print(line, match(line))


main()
