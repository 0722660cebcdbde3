#!/usr/bin/python3
"""Byte images of the older shader flag chunks, with the words a reader must make of them.

With the argument "layers": byte images of the older texture layer chunks instead (see layers()).
With the argument "custom": byte images of the older custom-material chunks (see custom()).
With the argument "legacy": byte images of the legacy shader's read-only chunks (see legacy()).

Written from the bit tables of the stored forms alone: one line per case,
  <chunk id> <binary body in hex> <fields> <render> <receive> <view> <quality bits>
where <fields> lists the body's values for writing it in another encoding (comma-separated
raw:<hex word>, float:<hex bits>, ref, u16:<hex>), and the expected words are those of a new
shader (render 0xB003F800, receive 0x0000FFF0, view 1, quality 1.0) after reading the chunk.
"""
import random
import struct
import sys

# Today's render word: field name -> (first bit, width).
RENDER = {
    "FillMode": (0, 2), "BiasZ": (2, 5), "TransTreeMip": (9, 1), "DblSided": (10, 1),
    "ShadowMPass": (11, 1), "ProjReceiver": (12, 1), "FogEyeZ": (13, 1), "FogPlane": (14, 1),
    "SortCustom": (18, 1), "SortIndex": (19, 7), "SortPosition": (26, 2), "SortZTest": (28, 1),
    "SortZWrite": (29, 1), "Alpha01SoftEdges": (31, 1),
}


def field(word, first, width=1):
    return (word >> first) & ((1 << width) - 1)


def store(word, name, value):
    first, width = RENDER[name]
    mask = ((1 << width) - 1) << first
    return (word & ~mask) | ((value << first) & mask)


# The stored forms: per target, a function of the stored words (w[0], w[1]).
def bias_c(v):
    if v == 255:
        return 31
    return 16 if v > 16 else v


LAYOUT_A = {
    "FillMode": lambda w: field(w[0], 0, 2), "BiasZ": lambda w: field(w[0], 2, 5),
    "DblSided": lambda w: field(w[0], 11), "receiver": lambda w: field(w[0], 12),
    "ProjReceiver": lambda w: field(w[0], 13), "SortCustom": lambda w: field(w[0], 17),
    "SortIndex": lambda w: field(w[0], 18, 6), "SortPosition": lambda w: field(w[0], 24, 2),
    "SortZTest": lambda w: field(w[0], 26), "SortZWrite": lambda w: field(w[0], 27),
    "FogEyeZ": lambda w: field(w[0], 28), "FogPlane": lambda w: field(w[0], 29),
}
FORCED_A = {"TransTreeMip": 0, "ShadowMPass": 1, "Alpha01SoftEdges": 1}
LAYOUT_B = {
    "FillMode": lambda w: field(w[0], 0, 2), "BiasZ": lambda w: field(w[1], 0, 5),
    "FogEyeZ": lambda w: 1 - field(w[1], 8), "FogPlane": lambda w: 1 - field(w[1], 8),
    "DblSided": lambda w: field(w[1], 12), "receiver": lambda w: field(w[1], 13),
    "ProjReceiver": lambda w: field(w[1], 14),
}
LAYOUT_C = {
    "FillMode": lambda w: field(w[0], 0, 2), "BiasZ": lambda w: bias_c(field(w[0], 2, 8)),
    "FogEyeZ": lambda w: 1 - field(w[0], 10), "FogPlane": lambda w: 1 - field(w[0], 10),
    "DblSided": lambda w: field(w[0], 14), "receiver": lambda w: field(w[0], 15),
    "ProjReceiver": lambda w: field(w[0], 16), "SortCustom": lambda w: 1 - field(w[0], 20),
    "SortIndex": lambda w: field(w[0], 21, 7), "SortPosition": lambda w: field(w[0], 29),
}
LAYOUT_D = {
    "FillMode": lambda w: field(w[0], 0, 2), "BiasZ": lambda w: min(field(w[0], 2, 5), 16),
    "DblSided": lambda w: field(w[0], 11), "receiver": lambda w: field(w[0], 12),
    "ProjReceiver": lambda w: field(w[0], 13), "SortCustom": lambda w: 1 - field(w[0], 17),
    "SortIndex": lambda w: field(w[0], 18, 7), "SortPosition": lambda w: field(w[0], 26),
    "FogEyeZ": lambda w: field(w[0], 27), "FogPlane": lambda w: field(w[0], 28),
}
LAYOUT_F = dict(LAYOUT_A, TransTreeMip=lambda w: field(w[0], 31))
LAYOUT_G = dict(LAYOUT_F, single=lambda w: field(w[1], 6))
LAYOUT_H = {
    "FillMode": lambda w: field(w[0], 0, 2), "BiasZ": lambda w: field(w[0], 2, 5),
    "TransTreeMip": lambda w: field(w[0], 9), "DblSided": lambda w: field(w[0], 10),
    "receiver": lambda w: field(w[0], 11), "ProjReceiver": lambda w: field(w[0], 12),
    "FogEyeZ": lambda w: field(w[0], 13), "FogPlane": lambda w: field(w[0], 14),
    "single": lambda w: field(w[0], 15), "SortCustom": lambda w: field(w[0], 19),
    "SortIndex": lambda w: field(w[0], 20, 6), "SortPosition": lambda w: field(w[0], 26, 2),
    "SortZTest": lambda w: field(w[0], 28), "SortZWrite": lambda w: field(w[0], 29),
    "Alpha01SoftEdges": lambda w: field(w[0], 31), "ShadowMPass": lambda w: field(w[1], 4),
}

