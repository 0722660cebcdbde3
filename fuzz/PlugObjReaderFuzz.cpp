// Fuzzes the OBJ reader with the core, system and plug classes registered: each input is read as
// an OBJ text from a memory stream (its bytes read in place) and from a stream that hands them out
// a few at a time (so that lines cross the reader's blocks).
//
// Both readings give a model, and the same one; its root is the one node "KorvaneDummy" with one
// child per group, each holding one lod mesh of one level of one mesh; every mesh passes the
// load check of meshes; the model saves, loads and saves again to the same bytes; it goes on to
// the export to a solid with the car import's options (the solid's tree walked, the solid saved
// and its save reloaded); and once all is released, exactly as many nods live as before.
#include "FuzzArchive.h"
#include "FuzzCheck.h"
#include "FuzzClasses.h"
#include "FuzzGenerationBounds.h"
#include "FuzzPictureLimit.h"
#include "FuzzSolid.h"
#include "core/base/ClassicBuffer.h"
#include "plug/PlugClasses.h"
#include "plug/model/ObjReader.h"
#include "plug/model/PlugModel.h"
#include "plug/model/PlugModelMesh.h"
#include "system/SystemClasses.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The longest input tried: the largest OBJ file of the seeds is 258 268 bytes.
constexpr size_t kMaxInput = 1u << 19;

// A stream without a window that hands out at most kStep bytes a read.
class CTrickleStream : public CClassicBuffer {
public:
    static constexpr u32 kStep = 4093;

    CTrickleStream(const u8* data, size_t size) : m_Data(data), m_Size(u32(size)) {}
    u32 Read(void* data, u32 n) override {
        const u32 got = std::min({n, kStep, m_Size - m_Position});
        std::memcpy(data, m_Data + m_Position, got);
        m_Position += got;
        return got;
    }
    u32 Write(const void*, u32) override { return 0; }
    bool Close() override { return true; }
    u32 GetPosition() const override { return m_Position; }
    u32 GetSize() const override { return m_Size; }

private:
    const u8* m_Data;
    u32 m_Size;
    u32 m_Position = 0;
};

void CheckModel(CPlugModel* model) {
    FUZZ_CHECK(model && CMwNod::IsValidNod(model));
    CPlugModelTree* root = model->GetModelTree();
    FUZZ_CHECK(root && root->m_Id.GetChars() &&
               std::strcmp(root->m_Id.GetChars(), "KorvaneDummy") == 0);
    FUZZ_CHECK(root->m_LodMeshes.m_Count == 0);
    for (u32 i = 0; i < root->GetChildCount(); ++i) {
        const CPlugModelTree* child = root->GetChild(i);
        FUZZ_CHECK(child && child->GetParent() == root && child->GetChildCount() == 0);
        FUZZ_CHECK(child->m_LodMeshes.m_Count == 1 && child->m_LodMeshes.m_Items[0]);
        const CPlugModelLodMesh* lod = child->m_LodMeshes.m_Items[0];
        FUZZ_CHECK(lod->GetLevelCount() == 1 && lod->m_Levels[0].m_Meshes.size() == 1);
        CPlugModelMesh* mesh = lod->GetLevelMesh(0, 0);
        FUZZ_CHECK(mesh);
        // The load check of meshes throws on a broken rule; every vertex is used by a corner.
        mesh->OnAfterLoad();
        std::vector<bool> used(mesh->GetVertexCount());
        for (const PlugMeshGroup& group : mesh->m_Groups) {
            FUZZ_CHECK(group.m_N >= 3 && group.m_N <= CObjReader::s_MaxPolygonCorners);
            for (u32 vertex : group.m_Vertices)
                used[vertex] = true;
        }
        FUZZ_CHECK(std::find(used.begin(), used.end(), false) == used.end());
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzRegisterClasses({g_SystemClassList, g_PlugClassList});
    FuzzLimitPictures();
    FuzzLowerGenerationBounds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size > kMaxInput)
        return 0;
    const u32 before = CMwNod::GetLiveNodCount();
    {
        CClassicBufferMemory memory;
        memory.Write(data, u32(size));
        memory.Rewind();
        const CMwNodRef model(ReadObj(memory));
        CheckModel(static_cast<CPlugModel*>(model.Get()));
        CTrickleStream trickle(data, size);
        const CMwNodRef again(ReadObj(trickle));
        CheckModel(static_cast<CPlugModel*>(again.Get()));
        CClassicBufferMemory first, second;
        // An imported model is two levels deep: its save is never refused for nesting.
        FUZZ_CHECK(FuzzSaveBytes(model.Get(), first));
        FUZZ_CHECK(FuzzSaveBytes(again.Get(), second));
        FUZZ_CHECK(first.IsSameData(second));
        FuzzCheckSaveReloads(model.Get());
        FuzzCheckExportSolid(*static_cast<CPlugModel*>(model.Get()), g_FuzzCarImportOptions, true);
    }
    FUZZ_CHECK(CMwNod::GetLiveNodCount() == before);
    return 0;
}
