#pragma once
// Pre-order walks over a scene tree. Each walk is an object of its own, so any number may run at
// once. Children are visited by index through GetChildCount and GetChild (so levels of detail
// count as children), and a walk never climbs above its start node. A walk must not outlive the
// nodes it holds: nothing may delete children of the tree while a walk over it is under way.
#include "platform/Types.h"

#include <vector>

class CPlugTree;

class CPlugTreeIterator {
public:
    // Every node in pre-order.
    static constexpr u32 s_ModeAll = 0;
    // Subtrees whose top node is a name-scope root below the start are skipped.
    static constexpr u32 s_ModeOwnScope = 2;

    CPlugTreeIterator(CPlugTree* start, u32 mode);
    // The next node (the start first); null once every node was given.
    CPlugTree* Next();

private:
    struct SPosition {
        CPlugTree* node;
        u32 nextChild;
    };
    // The nodes from the start down to the last one given, each with the child to visit next.
    std::vector<SPosition> m_Positions;
    CPlugTree* m_Next;
    u32 m_Mode;
};

// The indexed form of the walk: index 0 prepares it and answers the start node; each later call
// answers the next node and increases the index, which becomes -1 after the last node.
class CPlugTreeWalk {
public:
    explicit CPlugTreeWalk(CPlugTree* start) : m_Start(start), m_Iterator(start, 0) {}
    CPlugTree* WalkPreOrder(i32& index);

private:
    CPlugTree* m_Start;
    CPlugTreeIterator m_Iterator;
};
