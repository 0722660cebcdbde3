#pragma once
// Pre-order walks over a scene tree. Each walk is an object of its own, so any number may run at
// once. Children are visited by index through GetChildCount and GetChild (so levels of detail
// count as children), and a walk never climbs above its start node. A walk must not outlive the
// nodes it holds: nothing may delete children of the tree while a walk over it is under way.
#include "plug/tree/PlugTree.h"

#include <vector>

class CPlugTreeIterator {
public:
    // Every node in pre-order.
    static constexpr u32 s_ModeAll = 0;
    // Subtrees whose top node is a name-scope root below the start are skipped.
    static constexpr u32 s_ModeOwnScope = 2;

    CPlugTreeIterator(CPlugTree* start, u32 mode);
    // The next node (the start first); null once every node was given. Inline: it runs once per
    // node of every walk.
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

inline CPlugTree* CPlugTreeIterator::Next() {
    CPlugTree* node = m_Next;
    if (!node)
        return nullptr;
    // A leaf has no child to visit: it never goes on the stack.
    if (node->GetChildCount())
        m_Positions.push_back({node, 0});
    // Find the node after this one: the next child of the deepest node that has one left.
    m_Next = nullptr;
    while (!m_Positions.empty() && !m_Next) {
        SPosition& top = m_Positions.back();
        if (top.nextChild >= top.node->GetChildCount()) {
            m_Positions.pop_back();
            continue;
        }
        CPlugTree* child = top.node->GetChild(top.nextChild++);
        if (child && !(m_Mode == s_ModeOwnScope && child->IsNameScopeRoot()))
            m_Next = child;
    }
    return node;
}
