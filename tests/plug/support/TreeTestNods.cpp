/*
 * Supplies the test tree generator and the class list that registers it. Generate rebuilds a
 * node's generated children, counting each call in m_Builds. Ungenerate removes them, counting in
 * m_Removals.
 */
#include "tests/plug/support/TreeTestNods.h"

#include "core/nod/MwClassInfo.h"
#include "plug/tree/PlugTree.h"
#include "plug/visual/PlugVisualPrimitives.h"

MW_DEFINE_CLASS(CTestTreeGenerator, MwFactory<CTestTreeGenerator>, MW_NO_MEMBERS, MW_NO_CHUNKS);

namespace {
constinit CMwClassInfo* const s_Classes[] = {&CTestTreeGenerator::s_ClassInfo};
} // namespace
// The count 1 matches the one entry of s_Classes.
constinit const CMwClassList g_PlugTreeTestClassList = {s_Classes, 1};

void CTestTreeGenerator::Generate(CPlugTree* node) {
    ++m_Builds;
    // Old generated children are deleted first, so repeated calls replace the children instead of
    // piling them up.
    node->DeleteGeneratedChilds();
    for (u32 i = 0; i < m_Count; ++i) {
        const CMwNodRef child(new CPlugTree);
        auto* tree = static_cast<CPlugTree*>(child.Get());
        tree->SetIsRooted(false);
        if (m_WithVisuals) {
            const CMwNodRef box(new CPlugVisualBoxQuads);
            // Boxes start 2 apart along x, so each unit box is separated from the next by a gap of
            // 1: child 1 spans x 2 to 3.
            const Vec3 low{2.0f * f32(i), 0.0f, 0.0f};
            static_cast<CPlugVisualBoxQuads*>(box.Get())->Generate(low,
                                                                   Vec3{low.x + 1.0f, 1.0f, 1.0f});
            tree->SetVisual(static_cast<CPlugVisual*>(box.Get()), nullptr, nullptr, false);
        }
        if (m_Nest)
            tree->SetGenerator(this, false);
        node->AddChild(tree);
    }
}

void CTestTreeGenerator::Ungenerate(CPlugTree* node) {
    ++m_Removals;
    node->DeleteGeneratedChilds();
}
