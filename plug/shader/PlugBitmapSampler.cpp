#include "plug/shader/PlugBitmapSampler.h"

#include "plug/shader/PlugShader.h"

MW_DEFINE_CLASS(CPlugBitmapSampler, MwFactory<CPlugBitmapSampler>, MW_NO_MEMBERS, MW_NO_CHUNKS);
MW_DEFINE_CLASS(CPlugBitmapAddress, MwFactory<CPlugBitmapAddress>, MW_NO_MEMBERS, MW_NO_CHUNKS);
MW_DEFINE_CLASS(CPlugBitmapApply, MwFactory<CPlugBitmapApply>, MW_NO_MEMBERS, MW_NO_CHUNKS);

void CPlugBitmapAddress::SetTexCoordIndex(i32 index) {
    m_TexCoordIndex = index;
    if (m_Owner) {
        m_Owner->SetDirty(1, 1);
        m_Owner->UpdateRequirements();
    }
}
