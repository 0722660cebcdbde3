#!/usr/bin/python3
"""Walks the chunks of a 3DS file (struct only, sharing nothing with the engine's reader) and
tells what it holds, or rewrites the last rotation key of one node.

A chunk is a u16 id and a u32 length that counts its 6 header bytes, little-endian; the sections
read are the editor (3D3D, with its objects 4000 and their triangle meshes 4100) and the
keyframer (B000, with its object nodes B002).

Usage:
  chunks3ds.py objects FILE
      "keyframer yes" or "keyframer no", then one line per object of the editor section:
      "object NAME mesh POINTS FACES DEGENERATE" for a triangle mesh (DEGENERATE: the faces two
      of whose corners lie at one position), "object NAME other" otherwise; then one line per
      object node of the keyframer: "node NAME parent P id I rotkeys K".
  chunks3ds.py negate-rotation FILE NODE OUT
      Writes a copy of FILE to OUT where the angle and the axis of the last rotation key of the
      object node NAME are negated (the same rotation); prints the old and new values.
"""
import struct
import sys


def chunks(data, start, end):
    """(id, start, end) of the chunks between start and end, stopping at a bad length."""
    at = start
    while at + 6 <= end:
        ident, length = struct.unpack_from("<HI", data, at)
        if length < 6 or at + length > end:
            return
        yield ident, at, at + length
        at += length


def name_at(data, at, end):
    stop = data.find(b"\0", at, end)
    stop = end if stop < 0 else stop
    return data[at:stop].decode("latin-1"), stop + 1


def track_keys(data, start, end):
    """(count, offset of the last key's value) of a position or rotation track."""
    at = start + 6 + 2 + 8
    (count,) = struct.unpack_from("<I", data, at)
    at += 4
    last = None
    for _ in range(count):
        (flags,) = struct.unpack_from("<H", data, at + 4)
        at += 6 + 4 * bin(flags & 0x1F).count("1")
        last = at
        at += 16 if data[start] == 0x21 else 12
    return count, last


def main_chunk(data):
    for ident, start, end in chunks(data, 0, len(data)):
        if ident in (0x4D4D, 0xC23D):
            return start, end
        break
    raise SystemExit("not a 3DS file")


def objects(data):
    start, end = main_chunk(data)
    lines = []
    nodes = []
    keyframer = False
    for ident, s, e in chunks(data, start + 6, end):
        if ident == 0x3D3D:
            for oid, os_, oe in chunks(data, s + 6, e):
                if oid != 0x4000:
                    continue
                name, at = name_at(data, os_ + 6, oe)
                first = next(chunks(data, at, oe), None)
                if first is None or first[0] != 0x4100:
                    lines.append("object %s other" % name)
                    continue
                points, faces = [], []
                for mid, ms, me in chunks(data, first[1] + 6, first[2]):
                    if mid == 0x4110:
                        (count,) = struct.unpack_from("<H", data, ms + 6)
                        points = [struct.unpack_from("<3f", data, ms + 8 + 12 * k)
                                  for k in range(count)]
                    elif mid == 0x4120:
                        (count,) = struct.unpack_from("<H", data, ms + 6)
                        faces = [struct.unpack_from("<3H", data, ms + 8 + 8 * k)
                                 for k in range(count)]
                degenerate = sum(1 for face in faces
                                 if len(set(points[corner] for corner in face)) < 3)
                lines.append("object %s mesh %d %d %d" % (name, len(points), len(faces),
                                                         degenerate))
        elif ident == 0xB000:
            keyframer = True
            for nid, ns, ne in chunks(data, s + 6, e):
                if nid != 0xB002:
                    continue
                name, parent, node_id, rotkeys = "", -1, -1, 0
                for kid, ks, ke in chunks(data, ns + 6, ne):
                    if kid == 0xB010:
                        name, at = name_at(data, ks + 6, ke)
                        (parent,) = struct.unpack_from("<h", data, at + 4)
                    elif kid == 0xB030:
                        (node_id,) = struct.unpack_from("<h", data, ks + 6)
                    elif kid == 0xB021:
                        rotkeys, _ = track_keys(data, ks, ke)
                nodes.append("node %s parent %d id %d rotkeys %d" % (name, parent, node_id, rotkeys))
    print("keyframer " + ("yes" if keyframer else "no"))
    for line in lines + nodes:
        print(line)


def negate_rotation(data, wanted, out):
    start, end = main_chunk(data)
    data = bytearray(data)
    for ident, s, e in chunks(data, start + 6, end):
        if ident != 0xB000:
            continue
        for nid, ns, ne in chunks(data, s + 6, e):
            if nid != 0xB002:
                continue
            name = None
            for kid, ks, ke in chunks(data, ns + 6, ne):
                if kid == 0xB010:
                    name, _ = name_at(data, ks + 6, ke)
                elif kid == 0xB021 and name == wanted:
                    count, at = track_keys(data, ks, ke)
                    if count == 0:
                        raise SystemExit("the node has no rotation key")
                    old = struct.unpack_from("<4f", data, at)
                    new = tuple(-v for v in old)
                    struct.pack_into("<4f", data, at, *new)
                    with open(out, "wb") as f:
                        f.write(data)
                    print("old %r %r %r %r" % old)
                    print("new %r %r %r %r" % new)
                    return
    raise SystemExit("no rotation track for the node " + wanted)


if __name__ == "__main__":
    command = sys.argv[1]
    with open(sys.argv[2], "rb") as f:
        content = f.read()
    if command == "objects":
        objects(content)
    elif command == "negate-rotation":
        negate_rotation(content, sys.argv[3], sys.argv[4])
    else:
        raise SystemExit("unknown command " + command)
