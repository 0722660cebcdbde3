#pragma once
// The work one generation may do. A generation is the outermost generating operation under way
// (a node's Generate walk, a model's export) with every generation nested in it: a model's export
// generating the child generators of its tree, a walk reaching the nodes an export made. The
// nodes model exports make and the triangles they convert are counted across all of them, so
// that a few kilobytes of models naming one another many times over, or one mesh named by many
// nodes, cannot make millions of nodes and triangles.
//
// Work is taken before it is done: a child model is expanded, or a model generated, only when
// its nodes fit what is left, a mesh converted only when its triangles do. What does not fit is
// left undone (the model stays a child generator, the mesh gets no visual) and the first refusal
// of a generation writes one log line. The generation's own model is exported whole: its nodes
// are counted without a check.
//
// The state is process-wide and not reentrant across threads, like the export it serves.
#include "platform/Types.h"

class CPlugGenerationBudget {
public:
    // The most nodes and converted triangles one generation makes: far above a real car or
    // scene (a few thousand nodes, a few hundred thousand triangles), far below what would
    // exhaust memory.
    static constexpr u64 s_MaxNodes = u64(1) << 16;
    static constexpr u64 s_MaxTriangles = u64(1) << 21;

    // Lowers the bounds in force (each kept at most its default) for the generations opened
    // after the call; SetBounds(s_MaxNodes, s_MaxTriangles) restores them. For tests and fuzz
    // targets, which meet refusals at small sizes this way; the product keeps the defaults.
    static void SetBounds(u64 nodes, u64 triangles);

    // Opens a generation, or joins the one under way; the counts start at zero in a new one.
    CPlugGenerationBudget();
    // The outermost one closes the generation.
    ~CPlugGenerationBudget();
    CPlugGenerationBudget(const CPlugGenerationBudget&) = delete;
    CPlugGenerationBudget& operator=(const CPlugGenerationBudget&) = delete;

    // Whether a generation is under way.
    static bool IsOpen();
    // Takes the work when it fits what is left of the generation's bounds; false, nothing taken,
    // when it does not (the log line, naming `what`, written at the generation's first refusal).
    // Outside a generation everything fits.
    static bool Take(u64 nodes, u64 triangles, const char* what);
    // Counts work done without a check.
    static void Add(u64 nodes, u64 triangles);
    // A count the generation keeps for a key (the nodes of a model's tree, counted once per
    // generation however often the model is named), or `count()` computed and kept.
    template <class Count>
    static u64 Remember(const void* key, Count count) {
        u64 value = 0;
        if (Recall(key, value))
            return value;
        value = count();
        Keep(key, value);
        return value;
    }

private:
    static bool Recall(const void* key, u64& value);
    static void Keep(const void* key, u64 value);
};
