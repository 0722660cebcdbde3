#include "plug/visual/Stripifier.h"

#include "core/base/ClassicLog.h"
#include "platform/Crt.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <utility>

namespace plug {
namespace {

// The index list a strip grows with: one for the whole program (single-threaded), emptied at the
// start of every growth and never shrinking its storage.
std::vector<u16> s_Scratch;
// The faces a growth meets forward and backward from its start face, kept between growths for
// their storage likewise: a strip's own list is then allocated once, at its final size.
std::vector<StripFace*> s_Forward, s_Backward;

struct NoValue {};

// Open-addressing table of keys, each with a value (none for NoValue); a key with all bits set
// marks an empty slot. It starts with room for `expected` keys and doubles whenever it would be
// more than three quarters full. Key and value share one slot, so a lookup reads one place.
template <typename Key, typename Value>
class HashTable {
public:
    static constexpr Key kEmpty = Key(~Key(0));

    explicit HashTable(size_t expected)
        : m_Slots(std::max<size_t>(16, std::bit_ceil(expected + expected / 3 + 1)),
                  Slot{kEmpty, {}}) {}

    // The slot's value of `key`, or null.
    const Value* Find(Key key) const {
        for (size_t i = Home(key);; i = (i + 1) & (m_Slots.size() - 1)) {
            if (m_Slots[i].K == key)
                return &m_Slots[i].V;
            if (m_Slots[i].K == kEmpty)
                return nullptr;
        }
    }

    // Inserts `key` unless present; answers whether it was inserted.
    bool Insert(Key key, Value value) {
        if ((m_Count + 1) * 4 > m_Slots.size() * 3) {
            std::vector<Slot> old(m_Slots.size() * 2, Slot{kEmpty, {}});
            old.swap(m_Slots);
            for (const Slot& slot : old)
                if (slot.K != kEmpty)
                    Place(slot);
        }
        for (size_t i = Home(key);; i = (i + 1) & (m_Slots.size() - 1)) {
            if (m_Slots[i].K == key)
                return false;
            if (m_Slots[i].K == kEmpty) {
                m_Slots[i] = Slot{key, value};
                ++m_Count;
                return true;
            }
        }
    }

private:
    struct Slot {
        Key K;
        [[no_unique_address]] Value V;
    };

    // A key known to be absent, into the first empty slot from its home.
    void Place(const Slot& slot) {
        size_t i = Home(slot.K);
        while (m_Slots[i].K != kEmpty)
            i = (i + 1) & (m_Slots.size() - 1);
        m_Slots[i] = slot;
    }

    size_t Home(Key key) const {
        return size_t((u64(key) * 0x9E3779B97F4A7C15ull) >> 20) & (m_Slots.size() - 1);
    }

    std::vector<Slot> m_Slots;
    size_t m_Count = 0;
};

// Both ends of an edge are 16-bit indices, and never equal, so no pair is the empty key.
u32 PairKey(i32 a, i32 b) {
    return a < b ? (u32(a) << 16) | u32(b) : (u32(b) << 16) | u32(a);
}

} // namespace

struct StripifyInfo::Table {
    explicit Table(size_t edges) : Edges(edges) {}
    HashTable<u32, i32> Edges;      // unordered pair -> position in Edges
    std::vector<i32> FaceEdges;     // per face, the positions of its edges k = 0, 1, 2
    std::vector<StripFace*> Across; // per face, FaceAcross of its edges k = 0, 1, 2
};

StripifyInfo::StripifyInfo(StripifyInfo&&) noexcept = default;
StripifyInfo& StripifyInfo::operator=(StripifyInfo&&) noexcept = default;
StripifyInfo::~StripifyInfo() = default;

StripEdge* StripifyInfo::FindEdge(i32 a, i32 b) const {
    if (!m_Table)
        return nullptr;
    if (a < 0 || b < 0 || a > 0xFFFF || b > 0xFFFF || a == b)
        return nullptr;
    const i32* at = m_Table->Edges.Find(PairKey(a, b));
    return at ? const_cast<StripEdge*>(&Edges[size_t(*at)]) : nullptr;
}

StripFace* StripifyInfo::FaceAcross(i32 a, i32 b, const StripFace* face) const {
    // A kept face asked about one of its own edges answers from its record. The address test
    // goes through integers: `face` may be any face, of this info or not.
    const uintptr_t first = reinterpret_cast<uintptr_t>(Faces.data());
    const uintptr_t at = reinterpret_cast<uintptr_t>(face);
    if (m_Table && at >= first && at < first + Faces.size() * sizeof(StripFace)) {
        const size_t position = size_t(face - Faces.data());
        const i32 v[3] = {face->V0, face->V1, face->V2};
        for (size_t k = 0; k < 3; ++k) {
            const i32 p = v[k], q = v[(k + 1) % 3];
            if ((p == a && q == b) || (p == b && q == a))
                return m_Table->Across[3 * position + k];
        }
    }
    const StripEdge* edge = FindEdge(a, b);
    if (!edge)
        return nullptr;
    return edge->Face0 == face ? edge->Face1 : edge->Face0;
}

StripEdge* StripifyInfo::FaceEdge(const StripFace& face, int k) const {
    const size_t position = size_t(&face - Faces.data());
    return const_cast<StripEdge*>(&Edges[size_t(m_Table->FaceEdges[3 * position + size_t(k)])]);
}

StripifyInfo BuildStripifyInfo(std::span<const u16> indices) {
    StripifyInfo info;
    const size_t triangles = indices.size() / 3;
    // Fixed addresses: faces and edges never outgrow what is reserved here.
    info.Faces.reserve(triangles);
    info.Edges.reserve(triangles * 3);
    // The head of each vertex's edge list, the newest edge first.
    VertexTable<StripEdge*> heads;
    for (size_t i = 0; i < triangles * 3; ++i)
        heads[indices[i]] = nullptr;
    // A closed mesh has three edges for every two triangles; the table grows past that.
    info.m_Table = std::make_unique<StripifyInfo::Table>(triangles * 3 / 2);
    HashTable<u64, NoValue> kept(triangles); // ordered triples of the kept faces
    std::vector<i32>& faceEdges = info.m_Table->FaceEdges;
    faceEdges.reserve(triangles * 3);
    // Edges met by a third face, and the faces they did not record: one line says how many.
    std::vector<bool> crowded;
    u32 crowdedEdges = 0, unrecorded = 0;

    for (size_t t = 0; t < triangles; ++t) {
        const i32 v0 = indices[3 * t], v1 = indices[3 * t + 1], v2 = indices[3 * t + 2];
        if (v0 == v1 || v1 == v2 || v2 == v0) {
            ++info.SetAside;
            continue;
        }
        if (!kept.Insert((u64(u32(v0)) << 32) | (u64(u32(v1)) << 16) | u64(u32(v2)), {}))
            continue;
        info.Faces.push_back(StripFace{v0, v1, v2});
        StripFace* face = &info.Faces.back();
        const i32 pairs[3][2] = {{v0, v1}, {v1, v2}, {v2, v0}};
        for (const auto& pair : pairs) {
            const i32 a = pair[0], b = pair[1];
            StripEdge* edge = info.FindEdge(a, b);
            faceEdges.push_back(edge ? i32(edge - info.Edges.data()) : i32(info.Edges.size()));
            if (!edge) {
                info.m_Table->Edges.Insert(PairKey(a, b), i32(info.Edges.size()));
                info.Edges.push_back(
                    StripEdge{a, b, face, nullptr, heads[size_t(a)], heads[size_t(b)]});
                heads[size_t(a)] = heads[size_t(b)] = &info.Edges.back();
            } else if (!edge->Face1) {
                edge->Face1 = face;
            } else {
                const size_t at = size_t(edge - info.Edges.data());
                if (crowded.size() <= at)
                    crowded.resize(info.Edges.capacity(), false);
                if (!crowded[at]) {
                    crowded[at] = true;
                    ++crowdedEdges;
                }
                ++unrecorded;
            }
        }
    }
    if (unrecorded > 0)
        platform::WriteOutputLine(
            platform::Format("BuildStripifyInfo: > 2 triangles on an edge... uncertain "
                             "consequences (edges: %u, triangles not recorded: %u)",
                             unsigned(crowdedEdges), unsigned(unrecorded))
                .text);
    // The faces across are known once every face is registered.
    std::vector<StripFace*>& across = info.m_Table->Across;
    across.resize(faceEdges.size());
    for (size_t i = 0; i < faceEdges.size(); ++i) {
        const StripEdge& edge = info.Edges[size_t(faceEdges[i])];
        const StripFace* face = &info.Faces[i / 3];
        across[i] = edge.Face0 == face ? edge.Face1 : edge.Face0;
    }
    return info;
}

i32 GetNextIndex(std::span<const u16> list, const StripFace& face) {
    const size_t n = list.size();
    const i32 i0 = n >= 2 ? i32(list[n - 2]) : -1;
    const i32 i1 = n >= 1 ? i32(list[n - 1]) : -1;
    const i32 v[3] = {face.V0, face.V1, face.V2};
    for (int k = 0; k < 3; ++k) {
        if (v[k] == i0 || v[k] == i1)
            continue;
        const i32 a = v[(k + 1) % 3], b = v[(k + 2) % 3];
        // The other two must be the list's last two; otherwise the walk left the strip.
        const bool aIn = a == i0 || a == i1, bIn = b == i0 || b == i1;
        if (!aIn || !bIn) {
            platform::WriteOutputLine("GetNextIndex: Triangle doesn't have all of its vertices");
            platform::WriteOutputLine("GetNextIndex: Duplicate triangle probably got us derailed");
        }
        return v[k];
    }
    platform::WriteOutputLine("GetNextIndex: Duplicate triangle sent");
    return -1;
}

bool StripRecord::Claims(const StripFace* face) const {
    return face->StripId >= 0 || (TrialId >= 0 && face->TrialId == TrialId);
}

void StripRecord::Claim(StripFace* face) const {
    if (TrialId >= 0) {
        face->TrialId = TrialId;
        face->TrialStripId = StripId;
    } else {
        face->TrialId = -1;
        face->StripId = StripId;
    }
}

bool StripRecord::Owns(const StripFace* face) const {
    if (!face)
        return false;
    return TrialId >= 0 ? face->TrialStripId == StripId : face->StripId == StripId;
}

namespace {

// The new-vertex test over a list of faces, kept as per-vertex stamps: a face is refused when
// all three of its vertices occur among the faces of the list.
struct VertexMarks {
    VertexTable<u32>& Marks;
    u32 Stamp;

