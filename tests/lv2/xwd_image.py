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


def read_png(path):
    """Rows of 0xRRGGBB from an 8-bit RGB or RGBA PNG, as plughost writes them."""
    data = open(path, "rb").read()
    pos, idat, width, height, kind = 8, b"", 0, 0, 2
    while pos < len(data):
        size = struct.unpack(">I", data[pos:pos + 4])[0]
        name, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + size]
        if name == b"IHDR":
            width, height, _, kind = struct.unpack(">IIBB", body[:10])
        elif name == b"IDAT":
            idat += body
        pos += 12 + size
    step = 4 if kind == 6 else 3
    raw, stride, rows, previous = zlib.decompress(idat), width * step, [], bytearray(width * step)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        f, cur = line[0], bytearray(line[1:])
        for i in range(stride):
            left = cur[i - step] if i >= step else 0
            up = previous[i]
            corner = previous[i - step] if i >= step else 0
            if f == 1:
                cur[i] = (cur[i] + left) & 255
            elif f == 2:
                cur[i] = (cur[i] + up) & 255
            elif f == 3:
                cur[i] = (cur[i] + (left + up) // 2) & 255
            elif f == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                pred = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                cur[i] = (cur[i] + pred) & 255
        rows.append([(cur[x * step] << 16) | (cur[x * step + 1] << 8) | cur[x * step + 2]
                     for x in range(width)])
        previous = cur
    return rows