# chunk id -> (stored values, layout, forced render fields, view rule, steps)
# stored values: "w" raw word, "x" raw word dropped, "f" float, "r" reference, "v" u16 view.
# view rule: "zero", "second" (bits 1-16 of the second word), "field" (the u16), None (kept).
# steps: "both" (receiver and sort remap), "sort" (sort remap only).
CHUNKS = {
    0x09002000: ("wf", LAYOUT_A, FORCED_A, "zero", "both"),
    0x09002005: ("ww", LAYOUT_B, FORCED_A, "zero", "both"),
    0x09002008: ("w", LAYOUT_C, FORCED_A, "zero", "both"),
    0x09002009: ("w", LAYOUT_D, FORCED_A, "zero", "both"),
    0x0900200A: ("w", LAYOUT_A, FORCED_A, "zero", "both"),
    0x0900200B: ("wxf", None, {"TransTreeMip": 0, "ShadowMPass": 1}, "zero", "sort"),
    0x0900200C: ("wfr", None, {"ShadowMPass": 1}, "zero", "sort"),
    0x0900200D: ("wwfr", LAYOUT_F, {"ShadowMPass": 1, "Alpha01SoftEdges": 1}, "zero", "both"),
    0x0900200F: ("wwfr", LAYOUT_F, {"ShadowMPass": 1, "Alpha01SoftEdges": 1}, "second", "both"),
    0x09002010: ("wwfrv", LAYOUT_G, {"ShadowMPass": 1, "Alpha01SoftEdges": 1}, "field", "both"),
    0x09002011: ("wwfrv", LAYOUT_H, {"ShadowMPass": 1, "Alpha01SoftEdges": 1}, "field", "both"),
    0x09002012: ("wwfrv", LAYOUT_H, {"ShadowMPass": 1}, "field", "both"),
    0x09002013: ("wwfrv", LAYOUT_H, {}, "field", "both"),
    0x09002014: ("wwfrv", None, {}, "field", "sort"),
}


def expected(chunk, words, view_field, quality):
    stored, layout, forced, view_rule, steps = CHUNKS[chunk]
    render, receive, view = 0xB003F800, 0x0000FFF0, 1
    receiver = single = 0
    if layout is None:
        render = words[0]
        if chunk == 0x09002014:
            receive = words[1]
    else:
        for name, rule in layout.items():
            value = rule(words)
            if name == "receiver":
                receiver = value
            elif name == "single":
                single = value
            else:
                render = store(render, name, value)
    for name, value in forced.items():
        render = store(render, name, value)
    if view_rule == "zero":
        view = 0
    elif view_rule == "second":
        view = field(words[1], 1, 16)
    elif view_rule == "field":
        view = view_field
    if steps == "both":
        groups = (0x010 if single else 0xFFF0) if receiver else 0
        receive = (receive & ~0xFFF0) | groups
    if field(render, 18) == 1:
        position = field(render, 26, 2)
        render = store(render, "SortPosition", {0: 0, 1: 2, 2: 3, 3: 3}[position])
    if "f" not in stored:
        quality = 1.0
    return render, receive, view, quality


