#include "plug/model/ObjReader.h"

#include "core/base/ClassicBuffer.h"
#include "core/base/ClassicLog.h"
#include "core/base/ClassicString.h"
#include "core/nod/MwId.h"
#include "core/nod/MwNod.h"
#include "plug/model/PlugModel.h"
#include "plug/model/PlugModelMesh.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstring>

namespace {

constexpr u32 kNone = CObjReader::s_None;
// The normal a corner gets when it names none, or one outside the list.
constexpr Vec3 kDefaultNormal{1.0f, 0.0f, 0.0f};
// A normal whose three components are all below this (in absolute value) is read as (1, y, z).
constexpr f32 kZeroNormal = 0.00001f;
// The corners a group's list is first sized for, per position read.
constexpr size_t kCornersPerPosition = 6;

bool IsSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool StartsWith(std::string_view line, std::string_view prefix) {
    return line.substr(0, prefix.size()) == prefix;
}

// A one-letter keyword followed by a space or a tab: "v ", "f ", "g ", "s ".
bool IsKeyword(std::string_view line, char letter) {
    return line.size() >= 2 && line[0] == letter && (line[1] == ' ' || line[1] == '\t');
}

// Whether the line starts a group: a material, a name, geometry or a smoothing group.
bool StartsGroup(std::string_view line) {
    return StartsWith(line, "usemtl") || StartsWith(line, "vn") || StartsWith(line, "vt") ||
           IsKeyword(line, 'g') || IsKeyword(line, 'v') || IsKeyword(line, 'f') ||
           IsKeyword(line, 's');
}

// The first n reals of the text, one per token (a run of characters between separators); a
// component without a token, or whose token does not begin with a number, is 0.
template <size_t N>
void ReadReals(std::string_view text, f32 (&out)[N]) {
    const char* p = text.data();
    const char* const end = p + text.size();
    for (size_t k = 0; k < N; ++k) {
        while (p < end && IsSeparator(*p))
            ++p;
        if (p == end)
            return;
        const char* token = p;
        while (p < end && !IsSeparator(*p))
            ++p;
        ClassicParseLeadingFloat(std::string_view(token, size_t(p - token)), out[k]);
    }
}

// A corner field, up to the next separator and, unless it is the last field of its corner, the
// next '/': the entry of a list of `count` that it names (1 the first, -1 the last read so far).
// kNone for a field that is empty, not a whole number (an optional sign and digits), 0, or
// outside the list. `p` moves past the field.
u32 ReadField(const char*& p, const char* end, size_t count, bool last) {
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) {
        negative = *p == '-';
        ++p;
    }
    // Far past any list: a longer number names no entry either.
    constexpr u64 kCeiling = u64(1) << 40;
    u64 magnitude = 0;
    const char* const digits = p;
    for (; p < end && IsDigit(*p); ++p)
        if (magnitude < kCeiling)
            magnitude = magnitude * 10 + u64(*p - '0');
    const auto inField = [&] { return p < end && !IsSeparator(*p) && (last || *p != '/'); };
    if (inField()) {
        // Anything but digits makes the field no number.
        while (inField())
            ++p;
        return kNone;
    }
    if (p == digits || magnitude == 0 || magnitude > count)
        return kNone;
    return negative ? u32(count - magnitude) : u32(magnitude - 1);
}

// Appends a corner's texture-coordinate or normal number to the group's list of them, which is
// made (kNone for every corner before) when the first number that names an entry comes.
void AppendCornerEntry(std::vector<u32>& entries, size_t cornerCount, u32 entry) {
    if (!entries.empty())
        entries.push_back(entry);
    else if (entry != kNone) {
        entries.assign(cornerCount, kNone);
        entries.push_back(entry);
    }
}

// Cuts a corner list back to `first` corners; one made during the face goes again.
void CutCornerEntries(std::vector<u32>& entries, bool madeInFace, size_t first) {
    if (madeInFace)
        entries.clear();
    else if (!entries.empty())
        entries.resize(first);
}