    void Add(const StripFace& f) {
        Marks[size_t(f.V0)] = Marks[size_t(f.V1)] = Marks[size_t(f.V2)] = Stamp;
    }
    bool AllSeen(const StripFace& f) const {
        return Marks[size_t(f.V0)] == Stamp && Marks[size_t(f.V1)] == Stamp &&
               Marks[size_t(f.V2)] == Stamp;
    }
};

// Walks from `face` across (x, y) while the faces are free, new and extend the scratch list.
void Grow(const StripRecord& strip, const StripifyInfo& info, VertexMarks& marks, StripFace* face,
          i32 x, i32 y, std::vector<StripFace*>& out) {
    StripFace* next = info.FaceAcross(x, y, face);
    while (next && !strip.Claims(next)) {
        if (marks.AllSeen(*next))
            break;
        const i32 z = GetNextIndex(s_Scratch, *next);
        if (z < 0)
            break;
        out.push_back(next);
        marks.Add(*next);
        strip.Claim(next);
        x = y;
        y = z;
        s_Scratch.push_back(u16(y));
        face = next;
        next = info.FaceAcross(x, y, face);
    }
}

} // namespace

void StripRecord::Extend(const StripifyInfo& info, VertexTable<u32>& marks, u32& markStamp) {
    if (++markStamp == 0) {
        marks.Fill(0u);
        markStamp = 1;
    }
    VertexMarks seen{marks, markStamp};
    StripFace* start = StartFace;
    s_Scratch.clear();
    Faces.clear();
    std::vector<StripFace*>& forward = s_Forward;
    forward.assign(1, start);
    seen.Add(*start);
    Claim(start);

    const i32 a = TowardV1 ? StartEdge->V0 : StartEdge->V1;
    const i32 b = TowardV1 ? StartEdge->V1 : StartEdge->V0;
    s_Scratch.push_back(u16(a));
    s_Scratch.push_back(u16(b));
    const i32 c = GetNextIndex(s_Scratch, *start);
    if (c < 0) {
        Faces.assign(1, start);
        return;
    }
    s_Scratch.push_back(u16(c));
    Grow(*this, info, seen, start, b, c, forward);

    // Backward from the start face; the vertex test now covers the forward faces as well.
    std::vector<StripFace*>& backward = s_Backward;
    backward.clear();
    s_Scratch.clear();
    s_Scratch.push_back(u16(c));
    s_Scratch.push_back(u16(b));
    s_Scratch.push_back(u16(a));
    Grow(*this, info, seen, start, b, a, backward);

    // Face lists are passed on from strip to strip (see SearchStrips): one that must grow grows
    // to a power of two, so it soon fits the strips that take it over.
    const size_t count = backward.size() + forward.size();
    if (Faces.capacity() < count)
        Faces.reserve(std::bit_ceil(count));
    Faces.assign(backward.rbegin(), backward.rend());
    Faces.insert(Faces.end(), forward.begin(), forward.end());
}

Stripifier::Stripifier(StripifyInfo info) : m_Info(std::move(info)) {
    const size_t n = m_Info.Faces.size();
    m_NextOpen.resize(n + 1);
    // Every strip holds a face: the committed ones are never moved once placed.
    m_Strips.reserve(n);
    for (size_t i = 0; i <= n; ++i)
        m_NextOpen[i] = i32(i);
    // The tables are written for the vertices of the edges, which are all the vertices the
    // search meets: first each vertex's count of edges of two faces, then its place in
    // m_StartEdges (in the order the vertices are first met), then the edges themselves, each
    // vertex's from its newest edge to its oldest.
    for (const StripEdge& e : m_Info.Edges)
        for (const i32 v : {e.V0, e.V1}) {
            m_Marks[size_t(v)] = 0;
            m_StartEnd[size_t(v)] = 0;
            m_TrialStamp[size_t(v)] = -2; // no place yet
        }
    u32 starts = 0;
    for (const StripEdge& e : m_Info.Edges)
        if (e.Face1) {
            ++m_StartEnd[size_t(e.V0)];
            ++m_StartEnd[size_t(e.V1)];
            starts += 2;
        }
    m_StartEdges.resize(starts);
    u32 place = 0;
    for (const StripEdge& e : m_Info.Edges)
        for (const i32 v : {e.V0, e.V1})
            if (m_TrialStamp[size_t(v)] == -2) {
                m_TrialStamp[size_t(v)] = -1;
                const u32 count = m_StartEnd[size_t(v)];
                m_BaseCursor[size_t(v)] = m_StartEnd[size_t(v)] = place;
                place += count;
            }
    for (size_t i = m_Info.Edges.size(); i-- > 0;) {
        const StripEdge& e = m_Info.Edges[i];
        if (e.Face1)
            for (const i32 v : {e.V0, e.V1})
                m_StartEdges[m_StartEnd[size_t(v)]++] = u32(i);
    }
}

i32 Stripifier::FindOpenEdgeFace() const {
    for (size_t i = 0; i < m_Info.Faces.size(); ++i) {
        const StripFace& f = m_Info.Faces[i];
        const int open = int(!FaceAcross(f.V0, f.V1, &f)) + int(!FaceAcross(f.V1, f.V2, &f)) +
                         int(!FaceAcross(f.V2, f.V0, &f));
        if (open >= 2)
            return i32(i);
    }
    return -1;
}

// The first uncommitted position at or after `start` (the face count when there is none).
i32 Stripifier::FirstUncommittedFrom(i32 start) {
    i32 root = start;
    while (m_NextOpen[size_t(root)] != root)
        root = m_NextOpen[size_t(root)];
    while (m_NextOpen[size_t(start)] != root) {
        const i32 next = m_NextOpen[size_t(start)];
        m_NextOpen[size_t(start)] = root;
        start = next;
    }
    return root;
}

void Stripifier::MarkCommitted(const StripFace* face) {
    const i32 at = FacePosition(face);
    m_NextOpen[size_t(at)] = at + 1;
}

StripFace* Stripifier::NextSeedFace() {
    const i32 n = i32(m_Info.Faces.size());
    i32 start = -1;
    if (m_FirstSeed) {
        m_FirstSeed = false;
        start = FindOpenEdgeFace();
    }
    if (start < 0)
        start = i32(double(n - 1) * double(m_SeedJump)); // truncated toward zero
    StripFace* found = nullptr;
    if (n > 0) {
        i32 at = FirstUncommittedFrom(start);
        if (at == n)
            at = FirstUncommittedFrom(0);
        if (at < n)
            found = &m_Info.Faces[size_t(at)];
    }
    const float next = m_SeedJump + 0.1f;
    m_SeedJump = next > 1.0f ? 0.05f : next;
    return found;
}

StripStart Stripifier::FindNextStart(const StripRecord& strip) {
    const StripEdge* startEdge = strip.StartEdge;
    const i32 v = strip.TowardV1 ? startEdge->V1 : startEdge->V0;
    // The walk of v's edges of two faces skips those that can give no start any more: past the
    // base cursor those of two committed faces, for good; past the trial cursor those of two
    // faces the trial claims (or committed), for the rest of the trial, whose claims only grow.
    // Both cursors move over such edges at the head of the walk only.
    const bool resume = m_TrialStamp[size_t(v)] == strip.TrialId;
    const u32 from = resume ? m_TrialCursor[size_t(v)] : m_BaseCursor[size_t(v)];
    bool trialPrefix = true, basePrefix = from == m_BaseCursor[size_t(v)];
    const u32* found = nullptr;
    StripFace* face = nullptr;
    for (u32 at = from; at < m_StartEnd[size_t(v)]; ++at) {
        const StripEdge& edge = m_Info.Edges[m_StartEdges[at]];
        StripFace* f0 = edge.Face0;
        StripFace* f1 = edge.Face1;
        if (!strip.Owns(f0) && !strip.Claims(f1))
            face = f1;
        else if (!strip.Owns(f1) && !strip.Claims(f0))
            face = f0;
        if (face) {
            found = &m_StartEdges[at];
            break;
        }
        trialPrefix = trialPrefix && strip.Claims(f0) && strip.Claims(f1);
        basePrefix = basePrefix && f0->StripId >= 0 && f1->StripId >= 0;
        if (trialPrefix) {
            m_TrialCursor[size_t(v)] = at + 1;
            m_TrialStamp[size_t(v)] = strip.TrialId;
        }
        if (basePrefix)
            m_BaseCursor[size_t(v)] = at + 1;
    }
    if (!face)
        return StripStart{};
    bool touches = false;
    for (int k = 0; k < 3; ++k) {
        const StripEdge* edge = m_Info.FaceEdge(*face, k);
        if (strip.Owns(edge->Face0) || strip.Owns(edge->Face1))
            touches = true;
    }
    StripEdge* const e = &m_Info.Edges[*found];
    return StripStart{face, e, touches ? e->V0 == v : e->V1 == v};
}

void Stripifier::CommitTrial(std::vector<StripRecord>& trial) {
    for (StripRecord& strip : trial) {
        strip.TrialId = -1;
        for (StripFace* face : strip.Faces) {
            strip.Claim(face);
            MarkCommitted(face);
        }
        // A face list taken over from a longer losing strip is copied to its own size, so the
        // committed strips hold no more than their faces.
        if (strip.Faces.capacity() > strip.Faces.size()) {
            std::vector<StripFace*> own(strip.Faces.begin(), strip.Faces.end());
            m_SpareFaces.push_back(std::move(strip.Faces));
            strip.Faces = std::move(own);
        }
        m_Strips.push_back(std::move(strip));
    }
    trial.clear();
}

double Stripifier::MeanStripLength(std::span<const StripRecord> strips) {
    double faces = 0;
    for (const StripRecord& strip : strips)
        faces += double(strip.Faces.size());
    return faces / double(strips.size());
}

void Stripifier::ReleaseTrial(std::vector<StripRecord>& trial) {
    for (StripRecord& strip : trial)
        m_SpareFaces.push_back(std::move(strip.Faces));
    trial.clear();
}

StripRecord Stripifier::NewRecord() {
    StripRecord strip;
    if (!m_SpareFaces.empty()) {
        strip.Faces = std::move(m_SpareFaces.back());
        m_SpareFaces.pop_back();
    }
    return strip;
}

void Stripifier::SearchStrips(u32 sampleCount) {
    // The start strips of a pass, one per trial, then the trial being grown and the best one so
    // far: each trial is scored as soon as it is grown and only the best so far is kept, since
    // a trial's growth reads the faces' own marks, never another trial's records, and the commit
    // needs the winner's records alone. The two trial lists keep their storage from pass to pass
    // (a trial can chain thousands of strips).
    std::vector<StripRecord> starts, trial, best;
    trial.reserve(m_Info.Faces.size());
    best.reserve(m_Info.Faces.size());
    std::vector<const StripFace*> seeds;
    for (;;) {
        seeds.clear();
        starts.clear();
        bool last = false;
        for (u32 s = 0; s < sampleCount; ++s) {
            StripFace* f = NextSeedFace();
            if (!f) {
                last = true;
                break;
            }
            if (std::find(seeds.begin(), seeds.end(), f) != seeds.end())
                continue;
            seeds.push_back(f);
            StripEdge* const edges[3] = {m_Info.FaceEdge(*f, 0), m_Info.FaceEdge(*f, 1),
                                         m_Info.FaceEdge(*f, 2)};
            for (StripEdge* edge : edges) {
                for (const bool toward : {true, false}) {
                    StripRecord start = NewRecord();
                    start.StartFace = f;
                    start.StartEdge = edge;
                    start.TowardV1 = toward;
                    start.StripId = m_NextStripId++;
                    start.TrialId = m_NextTrialId++;
                    starts.push_back(std::move(start));
                }
            }
        }

        // The first of equal scores wins.
        double bestScore = 0;
        for (size_t i = 0; i < starts.size(); ++i) {
            trial.push_back(std::move(starts[i]));
            trial.front().Extend(m_Info, m_Marks, m_MarkStamp);
            m_GrownFaces += trial.front().Faces.size();
            for (;;) {
                const StripStart next = FindNextStart(trial.back());
                if (!next.Face)
                    break;
                StripRecord strip = NewRecord();
                strip.StartFace = next.Face;
                strip.StartEdge = next.Edge;
                strip.TowardV1 = next.TowardV1;
                strip.StripId = m_NextStripId++;
                strip.TrialId = trial.front().TrialId;
                strip.Extend(m_Info, m_Marks, m_MarkStamp);
                m_GrownFaces += strip.Faces.size();
                trial.push_back(std::move(strip));
            }
            const double mean = MeanStripLength(trial);
            const double score = mean + double(trial.size()) * mean;
            if (i == 0 || score > bestScore) {
                bestScore = score;
                trial.swap(best);
            }
            ReleaseTrial(trial);
        }
        if (!starts.empty())
            CommitTrial(best);
        if (last || starts.empty())
            break;
    }
    // Losing trials end with their search.
    m_SpareFaces = {};
}

namespace {

i32 s_VertexCacheSize = 16;
bool s_ListOutputOnly = false;
u64 s_OrderWorkLimit = 0; // 0: by the faces of the run

// Vertex indices are 16 bits.
constexpr size_t kVertexRange = 0x10000;

// One line when the ordering's work limit left pieces or faces in the order they were cut in.
void ReportOrderCut(const Stripifier::OrderWork& work, size_t pieces, size_t leftovers) {
    if (work.PiecesOrdered >= pieces && work.LeftoversOrdered >= leftovers)
        return;
    ClassicLogFormatLine("Stripifier: cache ordering stopped at its limit of %llu steps: %llu of "
                         "%llu pieces and %llu of %llu faces of short pieces ordered, the rest "
                         "kept in the order they were cut in",
                         static_cast<unsigned long long>(work.Limit),
                         static_cast<unsigned long long>(work.PiecesOrdered),
                         static_cast<unsigned long long>(pieces),
                         static_cast<unsigned long long>(work.LeftoversOrdered),
                         static_cast<unsigned long long>(leftovers));
}

bool Holds(const StripFace& face, i32 v) {
    return face.V0 == v || face.V1 == v || face.V2 == v;
}

void AppendFace(std::vector<u16>& out, const StripFace& face) {
    out.insert(out.end(), {u16(face.V0), u16(face.V1), u16(face.V2)});
}

// The pick among the unvisited pieces. A piece's score is the slots of its cached vertices per
// face; a vertex of a dense mesh lies in dozens of pieces and a fan's centre in all of them, so
// nothing here touches every piece of a vertex when it enters or leaves the cache.
//
// The plain scan over the pieces in order keeps the best score as a float and takes a piece whose
// score is above it: a piece of a greater rounded score always wins, and among pieces of one
// rounded score those whose score rounds down win over the others, the last of them picked, else
// the first of the others. Pieces are ranked by that rounded score and that key at every cache
// size (scores of long pieces can round to one float).
//
// A piece with one cached vertex scores what that vertex alone gives it: each vertex keeps its
// pieces in runs of one rounded such score and rounding, the best first, each run in position
// order, and the cached vertices sit in a heap by their best runs. A piece with two or more cached
// vertices is found when the later of them enters, through that vertex's list, or for a vertex of
// many pieces through its pieces sorted by their other vertices, and goes into a heap by its score.
// Entries are checked when they come to the top: a vertex that left is dropped, a run whose end was
// visited moves on, and a piece whose score fell as a vertex left comes back at its score now while
// it keeps two cached vertices.
//
// Every step is charged to the call's work. What a vertex entering the cache costs grows with the
// pieces that hold it and another cached vertex (all of them, on a hinge edge); a feed stops as
// soon as the work is spent, after which the ranking is not asked again.
class PieceRanking {
public:
    // `pieces` holds each piece's faces in strip order.
    PieceRanking(std::span<const std::span<StripFace* const>> pieces, Stripifier::OrderWork& work)
        : m_Work(&work) {
        const size_t count = pieces.size();
        // Each piece's distinct vertices and how many slots each fills.
        m_Faces.resize(count);
        m_PieceFirst.reserve(count + 1);
        std::vector<u32> slots;
        for (size_t p = 0; p < count; ++p) {
            m_PieceFirst.push_back(u32(m_PieceVertices.size()));
            m_Faces[p] = u32(pieces[p].size());
            slots.clear();
            for (const StripFace* face : pieces[p])
                slots.insert(slots.end(), {u32(face->V0), u32(face->V1), u32(face->V2)});
            std::sort(slots.begin(), slots.end());
            for (size_t i = 0; i < slots.size();) {
                size_t j = i;
                while (j < slots.size() && slots[j] == slots[i])
                    ++j;
                m_PieceVertices.push_back(Held{slots[i], u32(j - i)});
                i = j;
            }
        }
        m_PieceFirst.push_back(u32(m_PieceVertices.size()));
        m_Visited.assign(count, false);
        m_FoundStamp.assign(count, 0);
        m_MultiStamp.assign(count, 0);
        m_MultiScore.assign(count, -1.0);
        // The vertex tables are written for the pieces' vertices alone, in the order they are
        // first met: first each one's count of pieces, then its place in m_Lists.
        for (const Held& held : m_PieceVertices)
            m_ListEnd[held.Vertex] = 0;
        for (const Held& held : m_PieceVertices)
            if (m_ListEnd[held.Vertex]++ == 0)
                m_Used.push_back(held.Vertex);
        u32 place = 0;
        for (const u32 v : m_Used) {
            m_ListFirst[v] = place;
            place += m_ListEnd[v];
            m_ListEnd[v] = m_ListFirst[v];
            m_TouchStamp[v] = 0;
            m_VertexStamp[v] = 0;
        }
        // Each vertex's pieces, in position order.
        m_Lists.resize(m_PieceVertices.size());
        for (size_t p = 0; p < count; ++p)
            for (u32 k = m_PieceFirst[p]; k < m_PieceFirst[p + 1]; ++k)
                m_Lists[m_ListEnd[m_PieceVertices[k].Vertex]++] =
                    Listed{u32(p), m_PieceVertices[k].Slots};
        // The runs of each vertex: the greater rounded score first, then the scores that round
        // down.
        for (const u32 v : m_Used) {
            const auto first = m_Lists.begin() + ptrdiff_t(m_ListFirst[v]);
            const auto last = m_Lists.begin() + ptrdiff_t(m_ListEnd[v]);
            std::sort(first, last, [&](const Listed& a, const Listed& b) {
                const Grade x = AloneGrade(a), y = AloneGrade(b);
                return x != y ? y < x : a.Piece < b.Piece;
            });
            m_RunFirst[v] = m_TopRun[v] = u32(m_Runs.size());
            for (u32 at = m_ListFirst[v]; at < m_ListEnd[v];) {
                const Grade grade = AloneGrade(m_Lists[at]);
                u32 end = at;
                while (end < m_ListEnd[v] && AloneGrade(m_Lists[end]) == grade)
                    ++end;
                m_Runs.push_back(Run{grade, at, end});
                at = end;
            }
            m_RunEnd[v] = u32(m_Runs.size());
        }
        for (const u32 v : m_Used) {
            const Run* run = TopRun(v);
            m_Best[v] =
                run ? Best{run->Rank, m_Lists[run->Front].Piece, m_Lists[run->End - 1].Piece}
                    : Best{};
        }
        // A vertex of many pieces keeps them by their other vertices: (other, piece) in order.
        // A pair for each other vertex of each such piece: long pieces that all hold the same
        // many vertices would make far more pairs than slots, so past kPairsPerVertexEntry
        // pairs for each of the pieces' vertices the others go without (they walk their lists,
        // which finds the same pieces at the cost of more steps).
        const size_t pairLimit = kPairsPerVertexEntry * m_PieceVertices.size();
        for (const u32 v : m_Used) {
            m_PairFirst[v] = u32(m_Pairs.size());
            size_t pairs = 0;
            if (m_ListEnd[v] - m_ListFirst[v] > kManyPieces)
                for (u32 at = m_ListFirst[v]; at < m_ListEnd[v]; ++at)
                    pairs += m_PieceFirst[m_Lists[at].Piece + 1] - m_PieceFirst[m_Lists[at].Piece];
            if (pairs > 0 && m_Pairs.size() + pairs <= pairLimit) {
                for (u32 at = m_ListFirst[v]; at < m_ListEnd[v]; ++at) {
                    const u32 p = m_Lists[at].Piece;
                    for (u32 k = m_PieceFirst[p]; k < m_PieceFirst[p + 1]; ++k)
                        if (m_PieceVertices[k].Vertex != v)
                            m_Pairs.emplace_back(m_PieceVertices[k].Vertex, p);
                }
                std::sort(m_Pairs.begin() + ptrdiff_t(m_PairFirst[v]), m_Pairs.end());
            }
            m_PairEnd[v] = u32(m_Pairs.size());
        }
    }

