#!/usr/bin/python3
"""Level selection of a level-of-detail node, computed in 32-bit floats.

Every arithmetic step is rounded to a 32-bit float (overflow gives an infinity), the bucket index
is rounded half to even, and a fraction that is not a number selects the first level.

Input, one record per line, numbers as the hexadecimal bits of 32-bit floats unless said:
  "L f0 f1 ..."                      the far distances of a node's levels (a new node)
  "S flags unit from to depth offset" a selection: flags and unit in decimal, then four floats
Output: one line per "L" record: the lookup ("lookup 1 1 1 2 2"), then the selected levels in
order ("levels 0 1 3").

Usage: level_select.py FILE
"""
import math
import struct
import sys

BUCKETS = 5
EPSILON = struct.unpack("<f", struct.pack("<f", 0.00001))[0]
NO_RANGE_START = struct.unpack("<f", struct.pack("<f", 3.4028235e37))[0]


def f32(x):
    if math.isnan(x) or math.isinf(x):
        return x
    try:
        return struct.unpack("<f", struct.pack("<f", x))[0]
    except OverflowError:
        return math.copysign(math.inf, x)


def from_bits(text):
    return struct.unpack("<f", struct.pack("<I", int(text, 16)))[0]


def div(a, b):
    if b == 0:
        if a == 0 or math.isnan(a):
            return math.nan
        return math.copysign(math.inf, a) * math.copysign(1.0, b)
    return f32(a / b)


def rebuild(far):
    n = len(far)
    if n <= 2:
        return [0], (far[0] if n == 2 else NO_RANGE_START), 100000.0
    if n == 3:
        return [1], far[0], div(1.0, f32(far[1] - far[0]))
    span = f32(far[n - 2] - far[0])
    inverse = div(1.0, span)
    lookup = []
    i = 1
    for j in range(BUCKETS):
        start = f32(far[0] + div(f32(span * j), float(BUCKETS)))
        while i + 1 < n and start > far[i]:
            i += 1
        lookup.append(i)
    return lookup, far[0], inverse


def select(node, flags, unit, scale_from, scale_to, depth, offset):
    far, lookup, least, inverse = node
    last = len(far) - 1
    if flags & 4:
        return 0
    if flags & 0x40:
        return last
    scale = 1.0 if unit else f32(f32(scale_to - scale_from) * 0.5)
    distance = f32(f32(scale * f32(depth - offset)) * 1.0)
    t = f32(f32(distance - least) * inverse)
    if math.isnan(t) or t < EPSILON:
        return 0
    if t > f32(1.0 - EPSILON):
        return last
    k = round(f32(f32(len(lookup) * t) - 0.5))
    k = min(max(k, 0), len(lookup) - 1)
    return min(lookup[k], last)


def main():
    lines = open(sys.argv[1]).read().split("\n")
    node = None
    levels = []
    out = []

    def flush():
        if node is not None:
            out.append("lookup " + " ".join(str(v) for v in node[1]))
            out.append("levels " + " ".join(str(v) for v in levels))

    for line in lines:
        words = line.split()
        if not words:
            continue
        if words[0] == "L":
            flush()
            far = [from_bits(w) for w in words[1:]]
            node = (far,) + rebuild(far)
            levels = []
        else:
            flags, unit = int(words[1]), int(words[2])
            values = [from_bits(w) for w in words[3:7]]
            levels.append(select(node, flags, unit, *values))
    flush()
    print("\n".join(out))


if __name__ == "__main__":
    main()