def case(chunk, words, view_field, quality):
    stored = CHUNKS[chunk][0]
    body, fields, taken = b"", [], iter(words)
    for kind in stored:
        if kind in "wx":
            word = next(taken)
            body += struct.pack("<I", word)
            fields.append("raw:%08x" % word)
        elif kind == "f":
            bits = struct.unpack("<I", struct.pack("<f", quality))[0]
            body += struct.pack("<I", bits)
            fields.append("float:%08x" % bits)
        elif kind == "r":
            body += struct.pack("<I", 0xFFFFFFFF)
            fields.append("ref")
        else:
            body += struct.pack("<H", view_field)
            fields.append("u16:%04x" % view_field)
    # The dropped raw word of 0x0900200B is not one the layout reads.
    layout_words = [w for w, k in zip(words, [k for k in stored if k in "wx"]) if k == "w"]
    render, receive, view, q = expected(chunk, layout_words + [0] * 2, view_field, quality)
    q_bits = struct.unpack("<I", struct.pack("<f", q))[0]
    print("%08x %s %s %08x %08x %04x %08x" % (chunk, body.hex(), ",".join(fields), render,
                                             receive, view, q_bits))


def main():
    rng = random.Random(20261211)
    special = [0x00000000, 0xFFFFFFFF, 0xA5A5A5A5, 0x5A5A5A5A]
    for chunk, (stored, *_rest) in CHUNKS.items():
        count = stored.count("w") + stored.count("x")
        rows = [[w] * count for w in special] + [
            [rng.getrandbits(32) for _ in range(count)] for _ in range(6)]
        for words in rows:
            case(chunk, words, rng.getrandbits(16), rng.choice([0.25, 1.0, 2.5, 0.75]))
    # Bias clamps of C (255, above 16, 16) and D (above 16), a custom sort in every position, the
    # single receiver of G and H.
    for bias in (255, 200, 17, 16, 3):
        case(0x09002008, [(bias << 2) | (1 << 15)], 0, 1.0)
    for bias in (31, 17, 16):
        case(0x09002009, [bias << 2], 0, 1.0)
    for position in range(4):
        case(0x0900200A, [(1 << 17) | (position << 24) | (1 << 12)], 0, 1.0)
        case(0x09002013, [(1 << 19) | (position << 26) | (1 << 11) | (1 << 15), 0x10], 0x7FF, 0.5)
        case(0x09002014, [(1 << 18) | (position << 26), 0x0001FFF3], 0x0405, 0.5)
    case(0x09002010, [1 << 12, 1 << 6], 3, 1.0)


# The older texture layer chunks, from their field tables. Each image is read into a new applied
# layer (sampler word 0x605, address word with ForcePassFill 0x2000, no vertex set); one line per
# case: <chunk> <body hex> <sampler word> <bias bits> <address word> <vertex set> <transform kind>
# <transform floats as hex bits, comma-separated, or -> <operation> <input> <name or -> (the
# name is the rest of the line).
# UV source kind of each GenerateUV mode; a mode past them counts as 0.
UV_KINDS = [0, 1, 1, 1, 1, 1, 2, 2, 3, 3, 2, 3, 1, 0, 1, 1, 1, 3, 2, 1, 0, 1, 1, 1]
IDENTITY = {1: [1.0, 0.0, 0.0, 1.0, 0.0, 0.0],
            2: [1.0 if i % 5 == 0 else 0.0 for i in range(16)]}


def put(word, first, width, value):
    mask = ((1 << width) - 1) << first
    return (word & ~mask) | ((value << first) & mask)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def f32_bits(v):
    return struct.unpack("<I", struct.pack("<f", v))[0]