    // The piece the plain scan picks: among the unvisited pieces in order, each replaces the held
    // best (a float starting at -1) when its score is strictly greater than the held value
    // widened to double, which then takes the score rounded to 32 bits. -1 when every piece is
    // visited.
    i64 Pick(const VertexCacheModel& cache) {
        // The best rounded score: the best run of a cached vertex, or a piece of two cached
        // vertices. Both heaps rank pieces as the scan does, so the pick is the greater of their
        // current tops.
        while (!m_Multi.empty() && !SettleMulti(cache)) {
        }
        while (!m_Cached.empty() && !SettleCached()) {
        }
        const Ranked* top = m_Multi.empty() ? nullptr : &m_Multi.front();
        if (!m_Cached.empty() && (!top || *top < m_Cached.front()))
            top = &m_Cached.front();
        if (!top) {
            // No piece has a hit: all score 0, the first unvisited one is picked.
            while (m_FirstOpen < m_Visited.size() && m_Visited[m_FirstOpen]) {
                ++m_FirstOpen;
                ++m_Work->Spent;
            }
            return m_FirstOpen < m_Visited.size() ? i64(m_FirstOpen) : -1;
        }
        return top->Key < 0 ? -top->Key : top->Key;
    }

    void Visit(size_t p) { m_Visited[p] = true; }

