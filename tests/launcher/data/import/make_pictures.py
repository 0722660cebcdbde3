#!/usr/bin/python3
# Makes the picture fixtures of the picture import tests (run once here; the files are
# committed). Every picture is asymmetric, so that a flip or a channel swap shows: red grows to
# the right, green to the top, blue is a band at the top left.
import os
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))


def picture(width, height, mode):
    image = Image.new(mode, (width, height))
    pixels = image.load()
    for y in range(height):
        for x in range(width):
            r = x * 255 // max(width - 1, 1)
            g = (height - 1 - y) * 255 // max(height - 1, 1)
            b = 220 if (y < height // 4 and x < width // 3) else 30
            if mode == "L":
                pixels[x, y] = (r + g) // 2
            elif mode == "RGBA":
                pixels[x, y] = (r, g, b, 255 if x >= width // 2 else 96)
            else:
                pixels[x, y] = (r, g, b)
    return image


def save(image, name, **options):
    image.save(os.path.join(HERE, name), **options)


save(picture(1000, 300, "RGB"), "wide.jpg", quality=85)
save(picture(300, 100, "RGB"), "banner.jpg", quality=85)
save(picture(48, 32, "L"), "grey.jpg", quality=90)
save(picture(40, 30, "RGBA"), "alpha.tga")
save(picture(10, 10, "RGB"), "tiny.tga")
save(picture(256, 128, "RGB"), "exact.tga")

# Damaged copies: a JPEG whose start-of-image marker is gone, a TGA cut in its pixels, a
# progressive JPEG cut in its first scans (libjpeg would make the rest grey).
with open(os.path.join(HERE, "banner.jpg"), "rb") as f:
    jpeg = bytearray(f.read())
jpeg[0:4] = b"\x00\x00\x00\x00"
with open(os.path.join(HERE, "damaged.jpg"), "wb") as f:
    f.write(jpeg)
with open(os.path.join(HERE, "tiny.tga"), "rb") as f:
    tga = f.read()
with open(os.path.join(HERE, "truncated.tga"), "wb") as f:
    f.write(tga[: 18 + 10 * 3 * 4])

progressive = os.path.join(HERE, "progressive.jpg")
picture(400, 300, "RGB").save(progressive, quality=85, progressive=True)
with open(progressive, "rb") as f:
    jpeg = f.read()
os.remove(progressive)
with open(os.path.join(HERE, "cut.jpg"), "wb") as f:
    f.write(jpeg[: len(jpeg) * 2 // 5])
