"""Float WAV files, as plughost writes them and the LV2 hosts read them."""
import struct


def read(path):
    """(rate, channels as lists of floats, raw little-endian sample bytes per channel)."""
    data = open(path, "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(path + ": not a WAV file")
    pos, fmt, body = 12, None, None
    while pos + 8 <= len(data):
        chunk, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if chunk == b"fmt ":
            fmt = struct.unpack("<HHIIHH", data[pos + 8:pos + 24])
        elif chunk == b"data":
            body = data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    if fmt is None or body is None:
        raise ValueError(path + ": no format or no data")
    tag, channels, rate, _, _, bits = fmt
    if bits != 32 or tag not in (3, 0xFFFE):
        raise ValueError(path + ": not 32-bit float")
    frames = len(body) // (4 * channels)
    raw = [b"".join(body[(f * channels + c) * 4:(f * channels + c) * 4 + 4] for f in range(frames))
           for c in range(channels)]
    values = [list(struct.unpack("<%df" % frames, r)) for r in raw]
    return rate, values, raw


def write(path, rate, channels):
    frames, count = len(channels[0]), len(channels)
    samples = [channels[c][f] for f in range(frames) for c in range(count)]
    body = struct.pack("<%df" % len(samples), *samples)
    fmt = struct.pack("<HHIIHH", 3, count, rate, rate * 4 * count, 4 * count, 32)
    with open(path, "wb") as out:
        out.write(b"RIFF" + struct.pack("<I", 4 + 24 + 8 + len(body)) + b"WAVE")
        out.write(b"fmt " + struct.pack("<I", 16) + fmt)
        out.write(b"data" + struct.pack("<I", len(body)) + body)
