"""Counts the colours of a PNG file without an imaging library: 8-bit grey, RGB and RGBA images, not
interlaced (what Qt and weston's screenshooter write). Enough to tell a painted window from an empty one."""
import struct
import zlib


def png_colours(path):
    """Answers ((width, height), number of distinct pixel values)."""
    (width, height), channels, rows = png_rows(path)
    colours = set()
    for line in rows:
        colours.update(line[i:i + channels] for i in range(0, len(line), channels))
    return (width, height), len(colours)


def png_differing_pixels(first, second):
    """How many pixels two PNG files of one size differ in."""
    size_a, channels_a, rows_a = png_rows(first)
    size_b, channels_b, rows_b = png_rows(second)
    if size_a != size_b or channels_a != channels_b:
        raise ValueError(f"{first} and {second} differ in size or format")
    differing = 0
    for a, b in zip(rows_a, rows_b):
        if a != b:
            differing += sum(1 for i in range(0, len(a), channels_a) if a[i:i + channels_a] != b[i:i + channels_a])
    return differing


def png_rows(path):
    """Answers ((width, height), channels, the unfiltered rows as bytes)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG file")
    position, idat, header = 8, [], None
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        chunk = data[position + 8:position + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", chunk)
        elif kind == b"IDAT":
            idat.append(chunk)
        position += 12 + length
    width, height, depth, colour_type, _, _, interlace = header
    channels = {0: 1, 2: 3, 4: 2, 6: 4}.get(colour_type)
    if depth != 8 or channels is None or interlace:
        raise ValueError(f"{path}: depth {depth}, colour type {colour_type}, interlace {interlace} not read here")
    raw = zlib.decompress(b"".join(idat))
    stride = width * channels
    previous = bytearray(stride)
    rows = []
    for row in range(height):
        start = row * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            up_left = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                predictor = left if pa <= pb and pa <= pc else up if pb <= pc else up_left
                line[i] = (line[i] + predictor) & 0xFF
        rows.append(bytes(line))
        previous = line
    return (width, height), channels, rows
