"""Reference run of the three programs of the statement-dispatch benchmark.

Written from the rules of the script VM, independently of the C++ code: Int values are Python
integers kept to 32 bits two's complement after every operation; an Int division truncates toward
zero and gives 0 for a division by 0 (and -2147483648 for -2147483648 / -1); a For counts up from
min while min < max, reading max again before every pass after the first; a comparison gives the
Bool 1 or 0.

Usage: DispatchReference.py N F
Prints, for A and B with n = N and for C with n = F, one line "P name=value ..." with the globals
of the program (not n), as the benchmark's support prints them.
"""
import sys


def wrap(value):
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value & 0x80000000 else value


def div(a, b):
    if b == 0:
        return 0
    if a == -(1 << 31) and b == -1:
        return a
    quotient = abs(a) // abs(b)
    return quotient if (a < 0) == (b < 0) else -quotient


def for_passes(n):
    """The counter values of For i from 1 to n."""
    i, top = 1, n
    up = 1 < top
    while (i <= top) if up else (i >= top):
        yield i
        i += 1 if up else -1
        top = n


def program_a(n):
    v = dict(a=0, b=0, c=0, d=0, e=0, s=0, t=0, f=0)
    for i in for_passes(n):
        v["a"] = wrap(i + 3)
        v["b"] = wrap(v["a"] - 1)
        v["c"] = wrap(v["b"] * 2)
        v["d"] = div(v["c"], 3)
        v["s"] = wrap(v["s"] + v["d"])
        v["e"] = wrap(v["s"] - i)
        if v["d"] > 1000:
            v["t"] = wrap(v["t"] + 1)
        v["f"] = 1 if v["d"] < 50 else 0
    return v


def program_b(n):
    s = 0
    for i in for_passes(n):
        s = wrap(s + i)
    return dict(s=s)


def fib(x):
    if x < 2:
        return x
    return wrap(fib(wrap(x - 1)) + fib(wrap(x - 2)))


def main():
    n, f = int(sys.argv[1]), int(sys.argv[2])
    for name, values in (("A", program_a(n)), ("B", program_b(n)), ("C", dict(r=fib(f)))):
        print(name + " " + " ".join("%s=%d" % item for item in values.items()))


main()