def layer_case(chunk, body, sampler=0x605, bias=0.0, address=0x2000, index=-1, kind=0,
               floats=None, op=1, arg=0, name="-"):
    if floats is None:
        floats = (IDENTITY[1] if kind & 1 else []) + (IDENTITY[2] if kind & 2 else [])
    text = ",".join("%08x" % f32_bits(f) for f in floats) or "-"
    print("%08x %s %08x %08x %08x %d %d %s %d %d %s" % (
        chunk, body.hex(), sampler, f32_bits(bias), address, index, kind, text, op, arg, name))


def source_kind(generate):
    return UV_KINDS[generate] if generate < len(UV_KINDS) else 0


def layers():
    rng = random.Random(20261212)
    null = u32(0xFFFFFFFF)
    for _ in range(8):
        # 0x0907E000: bitmap, filtering, U, V (low two bits kept), bias; forced bits after.
        f, u, v = (rng.getrandbits(32) for _ in range(3))
        bias = rng.choice([0.5, -1.25, 3.0])
        word = put(put(put(0x605, 1, 2, f), 3, 2, u), 5, 2, v)
        word = (word & ~(0x1 | 0x80 | 0x100 | 0x1800)) | 0x600
        layer_case(0x0907E000, null + u32(f) + u32(u) + u32(v) + struct.pack("<f", bias), word,
                   bias)
        # 0x0907E001: bitmap, raw word, bias.
        raw = rng.getrandbits(32)
        layer_case(0x0907E001, null + u32(raw) + struct.pack("<f", bias),
                   (raw & ~(0x80 | 0x100 | 0x1800)) | 0x600, bias)
    for _ in range(12):
        index = rng.choice([0, 1, 5, 0xFFFFFFFF])
        generate = rng.choice([0, 6, 13, 19, 20, 23, 24, 200, rng.getrandbits(32)])
        projected, bit9, bit10 = (rng.choice([0, 1, 7]) for _ in range(3))
        f, u, v = (rng.getrandbits(32) for _ in range(3))
        bias = rng.choice([0.25, -2.0])
        kind = rng.getrandbits(8)
        sampler = put(put(put(0x605, 1, 2, f), 3, 2, u), 5, 2, v)
        address = (generate & 0xFF) | (1 << 8 if projected else 0) | (1 << 9 if bit9 else 0) | (
            1 << 10 if bit10 else 0)
        ruled = -1 if source_kind(generate & 0xFF) else (index if index < 0x80000000 else -1)
        kept = index if index < 0x80000000 else -1
        # 0x09047001: the 2-D transform as a bool, the sampling fields inside.
        iso = rng.choice([0, 1, 9])
        layer_case(0x09047001, u32(index) + u32(iso) + u32(f) + u32(generate) + u32(projected) +
                   u32(u) + u32(v) + u32(bit9) + u32(bit10) + struct.pack("<f", bias),
                   sampler, bias, address, ruled, 1 if iso else 0)
        # 0x09047003: the kind byte in its place.
        layer_case(0x09047003, u32(index) + bytes([kind]) + u32(f) + u32(generate) +
                   u32(projected) + u32(u) + u32(v) + u32(bit9) + u32(bit10) +
                   struct.pack("<f", bias), sampler, bias, address, ruled, kind & 3)
        # 0x09047004: no sampling fields.
        layer_case(0x09047004, u32(index) + bytes([kind]) + u32(generate) + u32(projected) +
                   u32(bit9) + u32(bit10), 0x605, 0.0, address, ruled, kind & 3)
        # 0x09047005: the transforms' floats after, and no vertex-set step.
        floats = [rng.choice([0.5, -3.0, 8.0]) for _ in range(22)]
        stored = (floats[:6] if kind & 1 else []) + (floats[6:] if kind & 2 else [])
        layer_case(0x09047005, u32(index) + bytes([kind]) + u32(generate) + u32(projected) +
                   u32(bit9) + u32(bit10) + b"".join(struct.pack("<f", x) for x in stored),
                   0x605, 0.0, address, kept, kind & 3, stored)
        # 0x09047006: today's fields; ForcePassFill cleared after.
        raw = rng.getrandbits(32)
        ruled = -1 if source_kind(raw & 0xFF) else (index if index < 0x80000000 else -1)
        layer_case(0x09047006, u32(raw) + u32(index) + bytes([kind]) +
                   b"".join(struct.pack("<f", x) for x in stored),
                   0x605, 0.0, raw & ~0x2000, ruled, kind & 3, stored)
    for op, arg, name in ((4, 1, "Bump"), (21, 0, "Detail"), (0xFFFF, 7, "Layer_2")):
        layer_case(0x09012000, u32(op), op=op, name="Layer ?")
        text = name.encode()
        layer_case(0x09012001, u32(len(text)) + text + u32(op), op=op, name=name)
        layer_case(0x09012002, u32(len(text)) + text + u32(op) + u32(arg), op=op, arg=arg,
                   name=name)


