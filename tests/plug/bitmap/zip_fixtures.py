"""Zip archives for the zip tests, fuzz seeds and benchmarks, made and checked by Python's
zipfile, independently of the engine.

  make KIND OUT         writes the archive KIND (see ARCHIVES) to OUT
  names ZIP             the names of ZIP's files (no folders, no empty files), one a line
  raw ZIP               every entry of ZIP as "<name bytes in hex> <data in hex>", one a line,
                        after testzip found nothing
  check OLD NEW NAME DATE HEX
                        NEW is OLD with NAME (ignoring case) replaced by the bytes HEX, last,
                        dated DATE (Y,M,D,h,m,s): every other entry keeps its record and bytes,
                        testzip finds nothing; prints "ok"
"""
import hashlib
import io
import os
import random
import sys
import zipfile

DATE = (2020, 5, 17, 10, 20, 30)
PICTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures")


class Unseekable(io.RawIOBase):
    """A stream zipfile cannot seek back in: its entries get data descriptors."""

    def __init__(self, out):
        self.out = out

    def writable(self):
        return True

    def write(self, data):
        self.out.write(data)
        return len(data)


def info(name, method=zipfile.ZIP_DEFLATED, mode=0o644):
    entry = zipfile.ZipInfo(name, DATE)
    entry.compress_type = method
    entry.external_attr = (mode << 16) | (0x10 if name.endswith("/") else 0)
    return entry


def mixed(z):
    z.writestr(info("Readme.txt"), b"Zip archives as folders.\n" * 40)
    z.writestr(info("Sounds/", zipfile.ZIP_STORED, 0o755), b"")
    z.writestr(info("Sounds/Engine.wav", zipfile.ZIP_STORED), b"wav 5")
    z.writestr(info("Sounds/Empty.wav", zipfile.ZIP_STORED), b"")
    z.writestr(info("Skins/Blue/Car.tga"), bytes(range(256)) * 8)
    z.writestr(info("Caf\u00e9/Menu.wav"), b"wav 9")
    z.writestr(info("Mixed/CaSe.Wav", mode=0o600), b"wav 11")


def folders(z):
    for name in ("A/", "A/B/", "C/"):
        z.writestr(info(name, zipfile.ZIP_STORED, 0o755), b"")


def unsafe(z):
    for name in ("../Evil.wav", "/Abs.wav", "C:Drive.wav", "a/./b.wav", "a/../b.wav",
                 "a//b.wav", "Dots/..", "x" * 1100 + ".wav", "Good.wav", "dirlike/", "end\\"):
        z.writestr(info(name), b"wav 1")


def skins(z):
    z.writestr(info("a/b.tga"), b"TGA" * 100)
    z.writestr(info("Top.wav", zipfile.ZIP_STORED), b"wav 3")


def twins(z):
    z.writestr(info("Case.wav"), b"wav 1")
    z.writestr(info("CASE.WAV"), b"wav 2")
    z.writestr(info(".."), b"wav 3")


def backslashes(z, moved):
    # Folders separated by backslashes, as some archivers store them; "moved" puts the entry
    # second, with another value.
    inner = (info("Old\\Style\\Inner.wav"), b"wav 8" if moved else b"wav 7")
    top = (info("Top.wav", zipfile.ZIP_STORED), b"wav 3")
    for entry, data in ((top, inner) if moved else (inner, top)):
        z.writestr(entry, data)


def pictures(z):
    # The committed picture fixtures, deflated and stored.
    for name, fixture, method in (("Skins/Car.tga", "rgb24.tga", zipfile.ZIP_DEFLATED),
                                  ("Skins/Cross.tga", "rle-cross.tga", zipfile.ZIP_STORED),
                                  ("Photos/Sky.jpg", "colour420.jpg", zipfile.ZIP_DEFLATED)):
        with open(os.path.join(PICTURES, fixture), "rb") as f:
            z.writestr(info(name, method), f.read())


def big(z, stored):
    # Mixed bytes: runs that deflate well between random stretches.
    rng = random.Random(7)
    for i in range(4):
        parts = []
        size = 0
        while size < 16 << 20:
            parts.append(bytes([rng.randrange(256)]) * rng.randrange(1, 200))
            parts.append(rng.randbytes(rng.randrange(1, 200)))
            size += len(parts[-2]) + len(parts[-1])
        data = b"".join(parts)[: 16 << 20]
        method = zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED
        z.writestr(info("Big/Part%d.dat" % i, method), data)


def skin_pack(z):
    # Near the fuzz target's input limit: a pack of player skins, stored and deflated.
    rng = random.Random(3)
    for i in range(6):
        method = zipfile.ZIP_STORED if i % 2 else zipfile.ZIP_DEFLATED
        z.writestr(info("Skins/Player%d/Skin.dds" % i, method), rng.randbytes(330000))


