#!/usr/bin/env python3
"""Makes the launcher's embedded copy of the loading-screen library.

    MakeLoaderResource.py <library.dll> <block.lod> <digest.h>

writes the library as a compressed block ("Zip" method: the 16-byte signature
with its method data, the 32-bit little-endian plain size, a zlib stream) and
a header that defines TAVRO_LOADER_DIGEST_BUILD, the text of the library's
digest as the launcher computes it for a file (the MD5 variant, written as
four 32-bit words, the last first).
"""
import struct
import sys
import zlib

BLOCK_SIGNATURE = bytes([0xF7, 0xF4, 0xE4, 0xC8, 0xCA, 0xD7, 0xD5, 0xC2,
                         0xD4, 0xD4, 0xC2, 0xC3, 0xE1, 0xCE, 0xCB, 0xC2])

SHIFTS = [7, 12, 17, 22] * 4 + [5, 9, 14, 20] * 4 + [4, 11, 16, 23] * 4 + [6, 10, 15, 21] * 4
CONSTANTS = [int(abs(__import__("math").sin(i + 1)) * 2 ** 32) & 0xFFFFFFFF for i in range(64)]


def rotate(value, count):
    value &= 0xFFFFFFFF
    return ((value << count) | (value >> (32 - count))) & 0xFFFFFFFF


def compress(state, block):
    words = struct.unpack("<16I", block)
    a, b, c, d = state
    for i in range(64):
        if i < 16:
            f, g = (b & c) | (~b & d), i
        elif i < 32:
            f, g = (d & b) | (~d & c), (5 * i + 1) % 16
        elif i < 48:
            f, g = b ^ c ^ d, (3 * i + 5) % 16
        else:
            f, g = c ^ (b | ~d), (7 * i) % 16
        f = (f + a + CONSTANTS[i] + words[g]) & 0xFFFFFFFF
        a, d, c = d, c, b
        b = (b + rotate(f, SHIFTS[i])) & 0xFFFFFFFF
    return [(x + y) & 0xFFFFFFFF for x, y in zip(state, [a, b, c, d])]


def md5_variant(data):
    """The variant: a final chunk of 64 bytes ends the digest as it is; one
    of 56 bytes carries the bit count where the 0x80 byte would go."""
    state = [0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476]
    length = len(data)
    leading = 0 if length == 0 else (length - 1) // 64
    for i in range(leading):
        state = compress(state, data[i * 64:(i + 1) * 64])
    tail = data[leading * 64:]
    count = struct.pack("<II", (length << 3) & 0xFFFFFFFF, (length >> 29) & 0xFFFFFFFF)
    if len(tail) == 64:
        return compress(state, tail)
    if len(tail) == 56:
        return compress(state, tail + count)
    block = tail + b"\x80"
    block += b"\0" * ((56 - len(block)) % 64) + count
    for i in range(0, len(block), 64):
        state = compress(state, block[i:i + 64])
    return state


def main():
    library, block_path, header_path = sys.argv[1:4]
    data = open(library, "rb").read()
    block = BLOCK_SIGNATURE + struct.pack("<I", len(data)) + zlib.compress(data, 9)
    open(block_path, "wb").write(block)
    words = md5_variant(data)
    text = "".join("%08x" % word for word in reversed(words))
    with open(header_path, "w") as header:
        header.write("// Made by tools/MakeLoaderResource.py from the library of this build.\n")
        header.write('#define TAVRO_LOADER_DIGEST_BUILD L"%s"\n' % text)


if __name__ == "__main__":
    main()
