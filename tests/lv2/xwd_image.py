"""A screenshot as xwd writes it (ZPixmap, 24 or 32 bits a pixel), read
into rows of 0xRRGGBB, and written out as a PNG."""
import struct
import zlib


def read(path):
    data = open(path, "rb").read()
    fields = struct.unpack(">25I", data[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line, ncolors = fields[7], fields[11], fields[12], fields[19]
    pixels = data[header_size + ncolors * 12:]
    step = bits_per_pixel // 8
    rows = []
    for y in range(height):
        line = pixels[y * bytes_per_line:(y + 1) * bytes_per_line]
        row = []
        for x in range(width):
            p = line[x * step:(x + 1) * step]
            value = int.from_bytes(p, "little" if byte_order == 0 else "big")
            row.append(value & 0xFFFFFF)
        rows.append(row)
    return rows


def crop(rows, x, y, width, height):
    return [r[x:x + width] for r in rows[y:y + height]]


def write_png(path, rows):
    height, width = len(rows), len(rows[0])
    raw = b"".join(b"\0" + b"".join(struct.pack(">I", p)[1:] for p in row) for row in rows)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        out.write(chunk(b"IEND", b""))
