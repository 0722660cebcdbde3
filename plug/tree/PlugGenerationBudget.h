#pragma once
// The work one generation may do. A generation is the operation a caller started that makes
// scene-tree nodes and triangles out of other ones, with every such operation nested in it: a
// node's Generate walk, a model's export (a solid's whole: the export and the walk of the solid's
// tree), a clone of a tree, the private copies a tree makes of what it shares, and the load of an
// archive, whose nods generate, clone and copy after they are read. Every road that makes nodes
// or triangles charges them here before it makes them: the nodes of a model's tree and those of
// the child models it expands, the nodes an export makes for generators, levels of detail, mesh
// parts, collision surfaces and their display, the visuals' and collision meshes' triangles (and,
// once they are made, their bytes of geometry, bounded apart), the nodes of clones, and the
// triangles' worth of bytes of private copies. A few kilobytes of models
// naming one another many times over, or one mesh named by many nodes, cannot make millions.
//
// One generation per tree: a generation opened on a tree (its Generate walk, the children a node
// receives inside a solid, clones joining a node) counts the nodes and triangles the tree already
// holds as its own before its first work, so that a later walk of the same tree adds only what
// the bound leaves; the content a generator removes while it regenerates is given back. A load's
// generation is every generation its nods open while it runs.
//
// Work is taken before it is done; what does not fit is left undone (a child model stays a child
// generator, a mesh gets no visual, a clone stops short), and the first refusal of a generation
// writes one log line. The operation that started the generation sees that it was cut (IsCut):
// the export of a solid tells its caller, and a load whose work was refused fails whole when it
// ends (nothing of a partial file is kept), with a line of its own.
//
// A load's bounds are no more than what the caller of the load lets it make (CSystemLoadWork, a
// script's statements loading and copying nods), and what it makes is told to that caller.
//
// The state is process-wide and not reentrant across threads, like the export it serves.
#include "core/nod/MwNod.h"
#include "platform/Types.h"

class CPlugSurface;
class CPlugTree;
class CPlugVisual;

class CPlugGenerationBudget {
public:
    // The most nodes and converted triangles one generation makes: far above a real car or
    // scene (a few thousand nodes, a few hundred thousand triangles), far below what would
    // exhaust memory.
    static constexpr u64 s_MaxNodes = u64(1) << 16;
    static constexpr u64 s_MaxTriangles = u64(1) << 21;
    // The most bytes of geometry one generation makes: the vertex records, texture coordinates,
    // tangents, skins and indices of visuals, the vertices, triangles and trees of collision
    // meshes. A triangle whose corners each have a vertex of their own, with every attribute,
    // weighs ten times one of shared vertices: the bound of triangles alone would let a
    // generation of such triangles take gigabytes. The car import holds the model read, the
    // geometry made and, while it saves the solid, twice the geometry's bytes more.
    static constexpr u64 s_MaxBytes = u64(48) << 20;
    // What a triangle weighs in bytes where bytes are counted as triangles (a visual of shared
    // vertices holds about that much a triangle): a private copy is charged one triangle for every
    // this many bytes of its image, and a load tells its caller the bytes it made so.
    static constexpr u64 s_BytesPerTriangle = 32;
    // Bytes counted as triangles, rounded up.
    static constexpr u64 CountBytes(u64 bytes) {
        return (bytes + s_BytesPerTriangle - 1) / s_BytesPerTriangle;
    }

    // Lowers the bounds in force (each kept at most its default) for the generations opened
    // after the call; SetBounds(s_MaxNodes, s_MaxTriangles) restores them. For tests and fuzz
    // targets, which meet refusals at small sizes this way; the product keeps the defaults.
    static void SetBounds(u64 nodes, u64 triangles, u64 bytes = s_MaxBytes);

    // Opens a generation, or joins the one under way (inside a load, the load's). A new
    // generation opened on `tree` (a node of the tree its work goes into) counts that tree's
    // present nodes and triangles (from its root) as taken, at its first work.
    explicit CPlugGenerationBudget(CPlugTree* tree = nullptr);
    // The outermost one closes the generation (a load's goes on while the load runs).
    ~CPlugGenerationBudget();
    CPlugGenerationBudget(const CPlugGenerationBudget&) = delete;
    CPlugGenerationBudget& operator=(const CPlugGenerationBudget&) = delete;

    // Whether a generation is under way: one opened and not closed, or the one of the load
    // under way.
    static bool IsOpen();
    // Takes the work when it fits what is left of the generation's bounds; false, nothing taken,
    // when it does not (the log line, naming `what`, written at the generation's first refusal).
    // Outside a generation everything fits.
    static bool Take(u64 nodes, u64 triangles, const char* what);
    // The same for bytes of geometry (s_MaxBytes), taken once a visual or a collision mesh is
    // made and its bytes are known: what does not fit is let go (the generation cut, as by Take).
    static bool TakeBytes(u64 bytes, const char* what);
    // Counts work done without a check.
    static void Add(u64 nodes, u64 triangles);
    // Gives back the work of content taken out of the tree a generation counted (regenerated
    // content, removed before its replacement goes in); nothing in any other generation, and
    // never below zero.
    static void Give(u64 nodes, u64 triangles, u64 bytes = 0);
    // Whether the generation under way, or else the last one (a load's once the load ended),
    // has left work undone; the next generation starts uncut.
    static bool IsCut();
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

    // What a tree holds, as generations count it: its nodes (from `root` down, levels of detail
    // included) and the triangles of their visuals and collision surfaces, each visual or surface
    // once however many nodes share it; with `bytes`, their bytes of geometry too.
    static void CountTree(CPlugTree& root, u64& nodes, u64& triangles, u64* bytes = nullptr);
    // The triangles a visual is counted, as the export charges them: a third of its indices or of
    // its vertex records, whichever is more (records of frames), or, without indices, its vertex
    // records (a sprite each); a surface: a crystal's triangles, nothing for an analytic one.
    static u64 CountVisual(CPlugVisual& visual);
    static u64 CountSurface(CPlugSurface& surface);
    // Their bytes of geometry: a visual's vertex records, texture coordinates, tangents, skin (a
    // bone's matrix and box, and its record in its node's bone list) and indices; a crystal's
    // vertices, triangles and tree nodes; nothing for an analytic surface.
    static u64 CountVisualBytes(CPlugVisual& visual);
    static u64 CountSurfaceBytes(CPlugSurface& surface);

    // A private copy of the nod (DuplicateNod), charged s_BytesPerTriangle a triangle of its
    // image to the generation under way: the size is known once the nod is saved, and kept for
    // the generation, so that the next copy of the same nod is refused before it is saved. False,
    // `out` untouched, when the nod cannot be copied or its copy does not fit (`what` names it).
    static bool CopyNod(CMwNod* nod, CMwNodRef& out, const char* what);

private:
    static bool Recall(const void* key, u64& value);
    static void Keep(const void* key, u64 value);
    // The tree the generation counts, counted once, at its first work.
    static void CountAnchor();
};
