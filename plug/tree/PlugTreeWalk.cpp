#include "plug/tree/PlugTreeWalk.h"

#include "plug/tree/PlugTree.h"

CPlugTreeIterator::CPlugTreeIterator(CPlugTree* start, u32 mode) : m_Next(start), m_Mode(mode) {}

CPlugTree* CPlugTreeIterator::Next() {
    CPlugTree* node = m_Next;
    if (!node)
        return nullptr;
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

CPlugTree* CPlugTreeWalk::WalkPreOrder(i32& index) {
    if (index < 0)
        return nullptr;
    if (index == 0)
        m_Iterator = CPlugTreeIterator(m_Start, CPlugTreeIterator::s_ModeAll);
    CPlugTree* node = m_Iterator.Next();
    index = node ? index + 1 : -1;
    return node;
}
