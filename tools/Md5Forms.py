"""The two MD5 forms the system computes, in Python: the standard digest and
the variant the launcher uses for files and resources. The variant differs
only in the end of the message: a final chunk of 64 bytes ends the digest as
it is; one of 56 bytes carries the bit count where the 0x80 byte would go.
Both take the length to count (declared) and the state to start from, and
return the state: four 32-bit words."""
import math
import struct

SHIFTS = [7, 12, 17, 22] * 4 + [5, 9, 14, 20] * 4 + [4, 11, 16, 23] * 4 + [6, 10, 15, 21] * 4
CONSTANTS = [int(abs(math.sin(i + 1)) * 2 ** 32) & 0xFFFFFFFF for i in range(64)]
INITIAL_STATE = (0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476)


def rotate(value, count):
    value &= 0xFFFFFFFF
    return ((value << count) | (value >> (32 - count))) & 0xFFFFFFFF


def compress(state, block):
    assert len(block) == 64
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
    return tuple((x + y) & 0xFFFFFFFF for x, y in zip(state, (a, b, c, d)))


def count_bytes(declared):
    """The bit count of the declared length, as the message's end holds it."""
    declared &= 0xFFFFFFFF
    return struct.pack("<II", (declared << 3) & 0xFFFFFFFF, declared >> 29)


def chunks(data):
    """All chunks but the final one, and the final one (1 to 64 bytes, or empty)."""
    if not data:
        return [], b""
    last = (len(data) - 1) // 64 * 64
    return [data[i:i + 64] for i in range(0, last, 64)], data[last:]


def standard(data, declared=None, state=INITIAL_STATE):
    declared = len(data) if declared is None else declared
    body, final = chunks(data)
    for block in body:
        state = compress(state, block)
    tail = final + b"\x80"
    tail += b"\0" * ((56 - len(tail)) % 64)
    tail += count_bytes(declared)
    for i in range(0, len(tail), 64):
        state = compress(state, tail[i:i + 64])
    return state


def variant(data, declared=None, state=INITIAL_STATE):
    declared = len(data) if declared is None else declared
    body, final = chunks(data)
    for block in body:
        state = compress(state, block)
    c = len(final)
    if c == 64:
        return compress(state, final)
    if c == 56:
        return compress(state, final + count_bytes(declared))
    if c < 56:
        return compress(state, final + b"\x80" + b"\0" * (55 - c) + count_bytes(declared))
    state = compress(state, final + b"\x80" + b"\0" * (63 - c))
    return compress(state, b"\0" * 56 + count_bytes(declared))