// Counts `count` faces of n corners after the group's others.
void AddFaces(CObjReader& reader, u32 n, size_t count) {
    std::vector<CObjReader::SFaceRun>& runs = reader.m_FaceRuns;
    while (count > 0) {
        if (runs.empty() || runs.back().m_N != n || runs.back().m_Count == UINT32_MAX)
            runs.push_back({n, 0});
        const u32 added = u32(std::min<size_t>(count, UINT32_MAX - runs.back().m_Count));
        runs.back().m_Count += added;
        count -= added;
    }
}

// One face line: its corners appended to the group's, or nothing for a face of fewer than three
// corners or with a bad position number (counted as skipped).
void ReadFace(CObjReader& reader, std::string_view text) {
    std::vector<u32>& positions = reader.m_CornerPositions;
    std::vector<u32>& uvs = reader.m_CornerUvs;
    std::vector<u32>& normals = reader.m_CornerNormals;
    // A closed mesh or a grid names each position in about six corners: the group's list is sized
    // for that at its first face, so that it is not copied and faulted in again as it grows (a
    // larger group grows past it). No more is reserved than the bytes left could fill, at two
    // bytes a corner.
    if (positions.empty())
        positions.reserve(size_t(std::min<u64>(kCornersPerPosition * reader.m_Positions.size(),
                                               reader.m_Lines.KnownBytesLeft() / 2)));
    const size_t first = positions.size();
    const bool uvsBefore = !uvs.empty(), normalsBefore = !normals.empty();
    const char* p = text.data();
    const char* const end = p + text.size();
    bool valid = true;
    for (;;) {
        while (p < end && IsSeparator(*p))
            ++p;
        if (p == end)
            break;
        const u32 position = ReadField(p, end, reader.m_Positions.size(), false);
        // Positions are looked at only when the file has any that is not finite.
        valid &= position != kNone &&
                 (reader.m_NonFinitePositions == 0 || IsFinite(reader.m_Positions[position]));
        u32 uv = kNone, normal = kNone;
        if (p < end && *p == '/') {
            uv = ReadField(++p, end, reader.m_Uvs.size(), false);
            if (p < end && *p == '/')
                normal = ReadField(++p, end, reader.m_Normals.size(), true);
        }
        const size_t corner = positions.size();
        positions.push_back(position);
        if (uv != kNone || !uvs.empty())
            AppendCornerEntry(uvs, corner, uv);
        if (normal != kNone || !normals.empty())
            AppendCornerEntry(normals, corner, normal);
    }
    const size_t n = positions.size() - first;
    if (!valid || n < 3) {
        positions.resize(first);
        CutCornerEntries(uvs, !uvsBefore, first);
        CutCornerEntries(normals, !normalsBefore, first);
        reader.m_SkippedFaces += valid ? 0 : 1;
        return;
    }
    if (n <= CObjReader::s_MaxPolygonCorners) {
        AddFaces(reader, u32(n), 1);
        return;
    }
    // The face's triangles as the visual conversion would cut it (n - 2 of them), each corner
    // carrying what the face's corner carries.
    std::vector<Vec3>& at = reader.m_FacePositions;
    at.resize(n);
    for (size_t k = 0; k < n; ++k)
        at[k] = reader.m_Positions[positions[first + k]];
    std::vector<u32>& triangles = reader.m_FaceTriangles;
    triangles.clear();
    reader.m_Clipper.Clip(at, triangles);
    for (std::vector<u32>* list : {&positions, &uvs, &normals}) {
        if (list->empty())
            continue;
        const std::vector<u32> face(list->begin() + std::ptrdiff_t(first), list->end());
        list->resize(first);
        for (const u32 corner : triangles)
            list->push_back(face[corner]);
    }
    AddFaces(reader, 3, n - 2);
}

// Gives up the reference held without destroying the nod: results carry no reference.
template <class T>
T* HandOver(CMwNodRef& held) {
    CMwNod* nod = held.Get();
    nod->AddHold();
    held.Set(nullptr);
    nod->RemoveHold();
    return static_cast<T*>(nod);
}

