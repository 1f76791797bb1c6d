#!/usr/bin/env python3
"""Writes the sample bitstreams and data files of this folder.

A .bit file: a length-prefixed header (design name, part, date, time, data
length) followed by configuration data that starts with 0xFF padding and the
sync word AA 99 55 66. The data is pseudo-random but the same on every run, so
the files (and their checksums in tests) never change.
"""
import math
import os
import struct
import sys


def field(key, text):
    value = text.encode("ascii") + b"\0"
    return key + struct.pack(">H", len(value)) + value


def bitstream(design, part, date, time, size, seed):
    state = seed
    body = bytearray()
    while len(body) < size:
        # xorshift32: cheap and the same on every machine
        state ^= (state << 13) & 0xFFFFFFFF
        state ^= state >> 17
        state ^= (state << 5) & 0xFFFFFFFF
        body += struct.pack("<I", state)
    data = b"\xff" * 16 + b"\xaa\x99\x55\x66" + bytes(body[:size])
    header = struct.pack(">H", 9) + bytes([0x0F, 0xF0] * 4) + b"\0" + struct.pack(">H", 1)
    header += field(b"a", design + ";UserID=0xFFFFFFFF")
    header += field(b"b", part)
    header += field(b"c", date)
    header += field(b"d", time)
    header += b"e" + struct.pack(">I", len(data))
    assert 0xFF not in header, "the header must not contain the first data byte"
    return header + data


SAMPLES = [
    ("counter_rux402.bit", "counter.ncd", "2v3000ff1152", "2004/03/11", "10:42:17", 96 * 1024, 0x1234567),
    ("loopback_rux402.bit", "loopback.ncd", "2v3000ff1152", "2004/05/02", "16:05:51", 64 * 1024, 0x7654321),
    ("fir_rux412.bit", "fir16.ncd", "2vp20ff896", "2005/01/20", "09:13:40", 128 * 1024, 0xBADC0DE),
]


def main(folder):
    for name, design, part, date, time, size, seed in SAMPLES:
        with open(os.path.join(folder, name), "wb") as out:
            out.write(bitstream(design, part, date, time, size, seed))
    # 256 FIR coefficients, 16-bit little-endian, of a windowed low-pass filter
    coeffs = bytearray()
    for n in range(256):
        x = n - 127.5
        h = math.sin(0.25 * math.pi * x) / (math.pi * x) * (0.54 - 0.46 * math.cos(2 * math.pi * n / 255))
        coeffs += struct.pack("<h", int(round(h * 32767 * 3)))
    with open(os.path.join(folder, "fir_coefficients.dat"), "wb") as out:
        out.write(coeffs)
    # one period of a sine in 1024 unsigned 8-bit steps
    with open(os.path.join(folder, "sine_table.dat"), "wb") as out:
        out.write(bytes(int(round(127.5 + 127.5 * math.sin(2 * math.pi * i / 1024))) for i in range(1024)))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__)))
