#pragma once
// The 3DS reader: a chunked 3DS file becomes an editable model. Meshes come from the editor
// section (each object's points, faces, material groups, smoothing masks, texture coordinates
// and local transform), the node hierarchy with names, pivots and placements from the keyframer
// section. Coordinates turn from the file's axes into the engine's: (x, y, z) becomes
// (x, z, -y). Every mesh is cleaned and gets corner normals from its smoothing groups; materials
// come only from ".Material.txt" descriptions, and only when the caller asks for them.
//
// A chunk is a u16 id and a u32 length that counts its 6 header bytes, little-endian. The whole
// file is read from bounded views of its bytes: a chunk must lie inside its parent, every count
// must fit the bytes of its chunk and every index must name something read, or the part that
// breaks the rule is passed over with a log line.
#include "core/base/ClassicString.h"
#include "core/math/Iso.h"
#include "core/math/Vec.h"
#include "platform/Types.h"

#include <string>

class CClassicBuffer;
class CPlugModel;

// What the caller asks of a reading.
struct Model3dsReadContext {
    // 0: no materials at all (material groups and descriptions are not looked at); otherwise
    // the material groups of each mesh become its materials, each read from the description
    // "<group name>.Material.txt" with the two folders below.
    u32 LoadMaterials = 0;
    // Not read by this reader.
    u32 Reserved = 0;
    // Relative to the data folder, each empty or ending with a backslash: where descriptions and
    // their pictures lie, and where pictures are copied before they become textures.
    CClassicWideString MaterialFolder;
    CClassicWideString TextureFolder;
};

// A chunk of the file: its id and the offsets of its header and of its end.
struct S3dsChunk {
    static constexpr u32 s_HeaderSize = 6;

    u16 m_Id = 0;
    u32 m_Start = 0;
    u32 m_End = 0;

    // Where its content begins, after the header.
    u32 GetDataStart() const { return m_Start + s_HeaderSize; }
};

// Reads little-endian values from bytes [at, end) of a buffer, never past the end: a read that
// does not fit reads nothing, gives 0 and marks the cursor short. Readers check the room they
// need first; the mark is the safety net.
class C3dsCursor {
public:
    // The longest name kept; a longer one is cut, the bytes up to its end passed over.
    static constexpr u32 s_MaxNameLength = 256;

    C3dsCursor(const u8* data, u32 at, u32 end) : m_Data(data), m_At(at), m_End(end) {}

    u32 GetLeft() const { return m_End - m_At; }
    bool Has(u64 n) const { return n <= GetLeft(); }
    u32 GetPosition() const { return m_At; }
    bool IsShort() const { return m_Short; }

    u16 ReadU16();
    u32 ReadU32();
    f32 ReadF32();
    Vec3 ReadVec3();
    void Skip(u32 n);
    // A name: the bytes up to a zero byte or the end, at most s_MaxNameLength of them; the
    // cursor moves past the zero byte (or to the end).
    std::string ReadName();

private:
    const u8* m_Data;
    u32 m_At;
    u32 m_End;
    bool m_Short = false;
};

// Walks the chunks that follow one another from `begin` up to `end`. A chunk whose length is
// below 6 or reaches past `end` stops the walk with a log line (a length below 6 would walk in
// place for ever, a longer one would read its parent's bytes as its own); trailing bytes too
// few for a header end it quietly.
class C3dsChunkWalker {
public:
    C3dsChunkWalker(const u8* data, u32 begin, u32 end) : m_Data(data), m_At(begin), m_End(end) {}

    // The next chunk; false at the end of the walk.
    bool Next(S3dsChunk& chunk);
    // Whether a bad length ended the walk.
    bool IsStopped() const { return m_Stopped; }

private:
    const u8* m_Data;
    u32 m_At;
    u32 m_End;
    bool m_Stopped = false;
};

// The engine transform of a 3DS transform given as its X, Y and Z axes and its origin (the
// point p goes to p.x X + p.y Y + p.z Z + origin in the file's axes): the file's transform
// between the two axis changes, A^-1 T A with A(x, y, z) = (x, -z, y).
Iso4 Convert3dsTransform(const Vec3& x, const Vec3& y, const Vec3& z, const Vec3& origin);

// The largest file read: 3DS meshes are indexed by 16 bits, so real files stay far below it.
inline constexpr u32 kMax3dsFileSize = 1u << 28;
// The most mesh objects and keyframer nodes read; the rest are passed over with a log line. Node
// ids and parent indices are 16-bit, so no file links more, and each object or node read costs
// a kilobyte or more against a dozen bytes of file.
inline constexpr u32 kMax3dsObjects = 1u << 16;
inline constexpr u32 kMax3dsNodes = 1u << 16;

// What a reading met that its caller may weigh.
struct Model3dsReadReport {
    // The main chunk claims more bytes than the stream holds: the file was cut short, and the
    // model holds what lies before the stream's end.
    bool CutShort = false;
    // Keyframer nodes left without the mesh they name: the copies of meshes named by several
    // nodes passed their bound. The model lacks those parts.
    u32 NodesWithoutMesh = 0;
};

// The copies made for nodes that name a mesh another node already holds, in vertices and
// corners over a whole reading: a small file could otherwise name one large mesh many thousand
// times. Nodes past it get no mesh, with a log line.
inline constexpr u64 kMax3dsInstanceCopySize = u64(1) << 22;
// Sets that bound for the readings to come (tests lower it; kMax3dsInstanceCopySize restores it).
void SetMax3dsInstanceCopySize(u64 size);

// Reads a 3DS file from the stream's position into a new model (which carries no reference: the
// caller takes one). The root node is "KorvaneDummy"; every keyframer object node becomes a
// node below it (below its parent node when the file names one) holding the mesh of its object,
// and every mesh that no node names becomes a node of its own below the root. The smoothing
// normals of all the meshes share one bound of work (kPlugMeshSmoothingWorkLimit, and 64 steps
// more per corner smoothed), past which corners get their own face normal with a log line.
//
// Null, with a log line, when the first chunk is neither 0x4D4D nor 0xC23D (an empty stream, or
// one shorter than a chunk header, included), when the file is larger than kMax3dsFileSize and
// when the stream fails. A main chunk longer than the stream is read up to the stream's end
// (with a log line, and CutShort in the report when one is given).
//
// Values that are not finite place nothing: faces with a corner at such a point are dropped
// (counted with the faces past the points), such texture coordinates read as (0, 0), and pivots,
// track keys, local transforms and node rotations that are not finite (or whose inverse is not)
// are ignored, each with a log line.
CPlugModel* Read3ds(CClassicBuffer& stream, const Model3dsReadContext& context,
                    Model3dsReadReport* report = nullptr);
