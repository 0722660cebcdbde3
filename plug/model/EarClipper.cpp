#include "plug/model/EarClipper.h"

#include "core/base/ClassicLog.h"
#include "plug/visual/PlugVecMath.h"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cmath>
#include <functional>

using namespace plug_math;

namespace {

constexpr u32 kNone = 0xFFFFFFFF;

struct SWorkLimit {
    u64 m_PerCorner = EarClipper::s_WorkPerCorner;
    u64 m_Base = EarClipper::s_WorkBase;
};

constinit SWorkLimit s_WorkLimit;
// A grid made for this many reflex corners or fewer is kept however many are left.
constexpr u32 kSmallGrid = 64;

// Twice the polygon's vector area (Newell's sum), taken from corner 0 to keep the products small
// where the polygon lies far from the origin.
Vec3 AreaNormal(std::span<const Vec3> p) {
    Vec3 sum{0, 0, 0};
    for (size_t i = 1; i + 1 < p.size(); ++i)
        sum = Add(sum, Cross(Sub(p[i], p[0]), Sub(p[i + 1], p[0])));
    return sum;
}

} // namespace

u64 EarClipper::WorkLimit(u64 n) {
    return s_WorkLimit.m_PerCorner * n + s_WorkLimit.m_Base;
}

void EarClipper::SetWorkLimit(u64 perCorner, u64 base) {
    s_WorkLimit = {std::min(perCorner, s_WorkPerCorner), std::min(base, s_WorkBase)};
}

u64 EarClipper::Clip(std::span<const Vec3> p, std::vector<u32>& out) {
    m_Work = 0;
    m_Spent = false;
    const u32 n = u32(p.size());
    if (n < 3)
        return 0;
    if (n == 3) {
        out.insert(out.end(), {0, 1, 2});
        return 0;
    }
    m_Count = n;
    m_Prev.resize(n);
    m_Next.resize(n);
    m_Convex.resize(n);
    for (u32 i = 0; i < n; ++i) {
        m_Prev[i] = i ? i - 1 : n - 1;
        m_Next[i] = i + 1 < n ? i + 1 : 0;
    }
    // A corner is convex when it turns the way of the polygon's own area normal (Newell's sum,
    // which every edge and no single corner decides), so that a first corner on a straight edge
    // or repeated, or a polygon with more reflex corners than convex ones, is read the right way.
    // A corner that does not turn (a zero-length edge, three corners in line) counts as convex.
    // The turn of a convex corner points against the normal, hence the reference is the normal
    // reversed.
    const Vec3 normal = AreaNormal(p);
    m_Reference = Neg(normal);
    m_ReflexCount = 0;
    for (u32 i = 0; i < n; ++i) {
        UpdateConvex(p, i);
        m_ReflexCount += !m_Convex[i];
    }
    u32 head = 0;
    const auto fan = [&] {
        for (u32 b = m_Next[head], c = m_Next[b]; c != head; b = c, c = m_Next[c])
            out.insert(out.end(), {head, b, c});
    };
    if (m_ReflexCount == 0) {
        fan();
        return m_Work;
    }

    m_Limit = WorkLimit(n);
    Project(p, normal);
    m_Clipped.assign(n, 0);
    BuildGrid();
    m_Valid.assign(n, 0);
    m_Tier.assign(n, kTierNone);
    m_Heap.clear();
    for (u32 i = 0; i < n; ++i) {
        m_Tier[i] = Evaluate(i, true);
        if (m_Tier[i] != kTierNone)
            m_Heap.push_back(u64(m_Tier[i]) * n + i);
    }
    std::make_heap(m_Heap.begin(), m_Heap.end(), std::greater<>());
    // Clipping keeps the corners' order and a clipped head gives way to its successor, so the
    // head is always the lowest corner left and the lowest entry of a tier its first corner in
    // ring order. Clipping an ear changes the turns of its two neighbours only, so only they and
    // the corner before them change tier: they are tested again and pushed, and entries gone
    // stale are dropped when they reach the top. (In a simple polygon no other corner's ear test
    // changes: a triangle that held a corner that has turned convex still holds a reflex one.)
    for (u32 size = n; size > 2; --size) {
        if (m_ReflexCount == 0) {
            // The rest of the ring as a fan from its first corner.
            fan();
            break;
        }
        u32 ear = kNone;
        while (ear == kNone && !m_Heap.empty()) {
            std::pop_heap(m_Heap.begin(), m_Heap.end(), std::greater<>());
            const u64 top = m_Heap.back();
            m_Heap.pop_back();
            const u32 corner = u32(top % n);
            if (!m_Clipped[corner] && m_Tier[corner] == top / n)
                ear = corner;
        }
        if (ear == kNone) {
            fan();
            break;
        }
        const u32 before = m_Prev[ear], after = m_Next[ear];
        out.insert(out.end(), {before, ear, after});
        m_Next[before] = after;
        m_Prev[after] = before;
        m_Clipped[ear] = 1;
        m_Tier[ear] = kTierNone;
        if (ear == head)
            head = after;
        for (const u32 i : {before, after}) {
            const bool wasConvex = m_Convex[i];
            UpdateConvex(p, i);
            if (wasConvex && !m_Convex[i]) {
                InsertReflex(i);
                ++m_ReflexCount;
            } else if (!wasConvex && m_Convex[i]) {
                RemoveReflex(i);
                --m_ReflexCount;
            }
        }
        // A grid left with few reflex corners for its cells is made again for those left, so
        // that tests do not cross cells emptied as corners turned convex; so is one that a
        // corner turned reflex outside it.
        if (!m_Spent &&
            (m_GridStale || (m_ReflexCount * 2 < m_GridCorners && m_GridCorners > kSmallGrid))) {
            m_Work += n;
            BuildGrid();
        }
        m_Tier[before] = Evaluate(before, true);
        m_Tier[after] = Evaluate(after, true);
        const u32 first = m_Prev[before];
        m_Tier[first] = Evaluate(first, false);
        for (const u32 i : {first, before, after})
            Push(i);
    }
    if (m_Spent)
        ++m_CutPolygons;
    return m_Work;
}

