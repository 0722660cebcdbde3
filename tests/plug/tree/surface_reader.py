"""Decodes the binary body of a saved collision surface, written from the stored layout alone
with struct only, so that it shares nothing with the engine's reader:
  crystal: "id <hex> weight <n> mesh version <v> vertices <V> triangles <T> nodes <N>"
  geom:    "id <hex> weight <n> kind <k> word <hex> volume <v>" (the volume in double precision
           from math.pi: sphere 4/3 pi r^3, ellipsoid 4/3 pi rx ry rz, box the product of sizes).
With --normals FILE, reads lines of nine numbers (three vertices) and prints for each the unit
normal of (v1 - v0) x (v2 - v0), or 0 0 0 when it has no length."""
import math
import struct
import sys

END = 0xFACADE01


def normals(path):
    for line in open(path):
        v = [float(x) for x in line.split()]
        if len(v) != 9:
            continue
        a = [v[3] - v[0], v[4] - v[1], v[5] - v[2]]
        b = [v[6] - v[0], v[7] - v[1], v[8] - v[2]]
        n = [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]
        length = math.sqrt(sum(c * c for c in n))
        if length <= 1e-10:
            print("0 0 0")
        else:
            print("%.9g %.9g %.9g" % tuple(c / length for c in n))


def main(path):
    data = open(path, "rb").read()
    at = 0

    def take(fmt):
        nonlocal at
        values = struct.unpack_from("<" + fmt, data, at)
        at += struct.calcsize("<" + fmt)
        return values

    out = []
    while True:
        (chunk,) = take("I")
        if chunk == END:
            break
        if chunk == 0x0900C000:
            (version, ident) = take("II")
            if version != 3:
                print("id version %d" % version)
                return 1
            out.append("id %08x" % ident)
            if ident >> 30 in (1, 2) and ident & 0x3FFFFFFF == 0:
                (length,) = take("I")
                at += length
        elif chunk == 0x0900C001:
            out.append("weight %d" % take("I")[0])
        elif chunk == 0x0900D002:
            (version, vertices) = take("II")
            at += 12 * vertices
            (triangles,) = take("I")
            at += 32 * triangles
            (tree, nodes) = take("II")
            at += 32 * nodes
            out.append("mesh version %d vertices %d triangles %d nodes %d"
                       % (version, vertices, triangles, nodes))
        elif chunk == 0x0900F002:
            (kind,) = take("I")
            volume = 0.0
            if kind == 0:
                (r,) = take("f")
                volume = r * r * r * math.pi * 4.0 / 3.0
            elif kind == 1:
                (rx, ry, rz) = take("3f")
                volume = rx * ry * rz * math.pi * 4.0 / 3.0
            elif kind == 6:
                lo = take("3f")
                hi = take("3f")
                volume = (hi[0] - lo[0]) * (hi[1] - lo[1]) * (hi[2] - lo[2])
            (word,) = take("H")
            out.append("kind %d word %04x volume %.17g" % (kind, word, volume))
        else:
            print("unknown chunk %08x" % chunk)
            return 1
    if at != len(data):
        print("trailing bytes")
        return 1
    print(" ".join(out))
    return 0


if __name__ == "__main__":
    if sys.argv[1] == "--normals":
        normals(sys.argv[2])
        sys.exit(0)
    sys.exit(main(sys.argv[1]))