class CustomBody:
    """A custom-material chunk body: numeric name ids, the first preceded by the id form's version
    3; file references take no bytes in the bare chunk archive of the tests."""

    def __init__(self):
        self.data = b""
        self.first = True

    def u32(self, v):
        self.data += u32(v)

    def id(self, number):
        if self.first:
            self.u32(3)
        self.first = False
        self.u32(number)

    def floats(self, values):
        self.data += b"".join(struct.pack("<f", v) for v in values)


def value_flags(components, elements, carried, default=False):
    components = min(max(components, 1), 4)
    return (1 if default else 0) | (2 if carried else 0) | (components << 2) | (elements << 5)


def record_text(records):
    # name/flags/the four floats of element 0 as bits
    return ",".join("%d/%08x/%s" % (n, f, ".".join("%08x" % f32_bits(x) for x in v))
                    for n, f, v in records) or "-"


def custom_case(chunk, body, slots=(), colours=(), reals=(), override=0, mask=0, values=0,
                words=(0, 0)):
    print("%08x %s %s %s %s %08x %04x %04x %08x %08x" % (
        chunk, body.data.hex(), ",".join("%d" % n for n in slots) or "-", record_text(colours),
        record_text(reals), override, mask, values, words[0], words[1]))


def custom():
    rng = random.Random(20261214)
    for i in range(6):
        names = [rng.randrange(1, 1000) for _ in range(rng.randrange(0, 4))]
        # 0x0903A000: name, an ignored word, the bitmap's file.
        body = CustomBody()
        body.u32(len(names))
        for n in names:
            body.id(n)
            body.u32(rng.getrandbits(32))
        custom_case(0x0903A000, body, names)
        # 0x0903A003: name, a second name ignored, an ignored word, the file.
        body = CustomBody()
        body.u32(len(names))
        for n in names:
            body.id(n)
            body.id(rng.randrange(1, 1000))
            body.u32(rng.getrandbits(32))
        custom_case(0x0903A003, body, names)
        # 0x0903A001, 0x0903A007, 0x0903A008: both lists.
        for chunk in (0x0903A001, 0x0903A007, 0x0903A008):
            body = CustomBody()
            lists = []
            for _ in range(2):
                records = []
                count = rng.randrange(0, 3)
                body.u32(count)
                for _ in range(count):
                    n = rng.randrange(1, 1000)
                    body.id(n)
                    if chunk == 0x0903A008:
                        components = rng.choice([0, 1, 2, 3, 4, 6])
                        carried = rng.choice([0, 1, 5])
                        stored = [rng.choice([0.5, -2.0, 7.25]) for _ in range(components)]
                        body.u32(components)
                        body.u32(carried)
                        body.floats(stored)
                        value = (stored[:4] + [0.0] * 4)[:4]
                        records.append((n, value_flags(components, 1, carried != 0), value))
                        continue
                    if chunk == 0x0903A001:
                        body.u32(rng.getrandbits(32))
                    value = [rng.choice([0.5, -2.0, 7.25]) for _ in range(4)]
                    body.floats(value)
                    flags = 0x25 if chunk == 0x0903A001 else value_flags(1, 1, False)
                    records.append((n, flags, value))
                lists.append(records)
            custom_case(chunk, body, (), lists[0], lists[1])
        # 0x0903A005 and 0x0903A009: the override, the words of the second, the values alone.
        # Bit 0 (the view pair) set in every other case.
        override = (rng.getrandbits(32) & ~1) | (i & 1)
        view = rng.getrandbits(16)
        words = (rng.getrandbits(32), rng.getrandbits(32))
        for chunk in (0x0903A005, 0x0903A009):
            body = CustomBody()
            body.u32(override)
            if chunk == 0x0903A009:
                body.u32(words[0])
                body.u32(words[1])
            if override & 1:
                body.data += struct.pack("<H", view)
            custom_case(chunk, body, override=override, mask=0xFFFF if override & 1 else 0,
                        values=view if override & 1 else 0,
                        words=words if chunk == 0x0903A009 else (0, 0))


