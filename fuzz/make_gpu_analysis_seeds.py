#!/usr/bin/env python3
"""Writes the seed corpus of PlugGpuAnalysisFuzz: programs compiled by scripted answers, in the
target's input format (flags, define values, answers, program text).

Usage: make_gpu_analysis_seeds.py FOLDER"""
import os
import struct
import sys

def short(text):
    data = text.encode("latin-1")
    return bytes([len(data)]) + data


def word(value):
    return struct.pack("<I", value)


def zun(row, suffix, dollar=False):
    return bytes([4 if dollar else 0, row]) + short(suffix)


def raw(name):
    return bytes([3]) + short(name)


def constant(name, reg_set=2, cls=1, type_=3, reg=0, count=1, rows=1, cols=4, elements=1,
             defaults=None):
    sizes = 8 if defaults else 0
    out = name + bytes([reg_set | cls << 2, type_, sizes, reg, count, rows, cols, elements])
    if defaults:
        out += bytes([len(defaults)]) + bytes(defaults)
    return out


def answer(code_fail=False, errors="", tokens=(0xFFFF0200,), constants=(), samplers=(),
           inputs=(), outputs=(), includes=()):
    err = errors.encode("latin-1")
    out = bytes([1 if code_fail else 0, len(err) & 0xFF, len(err) >> 8]) + err
    out += bytes([len(tokens)]) + b"".join(word(t) for t in tokens)
    out += bytes([len(constants)]) + b"".join(constants)
    out += bytes([len(samplers)])
    for index, register in samplers:
        out += bytes([1 | index << 1, register])
    for pairs in (inputs, outputs):
        out += bytes([len(pairs)]) + b"".join(bytes(p) for p in pairs)
    out += bytes([len(includes)])
    for kind, name in includes:
        out += bytes([kind]) + short(name)
    return out


def seed(vertex, defines, answers, text):
    out = bytes([1 if vertex else 0, len(defines)])
    for which, value in defines:
        out += bytes([which]) + short(value)
    out += bytes([len(answers)])
    for profile, body in answers:
        out += bytes([profile]) + body
    return out + text.encode("latin-1")


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    seeds = {
        "pixel-bindings": seed(False, [(0, "3"), (1, "1")], [
            (4, answer(code_fail=True, errors="(2): error X4502: too many\n")),
            (4, answer(constants=[
                constant(zun(39, "2"), reg=3),
                constant(zun(41, "0"), reg=4),
                constant(zun(150, "_ZunShadow0"), reg=5, count=2),
                constant(raw("RgbTint"), reg=7, defaults=[1, 2, 3, 4]),
                constant(raw("MapZunShadow0"), reg_set=3, cls=4, type_=12, reg=1),
                constant(raw("MapLights"), reg_set=3, cls=4, type_=12, reg=2, count=2),
            ], samplers=[(4, 1), (5, 2)], inputs=[(10, 0), (5, 1)], outputs=[(10, 0), (12, 0)],
                includes=[(0, "Light.h"), (1, "common.phlsl.txt")])),
        ], "// ps_2_0 ps_1_4\r\nfloat4 psMain() : COLOR\r\n{\r\n\treturn 1;\r\n}\r\n"),
        "vertex-semantics": seed(True, [], [
            (4, answer(code_fail=True, errors="error X3501: 'vsMain': entrypoint not found")),
            (1, answer(tokens=(0xFFFE0200, 1, 2), constants=[
                constant(zun(0, ""), reg=0, count=4, cls=3, rows=4, cols=4),
                constant(zun(57, ""), reg_set=1, reg=0, type_=2),
                constant(raw("In01Fade"), cls=0, reg=8, rows=1, cols=1, elements=3, count=3),
            ], inputs=[(0, 0), (3, 0), (5, 0), (5, 3), (6, 0)], outputs=[(0, 0), (5, 0)])),
        ], "// vs_3_0 vs_2_0\nfloat4 vsMain(float4 p : POSITION) : POSITION { return p; }\n"),
        "no-profile": seed(False, [(2, "x")], [], "float4 psMain() : COLOR { return 0; }"),
        "lowering": seed(False, [(0, "40"), (1, "1")], [
            (8, answer(code_fail=True, errors="(1,1): error X5608: too complex\r\n(3): note")),
        ], "ps_3_0\r\nline two\r\nline three\r\n"),
    }
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


main()
