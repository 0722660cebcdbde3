#!/usr/bin/python3
# Decodes the binary body of a visual's geometry chunk (little-endian words, raw blocks) and
# prints its header, each set's format and size, the skin size and the bone count; with --body,
# walks the whole binary body of an indexed triangle list (its chunks in order, the nested index
# buffer and both end markers); with --summary, walks it the same way and prints what the body
# holds instead: the vertex, set and skin figures, the sub-visual records, and the index count
# with the largest index. Written from the layout alone, sharing no code with the engine.
#
#   visual_reader.py <geometry chunk body file>
#   visual_reader.py --body <nod body file>
#   visual_reader.py --summary <nod body file>
import struct
import sys

SET_BYTES = {0: 8, 1: 12, 2: 16}
SKIN_BYTES = {0: 0, 1: 1, 2: 8, 3: 12, 4: 16, 5: 4}


class Reader:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def words(self, n):
        values = struct.unpack_from("<%dI" % n, self.data, self.at)
        self.at += 4 * n
        return values

    def word(self):
        return self.words(1)[0]

    def skip(self, n):
        if self.at + n > len(self.data):
            raise ValueError("block past the end")
        self.at += n


def geometry(r, out, summary=None):
    static_geom, static_index, sets, skin, vertices = r.words(5)
    streams = r.word()
    r.skip(4 * streams)
    out.append("static %d %d sets %d skin %d vertices %d streams %d"
               % (static_geom, static_index, sets, skin, vertices, streams))
    for i in range(sets):
        fmt = r.word()
        size = SET_BYTES[fmt] * vertices
        floats = struct.unpack_from("<%df" % (size // 4), r.data, r.at)
        r.skip(size)
        out.append("set %d format %d bytes %d first %g last %g"
                   % (i, fmt, size, floats[0] if floats else 0, floats[-1] if floats else 0))
    skin_size = SKIN_BYTES[skin] * vertices
    r.skip(skin_size)
    color = r.word()
    bones = r.word()
    r.skip(48 * bones)
    out.append("skin bytes %d color %d bones %d" % (skin_size, color, bones))
    if summary is not None:
        summary.append("vertices %d sets %d skin %d skin bytes %d bones %d"
                       % (vertices, sets, skin, skin_size, bones))
    return vertices


def main(path):
    r = Reader(open(path, "rb").read())
    out = []
    geometry(r, out)
    print("\n".join(out))
    if r.at != len(r.data):
        print("left %d" % (len(r.data) - r.at))


def body(path, summary=None):
    r = Reader(open(path, "rb").read())
    say = print if summary is None else (lambda line: None)
    vertices = 0
    first_id = True
    while True:
        chunk = r.word()
        if chunk == 0xFACADE01:
            say("end")
            break
        say("chunk %08X" % chunk)
        if chunk == 0x09006001:
            if first_id:
                r.word()  # the name version, before the first name
                first_id = False
            value = r.word()
            if value != 0xFFFFFFFF and value & 0xC0000000 in (0x40000000, 0x80000000) \
                    and value & 0x3FFFFFFF == 0:
                r.skip(r.word())
        elif chunk in (0x09006004, 0x0902C002):
            if r.word() != 0xFFFFFFFF:
                raise ValueError("only null references are walked")
        elif chunk == 0x09006005:
            count = r.word()
            records = struct.unpack_from("<%dI" % (3 * count), r.data, r.at)
            r.skip(12 * count)
            if summary is not None:
                for i in range(count):
                    summary.append("sub-visual %d %d %d" % records[3 * i:3 * i + 3])
        elif chunk in (0x09006006, 0x09006007, 0x09006009):
            r.word()
        elif chunk == 0x0900600A:
            vertices = geometry(r, [], summary)
        elif chunk == 0x0900600B:
            r.skip(32 * r.word())
        elif chunk == 0x0902C003:
            records = [struct.unpack_from("<10f", r.data, r.at + 40 * i) for i in range(vertices)]
            r.skip(40 * vertices)
            tangents = []
            for _ in range(2):
                tangents.append(r.word())
                r.skip(12 * tangents[-1])
            if summary is not None:
                box = [min(v[a] for v in records) for a in range(3)] + \
                      [max(v[a] for v in records) for a in range(3)] if records else []
                summary.append("records %d box %s tangents %d %d"
                               % (len(records), " ".join("%g" % x for x in box), *tangents))
        elif chunk == 0x0906A001:
            if r.word():
                nested = r.word()
                r.skip(4)  # the buffer's flag bytes
                count = r.word()
                indices = struct.unpack_from("<%dH" % count, r.data, r.at)
                r.skip(2 * count)
                say("index buffer %08X %d indices" % (nested, count))
                say("index buffer end %08X" % r.word())
                if summary is not None:
                    summary.append("indices %d largest %d" % (count, max(indices, default=-1)))
        else:
            raise ValueError("unknown chunk %08X" % chunk)
    if r.at != len(r.data):
        print("left %d" % (len(r.data) - r.at))


if __name__ == "__main__":
    if sys.argv[1] == "--body":
        body(sys.argv[2])
    elif sys.argv[1] == "--summary":
        lines = []
        body(sys.argv[2], lines)
        print("\n".join(lines))
    else:
        main(sys.argv[1])
