"""Phases of time functions, computed apart from the engine.

Each argument is "<period as float bits in hex>:<time in milliseconds>"; each output line is the
phase's float bits in hex: the fractional part of (0.001 in single precision / period) x time,
formed in double, rounded to single precision and moved up by 1 when negative.
"""
import math
import struct
import sys


def single(value):
    return struct.unpack('<f', struct.pack('<f', value))[0]


def main():
    thousandth = single(0.001)
    for argument in sys.argv[1:]:
        bits, time = argument.split(':')
        period = struct.unpack('<f', struct.pack('<I', int(bits, 16)))[0]
        x = (thousandth / period) * int(time)
        # x minus its integer part: a whole negative x gives +0 (fmod and modf would give -0).
        phase = single(x - math.trunc(x))
        if phase < 0:
            phase = single(phase + 1.0)
        print('%08x' % struct.unpack('<I', struct.pack('<f', phase))[0])


main()