    // Feeds a piece to the cache, face by face, each vertex pushed only on a miss. What counts
    // is the cache's change over the whole piece: a vertex that enters and leaves again within
    // it (a fan's centre under a small cache) changes no score. Stops, leaving the ranking
    // behind the cache, once the work is spent.
    void Feed(VertexCacheModel& cache, std::span<StripFace* const> faces) {
        m_Touched.clear();
        auto touch = [&](i32 v, bool before) {
            if (m_TouchStamp[size_t(v)] != m_Stamp) {
                m_TouchStamp[size_t(v)] = m_Stamp;
                m_Touched.emplace_back(v, before);
            }
        };
        m_Work->Spent += 3 * faces.size();
        for (const StripFace* face : faces)
            for (const i32 v : {face->V0, face->V1, face->V2}) {
                if (cache.Contains(v))
                    continue;
                touch(v, false);
                const i32 dropped = cache.Push(v);
                if (dropped >= 0)
                    touch(dropped, true);
            }
        for (const auto& [v, before] : m_Touched) {
            if (m_Work->Exhausted())
                return;
            if (cache.Contains(v) == before)
                continue;
            ++m_VertexStamp[size_t(v)];
            if (!before) {
                Entered(u32(v), cache);
                PushCached(u32(v), cache);
            }
        }
        ++m_Stamp;
    }

private:
    // A vertex in more pieces than this finds those with another cached vertex by pairs.
    static constexpr u32 kManyPieces = 64;
    // The most pairs for each entry of the pieces' vertex lists.
    static constexpr size_t kPairsPerVertexEntry = 16;

