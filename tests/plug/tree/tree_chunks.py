#!/usr/bin/python3
"""Lists the chunks of a saved scene tree node or solid body, one line per chunk.

The body is the one a value archive writes with nod references as table indexes (a u32,
0xFFFFFFFF for none). Binary: little-endian values. Text: one value per line ending in CR LF,
hex forms for chunk ids and id words, raw blocks as their bytes. Chunks whose flags ask for it
are framed by the "PIKS" tag and their size.

Usage: tree_chunks.py [--text] FILE
Output lines match the tests' listing: "0904F006 v10 [1,2]", "0904F00C bones A B",
"0904F00D Root model -", "0904F011 7", "0904F016 3 4 5 -", "0904F017 -",
"0904F019 0001E00E at 7"; solids: "09005000 next 12", "09005007 skinned 0",
"0900500D use 1 tree 0" (or "model 1"), "0900500E" and its 16 floats ("%.6f"), "09005010 -";
level-of-detail nodes: "09015002 [10:1,20:-]" (each level's far distance and reference); light
nodes: "09062004 3".
"""
import struct
import sys

END = 0xFACADE01
SKIP = 0x534B4950  # "PIKS"
NAME_KINDS = (0x40000000, 0x80000000)


class Reader:
    def __init__(self, data, text):
        self.data = data
        self.pos = 0
        self.text = text
        self.id_version = None
        self.names = []

    def line(self):
        end = self.data.index(b"\r\n", self.pos)
        value = self.data[self.pos:end]
        self.pos = end + 2
        return value.decode("latin-1")

    def u32(self, hexa=False):
        if self.text:
            text = self.line().strip()
            return int(text, 16) if hexa else int(text) & 0xFFFFFFFF
        (value,) = struct.unpack_from("<I", self.data, self.pos)
        self.pos += 4
        return value

    def f32(self):
        if self.text:
            return float(self.line().strip())
        (value,) = struct.unpack_from("<f", self.data, self.pos)
        self.pos += 4
        return value

    def raw(self, size):
        value = self.data[self.pos:self.pos + size]
        if len(value) != size:
            raise ValueError("raw block past the end")
        self.pos += size
        return value

    def string(self):
        if self.text:
            parts = []
            while True:
                text = self.line()
                if text.endswith("|") and not text.endswith("||"):
                    parts.append(text[:-1] + "\r\n")
                    continue
                parts.append(text)
                break
            return "".join(parts).replace("||", "|")
        length = self.u32()
        return self.raw(length).decode("utf-8")

    def boolean(self):
        if self.text:
            return 1 if self.line().startswith("T") else 0
        return 1 if self.u32() else 0

    def ref(self):
        index = self.u32()
        return "-" if index == 0xFFFFFFFF else str(index)

    def mw_id(self):
        if self.id_version is None:
            self.id_version = self.u32()
            if self.id_version != 3:
                raise ValueError("id form %d" % self.id_version)
        word = self.u32(hexa=True)
        if word == 0xFFFFFFFF:
            return "Unassigned"
        kind = word & 0xC0000000
        if kind not in NAME_KINDS:
            return "Id%d" % word
        position = word & 0x3FFFFFFF
        if position:
            return self.names[position - 1]
        name = self.string()
        self.names.append(name)
        return name


def chunk(reader, cid):
    line = "%08X" % cid
    if cid == 0x0904F006:
        version = reader.u32()
        count = reader.u32()
        return line + " v%d [%s]" % (version, ",".join(reader.ref() for _ in range(count)))
    if cid == 0x0904F00C:
        count = reader.u32()
        return line + " bones" + "".join(" " + reader.mw_id() for _ in range(count))
    if cid == 0x0904F00D:
        node_id = reader.mw_id()
        model = reader.ref()
        line += " %s model %s" % (node_id, model)
        if model != "-":
            line += " " + reader.mw_id()
        return line
    if cid in (0x0904F011, 0x0904F017):
        return line + " " + reader.ref()
    if cid == 0x0904F016:
        return line + "".join(" " + reader.ref() for _ in range(4))
    if cid == 0x0904F019:
        (flags,) = struct.unpack("<I", reader.raw(4))
        line += " %08X" % flags
        if flags & 4:
            location = [reader.f32() for _ in range(12)]
            line += " at %d" % int(location[9])
        return line
    if cid == 0x09005000:
        return line + " next %d" % reader.u32()
    if cid == 0x09005007:
        return line + " skinned %d" % reader.boolean()
    if cid == 0x0900500D:
        use = reader.boolean()
        has_model = reader.boolean()
        return line + " use %d %s %s" % (use, "model" if has_model else "tree", reader.ref())
    if cid == 0x0900500E:
        return line + "".join(" %.6f" % reader.f32() for _ in range(16))
    if cid == 0x09005010:
        return line + " " + reader.ref()
    if cid == 0x09015002:
        count = reader.u32()
        levels = []
        for _ in range(count):
            far = reader.f32()
            levels.append("%g:%s" % (far, reader.ref()))
        return line + " [" + ",".join(levels) + "]"
    if cid == 0x09062004:
        return line + " " + reader.ref()
    raise ValueError("unexpected chunk %08X" % cid)


def main():
    args = sys.argv[1:]
    text = "--text" in args
    path = [a for a in args if a != "--text"][0]
    with open(path, "rb") as f:
        reader = Reader(f.read(), text)
    while True:
        cid = reader.u32(hexa=True)
        if cid == END:
            break
        if not reader.text and reader.pos + 4 <= len(reader.data):
            (tag,) = struct.unpack_from("<I", reader.data, reader.pos)
            if tag == SKIP:
                reader.pos += 8
        print(chunk(reader, cid))
    if reader.pos != len(reader.data):
        raise ValueError("bytes after the end tag")


if __name__ == "__main__":
    main()
