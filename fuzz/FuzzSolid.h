#pragma once
// The export round of the model fuzz targets: a model exported to a solid, the solid's tree
// walked, the solid saved and loaded again. A broken promise aborts, so the fuzzer keeps the input.
#include "FuzzArchive.h"
#include "FuzzCheck.h"
#include "plug/model/ModelExport.h"
#include "plug/model/PlugModel.h"
#include "plug/tree/PlugSolid.h"
#include "plug/tree/PlugTree.h"
#include "plug/visual/PlugVisual.h"
#include "system/fid/SystemFidFile.h"

#include <memory>
#include <set>

// The options the car import exports with.
inline const CPlugModelExportOptions g_FuzzCarImportOptions{nullptr, 1, 0, 1, 1, 0, 1, 1, 0};

// Every node of an exported tree once, within the depth bound; every index below its visual's
// vertex count.
inline void FuzzCheckExportedTree(CPlugTree* node, u32 depth, std::set<CPlugTree*>& reached) {
    FUZZ_CHECK(depth <= CPlugTree::s_MaxDepth + 4);
    FUZZ_CHECK(reached.insert(node).second);
    if (CPlugVisual* visual = node->GetVisual()) {
        const u16* indices = nullptr;
        const u32 count = visual->GetIndexCount(&indices);
        const u32 vertices = visual->GetVertexCount();
        for (u32 i = 0; indices && i < count; ++i)
            FUZZ_CHECK(indices[i] < vertices);
    }
    for (u32 i = 0; i < node->GetChildCount(); ++i)
        if (CPlugTree* child = node->GetChild(i))
            FuzzCheckExportedTree(child, depth + 1, reached);
}

// Exports the model to a solid with the options given: the solid holds a tree that passes the
// walk above; its save loads again as a solid and, from that reload on, saves to the same bytes.
// A release load roots every node, so the first save of a tree with nodes that are not rooted
// differs from the next. With `mustSave` (a model without child generators, whose export is
// never deeper than an archive holds) the save may not fail.
inline void FuzzCheckExportSolid(CPlugModel& model, const CPlugModelExportOptions& options,
                                 bool mustSave = false) {
    const CMwNodRef solid = ExportModelSolid(model, options);
    FUZZ_CHECK(solid.Get() && solid->IsKindOf(CPlugSolid::s_ClassId));
    CPlugTree* tree = static_cast<CPlugSolid*>(solid.Get())->GetTree();
    FUZZ_CHECK(tree);
    std::set<CPlugTree*> reached;
    FuzzCheckExportedTree(tree, 0, reached);
    CClassicBufferMemory bytes;
    const bool saved = FuzzSaveBytes(solid.Get(), bytes);
    FUZZ_CHECK(saved || !mustSave);
    if (!saved)
        return;
    std::unique_ptr<CSystemFidMemory> fid(new CSystemFidMemory);
    CSystemArchive archive;
    const CMwNodRef reloaded(FuzzLoadBytes(archive, fid.get(), bytes.GetData(), bytes.GetSize()));
    FUZZ_CHECK(reloaded.Get() && reloaded->IsKindOf(CPlugSolid::s_ClassId));
    FuzzCheckSaveReloads(reloaded.Get());
}