    struct Held {
        u32 Vertex;
        u32 Slots; // slots of the piece that hold the vertex
    };

    // A piece in the list of one of its vertices.
    struct Listed {
        u32 Piece;
        u32 Slots; // slots of the piece that hold the vertex
    };

    // How the scan ranks a score: by its value rounded to 32 bits, then those that round down.
    struct Grade {
        float Rounded = -1.0f;
        bool Down = false;

        static Grade Of(double score) { return Grade{float(score), double(float(score)) < score}; }
        bool operator==(const Grade&) const = default;
        bool operator<(const Grade& other) const {
            return Rounded != other.Rounded ? Rounded < other.Rounded : Down < other.Down;
        }
    };

    // Pieces [Front, End) of a vertex's list with one grade alone; visited ones are passed at
    // both ends.
    struct Run {
        Grade Rank;
        u32 Front, End;
    };

    // A heap entry: a piece of two or more cached vertices, or a cached vertex's best run, with
    // its grade when pushed and its piece as the key: the position where the first of a grade is
    // picked (negated, so that the greater key is the earlier piece), the position itself where
    // the last one is.
    struct Ranked {
        Grade Rank;
        i64 Key;
        u32 Item; // the piece, or the vertex
        u32 Stamp;
        bool operator<(const Ranked& other) const {
            return Rank != other.Rank ? Rank < other.Rank : Key < other.Key;
        }
    };

    static i64 KeyOf(Grade grade, u32 first, u32 last) {
        return grade.Down ? i64(last) : -i64(first);
    }

    Grade AloneGrade(const Listed& entry) const {
        return Grade::Of(double(entry.Slots) / double(m_Faces[entry.Piece]));
    }

    // The best run of vertex v that still holds an unvisited piece, or null.
    const Run* TopRun(size_t v) {
        for (u32& r = m_TopRun[size_t(v)]; r < m_RunEnd[size_t(v)]; ++r) {
            Run& run = m_Runs[r];
            ++m_Work->Spent;
            while (run.Front < run.End && m_Visited[m_Lists[run.Front].Piece]) {
                ++run.Front;
                ++m_Work->Spent;
            }
            while (run.Front < run.End && m_Visited[m_Lists[run.End - 1].Piece]) {
                --run.End;
                ++m_Work->Spent;
            }
            if (run.Front < run.End)
                return &run;
        }
        return nullptr;
    }

    // What the pick reads of a vertex's best run, kept beside the other vertices' so that a pick
    // looks no further while both its ends are unvisited. A vertex outside the pieces, or with
    // no run left, has none (grade -1).
    struct Best {
        Grade Rank;
        u32 First = 0, Last = 0; // the first and last unvisited pieces of the run

        bool Any() const { return Rank.Rounded >= 0; }
        i64 Key() const { return KeyOf(Rank, First, Last); }
    };

    const Best& BestOf(i32 v) {
        // Every vertex the cache meets is a piece's.
        static const Best none;
        if (v < 0)
            return none;
        Best& best = m_Best[size_t(v)];
        if (best.Any() && (m_Visited[best.First] || m_Visited[best.Last])) {
            const Run* run = TopRun(size_t(v));
            best = run ? Best{run->Rank, m_Lists[run->Front].Piece, m_Lists[run->End - 1].Piece}
                       : Best{};
        }
        return best;
    }

    // The piece's score against the cache, and how many of its vertices the cache holds.
    std::pair<double, u32> ScoreOf(u32 p, const VertexCacheModel& cache) const {
        m_Work->Spent += 1 + m_PieceFirst[p + 1] - m_PieceFirst[p];
        u32 hits = 0, cached = 0;
        for (u32 k = m_PieceFirst[p]; k < m_PieceFirst[p + 1]; ++k)
            if (cache.Contains(i32(m_PieceVertices[k].Vertex))) {
                hits += m_PieceVertices[k].Slots;
                ++cached;
            }
        return {double(hits) / double(m_Faces[p]), cached};
    }

    void PushMulti(u32 p, double score) {
        ++m_Work->Spent;
        if (m_Multi.size() > 2 * m_Visited.size() + 64) {
            m_Work->Spent += m_Multi.size();
            std::erase_if(m_Multi, [&](const Ranked& entry) {
                return m_Visited[entry.Item] || entry.Stamp != m_MultiStamp[entry.Item];
            });
            std::make_heap(m_Multi.begin(), m_Multi.end());
        }
        const Grade grade = Grade::Of(score);
        m_Multi.push_back(Ranked{grade, KeyOf(grade, p, p), p, ++m_MultiStamp[p]});
        m_MultiScore[p] = score;
        std::push_heap(m_Multi.begin(), m_Multi.end());
    }