void EarClipper::UpdateConvex(std::span<const Vec3> p, u32 i) {
    const Vec3 turn = Cross(Sub(p[m_Prev[i]], p[i]), Sub(p[m_Next[i]], p[i]));
    m_Convex[i] = Dot(turn, m_Reference) >= 0.0f;
}

void EarClipper::Project(std::span<const Vec3> p, const Vec3& normal) {
    const f32 ax = std::fabs(normal.x), ay = std::fabs(normal.y), az = std::fabs(normal.z);
    // The two other axes in cyclic order, so that the plane's orientation follows the normal's
    // component along the dropped one.
    u32 drop = 2;
    if (ax > ay && ax > az)
        drop = 0;
    else if (ay > az)
        drop = 1;
    const f32 along = drop == 0 ? normal.x : drop == 1 ? normal.y : normal.z;
    const double flip = along < 0.0f ? -1.0 : 1.0;
    m_U.resize(p.size());
    m_V.resize(p.size());
    for (size_t i = 0; i < p.size(); ++i) {
        const Vec3& v = p[i];
        m_U[i] = drop == 0 ? v.y : drop == 1 ? v.z : v.x;
        m_V[i] = flip * (drop == 0 ? v.z : drop == 1 ? v.x : v.y);
    }
}

void EarClipper::BuildGrid() {
    const u32 n = m_Count;
    // About one cell a reflex corner, over their box. Corners that are not finite are never
    // inside a triangle and stay out of the grid.
    double lo[2] = {0.0, 0.0}, hi[2] = {0.0, 0.0};
    bool any = false;
    for (u32 i = 0; i < n; ++i) {
        if (m_Convex[i] || m_Clipped[i] || !std::isfinite(m_U[i]) || !std::isfinite(m_V[i]))
            continue;
        const double at[2] = {m_U[i], m_V[i]};
        for (u32 a = 0; a < 2; ++a) {
            lo[a] = any ? std::min(lo[a], at[a]) : at[a];
            hi[a] = any ? std::max(hi[a], at[a]) : at[a];
        }
        any = true;
    }
    // Cells about as wide as high, about one a reflex corner.
    const double width = hi[0] - lo[0], height = hi[1] - lo[1];
    const double cells = double(std::max<u32>(m_ReflexCount, 1));
    // A box without height is one row, one without width one column, one without either one
    // cell.
    double across = 1.0, down = 1.0;
    if (width > 0.0 && height > 0.0 && std::isfinite(width) && std::isfinite(height)) {
        across = std::clamp(std::ceil(std::sqrt(cells * width / height)), 1.0, cells);
        down = std::clamp(std::ceil(cells / across), 1.0, cells);
    } else if (width > 0.0) {
        across = cells;
    } else if (height > 0.0) {
        down = cells;
    }
    m_GridSize[0] = u32(across);
    m_GridSize[1] = u32(down);
    m_GridStale = false;
    for (u32 a = 0; a < 2; ++a) {
        m_GridMin[a] = lo[a];
        m_GridMax[a] = hi[a];
        const double extent = hi[a] - lo[a];
        m_GridScale[a] = extent > 0.0 && std::isfinite(extent) ? m_GridSize[a] / extent : 0.0;
    }
    m_CellHead.assign(size_t(m_GridSize[0]) * m_GridSize[1], kNone);
    m_RowWords = (m_GridSize[0] + 63) / 64;
    m_Occupied.assign(size_t(m_RowWords) * m_GridSize[1], 0);
    m_CellNext.resize(n);
    m_CellPrev.resize(n);
    m_CellOfCorner.assign(n, kNone);
    for (u32 i = 0; i < n; ++i)
        if (!m_Convex[i] && !m_Clipped[i])
            InsertReflex(i);
    m_GridCorners = m_ReflexCount;
}

