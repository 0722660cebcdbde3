#include "plug/tree/PlugGenerationBudget.h"

#include "core/base/ClassicLog.h"

#include <algorithm>
#include <cinttypes>
#include <unordered_map>

namespace {

struct SGeneration {
    u32 m_Open = 0;
    u64 m_Nodes = 0;
    u64 m_Triangles = 0;
    bool m_Refused = false;
    // The bounds of the generation under way, taken from those in force when it opened.
    u64 m_MaxNodes = CPlugGenerationBudget::s_MaxNodes;
    u64 m_MaxTriangles = CPlugGenerationBudget::s_MaxTriangles;
};

struct SBounds {
    u64 m_Nodes = CPlugGenerationBudget::s_MaxNodes;
    u64 m_Triangles = CPlugGenerationBudget::s_MaxTriangles;
};

constinit SBounds s_Bounds;

constinit SGeneration s_Generation;

// The counts kept for the generation under way; built on first use.
std::unordered_map<const void*, u64>& Kept() {
    static auto* kept = new std::unordered_map<const void*, u64>;
    return *kept;
}

} // namespace

CPlugGenerationBudget::CPlugGenerationBudget() {
    if (s_Generation.m_Open++ == 0) {
        s_Generation.m_Nodes = 0;
        s_Generation.m_Triangles = 0;
        s_Generation.m_Refused = false;
        s_Generation.m_MaxNodes = s_Bounds.m_Nodes;
        s_Generation.m_MaxTriangles = s_Bounds.m_Triangles;
    }
}

CPlugGenerationBudget::~CPlugGenerationBudget() {
    if (--s_Generation.m_Open == 0)
        Kept().clear();
}

bool CPlugGenerationBudget::IsOpen() {
    return s_Generation.m_Open != 0;
}

bool CPlugGenerationBudget::Take(u64 nodes, u64 triangles, const char* what) {
    if (!IsOpen())
        return true;
    // The counts may already be past the bounds (Add does not check): nothing fits then.
    const u64 maxNodes = s_Generation.m_MaxNodes, maxTriangles = s_Generation.m_MaxTriangles;
    if (s_Generation.m_Nodes <= maxNodes && nodes <= maxNodes - s_Generation.m_Nodes &&
        s_Generation.m_Triangles <= maxTriangles &&
        triangles <= maxTriangles - s_Generation.m_Triangles) {
        s_Generation.m_Nodes += nodes;
        s_Generation.m_Triangles += triangles;
        return true;
    }
    if (!s_Generation.m_Refused) {
        s_Generation.m_Refused = true;
        ClassicLogFormatLine("Generation: %s would pass the bound of %" PRIu64 " nodes and %" PRIu64
                             " triangles made at once; it is left undone, as is any further work "
                             "that does not fit",
                             what, maxNodes, maxTriangles);
    }
    return false;
}

void CPlugGenerationBudget::Add(u64 nodes, u64 triangles) {
    if (!IsOpen())
        return;
    s_Generation.m_Nodes += nodes;
    s_Generation.m_Triangles += triangles;
}

void CPlugGenerationBudget::SetBounds(u64 nodes, u64 triangles) {
    s_Bounds = {std::min(nodes, s_MaxNodes), std::min(triangles, s_MaxTriangles)};
}

bool CPlugGenerationBudget::Recall(const void* key, u64& value) {
    const auto found = Kept().find(key);
    if (found == Kept().end())
        return false;
    value = found->second;
    return true;
}

void CPlugGenerationBudget::Keep(const void* key, u64 value) {
    if (IsOpen())
        Kept()[key] = value;
}
