#!/usr/bin/python3
"""Lists the chunks of a saved editable model, model node or lod mesh body, one line per chunk,
decoded from the stored layout alone (struct only, through the value reader of the scene tree's
decoder), so that it shares nothing with the engine's reader.

The body is the one a value archive writes with nod references as table indexes (a u32,
0xFFFFFFFF for none). Single locations are 12 values of the encoding; location lists are a count
and 48 raw bytes a location in both encodings; distance lists a count and raw floats.

Usage: model_chunks.py [--text] FILE
Output lines: "09051000 00000002", "09092001 linked -  tree 1 origin Car.3ds scale 2.5" (or
"09092001 linked 3"), "09072006 Wheel t(1,2,3) pivots (0,1,0) (0,0,2) lods v10 [1,2] locs 2
t(0,0,0) t(0,5,0) childs v10 [3]", "09072007 2 t(1,0,0)@4 t(0,0,0)@-", "09072008 surfaces v10 [5]
locs 1 t(0,0,1)", "09072009 00000001", "0909C001 cell (1,2,3) origin (4,5,6)", "0909C002 3
[1]@10 [-]@50 []@3.40282e+38". A location whose rotation is not the identity is written
"r(m00,...,m22)t(x,y,z)".
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tree"))
from tree_chunks import END, SKIP, Reader  # noqa: E402

IDENTITY = (1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0)


def number(value):
    return "%g" % value


def vec(values):
    return "(" + ",".join(number(v) for v in values) + ")"


def location(values):
    rotation, translation = tuple(values[:9]), values[9:]
    text = "t" + vec(translation)
    if rotation != IDENTITY:
        text = "r" + vec(rotation) + text
    return text


def single_location(reader):
    return location([reader.f32() for _ in range(12)])


def location_list(reader):
    count = reader.u32()
    raw = reader.raw(48 * count)
    items = [location(struct.unpack_from("<12f", raw, 48 * i)) for i in range(count)]
    return " ".join(["locs %d" % count] + items)


def nod_list(reader):
    version = reader.u32()
    count = reader.u32()
    return "v%d [%s]" % (version, ",".join(reader.ref() for _ in range(count)))


def chunk(reader, cid):
    line = "%08X" % cid
    if cid == 0x09051000:
        (flags,) = struct.unpack("<I", reader.raw(4))
        return line + " %08X" % flags
    if cid == 0x09092001:
        linked = reader.ref()
        line += " linked " + linked
        if linked == "-":
            tree = reader.ref()
            origin = reader.string()
            line += " tree %s origin %s scale %s" % (tree, origin, number(reader.f32()))
        return line
    if cid == 0x09072006:
        name = reader.mw_id()
        at = single_location(reader)
        pivots = vec([reader.f32() for _ in range(3)]) + " " + vec([reader.f32() for _ in range(3)])
        lods = nod_list(reader)
        locs = location_list(reader)
        childs = nod_list(reader)
        return line + " %s %s pivots %s lods %s %s childs %s" % (name, at, pivots, lods, locs,
                                                                  childs)
    if cid == 0x09072007:
        count = reader.u32()
        items = []
        for _ in range(count):
            at = single_location(reader)
            items.append(at + "@" + reader.ref())
        return " ".join([line, str(count)] + items)
    if cid == 0x09072008:
        surfaces = nod_list(reader)
        return line + " surfaces %s %s" % (surfaces, location_list(reader))
    if cid == 0x09072009:
        (flags,) = struct.unpack("<I", reader.raw(4))
        return line + " %08X" % flags
    if cid == 0x0909C001:
        cell = vec([reader.f32() for _ in range(3)])
        return line + " cell %s origin %s" % (cell, vec([reader.f32() for _ in range(3)]))
    if cid == 0x0909C002:
        count = reader.u32()
        levels = []
        for _ in range(count):
            reader.u32()
            meshes = reader.u32()
            refs = ",".join(reader.ref() for _ in range(meshes))
            levels.append("[%s]@%s" % (refs, number(reader.f32())))
        return " ".join([line, str(count)] + levels)
    raise ValueError("unexpected chunk %08X" % cid)


def main():
    args = sys.argv[1:]
    text = "--text" in args
    path = [a for a in args if a != "--text"][0]
    with open(path, "rb") as f:
        reader = Reader(f.read(), text)
    while True:
        cid = reader.u32(hexa=True)
        if cid == END:
            break
        if not reader.text and reader.pos + 4 <= len(reader.data):
            (tag,) = struct.unpack_from("<I", reader.data, reader.pos)
            if tag == SKIP:
                reader.pos += 8
        print(chunk(reader, cid))
    if reader.pos != len(reader.data):
        raise ValueError("bytes after the end tag")


if __name__ == "__main__":
    main()
