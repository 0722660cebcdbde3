"""Decodes the binary body of an editable mesh's geometry chunk, written alone with references as
table indexes, from the stored layout alone with struct only, so that it shares nothing with the
engine's reader. Prints one line:
  "flags <f> layers <l> influences <i> tangent <t> vertices <v> materials <m> bones <b>
   weights <w> bonenames <n> shapes <s> groups <g> [<n>:<corners>/<normals>/<colours>/<uvs>/
   <tangents> ...] polygons <p> polymaterials <pm> smoothing <sg>"
(a list the format leaves out is "-")."""
import struct
import sys


def main(path):
    data = open(path, "rb").read()
    at = 0
    ids_started = False

    def take(fmt):
        nonlocal at
        values = struct.unpack_from("<" + fmt, data, at)
        at += struct.calcsize("<" + fmt)
        return values

    def u32():
        return take("I")[0]

    def skip_id():
        nonlocal at, ids_started
        if not ids_started:
            ids_started = True
            if u32() != 3:
                raise ValueError("id form")
        word = u32()
        kind = word & 0xC0000000
        if kind in (0x40000000, 0x80000000) and (word & 0x0FFFFFFF) == 0:
            length = u32()
            at += length

    def array(size):
        nonlocal at
        count = u32()
        at += count * size
        if at > len(data):
            raise ValueError("array past the end")
        return count

    flags, layers, influences, flags2 = take("IIII")
    out = ["flags %d layers %d influences %d tangent %d" % (flags, layers, influences, flags2 & 1)]
    out.append("vertices %d" % array(12))
    if u32() != 10:
        raise ValueError("material list version")
    materials = u32()
    for _ in range(materials):
        skip_id()
        u32()
    out.append("materials %d" % materials)
    if influences:
        bones = array(4)
        weights = array(4)
        names = u32()
        for _ in range(names):
            skip_id()
        out.append("bones %d weights %d bonenames %d" % (bones, weights, names))
    else:
        out.append("bones - weights - bonenames -")
    shapes = u32()
    for _ in range(shapes):
        skip_id()
        array(4)
        for _ in range(u32()):
            take("f")
            array(12)
    out.append("shapes %d" % shapes)
    groups = u32()
    parts = []
    for _ in range(groups):
        n = u32()
        corners = array(4)
        normals = array(12) if flags & 4 else "-"
        colours = array(16) if flags & 8 else "-"
        uvs = array(8) if layers else "-"
        tangents = array(24) if flags2 & 1 else "-"
        parts.append("%d:%d/%s/%s/%s/%s" % (n, corners, normals, colours, uvs, tangents))
    out.append("groups %d" % groups)
    out.extend(parts)
    out.append("polygons %d" % array(8))
    out.append("polymaterials %s" % (array(4) if flags & 1 else "-"))
    out.append("smoothing %s" % (array(4) if flags & 2 else "-"))
    if at != len(data):
        raise ValueError("%d bytes left" % (len(data) - at))
    print(" ".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
