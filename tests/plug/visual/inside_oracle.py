#!/usr/bin/env python3
"""Texture-space inside test, every operation rounded to a 32-bit float.

Reads a file of cases, each eight little-endian 32-bit floats: the point (x, y) and the three
texture points of a triangle. Prints one line per case: "0" when the point is outside, else
"1 <s> <t>" with s and t as the hexadecimal bit patterns of their 32-bit floats.
"""
import struct
import sys


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def bits(x):
    return struct.unpack('<I', struct.pack('<f', x))[0]


def inside(x, y, t0u, t0v, t1u, t1v, t2u, t2v):
    dx = f32(x - t0u)
    dy = f32(y - t0v)
    e1u = f32(t1u - t0u)
    e1v = f32(t1v - t0v)
    e2u = f32(t2u - t0u)
    e2v = f32(t2v - t0v)
    det = f32(f32(e1u * e2v) - f32(e1v * e2u))
    g = f32(abs(det) * f32(100000.0))
    ns = f32(f32(e2v * dx) - f32(e2u * dy))
    nt = f32(f32(dy * e1u) - f32(e1v * dx))
    if not (abs(ns) < g) or not (abs(nt) < g):
        return None
    s = f32(ns / det)
    t = f32(nt / det)
    if not (s >= 0.0 and t >= 0.0 and f32(s + t) <= 1.0):
        return None
    return s, t


def main():
    data = open(sys.argv[1], 'rb').read()
    out = []
    for k in range(len(data) // 32):
        case = struct.unpack_from('<8f', data, k * 32)
        answer = inside(*case)
        if answer is None:
            out.append('0')
        else:
            out.append('1 %08X %08X' % (bits(answer[0]), bits(answer[1])))
    sys.stdout.write('\n'.join(out) + '\n')


if __name__ == '__main__':
    main()