// The mesh of the group read: its polygons, and the positions they use, numbered by first use.
// Each run of faces of one corner count is added at once and its corners written in place.
CPlugModelMesh* BuildMesh(CObjReader& reader) {
    const std::vector<u32>& positions = reader.m_CornerPositions;
    const std::vector<u32>& uvs = reader.m_CornerUvs;
    const std::vector<u32>& normals = reader.m_CornerNormals;
    const bool hasUv = !uvs.empty(), hasNormals = !normals.empty();
    CMwNodRef held(new CPlugModelMesh);
    auto* mesh = static_cast<CPlugModelMesh*>(held.Get());
    mesh->SetPolyIsVertexNormal(hasNormals);
    mesh->SetPolyVertexUvLayerCount(hasUv ? 1 : 0);
    std::vector<u32>& vertexOf = reader.m_MeshVertexOf;
    if (vertexOf.size() < reader.m_Positions.size())
        vertexOf.resize(reader.m_Positions.size(), kNone);
    std::vector<u32>& used = reader.m_Used;
    used.reserve(std::min(reader.m_Positions.size(), positions.size()));
    size_t at = 0;
    for (const CObjReader::SFaceRun& run : reader.m_FaceRuns) {
        const u32 polygon = mesh->AddPolygons(run.m_N, run.m_Count);
        PlugMeshGroup& group = mesh->m_Groups[mesh->m_Polygons[polygon].m_Group];
        const size_t corner = mesh->GetPolygonCorner(polygon, 0);
        const size_t count = size_t(run.m_Count) * run.m_N;
        for (size_t c = 0; c < count; ++c) {
            u32& vertex = vertexOf[positions[at + c]];
            if (vertex == kNone) {
                vertex = u32(used.size());
                used.push_back(positions[at + c]);
            }
            group.m_Vertices[corner + c] = vertex;
        }
        if (hasNormals)
            for (size_t c = 0; c < count; ++c) {
                const u32 normal = normals[at + c];
                group.m_Normals[corner + c] =
                    normal != kNone ? reader.m_Normals[normal] : kDefaultNormal;
            }
        if (hasUv)
            for (size_t c = 0; c < count; ++c)
                if (uvs[at + c] != kNone)
                    group.m_Uvs[corner + c] = reader.m_Uvs[uvs[at + c]];
        at += count;
    }
    mesh->SetVertexCount(u32(used.size()));
    for (u32 v = 0; v < used.size(); ++v) {
        mesh->SetVertex(v, reader.m_Positions[used[v]]);
        vertexOf[used[v]] = kNone;
    }
    used.clear();
    return HandOver<CPlugModelMesh>(held);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Lines

CObjLineReader::CObjLineReader(CClassicBuffer& stream, u32 blockSize, u32 maxLineLength)
    : m_Stream(stream), m_Block(std::max<u32>(blockSize, 1)), m_MaxLineLength(maxLineLength) {}

void CObjLineReader::RefuseLongLine() {
    ClassicLogFormatLine("ReadObj: a line is longer than %u bytes", m_MaxLineLength);
    throw CClassicBufferException(kClassicBufferErrorTooLarge, u"Line too long");
}

bool CObjLineReader::Refill() {
    if (m_AtEnd)
        return false;
    // A stream whose bytes lie in memory hands them over where they are.
    if (const u32 left = m_Stream.GetWindowLeft()) {
        m_Cursor = reinterpret_cast<const char*>(m_Stream.GetWindowCursor());
        m_End = m_Cursor + left;
        m_Stream.SkipInWindow(left);
        return true;
    }
    // A stream that knows its size is never asked for more than it holds: a strict one would
    // throw.
    u32 want = u32(m_Block.size());
    if (m_Stream.CanSeek()) {
        const u32 position = m_Stream.GetPosition();
        const u32 size = m_Stream.GetSize();
        want = position < size ? std::min(want, size - position) : 0;
    }
    const u32 got = want ? std::min(m_Stream.Read(m_Block.data(), want), want) : 0;
    if (got == 0) {
        m_AtEnd = true;
        return false;
    }
    m_Cursor = m_Block.data();
    m_End = m_Cursor + got;
    return true;
}

u64 CObjLineReader::KnownBytesLeft() const {
    const u64 stream = m_Stream.GetBytesLeft();
    return u64(m_End - m_Cursor) + (stream != UINT64_MAX ? stream : 0);
}

bool CObjLineReader::ReadLine(std::string_view& line) {
    std::string_view raw;
    bool gathering = false;
    for (;;) {
        if (m_Cursor == m_End && !Refill()) {
            if (!gathering)
                return false;
            raw = m_Joined;
            break;
        }
        const auto* feed =
            static_cast<const char*>(std::memchr(m_Cursor, '\n', size_t(m_End - m_Cursor)));
        if (feed && !gathering) {
            raw = std::string_view(m_Cursor, size_t(feed - m_Cursor));
            m_Cursor = feed + 1;
            break;
        }
        // The line goes on past the block: it is gathered.
        const char* stop = feed ? feed : m_End;
        if (!gathering) {
            m_Joined.clear();
            gathering = true;
        }
        if (m_Joined.size() + size_t(stop - m_Cursor) > m_MaxLineLength)
            RefuseLongLine();
        m_Joined.append(m_Cursor, stop);
        m_Cursor = feed ? feed + 1 : m_End;
        if (feed) {
            raw = m_Joined;
            break;
        }
    }
    if (raw.size() > m_MaxLineLength)
        RefuseLongLine();
    if (m_FirstLine) {
        m_FirstLine = false;
        const auto byte = [&](size_t i) { return i < raw.size() ? u8(raw[i]) : 0; };
        m_Utf16Mark = (byte(0) == 0xFE && byte(1) == 0xFF) || (byte(0) == 0xFF && byte(1) == 0xFE);
        if (byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF)
            raw.remove_prefix(3);
    }
    size_t end = raw.size();
    while (end > 0 && (raw[end - 1] == '\n' || raw[end - 1] == ' ' || raw[end - 1] == '\0'))
        --end;
    size_t start = 0;
    while (start < end && (raw[start] == ' ' || raw[start] == '\t'))
        ++start;
    line = raw.substr(start, end - start);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Reading

bool CObjReader::NextLine() {
    m_HasLine = m_Lines.ReadLine(m_Line);
    if (!m_HasLine)
        m_Line = {};
    return m_HasLine;
}

CPlugModelTree* ReadObjGroup(CObjReader& reader) {
    reader.m_CornerPositions.clear();
    reader.m_CornerUvs.clear();
    reader.m_CornerNormals.clear();
    reader.m_FaceRuns.clear();
    reader.m_Name.clear();
    do {
        const std::string_view line = reader.m_Line;
        if (line.size() < 2)
            continue;
        // "v", "f" and "g" are followed by a space or a tab; "vn" and "vt" by anything.
        const bool spaced = line[1] == ' ' || line[1] == '\t';
        if (line[0] == 'v') {
            if (spaced) {
                f32 p[3] = {0.0f, 0.0f, 0.0f};
                ReadReals(line.substr(2), p);
                reader.m_Positions.push_back({p[0], p[1], p[2]});
                reader.m_NonFinitePositions += IsFinite(reader.m_Positions.back()) ? 0 : 1;
            } else if (line[1] == 't') {
                f32 uv[2] = {0.0f, 0.0f};
                ReadReals(line.substr(2), uv);
                if (!std::isfinite(uv[0]) || !std::isfinite(uv[1])) {
                    uv[0] = uv[1] = 0.0f;
                    ++reader.m_NonFiniteEntries;
                }
                reader.m_Uvs.push_back({uv[0], uv[1]});
            } else if (line[1] == 'n') {
                f32 n[3] = {0.0f, 0.0f, 0.0f};
                ReadReals(line.substr(2), n);
                Vec3 normal{n[0], n[1], n[2]};
                if (!IsFinite(normal)) {
                    normal = kDefaultNormal;
                    ++reader.m_NonFiniteEntries;
                } else if (std::abs(n[0]) < kZeroNormal && std::abs(n[1]) < kZeroNormal &&
                           std::abs(n[2]) < kZeroNormal) {
                    normal.x = 1.0f;
                }
                reader.m_Normals.push_back(normal);
            }
        } else if (line[0] == 'f' && spaced) {
            ReadFace(reader, line.substr(2));
        } else if (line[0] == 'g' && spaced) {
            // A name line after faces starts the next group, unless this one is the last that
            // may be made: then the line is passed over and the faces that follow join it.
            if (!reader.m_FaceRuns.empty()) {
                if (reader.m_GroupsMade + 1 < CObjReader::s_MaxGroups)
                    break;
                ++reader.m_GroupLinesPassed;
                continue;
            }
            // Spaces become '_' and the name is cut at its first carriage return (a line holds
            // no line feed).
            std::string& name = reader.m_Name;
            name.assign(line.substr(2));
            std::replace(name.begin(), name.end(), ' ', '_');
            name.resize(std::min(name.find('\r'), name.size()));
        }
        // Every other line (materials, smoothing groups, objects, comments) is passed over.
    } while (reader.NextLine());

    CMwNodRef mesh(BuildMesh(reader));
    CMwNodRef held(new CPlugModelTree);
    auto* node = static_cast<CPlugModelTree*>(held.Get());
    node->m_Id = CMwId::FromName(reader.m_Name.c_str());
    CMwNodRef lodHeld(new CPlugModelLodMesh);
    auto* lod = static_cast<CPlugModelLodMesh*>(lodHeld.Get());
    lod->SetLevelCount(1);
    lod->SetLevelMeshCount(0, 1);
    lod->SetLevelMesh(0, 0, static_cast<CPlugModelMesh*>(mesh.Get()));
    node->SetLodMeshCount(1);
    node->SetLodMesh(0, lod);
    return HandOver<CPlugModelTree>(held);
}

CPlugModel* ReadObj(CClassicBuffer& stream) {
    CMwNodRef held(new CPlugModel);
    auto* model = static_cast<CPlugModel*>(held.Get());
    auto* root = new CPlugModelTree;
    root->m_Id = CMwId::FromName("KorvaneDummy");
    model->SetModelTree(root);
    try {
        CObjReader reader(stream);
        reader.NextLine();
        if (reader.m_Lines.StartsWithUtf16Mark()) {
            ClassicLogFormatLine("ReadObj: the text is UTF-16, which is not read");
            return HandOver<CPlugModel>(held);
        }
        while (reader.m_HasLine) {
            if (StartsWith(reader.m_Line, "mtllib")) {
                reader.NextLine();
            } else if (StartsGroup(reader.m_Line)) {
                // The line that ended the group is examined again.
                const CMwNodRef node(ReadObjGroup(reader));
                root->AddChild(static_cast<CPlugModelTree*>(node.Get()));
                ++reader.m_GroupsMade;
            } else {
                reader.NextLine();
            }
        }
        if (reader.m_SkippedFaces)
            ClassicLogFormatLine("ReadObj: %" PRIu64 " faces skipped: a corner's position number "
                                 "does not parse, is 0 or lies past the positions read, or the "
                                 "position is not finite",
                                 reader.m_SkippedFaces);
        if (reader.m_NonFiniteEntries)
            ClassicLogFormatLine("ReadObj: %" PRIu64 " texture coordinates and normals are not "
                                 "finite; read as (0, 0) and (1, 0, 0)",
                                 reader.m_NonFiniteEntries);
        if (reader.m_Clipper.m_CutPolygons)
            EarClipper::LogCut("ReadObj", reader.m_Clipper.m_CutPolygons);
        if (reader.m_GroupLinesPassed)
            ClassicLogFormatLine("ReadObj: %" PRIu64 " group lines past the first %u groups are "
                                 "passed over; their faces join the last group",
                                 reader.m_GroupLinesPassed, CObjReader::s_MaxGroups);
    } catch (const CClassicBufferException& e) {
        ClassicLogFormatLine("ReadObj: reading stopped (stream error %d); no model", e.m_Code);
        return nullptr;
    }
    return HandOver<CPlugModel>(held);
}
