// Compressed blocks: a 20-byte header (8-byte signature, 8 bytes of method
// data, 32-bit little-endian uncompressed size) followed by a zlib stream
// ("Zip") or a raw LZMA stream ("7z"). Data that does not begin with the
// signature is plain and passes through unchanged.
#pragma once

#include "Common/Types.h"

namespace Tavro
{

class MemBuffer;

namespace Compression
{

// Size of the block header; the compressed stream follows it.
const _dword _HEADER_SIZE = 20;

// Methods for Compress and CompressBuffer: 0 is "Zip", any other value "7z".
const _dword _METHOD_ZIP = 0;
const _dword _METHOD_LZMA = 1;

// Stream callbacks of DecompressStream. A reader fills up to length bytes
// and returns the count in length (0 at the end of its input); a writer
// writes length bytes. Both return false on failure.
typedef bool (*ReadFunction)(void* readData, void* buffer, _dword& length);
typedef bool (*WriteFunction)(void* writeData, const void* buffer, _dword& length);

// True when data is at least 20 bytes long and begins with the signature.
bool IsCompressed(const void* data, _dword length);

// One-call compression of source into destination (capacity in
// destinationLength, compressed length out). "7z" writes the 5 LZMA property
// bytes and 3 zeros to properties; "Zip" leaves it alone (it may be null).
bool Compress(void* destination, _dword& destinationLength, const void* source, _dword sourceLength,
    _byte properties[8], _dword method);

// One-call decompression (capacity in destinationLength, length produced
// out). An LZMA stream carries no end of its own: the capacity must be its
// exact uncompressed size. Fails unless the stream ends within the input.
bool Decompress(void* destination, _dword& destinationLength, const void* source, _dword sourceLength,
    const _byte properties[8], bool isLzma);

// Compresses the buffer in place into a block; a block stays as it is.
bool CompressBuffer(MemBuffer& buffer, _dword method);

// True for a block (see IsCompressed) whose stream is LZMA ("7z").
bool IsLzmaBlock(const void* data, _dword length);

// The uncompressed size that a block's header states; 0 for plain data.
_dword StatedSize(const void* data, _dword length);

// Decompresses a block into destination, which holds capacity bytes (at
// least the stated size), so that one block can serve block after block.
// Fails, with the destination's contents undefined, for plain data, for a
// stated size that does not fit or that the stream cannot produce, and
// unless the stream ends with exactly the stated size.
bool DecompressBlock(void* destination, _dword capacity, const void* data, _dword length);

// Decompresses a block in place; plain data stays as it is. Fails, leaving
// the buffer as it was, unless the stream ends with exactly the size that
// the header states.
bool DecompressBuffer(MemBuffer& buffer);

// Decompresses one block from a reader to a writer, holding at most 64 KB of
// input and 64 KB of output (plus the LZMA dictionary). The caller has
// checked the signature. Fails unless the stream ends, before the input
// does, with exactly the size that the header states.
bool DecompressStream(ReadFunction readFunction, void* readData, WriteFunction writeFunction, void* writeData);

} // namespace Compression

} // namespace Tavro
