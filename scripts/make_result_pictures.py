#!/usr/bin/env python3
"""Draws the produce wizard's three result pictures (80 x 50 GIF files):
PdceLLess.gif (a production runs: an animated strip of film with a moving
cut), PdceSucc.gif (a green tick) and PdceFail.gif (a red cross). Our own
drawings; run from the source root to write them into Pictures/."""
import math
import os
import struct
import sys

W, H = 80, 50
# Palette: 0 background, 1 film, 2 holes, 3 frame, 4 cut line, 5 green, 6 red,
# 7 white, 8 light green, 9 light red.
PALETTE = [(0xF5, 0xF5, 0xF0), (0x40, 0x40, 0x48), (0xF5, 0xF5, 0xF0), (0x90, 0xB0, 0xD8), (0xE0, 0x80, 0x20),
           (0x20, 0xA0, 0x40), (0xD0, 0x30, 0x30), (0xFF, 0xFF, 0xFF), (0xC8, 0xEC, 0xD0), (0xF4, 0xCC, 0xCC),
           (0, 0, 0), (0, 0, 0), (0, 0, 0), (0, 0, 0), (0, 0, 0), (0, 0, 0)]


def lzw(pixels, min_size):
    """GIF LZW: codes of growing width, packed little-endian into sub-blocks."""
    clear, end = 1 << min_size, (1 << min_size) + 1
    table = {(i,): i for i in range(clear)}
    size, next_code = min_size + 1, end + 1
    out, acc, bits = bytearray(), 0, 0

    def put(code):
        nonlocal acc, bits
        acc |= code << bits
        bits += size
        while bits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            bits -= 8

    put(clear)
    word = ()
    for p in pixels:
        w2 = word + (p,)
        if w2 in table:
            word = w2
            continue
        put(table[word])
        if next_code < 4096:
            table[w2] = next_code
            next_code += 1
            if next_code > (1 << size) and size < 12:
                size += 1
        else:
            put(clear)
            table = {(i,): i for i in range(clear)}
            size, next_code = min_size + 1, end + 1
        word = (p,)
    if word:
        put(table[word])
    put(end)
    if bits:
        out.append(acc & 0xFF)
    blocks = bytearray([min_size])
    for i in range(0, len(out), 255):
        chunk = out[i:i + 255]
        blocks += bytes([len(chunk)]) + chunk
    return bytes(blocks + b"\x00")


def write_gif(path, frames, delay_cs):
    data = bytearray(b"GIF89a")
    data += struct.pack("<HHBBB", W, H, 0xF3, 0, 0)  # global table of 16 colours
    for r, g, b in PALETTE:
        data += bytes([r, g, b])
    if len(frames) > 1:
        data += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"  # loop for ever
    for f in frames:
        data += b"\x21\xF9\x04\x00" + struct.pack("<H", delay_cs) + b"\x00\x00"
        data += b"\x2C" + struct.pack("<HHHHB", 0, 0, W, H, 0)
        data += lzw(f, 4)
    data += b"\x3B"
    with open(path, "wb") as fh:
        fh.write(data)


def canvas(colour=0):
    return [colour] * (W * H)


def disc(img, cx, cy, r, colour):
    for y in range(H):
        for x in range(W):
            if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
                img[y * W + x] = colour


def thick_line(img, x0, y0, x1, y1, width, colour):
    for y in range(H):
        for x in range(W):
            dx, dy = x1 - x0, y1 - y0
            t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / float(dx * dx + dy * dy)))
            if math.hypot(x - (x0 + t * dx), y - (y0 + t * dy)) <= width / 2.0:
                img[y * W + x] = colour


def film_frame(shift):
    img = canvas()
    for y in range(8, 42):
        for x in range(W):
            img[y * W + x] = 1
    for x0 in range(-16, W + 16, 8):  # sprocket holes move with the film
        hx = x0 + shift
        for y in list(range(10, 13)) + list(range(37, 40)):
            for x in range(hx, hx + 4):
                if 0 <= x < W:
                    img[y * W + x] = 2
    for x0 in range(-20, W + 20, 20):  # picture frames
        fx = x0 + shift * 2 % 20
        for y in range(15, 35):
            for x in range(fx + 2, fx + 17):
                if 0 <= x < W:
                    img[y * W + x] = 3
    for y in range(4, 46):  # the cut stays where it is
        for x in range(39, 41):
            img[y * W + x] = 4
    return img


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "Pictures"
    os.makedirs(folder, exist_ok=True)
    write_gif(os.path.join(folder, "PdceLLess.gif"), [film_frame(s) for s in range(0, 8, 2)], 12)
    ok = canvas()
    disc(ok, 40, 25, 21, 8)
    disc(ok, 40, 25, 17, 5)
    thick_line(ok, 30, 26, 37, 33, 5, 7)
    thick_line(ok, 37, 33, 51, 17, 5, 7)
    write_gif(os.path.join(folder, "PdceSucc.gif"), [ok], 0)
    fail = canvas()
    disc(fail, 40, 25, 21, 9)
    disc(fail, 40, 25, 17, 6)
    thick_line(fail, 32, 17, 48, 33, 5, 7)
    thick_line(fail, 48, 17, 32, 33, 5, 7)
    write_gif(os.path.join(folder, "PdceFail.gif"), [fail], 0)


if __name__ == "__main__":
    main()