def many(z):
    rng = random.Random(5)
    for i in range(5000):
        words = b" ".join(rng.choice([b"car", b"track", b"skin", b"wheel", b"%d" % i])
                          for _ in range(400))
        z.writestr(info("F%02d/G%02d/Item%04d.txt" % (i % 50, i % 7, i)), words[:2048])


ARCHIVES = {
    "mixed": mixed, "folders": folders, "unsafe": unsafe, "skins": skins, "twins": twins,
    "many": many, "skin-pack": skin_pack, "pictures": pictures,
    "backslashes": lambda z: backslashes(z, False), "backslashes-moved": lambda z: backslashes(z, True),
    "big-deflated": lambda z: big(z, False), "big-stored": lambda z: big(z, True),
}


def byte_names(out):
    # Names of bytes that are neither ASCII nor UTF-8, as old archivers store them: zipfile
    # writes names as ASCII or UTF-8 only, so placeholders of the same length are patched in
    # both the local and the central records (the CRC does not cover names).
    with zipfile.ZipFile(out, "w") as z:
        z.writestr(info("pic_@@.tga"), b"TGA 1")
        z.writestr(info("Other.wav", zipfile.ZIP_STORED), b"wav 2")
    with open(out, "rb") as f:
        data = f.read()
    assert data.count(b"pic_@@.tga") == 2
    with open(out, "wb") as f:
        f.write(data.replace(b"pic_@@.tga", b"pic_\xff\xe9.tga"))


def patch_records(out, fields):
    """Rewrites the method and sizes of the named entries in their local and central records, as
    a damaged or hostile archive states them: {name: (method, compressed, uncompressed)}, None
    keeping a field."""
    with open(out, "rb") as f:
        data = bytearray(f.read())
    for name, (method, packed, plain) in fields.items():
        for signature, offset in ((b"PK\x03\x04", 18), (b"PK\x01\x02", 20)):
            start = 0
            while True:
                at = data.find(signature, start)
                assert at >= 0, (name, signature)
                length = int.from_bytes(data[at + offset + 8:at + offset + 10], "little")
                head = 30 if signature == b"PK\x03\x04" else 46
                if data[at + head:at + head + length] == name.encode():
                    break
                start = at + 4
            if method is not None:
                data[at + offset - 10:at + offset - 8] = method.to_bytes(2, "little")
            if packed is not None:
                data[at + offset:at + offset + 4] = packed.to_bytes(4, "little")
            if plain is not None:
                data[at + offset + 4:at + offset + 8] = plain.to_bytes(4, "little")
    with open(out, "wb") as f:
        f.write(data)


def declared_sizes(out):
    # Entries whose records state more than their bytes give: a TGA header of 2048 x 2048 x 32
    # deflated alone, declaring the whole picture; 1000 deflated bytes declaring 100000; 1000
    # stored bytes declaring 3000; 1000 bytes whose deflated data are cut to half by their
    # compressed size; 1000 bytes marked with a method the library does not decode (bzip2); a
    # text of 8 bytes deflated declaring 32 MB; and a whole entry.
    rng = random.Random(11)
    noise = rng.randbytes(1000)
    header = bytes([0, 0, 2] + [0] * 9) + (2048).to_bytes(2, "little") * 2 + bytes([32, 8])
    with zipfile.ZipFile(out, "w") as z:
        z.writestr(info("Big.tga"), header)
        z.writestr(info("Long.bin"), noise)
        z.writestr(info("Stored.bin", zipfile.ZIP_STORED), noise)
        z.writestr(info("Cut.bin"), noise)
        z.writestr(info("Packed.bin"), noise)
        z.writestr(info("Big.txt"), b"Big text")
        z.writestr(info("Whole.bin"), noise)
        cut = z.getinfo("Cut.bin").compress_size // 2
    patch_records(out, {"Big.tga": (None, None, 18 + 2048 * 2048 * 4),
                        "Long.bin": (None, None, 100000), "Stored.bin": (None, None, 3000),
                        "Cut.bin": (None, cut, None), "Packed.bin": (12, None, None),
                        "Big.txt": (None, None, 32 << 20)})


def flip(out, bytes_in):
    """Flips the last of the given bytes, which stand once in the archive, after its CRCs were
    written."""
    with open(out, "rb") as f:
        data = bytearray(f.read())
    assert data.count(bytes_in) == 1, bytes_in
    data[data.find(bytes_in) + len(bytes_in) - 1] ^= 0x01
    with open(out, "wb") as f:
        f.write(data)


