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

from Md5Forms import variant

BLOCK_SIGNATURE = bytes([0xF7, 0xF4, 0xE4, 0xC8, 0xCA, 0xD7, 0xD5, 0xC2,
                         0xD4, 0xD4, 0xC2, 0xC3, 0xE1, 0xCE, 0xCB, 0xC2])


def main():
    library, block_path, header_path = sys.argv[1:4]
    data = open(library, "rb").read()
    block = BLOCK_SIGNATURE + struct.pack("<I", len(data)) + zlib.compress(data, 9)
    open(block_path, "wb").write(block)
    words = variant(data)
    text = "".join("%08x" % word for word in reversed(words))
    with open(header_path, "w") as header:
        header.write("// Made by tools/MakeLoaderResource.py from the library of this build.\n")
        header.write('#define TAVRO_LOADER_DIGEST_BUILD L"%s"\n' % text)


if __name__ == "__main__":
    main()
