#!/usr/bin/env python3
"""The failure report's message part, from the rules as written: the compiler's messages split
into lines at CR and LF (empty lines dropped), each written with CR LF; a message that starts
with "(" names a program line by the digits after it (up to the first ")"); when that line
exists (lines end at LF, a CR before it dropped; numbered from 1) it follows the message, then
an empty line, except after the last message. The program lines written take at most the
program's size and 65536 bytes more in all: a line that would pass that is left out, its message
written alone.

Usage: report_model.py FOLDER COUNT: for each i below COUNT, the messages in FOLDER/errors_i and
the program in FOLDER/program_i give the report FOLDER/report_i."""
import os
import re
import sys


def report(errors, program):
    lines = program.split("\n")
    lines = [line[:-1] if i + 1 < len(lines) and line.endswith("\r") else line
             for i, line in enumerate(lines)]
    messages = [m for m in re.split(r"[\r\n]+", errors) if m]
    echo_left = len(program) + 65536
    out = []
    for k, message in enumerate(messages):
        out.append(message + "\r\n")
        if not message.startswith("("):
            continue
        close = message.find(")")
        if close < 0:
            continue
        number = re.match(r"[0-9]+", message[1:close])
        if not number:
            continue
        n = int(number.group(0))
        if n == 0 or n > len(lines) or len(lines[n - 1]) > echo_left:
            continue
        echo_left -= len(lines[n - 1])
        out.append(lines[n - 1])
        if k + 1 < len(messages):
            out.append("\r\n\r\n")
    return "".join(out)


def read(path):
    with open(path, "rb") as f:
        return f.read().decode("latin-1")


def main():
    folder = sys.argv[1]
    for i in range(int(sys.argv[2])):
        errors = read(os.path.join(folder, "errors_%d" % i))
        program = read(os.path.join(folder, "program_%d" % i))
        with open(os.path.join(folder, "report_%d" % i), "wb") as f:
            f.write(report(errors, program).encode("latin-1"))


main()
