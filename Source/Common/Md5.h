// MD5 digests (the standard form and the system's own final-block variant)
// and the small scrambling routines that sit beside them.
#pragma once

#include "Common/Types.h"
#include "Common/Hash128.h"

namespace Tavro
{

// Declared length meaning "the length of the data of this call".
const _dword _MD5_DATA_LENGTH = 0xFFFFFFFF;

// Standard MD5 of one whole buffer. declaredLength goes into the length field
// of the last block; _MD5_DATA_LENGTH stands for length.
Hash128 ComputeMd5(const void* data, _dword length, _dword declaredLength = _MD5_DATA_LENGTH);

// Standard MD5 continued from a given state (the four chaining words).
Hash128 ComputeMd5FromState(const Hash128& state, const void* data, _dword length, _dword declaredLength = _MD5_DATA_LENGTH);

// The MD5 variant: standard compression and initial state, but a final chunk
// of 56 bytes carries the length without the 0x80 byte, and a final chunk of
// exactly 64 bytes ends the digest with no fill and no length. This is the
// digest of every downloaded file, archive item and stream.
Hash128 ComputeMd5Variant(const void* data, _dword length, _dword declaredLength = _MD5_DATA_LENGTH);

// The variant continued from a given state. Hashing in parts: the first part
// with ComputeMd5Variant, each later part from the previous digest, all with
// the declared total length; every part but the last a multiple of 64 bytes.
Hash128 ComputeMd5VariantFromState(const Hash128& state, const void* data, _dword length, _dword declaredLength = _MD5_DATA_LENGTH);

// XOR every byte of the buffer with keyByte, in place. The two names are one
// operation (records are decrypted after reading, encrypted before writing).
void XorDecryptBytes(void* buffer, _dword size, _byte keyByte);
void XorEncryptBytes(void* buffer, _dword size, _byte keyByte);

// Scrambles (or unscrambles: the operation is its own inverse) a buffer that
// sits at streamOffset within a longer stream. In every 8-byte unit of the
// stream the first 4 bytes are XORed with key word (unit index mod 4), read
// little-endian; the other 4 bytes stay as they are.
void ScrambleAtOffset(void* buffer, _dword size, const _dword key[4], _dword streamOffset);

// Fills count bytes from a wide key text through the fixed key-stream table,
// repeating the text as needed. Returns count, or 0 for a null or empty key.
_dword KeyStreamFromString(_dword count, const wchar_t* key, _byte* output);

// The same for exactly 16 output bytes: returns 16, or 0.
_dword KeyFromString16(_byte* output, const wchar_t* key);

} // namespace Tavro
