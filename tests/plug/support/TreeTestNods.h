#pragma once
// A concrete tree generator for the tests: it builds m_Count generated (not rooted) children,
// each with a unit box visual set one step further along x, or without visual; with m_Nest each
// child carries this generator too, so that generators build generators.
#include "plug/tree/PlugTreeGenerator.h"

class CTestTreeGenerator : public CPlugTreeGenerator {
    MW_DECLARE_CLASS(CTestTreeGenerator, CPlugTreeGenerator, 0x09FFA000)
public:
    // The node's generated children are replaced by m_Count new ones.
    void Generate(CPlugTree* node) override;
    // The node's generated children are deleted.
    void Ungenerate(CPlugTree* node) override;

    u32 m_Count = 2;
    bool m_WithVisuals = true;
    bool m_Nest = false;
    u32 m_Builds = 0;
    u32 m_Removals = 0;
};

// The test-only classes of the tree tests, registered by the test program.
extern const CMwClassList g_PlugTreeTestClassList;