    static void Pop(std::vector<Ranked>& heap) {
        std::pop_heap(heap.begin(), heap.end());
        heap.pop_back();
    }

    // Whether the top piece is current; if not, it leaves, and comes back at its score now while
    // it keeps two cached vertices.
    bool SettleMulti(const VertexCacheModel& cache) {
        ++m_Work->Spent;
        const Ranked top = m_Multi.front();
        const u32 p = top.Item;
        Pop(m_Multi);
        if (!m_Visited[p] && top.Stamp == m_MultiStamp[p]) {
            const auto [score, cached] = ScoreOf(p, cache);
            if (Grade::Of(score) == top.Rank) {
                m_Multi.push_back(top);
                std::push_heap(m_Multi.begin(), m_Multi.end());
                return true;
            }
            if (cached >= 2)
                PushMulti(p, score);
            else
                m_MultiScore[p] = -1.0;
        }
        return false;
    }

    // A vertex that entered the cache joins the heap of cached vertices at its best run.
    void PushCached(u32 v, const VertexCacheModel& cache) {
        ++m_Work->Spent;
        if (m_Cached.size() > 2 * size_t(std::max(cache.Size(), 0)) + 64) {
            m_Work->Spent += m_Cached.size();
            std::erase_if(m_Cached, [&](const Ranked& entry) {
                return entry.Stamp != m_VertexStamp[entry.Item];
            });
            std::make_heap(m_Cached.begin(), m_Cached.end());
        }
        const Best& best = BestOf(i32(v));
        if (!best.Any())
            return;
        m_Cached.push_back(Ranked{best.Rank, best.Key(), v, m_VertexStamp[v]});
        std::push_heap(m_Cached.begin(), m_Cached.end());
    }

    // Whether the top vertex is still cached with that best run; if it is cached with a worse
    // one now, it comes back with it.
    bool SettleCached() {
        ++m_Work->Spent;
        const Ranked top = m_Cached.front();
        const u32 v = top.Item;
        if (top.Stamp != m_VertexStamp[v]) {
            Pop(m_Cached);
            return false;
        }
        const Best& best = BestOf(i32(v));
        const i64 key = best.Any() ? best.Key() : 0;
        if (best.Rank == top.Rank && key == top.Key)
            return true;
        Pop(m_Cached);
        if (best.Any()) {
            m_Cached.push_back(Ranked{best.Rank, key, v, top.Stamp});
            std::push_heap(m_Cached.begin(), m_Cached.end());
        }
        return false;
    }

    // Whether the listed piece holds a cached vertex but `self`.
    bool Meets(const Listed& entry, u32 self, const VertexCacheModel& cache) const {
        m_Work->Spent += 1 + m_PieceFirst[entry.Piece + 1] - m_PieceFirst[entry.Piece];
        for (u32 k = m_PieceFirst[entry.Piece]; k < m_PieceFirst[entry.Piece + 1]; ++k)
            if (m_PieceVertices[k].Vertex != self && cache.Contains(i32(m_PieceVertices[k].Vertex)))
                return true;
        return false;
    }

    void Found(u32 p, const VertexCacheModel& cache) {
        if (m_FoundStamp[p] == m_Stamp)
            return;
        m_FoundStamp[p] = m_Stamp;
        const auto [score, cached] = ScoreOf(p, cache);
        // A current entry of the same score stands as it is: on a hinge edge every piece comes
        // back to the score it had each time one of the edge's vertices comes back.
        if (cached >= 2 && score != m_MultiScore[p])
            PushMulti(p, score);
    }

    // Vertex v entered the cache: the unvisited pieces holding it and another cached vertex go
    // into the heap, found through v's list, or for a vertex of many pieces through its pairs.
    void Entered(u32 v, const VertexCacheModel& cache) {
        if (m_PairFirst[v] == m_PairEnd[v]) {
            for (u32 at = m_ListFirst[v]; at < m_ListEnd[v] && !m_Work->Exhausted(); ++at) {
                const Listed& entry = m_Lists[at];
                if (!m_Visited[entry.Piece] && Meets(entry, v, cache))
                    Found(entry.Piece, cache);
            }
            return;
        }
        const auto first = m_Pairs.begin() + ptrdiff_t(m_PairFirst[v]);
        const auto last = m_Pairs.begin() + ptrdiff_t(m_PairEnd[v]);
        if (u64(std::max(cache.Size(), 0)) * 16 >= u64(last - first)) {
            // A large cache: the pairs are read through.
            for (auto at = first; at != last && !m_Work->Exhausted(); ++at) {
                ++m_Work->Spent;
                if (!m_Visited[at->second] && cache.Contains(i32(at->first)))
                    Found(at->second, cache);
            }
            return;
        }
        for (i32 k = 0; k < cache.Size() && !m_Work->Exhausted(); ++k) {
            const i32 u = cache.Entry(k);
            ++m_Work->Spent;
            if (u < 0 || u32(u) == v)
                continue;
            auto at = std::lower_bound(first, last, std::pair(u32(u), 0u));
            for (; at != last && at->first == u32(u) && !m_Work->Exhausted(); ++at) {
                ++m_Work->Spent;
                if (!m_Visited[at->second])
                    Found(at->second, cache);
            }
        }
    }