void EarClipper::CellRange(double lo, double hi, bool vertical, u32& first, u32& last) const {
    const u32 a = vertical ? 1 : 0;
    const auto cell = [&](double value) {
        const double t = (value - m_GridMin[a]) * m_GridScale[a];
        if (!(t >= 0.0))
            return u32(0);
        return t < double(m_GridSize[a]) ? u32(t) : m_GridSize[a] - 1;
    };
    first = cell(lo);
    last = cell(hi);
}

u32 EarClipper::CellOf(u32 i) const {
    u32 x = 0, y = 0, unused = 0;
    CellRange(m_U[i], m_U[i], false, x, unused);
    CellRange(m_V[i], m_V[i], true, y, unused);
    return y * m_GridSize[0] + x;
}

void EarClipper::InsertReflex(u32 i) {
    const double u = m_U[i], v = m_V[i];
    if (!std::isfinite(u) || !std::isfinite(v))
        return;
    // A corner that turns reflex outside the grid's box (only in a polygon that is not simple)
    // has the grid made again before the next test.
    if (u < m_GridMin[0] || u > m_GridMax[0] || v < m_GridMin[1] || v > m_GridMax[1])
        m_GridStale = true;
    const u32 cell = CellOf(i);
    m_CellOfCorner[i] = cell;
    m_CellPrev[i] = kNone;
    m_CellNext[i] = m_CellHead[cell];
    if (m_CellHead[cell] != kNone)
        m_CellPrev[m_CellHead[cell]] = i;
    if (m_CellHead[cell] == kNone)
        m_Occupied[cell / m_GridSize[0] * m_RowWords + cell % m_GridSize[0] / 64] |=
            u64(1) << (cell % m_GridSize[0] % 64);
    m_CellHead[cell] = i;
}

void EarClipper::RemoveReflex(u32 i) {
    const u32 cell = m_CellOfCorner[i];
    if (cell == kNone)
        return;
    if (m_CellPrev[i] != kNone)
        m_CellNext[m_CellPrev[i]] = m_CellNext[i];
    else if ((m_CellHead[cell] = m_CellNext[i]) == kNone)
        m_Occupied[cell / m_GridSize[0] * m_RowWords + cell % m_GridSize[0] / 64] &=
            ~(u64(1) << (cell % m_GridSize[0] % 64));
    if (m_CellNext[i] != kNone)
        m_CellPrev[m_CellNext[i]] = m_CellPrev[i];
    m_CellOfCorner[i] = kNone;
}

