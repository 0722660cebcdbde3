"""Expected texels of generated images, computed from the formulas alone.

Each line of standard input is one query: KIND SIZE... ; REALS... ; FACE X Y
(sizes: width and height, or width alone, or the cube size; REALS are the real parameters).
Each answer line lists the texel's components as VALUE:REAL, where REAL is the value before
truncation (printed with 12 decimals) and VALUE its truncation, clamped.
"""
import colorsys
import math
import sys


def ratio(x, side):
    return x / (side - 1) if side > 1 else 0.0


def clamp_trunc(value, top):
    if math.isnan(value) or value <= 0:
        return 0
    return top if value >= top else int(value)


def cube_direction(face, x, y, s):
    e = 2.0 / (s - 1) if s > 1 else 0.0
    l = (s - 0.5) / s
    a = l * (e * x - 1)
    b = l * (e * y - 1)
    d = [(1, -b, -a), (-1, -b, a), (a, 1, b), (a, -1, -b), (a, -b, 1), (-a, -b, -1)][face]
    n2 = sum(c * c for c in d)
    if n2 > 0.00001:
        n = math.sqrt(n2)
        d = tuple(c / n for c in d)
    return d


def texel(kind, sizes, reals, face, x, y):
    """The components as (real, top) pairs."""
    if kind == "Point":
        w, h = sizes
        u = 2 * ratio(x, w) - 1
        v = 2 * ratio(y, h) - 1
        r = min(1.0, u * u + v * v)
        return [(255 * (1 - r) ** 2, 255)]
    if kind == "Iradiance":
        w, h = sizes
        g = 255 * x / (w - 1) if w > 1 else 0.0
        return [(g, 255)] * 3 + [(255 * ratio(y, h) ** reals[0], 255)]
    if kind == "Specular":
        return [(255 * ratio(x, sizes[0]) ** reals[0], 255)]
    if kind == "SpecularsLA":
        r = ratio(x, sizes[0])
        return [(255 * r ** reals[0], 255), (255 * r ** reals[1], 255)]
    if kind == "HueGradient":
        r, g, b = colorsys.hsv_to_rgb(ratio(x, sizes[0]), reals[0], reals[1])
        return [(255 * b, 255), (255 * g, 255), (255 * r, 255)]
    if kind == "SLGradient":
        r, g, b = colorsys.hsv_to_rgb(reals[0], ratio(x, sizes[0]), ratio(y, sizes[1]))
        return [(255 * b, 255), (255 * g, 255), (255 * r, 255)]
    d = cube_direction(face, x, y, sizes[0])
    if kind == "CubeNormals":
        return [((c + 1) * 32767, 65535) for c in d]
    if kind == "SpecularCube":
        return [(255 * max(0.0, d[2]) ** reals[0], 255)]
    if kind == "CubeInvHemiReflec":
        q = 0.5 / math.sqrt((1 - d[2]) * 0.5)
        return [(65535 * min(1.0, max(0.0, (c * q + 1) * 0.5)), 65535) for c in d[:2]]
    raise SystemExit("unknown kind " + kind)


for line in sys.stdin:
    if not line.strip():
        continue
    head, reals, where = line.split(";")
    words = head.split()
    kind, sizes = words[0], [int(v) for v in words[1:]]
    reals = [float(v) for v in reals.split()]
    face, x, y = (int(v) for v in where.split())
    print(" ".join("%d:%.12f" % (clamp_trunc(v, top), v)
                   for v, top in texel(kind, sizes, reals, face, x, y)))
