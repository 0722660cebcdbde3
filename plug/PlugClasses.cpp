/*
 * Gathers the class descriptions of the Plug library's nod classes into one fixed array and
 * publishes it as g_PlugClassList, which holds a pointer to that array and its element count. Each
 * class is reached only through its header's static s_ClassInfo, which is the sole reason for each
 * include above. Both the array and the list are constinit, so they are filled by constant
 * initialisation and can be read from another file's static start-up code without any ordering
 * concern. Adding a class means including its header and appending its s_ClassInfo; the count
 * follows on its own.
 */
#include "plug/PlugClasses.h"

#include "plug/bitmap/PlugBitmap.h"
#include "plug/bitmap/PlugBitmapRender.h"
#include "plug/bitmap/PlugBitmapRenderOld.h"
#include "plug/bitmap/PlugBitmapShader.h"
#include "plug/bitmap/PlugFile.h"
#include "plug/bitmap/PlugFileGen.h"
#include "plug/bitmap/PlugFileImg.h"
#include "plug/bitmap/PlugFileJpg.h"
#include "plug/bitmap/PlugFileTga.h"
#include "plug/bitmap/PlugFileVideo.h"
#include "plug/bitmap/PlugFileZip.h"
#include "plug/func/Func.h"
#include "plug/func/FuncRecords.h"
#include "plug/func/FuncShader.h"
#include "plug/func/FuncShaderLayerUV.h"
#include "plug/gpu/PlugFileAsm.h"
#include "plug/gpu/PlugFileGPU.h"
#include "plug/gpu/PlugFileHlsl.h"
#include "plug/gpu/PlugFileText.h"
#include "plug/model/PlugModel.h"
#include "plug/model/PlugModelMesh.h"
#include "plug/shader/PlugBitmapRenderCamera.h"
#include "plug/shader/PlugBitmapSampler.h"
#include "plug/shader/PlugLight.h"
#include "plug/shader/PlugMaterial.h"
#include "plug/shader/PlugMaterialCustom.h"
#include "plug/shader/PlugMaterialFx.h"
#include "plug/shader/PlugShader.h"
#include "plug/shader/PlugShaderOld.h"
#include "plug/shader/PlugShaderPass.h"
#include "plug/tree/PlugModelFences.h"
#include "plug/tree/PlugModelFur.h"
#include "plug/tree/PlugSolid.h"
#include "plug/tree/PlugSurface.h"
#include "plug/tree/PlugTree.h"
#include "plug/tree/PlugTreeGenerator.h"
#include "plug/tree/PlugTreeLight.h"
#include "plug/tree/PlugTreeVisualMip.h"
#include "plug/visual/GxLight.h"
#include "plug/visual/PlugBlendShapes.h"
#include "plug/visual/PlugIndexBuffer.h"
#include "plug/visual/PlugVertexStream.h"
#include "plug/visual/PlugVisual.h"
#include "plug/visual/PlugVisual2D.h"
#include "plug/visual/PlugVisual3D.h"
#include "plug/visual/PlugVisualIndexed.h"
#include "plug/visual/PlugVisualPrimitives.h"
#include "plug/visual/PlugVisualQuads.h"
#include "plug/visual/PlugVisualSprite.h"

