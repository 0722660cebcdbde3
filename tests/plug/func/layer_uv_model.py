"""Transforms of layer UV animations, computed apart from the engine.

Each argument is "<type>:<type word flags in hex>:<six parameter words in hex, comma separated>:
<phase as float bits in hex>". Each output line gives, as float bits in hex, the 2 x 2 part
(AxeXx, AxeXy, AxeYx, AxeYy) and the translation (x, y) that the animation writes at that phase,
then the atlas frame as a decimal (0 for the types without one). Every operation is rounded to
single precision; frames are rounded to the nearest integer with ties to even.
"""
import math
import struct
import sys

PI = None


def single(value):
    return struct.unpack('<f', struct.pack('<f', value))[0]


def real(bits):
    return struct.unpack('<f', struct.pack('<I', bits))[0]


def hexbits(value):
    return '%08x' % struct.unpack('<I', struct.pack('<f', value))[0]


def shape(c, flags):
    if flags & 0x100:
        c = single(single(abs(single(c - 0.5))) * 2.0)
    if flags & 0x200:
        c = single(0.5 - single(0.5 * single(math.cos(single(PI * c)))))
    return c


def frame(n, c):
    position = single(single(single(0.99999) * single(n)) * c)
    return round(single(position - 0.5))


def model(kind, flags, words, phase):
    c = shape(phase if math.isfinite(phase) else 0.0, flags)
    w = [real(x) for x in words]
    bx, by, ax, ay, ox, oy = w
    g = 0
    if kind == 0:
        r = (1.0, 0.0, 0.0, 1.0)
        t = (single(bx + single(c * ax)), single(by + single(c * ay)))
    elif kind == 1:
        turn = single(2.0 * PI)
        r = (1.0, 0.0, 0.0, 1.0)
        t = (single(bx + single(ax * single(math.cos(single(turn * single(c + ox)))))),
             single(by + single(ay * single(math.sin(single(turn * single(c + oy)))))))
    elif kind == 2:
        a = single(single(single(ax + single(single(ay - ax) * c)) * PI) / 180.0)
        cs, sn = single(math.cos(a)), single(math.sin(a))
        r = (cs, -sn, sn, cs)
        t = (single(bx - single(single(cs * bx) + single(-sn * by))),
             single(by - single(single(sn * bx) + single(cs * by))))
    elif kind == 3:
        n, p = words[0], max(words[1], 1)
        g = frame(n, c)
        r = (ax, 0.0, 0.0, ay)
        t = (single((g % p) * ax), single((g // p) * ay))
    elif kind == 4:
        r = (ox, 0.0, 0.0, oy)
        t = (single(bx + single(c * ax)), single(by + single(c * ay)))
    else:
        sx, sy = single(bx + single(c * ax)), single(by + single(c * ay))
        r = (sx, 0.0, 0.0, sy)
        t = (single(-sx * ox), single(-sy * oy))
    return r, t, g


def main():
    global PI
    PI = single(3.1415927)
    for argument in sys.argv[1:]:
        kind, flags, words, phase = argument.split(':')
        r, t, g = model(int(kind), int(flags, 16), [int(x, 16) for x in words.split(',')],
                        real(int(phase, 16)))
        print(' '.join([hexbits(v) for v in r + t] + [str(g)]))


main()