# The legacy shader's lighting block, field by field: (kind, name), "b" a u32 boolean, "u" a
# u32, "f" a float.
LEGACY_LIGHTING = (
    [("b", "UseAmbient"), ("b", "UseAmbientCV")] + [("f", "AmbientRGB%d" % i) for i in range(3)] +
    [("b", "UseDiffuse"), ("b", "UseDiffuseCV")] + [("f", "Diffuse%d" % i) for i in range(4)] +
    [("b", "UseSpecular")] + [("f", "Specular%d" % i) for i in range(4)] +
    [("b", "UseEmissive")] + [("f", "Emissive%d" % i) for i in range(6)] +
    [("b", "IsDoubleSided"), ("b", "NormalizeNs"), ("u", "FillMode")] +
    [("f", "Wire%d" % i) for i in range(4)] +
    [("b", "ShadowReceiver"), ("b", "ProjectorReceiver"), ("b", "StaticLighting")])


def legacy():
    """One line per case:
      <chunk id> <binary body in hex> <expected>
    0x09046002 (references stored as 0 for the one nod the read gives, 0xFFFFFFFF for none):
    <expected> is <maps present, bit per map>/<shininess>/<opacity>/<frame additive>/
    <opacity in vertex colours>/<env operation>. 0x09046006: <expected> is the lighting values
    as hex words in block order, then the static colour count and the colours."""
    rng = random.Random(20261212)
    for i in range(8):
        refs = [rng.random() < 0.5 for _ in range(7)]
        if i == 0:
            refs = [True] * 7
        additive, in_cv, env_op = rng.randrange(2), rng.randrange(2), rng.randrange(22)
        body = b"".join(u32(v) for v in (1, rng.randrange(4)))
        body += b"".join(u32(0 if r else 0xFFFFFFFF) for r in refs)
        body += u32(additive) + u32(in_cv) + u32(env_op)
        maps = [refs[0], refs[1], refs[2], refs[4], refs[5]]
        mask = sum(1 << n for n, present in enumerate(maps) if present)
        print("%08x %s %x/%d/%d/%d/%d/%d" % (0x09046002, body.hex(), mask, int(refs[3]),
                                            int(refs[6]), additive, in_cv, env_op))
    for i in range(4):
        words = []
        for kind, _ in LEGACY_LIGHTING:
            if kind == "b":
                words.append(rng.randrange(2))
            elif kind == "u":
                words.append(rng.randrange(3))
            else:
                words.append(f32_bits(rng.choice([0.0, 0.25, 0.5, 1.0, 20.0, -3.5])))
        colours = [rng.getrandbits(32) for _ in range(i)]
        body = b"".join(u32(w) for w in words) + u32(len(colours))
        body += b"".join(u32(c) for c in colours)
        print("%08x %s %s" % (0x09046006, body.hex(),
                              ".".join("%08x" % w for w in words + [len(colours)] + colours)))


if __name__ == "__main__":
    if sys.argv[1:] == ["layers"]:
        layers()
    elif sys.argv[1:] == ["custom"]:
        custom()
    elif sys.argv[1:] == ["legacy"]:
        legacy()
    else:
        main()
