#include "plug/tree/PlugTreeWalk.h"

#include "plug/tree/PlugTree.h"

CPlugTreeIterator::CPlugTreeIterator(CPlugTree* start, u32 mode) : m_Next(start), m_Mode(mode) {
    // Room for the usual depths, so that a walk seldom grows its stack.
    m_Positions.reserve(32);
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
