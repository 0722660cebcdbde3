#pragma once
// The Wavefront OBJ reader: a text of "v", "vt", "vn" and "f" lines becomes an editable model
// whose root, "KorvaneDummy", holds one child node per group of the file, each with one mesh of
// the group's polygons. Materials, smoothing groups and object names are not read, and the model
// is not cleaned.
//
// Positions, texture coordinates and normals are numbered across the whole file, as OBJ numbers
// them; each group's mesh holds the positions its faces use, numbered by first use. Numbers are
// read by the engine's own locale-free rule (ClassicParseLeadingFloat).
#include "core/math/Vec.h"
#include "platform/Types.h"
#include "plug/model/EarClipper.h"

#include <string>
#include <string_view>
#include <vector>

class CClassicBuffer;
class CPlugModel;
class CPlugModelTree;

// Reads a stream in blocks and hands out its lines, each a view that stays valid until the next
// call. A line feed ends a line; from its end, line feeds, spaces and NUL bytes are dropped (a
// carriage return or a tab there stays), and from its start spaces and tabs. A last line without
// a line feed is a line too. A memory stream's bytes are read where they lie.
class CObjLineReader {
public:
    static constexpr u32 s_BlockSize = 1u << 16;
    // The longest line read: no real file comes near it, and a damaged or hostile stream must not
    // make the reader gather the whole of it into one line.
    static constexpr u32 s_MaxLineLength = 1u << 26;

    explicit CObjLineReader(CClassicBuffer& stream, u32 blockSize = s_BlockSize,
                            u32 maxLineLength = s_MaxLineLength);
    CObjLineReader(const CObjLineReader&) = delete;
    CObjLineReader& operator=(const CObjLineReader&) = delete;

    // The next line; false at the end of the text. A line longer than the limit throws
    // CClassicBufferException (kClassicBufferErrorTooLarge), with a log line; the stream's own
    // exceptions pass through.
    bool ReadLine(std::string_view& line);
    // Whether the text began with a UTF-16 byte-order mark (FE FF or FF FE); known once the first
    // line is read. A UTF-8 mark (EF BB BF) is dropped from the first line.
    bool StartsWithUtf16Mark() const { return m_Utf16Mark; }
    // The bytes known to be left after the current line: those of the current block and, for a
    // stream that knows its size, those it still holds (none counted for any other stream).
    u64 KnownBytesLeft() const;

private:
    // Makes the next bytes of the stream the current block; false at its end.
    bool Refill();
    [[noreturn]] void RefuseLongLine();

    CClassicBuffer& m_Stream;
    std::vector<char> m_Block;
    u32 m_MaxLineLength;
    const char* m_Cursor = nullptr;
    const char* m_End = nullptr;
    // A line that crosses the end of a block is gathered here.
    std::string m_Joined;
    bool m_AtEnd = false;
    bool m_FirstLine = true;
    bool m_Utf16Mark = false;
};

// The state of one reading: the lines, the file's lists, and the work space of the group being
// read (kept from group to group so that its storage is reused).
class CObjReader {
public:
    // Faces of more corners than this are stored as their triangles, cut as the visual
    // conversion cuts a polygon (EarClipper), so that the passes over a mesh's polygons never
    // meet one larger.
    static constexpr u32 s_MaxPolygonCorners = 4096;
    // The most groups made: each costs a node, a lod mesh and a mesh (two kilobytes or so)
    // against a dozen bytes of file. A name line past them that would start a group is passed
    // over, so that the faces that follow join the last group.
    static constexpr u32 s_MaxGroups = 1u << 16;

    explicit CObjReader(CClassicBuffer& stream) : m_Lines(stream) {}

    // Reads the next line into m_Line; false, m_Line empty, at the end of the text.
    bool NextLine();

    CObjLineReader m_Lines;
    std::string_view m_Line;
    bool m_HasLine = false;
    // The whole file's lists.
    std::vector<Vec3> m_Positions;
    std::vector<Vec2> m_Uvs;
    std::vector<Vec3> m_Normals;
    // The group being read: per corner of its faces, the numbers, from 0, of its position,
    // texture coordinate and normal in the file's lists (s_None where the corner gives none, or
    // gives one outside its list); its faces, counted in runs of one corner count; its name. The
    // texture coordinate and normal numbers stay empty until a corner of the group gives one,
    // then hold one number per corner: a group without them costs four bytes a corner.
    static constexpr u32 s_None = 0xFFFFFFFF;
    std::vector<u32> m_CornerPositions;
    std::vector<u32> m_CornerUvs;
    std::vector<u32> m_CornerNormals;
    struct SFaceRun {
        u32 m_N;
        u32 m_Count;
    };
    std::vector<SFaceRun> m_FaceRuns;
    std::string m_Name;
    // Per position of the file, its number in the group's mesh (s_None when unused), and the
    // positions the group used, to reset their entries after it.
    std::vector<u32> m_MeshVertexOf;
    std::vector<u32> m_Used;
    // Faces skipped over the file for a corner whose position number does not parse, is 0, or
    // lies outside the positions read so far, or whose position is not finite.
    u64 m_SkippedFaces = 0;
    // Positions read with a component that is not finite (faces that use one are skipped).
    u64 m_NonFinitePositions = 0;
    // Texture coordinates and normals read with a component that is not finite (a number past
    // the float range): each read as (0, 0) or the default normal (1, 0, 0).
    u64 m_NonFiniteEntries = 0;
    // The groups made so far, and the name lines passed over once the last group may not end.
    u32 m_GroupsMade = 0;
    u64 m_GroupLinesPassed = 0;
    // The cut of a face past s_MaxPolygonCorners: its corners' positions and its triangles.
    EarClipper m_Clipper;
    std::vector<Vec3> m_FacePositions;
    std::vector<u32> m_FaceTriangles;
};

// Reads an OBJ text into a new model (which carries no reference: the caller takes one). A text
// without a group gives a root without children, and so does a UTF-16 text (with a log line: it
// is not read). Null, with a log line, when the stream fails or a line is too long. Faces with a
// bad corner (a position that is missing or not finite) are skipped, counted in one log line;
// texture coordinates and normals that are not finite take default values, counted in another.
CPlugModel* ReadObj(CClassicBuffer& stream);

// Reads one group from the current line on, up to the "g" line that starts the next group (left
// in the reader) or the end of the text, and makes its node (which carries no reference).
CPlugModelTree* ReadObjGroup(CObjReader& reader);
