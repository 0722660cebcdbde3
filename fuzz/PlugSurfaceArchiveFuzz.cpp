// Fuzzes the loading of archive images whose main nod is a collision surface (a crystal with its
// mesh or its older polygon records, a geom of any kind or none), with the core, system and plug
// classes registered.
//
// A load ends loaded or failed, never in a fault, a hang or an allocation, and a failed load
// leaves no nod behind. After a load the surface recomputes its box and volume, is moved by a
// rotation and by a mirror, takes a material and has every member read; saved and loaded once,
// it then saves, loads and saves again to the same bytes.
#include "FuzzArchive.h"
#include "FuzzCheck.h"
#include "FuzzClasses.h"
#include "FuzzPictureLimit.h"
#include "core/base/ClassicLog.h"
#include "core/nod/MwClassInfo.h"
#include "core/nod/MwCoreClasses.h"
#include "core/nod/MwId.h"
#include "core/nod/MwMemberPath.h"
#include "plug/PlugClasses.h"
#include "plug/tree/PlugSurface.h"
#include "system/SystemClasses.h"
#include "system/fid/SystemFidFile.h"

#include <memory>

namespace {

void ReadEveryMember(CMwNod& nod) {
    const u32 count = nod.MemberCount();
    for (u32 i = 0; i < count; ++i) {
        CMwMemberInfo* member = CMwClassRegistry::GetMemberInfo(nod.MemberIdByIndex(i));
        FUZZ_CHECK(member != nullptr);
        if (member->TypeCode == MwType_Action)
            continue;
        CMwMemberPath path;
        path.Reserve(1);
        path.PushFront(reinterpret_cast<MwPathValue>(member));
        path.Reset();
        CMwParamValue out;
        const u32 result = nod.GetParam(&path, &out);
        FUZZ_CHECK(member->MemberId >> 12 != CPlugSurfaceGeom::s_ClassId >> 12 ||
                   result == MwParam_Ok);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzRegisterClasses({g_SystemClassList, g_PlugClassList});
    FuzzLimitPictures();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size > (1u << 18))
        return 0;
    const u32 before = CMwNod::GetLiveNodCount();
    {
        std::unique_ptr<CSystemFidMemory> fid(new CSystemFidMemory);
        CSystemArchive archive;
        CMwNodRef nod(FuzzLoadBytes(archive, fid.get(), data, size));
        if (nod && nod->IsKindOf(CPlugSurface::s_ClassId)) {
            auto& surface = static_cast<CPlugSurface&>(*nod.Get());
            surface.UpdateBBox();
            (void)surface.GetVolume();
            Iso4 rotation;
            rotation.R.m00 = 0.0f;
            rotation.R.m01 = -1.0f;
            rotation.R.m10 = 1.0f;
            rotation.R.m11 = 0.0f;
            rotation.t = {1.0f, 2.0f, 3.0f};
            surface.Transform(rotation);
            Iso4 mirror;
            mirror.R.m00 = -1.0f;
            surface.Transform(mirror);
            surface.SetMaterial(size, size >> 8);
            ReadEveryMember(surface);
            // A box is stored as its corners, from which a load computes centre and half size
            // again: the moved surface is saved and loaded once before the bytes must repeat.
            CClassicBufferMemory image;
            if (FuzzSaveBytes(&surface, image)) {
                std::unique_ptr<CSystemFidMemory> loadedFid(new CSystemFidMemory);
                CSystemArchive loader;
                CMwNodRef loaded(
                    FuzzLoadBytes(loader, loadedFid.get(), image.GetData(), image.GetSize()));
                FUZZ_CHECK(loaded.Get() != nullptr);
                FUZZ_CHECK(loaded->GetClassId() == surface.GetClassId());
                FuzzCheckSaveReloads(loaded.Get());
            }
        }
    }
    FUZZ_CHECK(CMwNod::GetLiveNodCount() == before);
    return 0;
}