namespace {

// The anonymous namespace leaves g_PlugClassList as the only way to reach this array. Each entry
// points at a class's own static description rather than holding a copy, and the pointers are
// themselves const, so the table cannot be re-pointed at run time. Entries are handed out in the
// order written here.
constinit CMwClassInfo* const s_PlugClasses[] = {
    &CPlug::s_ClassInfo,
    &CPlugFile::s_ClassInfo,
    &CPlugFileImg::s_ClassInfo,
    &CPlugFileJpg::s_ClassInfo,
    &CPlugFileTga::s_ClassInfo,
    &CPlugFileZip::s_ClassInfo,
    &CPlugFileZipInfo::s_ClassInfo,
    &CPlugVertexStream::s_ClassInfo,
    &CPlugIndexBuffer::s_ClassInfo,
    &CPlugBitmap::s_ClassInfo,
    &CPlugFileVideo::s_ClassInfo,
    &CPlugFileGen::s_ClassInfo,
    &CPlugFileText::s_ClassInfo,
    &CPlugFileGPU::s_ClassInfo,
    &CPlugFileGPUV::s_ClassInfo,
    &CPlugFileGPUP::s_ClassInfo,
    &CPlugFileVHlsl::s_ClassInfo,
    &CPlugFilePHlsl::s_ClassInfo,
    &CPlugFileVsh::s_ClassInfo,
    &CPlugFilePsh::s_ClassInfo,
    &CPlugVisual::s_ClassInfo,
    &CPlugVisual3D::s_ClassInfo,
    &CPlugVisualIndexed::s_ClassInfo,
    &CPlugVisualIndexedTriangles::s_ClassInfo,
    &CPlugVisualIndexedStrip::s_ClassInfo,
    &CPlugVisualQuads::s_ClassInfo,
    &CPlugVisualTriangles::s_ClassInfo,
    &CPlugVisualSphere::s_ClassInfo,
    &CPlugVisualBoxQuads::s_ClassInfo,
    &CPlugVisualSprite::s_ClassInfo,
    &CPlugVisual2D::s_ClassInfo,
    &CPlugVisualQuads2D::s_ClassInfo,
    &CPlugBlendShapes::s_ClassInfo,
    &CPlugShader::s_ClassInfo,
    &CPlugShaderGeneric::s_ClassInfo,
    &CPlugShaderApply::s_ClassInfo,
    &CPlugShaderPass::s_ClassInfo,
    &CPlugShaderOld::s_ClassInfo,
    &CPlugBitmapSampler::s_ClassInfo,
    &CPlugBitmapAddress::s_ClassInfo,
    &CPlugBitmapApply::s_ClassInfo,
    &CPlugMaterialFx::s_ClassInfo,
    &CPlugMaterialFxs::s_ClassInfo,
    &CPlugMaterialCustom::s_ClassInfo,
    &CPlugMaterial::s_ClassInfo,
    &CPlugBitmapShader::s_ClassInfo,
    &CPlugBitmapRender::s_ClassInfo,
    &CPlugBitmapRenderWater::s_ClassInfo,
    &CPlugBitmapRenderCubeMap::s_ClassInfo,
    &CPlugBitmapRenderCamera::s_ClassInfo,
    &CPlugBitmapRenderOld::s_ClassInfo,
    &GxLight::s_ClassInfo,
    &GxLightNotAmbient::s_ClassInfo,
    &GxLightPoint::s_ClassInfo,
    &GxLightBall::s_ClassInfo,
    &GxLightFrustrum::s_ClassInfo,
    &GxLightSpot::s_ClassInfo,
    &CFunc::s_ClassInfo,
    &CFuncPlug::s_ClassInfo,
    &CFuncShader::s_ClassInfo,
    &CFuncShaders::s_ClassInfo,
    &CFuncShaderLayerUV::s_ClassInfo,
    &CFuncLight::s_ClassInfo,
    &CFuncVisual::s_ClassInfo,
    &CFuncTree::s_ClassInfo,
    &CPlugLight::s_ClassInfo,
    &CPlugSurface::s_ClassInfo,
    &CPlugSurfaceCrystal::s_ClassInfo,
    &CPlugSurfaceGeom::s_ClassInfo,
    &CPlugTree::s_ClassInfo,
    &CPlugTreeGenerator::s_ClassInfo,
    &CPlugModelMesh::s_ClassInfo,
    &CPlugSolid::s_ClassInfo,
    &CPlugTreeVisualMip::s_ClassInfo,
    &CPlugTreeLight::s_ClassInfo,
    &CPlugModelTree::s_ClassInfo,
    &CPlugModelLodMesh::s_ClassInfo,
    &CPlugModel::s_ClassInfo,
    &CPlugModelFences::s_ClassInfo,
    &CPlugModelFur::s_ClassInfo,
};

} // namespace

// The count is computed from the array at compile time, as the array's total size divided by the
// size of one entry, so it always matches the entries above. For example, the 80 pointers listed
// give a count of 80, whatever the size of a pointer.
constinit const CMwClassList g_PlugClassList = {s_PlugClasses,
                                                sizeof(s_PlugClasses) / sizeof(s_PlugClasses[0])};
