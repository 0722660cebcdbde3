#!/usr/bin/env bash
# The peak resident memory of the picture roads (load by path, avatar import, block-skin import)
# on hostile JPEG files of under 64 KB whose frames claim huge pictures, and on real photos,
# each road a process of its own measured by /usr/bin/time -v:
#   bench/picture-peak.sh <picture_peak program> [limit in MB, 300 unless given]
# Fails when a hostile file passes the limit or a real photo does not import. The photos come
# from Debian packages (bench/install-inputs.sh). Use a Release build of picture_peak.
set -euo pipefail
program=$1
limit_mb=${2:-300}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The hostile files: small pictures made by PIL with the frame (and the sampling factors) of
# their start-of-frame header rewritten, padded with zeros after the end marker up to the size
# asked, or cut; the name says what each claims.
/usr/bin/python3 - "$work" <<'PY'
import io, os, struct, sys
from PIL import Image
out = sys.argv[1]

def jpeg(mode, **options):
    image = Image.new(mode, (64, 48))
    pixels = image.load()
    for y in range(48):
        for x in range(64):
            pixels[x, y] = (x * 4 + y) % 256 if mode == "L" else (x * 4, y * 5, (x ^ y) * 3)
    data = io.BytesIO()
    image.save(data, "JPEG", quality=90, **options)
    return bytearray(data.getvalue())

def frame(data, width, height, sampling=None):
    at = max(data.find(b"\xff\xc0"), data.find(b"\xff\xc2"))
    struct.pack_into(">HH", data, at + 5, height, width)
    if sampling:
        for i, factor in enumerate(sampling):
            data[at + 11 + 3 * i] = factor
    return data

def write(name, data, size=None):
    if size is not None:
        assert len(data) <= size, (name, len(data), size)
        data = data + bytes(size - len(data))
    assert len(data) < 64 << 10, name
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)

colour = lambda progressive: jpeg("RGB", progressive=progressive, subsampling=0)
write("progressive-18918.jpg", frame(colour(True), 18918, 18918))
write("baseline-18000.jpg", frame(colour(False), 18000, 18000))
write("baseline-65500-cut.jpg", frame(colour(False), 65500, 65500)[:900])
# The same frame, arithmetic-coded (which may code an empty block in less than a bit).
arithmetic = frame(colour(True), 18918, 18918)
arithmetic[arithmetic.find(b"\xff\xc2") + 1] = 0xCA
write("arithmetic-18918.jpg", arithmetic)
# About the most blocks 65535 bytes may hold (8 a byte), each of the most texels a block allows:
# luminance sampled 2 x 4 against chrominance 1 x 1, 10 blocks (the most a unit may have) for
# 16 x 32 texels.
for progressive in (True, False):
    kind = "progressive" if progressive else "baseline"
    write(kind + "-5152-2x4.jpg", frame(colour(progressive), 5152, 5152, (0x24, 0x11, 0x11)), 65535)
    grey = jpeg("L", progressive=progressive)
    write(kind + "-grey-5792.jpg", frame(grey, 5792, 5792), 65535)
PY

peak_kb() {
  # The peak resident size in KB of the command, and its exit status.
  local report="$work/time.txt" status=0
  /usr/bin/time -v -o "$report" "$@" >/dev/null 2>&1 || status=$?
  echo "$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$report") $status"
}

failed=0
printf '%-28s %-7s %10s %s\n' file road "peak MB" result
for file in "$work"/*.jpg /usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg \
            /usr/share/backgrounds/Infinite-Sea_by_Aury88.jpg; do
  [ -f "$file" ] || { echo "missing $file: run bench/install-inputs.sh"; failed=1; continue; }
  hostile=0
  [[ "$file" == "$work"/* ]] && hostile=1
  for road in load avatar skin; do
    rm -rf "$work/out" && mkdir "$work/out"
    if [ "$road" = load ]; then
      read -r kb status < <(peak_kb "$program" load "$file")
    else
      read -r kb status < <(peak_kb "$program" "$road" "$file" "$work/out")
    fi
    result=$([ "$status" = 0 ] && echo done || echo refused)
    printf '%-28s %-7s %10s %s\n' "$(basename "$file")" "$road" \
      "$(awk -v kb="$kb" 'BEGIN { printf "%.1f", kb / 1024 }')" "$result"
    if [ "$hostile" = 1 ] && [ "$kb" -gt $((limit_mb * 1024)) ]; then
      echo "  above $limit_mb MB"; failed=1
    fi
    if [ "$hostile" = 0 ] && [ "$status" != 0 ]; then
      echo "  a real photo was not read"; failed=1
    fi
  done
done
exit $failed
