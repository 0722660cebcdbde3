#include "plug/gpu/PlugFileHlsl.h"

MW_DEFINE_CLASS(CPlugFileVHlsl, MwFactory<CPlugFileVHlsl>, MW_NO_MEMBERS, MW_NO_CHUNKS);
MW_DEFINE_CLASS(CPlugFilePHlsl, MwFactory<CPlugFilePHlsl>, MW_NO_MEMBERS, MW_NO_CHUNKS);
