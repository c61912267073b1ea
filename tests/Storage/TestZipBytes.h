// The pieces of zip images built in tests: little-endian fields, an entry's
// CRC and its raw deflate stream.
#pragma once

#include <stdint.h>
#include <zlib.h>

#include <string>

namespace TavroTest
{

// The low byte goes first; bits above 16 are dropped, so Put16(out, 0x1234) appends 0x34 and then
// 0x12.
inline void Put16(std::string& out, uint32_t value)
{
    out += (char) (value & 0xFF);
    out += (char) ((value >> 8) & 0xFF);
}

// The low half goes first, so 0x11223344 appends 0x44, 0x33, 0x22 and 0x11.
inline void Put32(std::string& out, uint32_t value)
{
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

inline uint32_t Crc(const std::string& data)
{
    // crc32(0, Z_NULL, 0) gives zlib's starting value, and the whole string is then run through it
    // in one call.
    return (uint32_t) crc32(crc32(0, Z_NULL, 0), (const Bytef*) data.data(), (uInt) data.size());
}

inline std::string RawDeflate(const std::string& data)
{
    z_stream stream = {};
    // Negative window bits make zlib write raw deflate, with no zlib header or checksum.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives enough room for the single Z_FINISH call to finish the stream.
    std::string out(deflateBound(&stream, (uLong) data.size()), '\0');
    stream.next_in   = (Bytef*) data.data();
    stream.avail_in  = (uInt) data.size();
    stream.next_out  = (Bytef*) &out[0];
    stream.avail_out = (uInt) out.size();
    deflate(&stream, Z_FINISH);
    // The string is trimmed to the bytes that were actually written.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

} // namespace TavroTest
