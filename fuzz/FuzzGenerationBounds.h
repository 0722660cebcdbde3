#pragma once
// The generation bounds of the targets that export or generate models.
#include "plug/tree/PlugGenerationBudget.h"

// Lowers the generation bounds so that an input naming its models or meshes many times over meets
// the refusals at a size a fuzzing run can afford, instead of making and saving up to the
// product's 65 536 nodes and two million triangles at every run. A mesh of 65 536 triangles still
// converts, past what one visual's 16-bit indices hold, so the cut of a mesh into visuals is
// reached.
inline void FuzzLowerGenerationBounds() {
    CPlugGenerationBudget::SetBounds(1024, 65536);
}