bool EarClipper::IsBlocked(u32 e) {
    if (m_Spent)
        return false;
    const u32 a = m_Prev[e], c = m_Next[e];
    const double au = m_U[a], av = m_V[a], eu = m_U[e], ev = m_V[e], cu = m_U[c], cv = m_V[c];
    const auto orient = [](double pu, double pv, double qu, double qv, double ru, double rv) {
        return (qu - pu) * (rv - pv) - (qv - pv) * (ru - pu);
    };
    // A corner counted convex may turn the other way in the plane by a rounding: the test then
    // takes the triangle as it is wound there.
    const double sign = orient(au, av, eu, ev, cu, cv) < 0.0 ? -1.0 : 1.0;
    const double minU = std::min({au, eu, cu}), maxU = std::max({au, eu, cu});
    const double minV = std::min({av, ev, cv}), maxV = std::max({av, ev, cv});
    u32 y0 = 0, y1 = 0, x0 = 0, x1 = 0;
    CellRange(minV, maxV, true, y0, y1);
    CellRange(minU, maxU, false, x0, x1);
    const double tu[3] = {au, eu, cu}, tv[3] = {av, ev, cv};
    const auto spend = [&] {
        if (++m_Work <= m_Limit)
            return false;
        m_Spent = true;
        return true;
    };
    for (u32 y = y0; y <= y1; ++y) {
        if (spend())
            return false;
        // The row's band of the plane (a hair wider, for the rounding of the cells), and the
        // stretch of it the triangle covers: a thin triangle along a row of reflex corners
        // crosses few of their cells.
        const double scale = m_GridScale[1];
        double s0 = y == 0 || scale == 0.0 ? m_GridMin[1] : m_GridMin[1] + y / scale;
        double s1 =
            y + 1 == m_GridSize[1] || scale == 0.0 ? m_GridMax[1] : m_GridMin[1] + (y + 1) / scale;
        const double hair = 1e-9 * (std::fabs(s0) + std::fabs(s1) + (s1 - s0));
        s0 -= hair;
        s1 += hair;
        double lo = maxU, hi = minU;
        for (u32 k = 0; k < 3; ++k) {
            const double pu = tu[k], pv = tv[k], qu = tu[(k + 1) % 3], qv = tv[(k + 1) % 3];
            if (pv >= s0 && pv <= s1) {
                lo = std::min(lo, pu);
                hi = std::max(hi, pu);
            }
            for (const double band : {s0, s1})
                if ((pv < band && qv > band) || (pv > band && qv < band)) {
                    const double u = pu + (band - pv) * (qu - pu) / (qv - pv);
                    lo = std::min(lo, u);
                    hi = std::max(hi, u);
                }
        }
        if (!(lo <= hi))
            continue;
        const double margin = 1e-9 * (std::fabs(lo) + std::fabs(hi) + (hi - lo));
        u32 first = 0, last = 0;
        CellRange(std::max(lo - margin, minU), std::min(hi + margin, maxU), false, first, last);
        first = std::max(first, x0);
        last = std::min(last, x1);
        // Within the stretch, only the cells that hold reflex corners are visited, found a word
        // of their bits at a time.
        for (u32 w = first / 64; w <= last / 64; ++w) {
            if (spend())
                return false;
            u64 bits = m_Occupied[size_t(y) * m_RowWords + w];
            if (w == first / 64)
                bits &= ~u64(0) << (first % 64);
            if (w == last / 64 && last % 64 != 63)
                bits &= (u64(1) << (last % 64 + 1)) - 1;
            for (; bits != 0; bits &= bits - 1) {
                const u32 x = w * 64 + u32(std::countr_zero(bits));
                for (u32 q = m_CellHead[y * m_GridSize[0] + x]; q != kNone; q = m_CellNext[q]) {
                    if (spend())
                        return false;
                    if (q == a || q == e || q == c)
                        continue;
                    const double qu = m_U[q], qv = m_V[q];
                    if (!(qu >= minU && qu <= maxU && qv >= minV && qv <= maxV))
                        continue;
                    // A corner where a neighbour lies is the polygon touching itself there.
                    if ((qu == au && qv == av) || (qu == cu && qv == cv))
                        continue;
                    if (sign * orient(au, av, eu, ev, qu, qv) >= 0.0 &&
                        sign * orient(eu, ev, cu, cv, qu, qv) >= 0.0 &&
                        sign * orient(cu, cv, au, av, qu, qv) >= 0.0)
                        return true;
                }
            }
        }
    }
    return false;
}

u8 EarClipper::Evaluate(u32 i, bool test) {
    if (m_Clipped[i] || !m_Convex[i])
        return kTierNone;
    if (test) {
        ++m_Work;
        m_Valid[i] = !IsBlocked(i);
    }
    const bool beforeReflex = !m_Convex[m_Next[i]];
    if (m_Valid[i])
        return beforeReflex ? kTierPlainEar : kTierEar;
    return beforeReflex ? kTierPlain : kTierNone;
}

void EarClipper::Push(u32 i) {
    if (m_Tier[i] == kTierNone)
        return;
    m_Heap.push_back(u64(m_Tier[i]) * m_Count + i);
    std::push_heap(m_Heap.begin(), m_Heap.end(), std::greater<>());
}

void EarClipper::LogCut(const char* tag, u64 polygons) {
    ClassicLogFormatLine("%s: %" PRIu64 " polygons too intricate for the bound of their ear tests; "
                         "the last triangles of each follow the corners' order",
                         tag, polygons);
}