    Stripifier::OrderWork* m_Work;
    std::vector<u32> m_Faces;          // per piece, its face count
    std::vector<u32> m_PieceFirst;     // per piece, its first distinct vertex
    std::vector<Held> m_PieceVertices; // by piece, its distinct vertices
    std::vector<u32> m_Used;           // the pieces' vertices, in the order first met
    VertexTable<u32> m_ListFirst;      // per vertex, its first entry in m_Lists
    VertexTable<u32> m_ListEnd;        // per vertex, past its last entry
    std::vector<Listed> m_Lists;       // by vertex, the pieces holding it
    VertexTable<u32> m_RunFirst;       // per vertex, its first run
    VertexTable<u32> m_RunEnd;         // per vertex, past its last run
    std::vector<Run> m_Runs;
    VertexTable<u32> m_TopRun;    // per vertex, no run before it holds an unvisited piece
    VertexTable<Best> m_Best;     // per vertex
    VertexTable<u32> m_PairFirst; // per vertex, its first pair
    VertexTable<u32> m_PairEnd;   // per vertex, past its last pair
    std::vector<std::pair<u32, u32>> m_Pairs; // by vertex of many pieces: (other vertex, piece)
    std::vector<Ranked> m_Multi;              // heap of pieces with two or more cached vertices
    std::vector<Ranked> m_Cached;             // heap of the cached vertices by their best runs
    VertexTable<u32> m_VertexStamp;           // per vertex, bumped as it enters or leaves the cache
    std::vector<u32> m_MultiStamp;            // per piece, the stamp of its current entry
    std::vector<double> m_MultiScore;         // per piece, its current entry's score, or -1
    std::vector<u32> m_FoundStamp;            // per piece, the feed that last pushed it
    std::vector<bool> m_Visited;
    std::vector<std::pair<i32, bool>> m_Touched; // vertices a feed moved, with their state before
    VertexTable<u32> m_TouchStamp;               // per vertex, the feed that last moved it
    u32 m_Stamp = 1;
    size_t m_FirstOpen = 0; // no piece before it is unvisited
};

} // namespace

VertexCacheModel::VertexCacheModel(i32 size)
    : m_Size(size), m_Ring(size_t(std::clamp<i32>(size, 0, i32(kVertexRange))), -1) {}

VertexCacheModel::~VertexCacheModel() {
    // The counts go back to their stock zero: only the vertices the entries hold have any.
    for (const i32 v : m_Ring)
        if (v >= 0 && size_t(v) < kVertexRange)
            --m_Count[size_t(v)];
}

i32 VertexCacheModel::Push(i32 v) {
    if (m_Ring.empty())
        return v;
    m_Head = m_Head == 0 ? m_Ring.size() - 1 : m_Head - 1;
    const i32 dropped = m_Ring[m_Head];
    m_Ring[m_Head] = v;
    if (dropped >= 0 && size_t(dropped) < kVertexRange)
        --m_Count[size_t(dropped)];
    if (v >= 0 && size_t(v) < kVertexRange)
        ++m_Count[size_t(v)];
    return dropped;
}

void VertexCacheModel::FeedFace(const StripFace& face) {
    for (const i32 v : {face.V0, face.V1, face.V2})
        if (!Contains(v))
            Push(v);
}

void VertexCacheModel::FeedStrip(const StripRecord& strip) {
    for (const StripFace* face : strip.Faces)
        FeedFace(*face);
}

i32 VertexCacheModel::Entry(i32 k) const {
    if (k < 0 || size_t(k) >= m_Ring.size())
        return -1;
    return m_Ring[(m_Head + size_t(k)) % m_Ring.size()];
}

void Stripifier::SetVertexCacheSize(i32 size) {
    s_VertexCacheSize = size;
}

void Stripifier::SetListOutputOnly(i32 flag) {
    s_ListOutputOnly = flag != 0;
}

i32 Stripifier::VertexCacheSize() {
    return s_VertexCacheSize;
}

bool Stripifier::ListOutputOnly() {
    return s_ListOutputOnly;
}

void Stripifier::SetOrderWorkLimit(u64 steps) {
    s_OrderWorkLimit = steps;
}

u64 Stripifier::OrderWorkLimit(size_t faces, i32 cacheSize) {
    if (s_OrderWorkLimit != 0)
        return s_OrderWorkLimit;
    // Far above what ordinary meshes spend, which grows with the cache's entries (a piece holds
    // as many faces, and a vertex entering the cache reads its pieces' vertices). Saturated.
    const u64 entries = u64(std::clamp<i32>(cacheSize, 1, i32(kVertexRange)));
    const u64 perFace = kOrderWorkPerFace + kOrderWorkPerFaceAndEntry * entries;
    return u64(faces) > (~u64(0) - kOrderWorkFloor) / perFace
               ? ~u64(0)
               : u64(faces) * perFace + kOrderWorkFloor;
}

i32 Stripifier::CacheSizeFor(i32 option) {
    // Compared before subtracting: the most negative options would overflow.
    return option < 7 ? 1 : option - 6;
}

i32 Stripifier::NeighbourCount(const StripifyInfo& info, const StripFace& face) {
    return i32(info.FaceAcross(face.V0, face.V1, &face) != nullptr) +
           i32(info.FaceAcross(face.V1, face.V2, &face) != nullptr) +
           i32(info.FaceAcross(face.V2, face.V0, &face) != nullptr);
}

i32 Stripifier::CacheHitsOfFace(const VertexCacheModel& cache, const StripFace& face) {
    return i32(cache.Contains(face.V0)) + i32(cache.Contains(face.V1)) +
           i32(cache.Contains(face.V2));
}

double Stripifier::CacheHitsPerFace(const VertexCacheModel& cache, const StripRecord& piece) {
    i64 hits = 0;
    for (const StripFace* face : piece.Faces)
        hits += CacheHitsOfFace(cache, *face);
    return double(hits) / double(piece.Faces.size());
}

bool Stripifier::KeepsWinding(const StripFace& face, i32 a, i32 b) {
    if (face.V0 == a)
        return face.V1 == b;
    if (face.V1 == a)
        return face.V2 == b;
    return face.V0 == b;
}

std::vector<StripFace*> Stripifier::ExtractShortStrips(std::vector<StripRecord>& pieces,
                                                       i32 cacheSize, i32 minStripLength,
                                                       OrderWork* work) {
    const auto isShort = [&](const StripRecord& piece) {
        return i64(piece.Faces.size()) < i64(minStripLength);
    };
    if (std::none_of(pieces.begin(), pieces.end(), isShort))
        return {};
    std::vector<StripFace*> pool;
    std::vector<StripRecord> kept;
    for (StripRecord& piece : pieces) {
        if (isShort(piece))
            pool.insert(pool.end(), piece.Faces.begin(), piece.Faces.end());
        else
            kept.push_back(std::move(piece));
    }
    pieces = std::move(kept);
    OrderWork local;
    if (!work) {
        local.Limit = OrderWorkLimit(pool.size(), cacheSize);
        work = &local;
    }
    // Each face is a piece of its own, its score its cached vertices: the ranking picks the
    // first face of the most, as a scan of the pool would.
    std::vector<std::span<StripFace* const>> faces;
    faces.reserve(pool.size());
    for (StripFace* const& face : pool)
        faces.emplace_back(&face, 1);
    std::vector<StripFace*> leftovers;
    leftovers.reserve(pool.size());
    {
        VertexCacheModel cache(cacheSize);
        PieceRanking ranking(faces, *work);
        std::vector<bool> taken(pool.size(), false);
        for (i64 next = ranking.Pick(cache); next >= 0; next = ranking.Pick(cache)) {
            taken[size_t(next)] = true;
            ranking.Visit(size_t(next));
            ranking.Feed(cache, faces[size_t(next)]);
            leftovers.push_back(pool[size_t(next)]);
            ++work->LeftoversOrdered;
            if (work->Exhausted())
                break;
        }
        // Past the work limit the rest keep their pool order.
        for (size_t i = 0; i < pool.size(); ++i)
            if (!taken[i])
                leftovers.push_back(pool[i]);
    }
    if (work == &local)
        ReportOrderCut(local, 0, pool.size());
    return leftovers;
}

void Stripifier::SplitAndOrder(const StripifyInfo& info, std::span<const StripRecord> strips,
                               i32 cacheSize, i32 minStripLength, std::vector<StripRecord>& ordered,
                               std::vector<StripFace*>& leftovers, OrderWork* work) {
    ordered.clear();
    leftovers.clear();
    const size_t length = size_t(std::max(cacheSize, 1));
    std::vector<StripRecord> pieces;
    size_t count = 0, faces = 0;
    for (const StripRecord& strip : strips) {
        count += (strip.Faces.size() + length - 1) / length;
        faces += strip.Faces.size();
    }
    OrderWork local;
    if (!work) {
        local.Limit = OrderWorkLimit(faces, cacheSize);
        work = &local;
    }
    pieces.reserve(count);
    for (const StripRecord& strip : strips) {
        const size_t count = strip.Faces.size();
        for (size_t at = 0; at < count; at += length) {
            StripRecord piece;
            piece.StripId = 0;
            piece.TrialId = -1;
            piece.Faces.assign(strip.Faces.begin() + ptrdiff_t(at),
                               strip.Faces.begin() + ptrdiff_t(std::min(count, at + length)));
            pieces.push_back(std::move(piece));
        }
    }
    // The faces of short pieces and the other pieces are ordered each within the limit, the
    // pieces' work counted after the faces'.
    OrderWork pool;
    pool.Limit = work->Limit;
    pool.Spent = work->Spent;
    leftovers = ExtractShortStrips(pieces, cacheSize, minStripLength, &pool);
    work->LeftoversOrdered += pool.LeftoversOrdered;
    const u64 poolSpent = pool.Spent - work->Spent;
    const size_t pieceCount = pieces.size();
    if (pieces.empty()) {
        work->Spent += poolSpent;
        ReportOrderCut(*work, pieceCount, leftovers.size());
        return;
    }

    // The first piece: the lowest neighbours per face, held as a float.
    float lowest = 10000.0f;
    size_t first = 0;
    for (size_t p = 0; p < pieces.size(); ++p) {
        i64 neighbours = 0;
        for (const StripFace* face : pieces[p].Faces)
            neighbours += NeighbourCount(info, *face);
        const double cost = double(neighbours) / double(pieces[p].Faces.size());
        if (cost < double(lowest)) {
            lowest = float(cost);
            first = p;
        }
    }

    {
        std::vector<std::span<StripFace* const>> lists;
        lists.reserve(pieces.size());
        for (const StripRecord& piece : pieces)
            lists.emplace_back(piece.Faces);
        VertexCacheModel cache(cacheSize);
        PieceRanking ranking(lists, *work);
        ordered.reserve(pieces.size());
        for (i64 next = i64(first); next >= 0; next = ranking.Pick(cache)) {
            StripRecord& piece = pieces[size_t(next)];
            piece.Visited = true;
            ranking.Visit(size_t(next));
            ranking.Feed(cache, lists[size_t(next)]);
            ordered.push_back(std::move(piece));
            ++work->PiecesOrdered;
            if (work->Exhausted())
                break;
        }
    }
    // Past the work limit the rest follow in the order they were cut in.
    for (StripRecord& piece : pieces)
        if (!piece.Visited) {
            piece.Visited = true;
            ordered.push_back(std::move(piece));
        }
    work->Spent += poolSpent;
    ReportOrderCut(*work, pieceCount, leftovers.size());
}

Stripifier::RunResult Stripifier::Run(std::span<const u16> indices, i32 cacheSizeOption,
                                      i32 minStripLength) {
    RunResult result;
    result.CacheSize = CacheSizeFor(cacheSizeOption);
    // A fresh search starts with its seed jump at 0 and its first-seed flag set.
    result.Search = std::make_unique<Stripifier>(BuildStripifyInfo(indices));
    result.Search->SearchStrips(10);
    result.Order.Limit = OrderWorkLimit(result.Search->Info().Faces.size(), result.CacheSize);
    SplitAndOrder(result.Search->Info(), result.Search->Strips(), result.CacheSize, minStripLength,
                  result.Pieces, result.Leftovers, &result.Order);
    return result;
}

bool Stripifier::RunsSameWay(const StripFace& a, const StripFace& b) {
    const i32 va[3] = {a.V0, a.V1, a.V2};
    const i32 vb[3] = {b.V0, b.V1, b.V2};
    for (int k = 0; k < 3; ++k)
        for (int m = 0; m < 3; ++m)
            if (va[k] == vb[m] && va[(k + 1) % 3] == vb[(m + 1) % 3])
                return true;
    return false;
}

std::vector<u16> Stripifier::EmitStripIndices(std::span<const StripRecord> pieces) {
    // A strip draws each face turned against the one before across their shared edge, which
    // is each face's own winding only where the two faces run that edge in opposite directions.
    // A piece is therefore written as runs cut where two faces run it the same way, each run
    // joined to the next like two pieces, so that every face keeps its own winding. A
    // consistently wound piece is one run.
    struct Run {
        const StripFace* const* Faces;
        size_t Count;
    };
    std::vector<Run> runs;
    for (const StripRecord& piece : pieces) {
        const std::vector<StripFace*>& faces = piece.Faces;
        size_t from = 0;
        for (size_t j = 1; j <= faces.size(); ++j)
            if (j == faces.size() || RunsSameWay(*faces[j - 1], *faces[j])) {
                runs.push_back(Run{faces.data() + from, j - from});
                from = j;
            }
    }
    std::vector<u16> out;
    for (size_t i = 0; i < runs.size(); ++i) {
        const StripFace* const* faces = runs[i].Faces;
        const size_t n = runs[i].Count;
        const StripFace& f0 = *faces[0];
        // The first triangle, turned so that T0 is the vertex the strip leaves first and T2 the
        // one it shares with the third face.
        i32 t[3] = {f0.V0, f0.V1, f0.V2};
        if (n > 1 && Holds(*faces[1], t[0])) {
            if (!Holds(*faces[1], t[1]))
                std::swap(t[0], t[1]);
            else if (!Holds(*faces[1], t[2]))
                std::swap(t[0], t[2]);
        }
        if (n > 2 && !Holds(*faces[2], t[0]) && Holds(*faces[2], t[1]))
            std::swap(t[1], t[2]);
        const bool winding = KeepsWinding(f0, t[0], t[1]);
        // The first triangle must start at an even place when T runs in its face's order, and
        // at an odd one otherwise.
        if (i == 0) {
            if (!winding)
                out.push_back(u16(t[0]));
        } else {
            out.push_back(u16(t[0]));
            if ((out.size() % 2 == 0) != winding)
                out.push_back(u16(t[0]));
        }
        out.insert(out.end(), {u16(t[0]), u16(t[1]), u16(t[2])});
        i32 last[3] = {t[0], t[1], t[2]};
        for (size_t j = 1; j < n; ++j) {
            for (const i32 v : {faces[j]->V0, faces[j]->V1, faces[j]->V2}) {
                if (v == last[0] || v == last[1] || v == last[2])
                    continue;
                out.push_back(u16(v));
                last[0] = last[1];
                last[1] = last[2];
                last[2] = v;
                break;
            }
        }
        if (i + 1 < runs.size())
            out.push_back(u16(last[2]));
    }
    return out;
}

std::vector<StripGroup> Stripifier::BuildStripGroups(std::span<const u16> indices) {
    const RunResult run = Run(indices, s_VertexCacheSize, 0);
    std::vector<StripGroup> groups;
    size_t faces = run.Leftovers.size();
    for (const StripRecord& piece : run.Pieces)
        faces += piece.Faces.size();
    if (s_ListOutputOnly) {
        StripGroup& list = groups.emplace_back();
        list.Type = 0;
        list.Indices.reserve(3 * faces);
        for (const StripRecord& piece : run.Pieces)
            for (const StripFace* face : piece.Faces)
                AppendFace(list.Indices, *face);
        for (const StripFace* face : run.Leftovers)
            AppendFace(list.Indices, *face);
        return groups;
    }
    StripGroup& strip = groups.emplace_back();
    strip.Type = 1;
    strip.Indices = EmitStripIndices(run.Pieces);
    if (!run.Leftovers.empty()) {
        StripGroup& list = groups.emplace_back();
        list.Type = 0;
        list.Indices.reserve(3 * run.Leftovers.size());
        for (const StripFace* face : run.Leftovers)
            AppendFace(list.Indices, *face);
    }
    return groups;
}

bool Stripifier::RenumberVertices(std::span<const StripGroup> groups, u32 vertexCount,
                                  std::vector<StripGroup>& newGroups, std::vector<u16>& table) {
    for (size_t g = 0; g < groups.size(); ++g)
        for (const u16 index : groups[g].Indices)
            if (u32(index) >= vertexCount) {
                ClassicLogFormatLine("Stripifier: vertex %u of group %u is past the %u vertices",
                                     unsigned(index), unsigned(g), unsigned(vertexCount));
                return false;
            }
    std::vector<u16> renumbered(vertexCount, 0xFFFF);
    // Whether a vertex has its new index is kept apart from the table: with 65 536 vertices in
    // use, the last one's new index is 0xFFFF itself.
    std::vector<bool> assigned(std::min<size_t>(vertexCount, kVertexRange), false);
    std::vector<StripGroup> out(groups.size());
    u32 next = 0;
    for (size_t g = 0; g < groups.size(); ++g) {
        out[g].Type = groups[g].Type;
        out[g].Indices.reserve(groups[g].Indices.size());
        for (const u16 index : groups[g].Indices) {
            if (!assigned[index]) {
                assigned[index] = true;
                renumbered[index] = u16(next++);
            }
            out[g].Indices.push_back(renumbered[index]);
        }
    }
    newGroups = std::move(out);
    table = std::move(renumbered);
    return true;
}

} // namespace plug