def partly_read(out):
    # Entries a reader leaves before their end, or whose records make up their sizes: a 2 x 2 x
    # 32 picture stored with a footer whose last byte is damaged; the same picture deflated,
    # declaring 100000 bytes; the same picture stored with a damaged pixel; a TGA header of
    # 2048 x 2048 x 32 stored, both sizes declaring its whole picture, 20000 bytes behind it;
    # 1000 deflated bytes declaring 1 GB, their compressed size 2 GB.
    def picture(pixels):
        return bytes([0, 0, 2] + [0] * 9 + [2, 0, 2, 0, 32, 8]) + pixels

    pixels = bytes(range(0x40, 0x50))
    footer = bytes(8) + b"picture footer\x00!!" + b".\x00"
    header = bytes([0, 0, 2] + [0] * 9) + (2048).to_bytes(2, "little") * 2 + bytes([32, 8])
    with zipfile.ZipFile(out, "w") as z:
        z.writestr(info("Footer.tga", zipfile.ZIP_STORED), picture(pixels) + footer)
        z.writestr(info("Long.tga"), picture(pixels))
        z.writestr(info("Pixel.tga", zipfile.ZIP_STORED), picture(pixels[::-1]))
        z.writestr(info("Huge.tga", zipfile.ZIP_STORED), header + bytes(100))
        # The library reads a stored entry 16 KB at a time: behind the header, enough bytes for
        # a first read to succeed.
        z.writestr(info("Padding.bin", zipfile.ZIP_STORED), random.Random(6).randbytes(20000))
        z.writestr(info("Huge.bin"), random.Random(5).randbytes(1000))
    flip(out, b"picture footer\x00!!")
    flip(out, pixels[::-1][:8])
    huge = 18 + 2048 * 2048 * 4
    patch_records(out, {"Long.tga": (None, None, 100000), "Huge.tga": (None, huge, huge),
                        "Huge.bin": (None, 0x7FFFFFFF, 1 << 30)})


def make(kind, out):
    if kind == "declared-sizes":
        declared_sizes(out)
        return
    if kind == "partly-read":
        partly_read(out)
        return
    if kind == "byte-names":
        byte_names(out)
        return
    if kind == "empty":
        zipfile.ZipFile(out, "w").close()
        return
    if kind == "descriptor":
        with open(out, "wb") as f, zipfile.ZipFile(Unseekable(f), "w") as z:
            z.writestr(info("Late.wav"), b"wav 4")
            with z.open(info("Streamed.txt"), "w") as entry:
                entry.write(b"written while the archive could not seek\n" * 10)
        return
    if kind == "zip64":
        with zipfile.ZipFile(out, "w") as z:
            with z.open(info("Large.wav"), "w", force_zip64=True) as entry:
                entry.write(b"wav 64")
        return
    with zipfile.ZipFile(out, "w") as z:
        ARCHIVES[kind](z)


def record(entry):
    return (entry.compress_type, entry.CRC, entry.compress_size, entry.file_size,
            entry.date_time, entry.external_attr, entry.flag_bits & 0x800)


def check(old, new, name, date, data):
    with zipfile.ZipFile(old) as a, zipfile.ZipFile(new) as b:
        assert b.testzip() is None, "testzip"
        kept = [e for e in a.infolist() if e.filename.lower() != name.lower()]
        entries = b.infolist()
        assert [e.filename for e in entries] == [e.filename for e in kept] + [name], \
            [e.filename for e in entries]
        for before, after in zip(kept, entries):
            assert record(before) == record(after), (before, after)
            assert a.read(before) == b.read(after), before.filename
        last = entries[-1]
        assert last.compress_type == zipfile.ZIP_DEFLATED, last.compress_type
        assert b.read(last) == data, b.read(last)
        assert last.date_time == date, last.date_time
    print("ok")


def main():
    command = sys.argv[1]
    if command == "make":
        make(sys.argv[2], sys.argv[3])
    elif command == "names":
        with zipfile.ZipFile(sys.argv[2]) as z:
            for entry in z.infolist():
                if entry.file_size:
                    print(entry.filename)
    elif command == "raw":
        with zipfile.ZipFile(sys.argv[2]) as z:
            assert z.testzip() is None, "testzip"
            for entry in z.infolist():
                # Names without the UTF-8 flag are read as code page 437.
                name = entry.filename.encode("utf-8" if entry.flag_bits & 0x800 else "cp437")
                print(name.hex(), z.read(entry).hex())
    elif command == "check":
        date = tuple(int(v) for v in sys.argv[5].split(","))
        check(sys.argv[2], sys.argv[3], sys.argv[4], date, bytes.fromhex(sys.argv[6]))
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
