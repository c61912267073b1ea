// Compressed blocks over zlib and the LZMA SDK.
#include "Common/Compression.h"

#include "Common/Log.h"
#include "Common/MemBuffer.h"
#include "Common/Memory.h"

#include <stdlib.h>
#include <string.h>

#include <zlib.h>
#include <LzmaDec.h>
#include <LzmaEnc.h>

namespace Tavro
{

namespace
{

// The signature, then the method data of "Zip": together one 16-byte value.
const _byte _BLOCK_SIGNATURE[16] =
{
    0xF7, 0xF4, 0xE4, 0xC8, 0xCA, 0xD7, 0xD5, 0xC2,
    0xD4, 0xD4, 0xC2, 0xC3, 0xE1, 0xCE, 0xCB, 0xC2,
};

const _dword _SIGNATURE_SIZE = 8;
const _dword _METHOD_OFFSET = 8;
const _dword _METHOD_BYTE = 15;
const _dword _SIZE_OFFSET = 16;

// Streaming works in steps of this many bytes of input and of output.
const _dword _STREAM_STEP = 64 * 1024;

// No block or LZMA dictionary is taken larger than this, whatever a header
// claims: no file the system handles comes near it.
const _dword _MAX_BLOCK_SIZE = 0x40000000;

// Most output one byte of compressed stream can produce. Deflate emits at
// least 2 bits per 258-byte match (1032:1); LZMA at least 13 decisions of
// 0.022 bits each per 273-byte repeat (under 7700:1).
const _qword _MAX_RATIO_ZLIB = 1032;
const _qword _MAX_RATIO_LZMA = 8192;

// LZMA coding parameters of "7z" blocks.
const int _LZMA_LEVEL = 9;
const UInt32 _LZMA_DICTIONARY = 0x1000000;
const int _LZMA_LC = 3;
const int _LZMA_LP = 0;
const int _LZMA_PB = 2;
const int _LZMA_FB = 32;
const int _LZMA_THREADS = 2;

const wchar_t* const _COMPRESS_ZIP_ERROR = L"[TG] Compress(Zip) Error Code : %d";
const wchar_t* const _COMPRESS_LZMA_ERROR = L"[TG] Compress(7z) Error Code : %d";
const wchar_t* const _DECOMPRESS_ZIP_ERROR = L"[TG] Decompress(Zip) Error Code : %d";
const wchar_t* const _DECOMPRESS_LZMA_ERROR = L"[TG] Decompress(7z) Error Code : %d";

// Logs a coder failure (trace, and error unless the sinks are the same).
bool Fail(const wchar_t* format, int code)
{
    LogFailure(format, code);
    return false;
}

bool FailDecompress(bool isLzma, int code)
{
    return Fail(isLzma ? _DECOMPRESS_LZMA_ERROR : _DECOMPRESS_ZIP_ERROR, code);
}

// The LZMA coders take their memory from the process heap.
void* LzmaAlloc(void*, size_t size)
{
    if (size > _MAX_BLOCK_SIZE)
        return _null;
    return Memory::Allocate(size);
}

void LzmaFree(void*, void* address)
{
    Memory::Free(address);
}

ISzAlloc sLzmaAllocator = { LzmaAlloc, LzmaFree };

// One-call LZMA compression with the block's parameters and no end mark.
SRes LzmaCompressOneCall(Byte* dest, SizeT* destLen, const Byte* src, SizeT srcLen, Byte* props)
{
    CLzmaEncProps encoding;
    LzmaEncProps_Init(&encoding);
    encoding.level = _LZMA_LEVEL;
    encoding.dictSize = _LZMA_DICTIONARY;
    encoding.lc = _LZMA_LC;
    encoding.lp = _LZMA_LP;
    encoding.pb = _LZMA_PB;
    encoding.fb = _LZMA_FB;
    encoding.numThreads = _LZMA_THREADS;

    SizeT propsSize = LZMA_PROPS_SIZE;
    return LzmaEncode(dest, destLen, src, srcLen, &encoding, props, &propsSize, 0, _null,
        &sLzmaAllocator, &sLzmaAllocator);
}

// One-call LZMA decompression that must reach the end of the stream: the
// output fills up exactly where the stream ends, or an end mark comes first.
SRes LzmaUncompressOneCall(Byte* dest, SizeT* destLen, const Byte* src, SizeT srcLen, const Byte* props)
{
    ELzmaStatus status;
    SRes result = LzmaDecode(dest, destLen, src, &srcLen, props, LZMA_PROPS_SIZE, LZMA_FINISH_END,
        &status, &sLzmaAllocator);
    if (result == SZ_OK && status != LZMA_STATUS_FINISHED_WITH_MARK
        && status != LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK)
        result = SZ_ERROR_DATA;
    return result;
}

_dword ReadSize(const _byte* header)
{
    return (_dword) header[_SIZE_OFFSET] | (_dword) header[_SIZE_OFFSET + 1] << 8
        | (_dword) header[_SIZE_OFFSET + 2] << 16 | (_dword) header[_SIZE_OFFSET + 3] << 24;
}

void WriteSize(_byte* header, _dword size)
{
    for (_dword i = 0; i < 4; i++)
        header[_SIZE_OFFSET + i] = (_byte) (size >> (i * 8));
}

bool IsLzmaHeader(const _byte* header)
{
    return header[_METHOD_BYTE] == 0;
}

// Refuses, before anything is allocated, a size that the stream cannot
// produce or that exceeds the ceiling.
bool CheckDecodedSize(bool isLzma, _dword size, _dword streamLength)
{
    if (size > _MAX_BLOCK_SIZE)
        return FailDecompress(isLzma, isLzma ? SZ_ERROR_MEM : Z_MEM_ERROR);

    const _qword ratio = isLzma ? _MAX_RATIO_LZMA : _MAX_RATIO_ZLIB;
    if (size > streamLength * ratio)
        return FailDecompress(isLzma, isLzma ? SZ_ERROR_INPUT_EOF : Z_DATA_ERROR);

    return true;
}

// Reads until length bytes arrived or the input ended; true when all came.
bool ReadExactly(Compression::ReadFunction readfunc, void* readdata, _byte* buffer, _dword length)
{
    while (length > 0)
    {
        _dword count = length;
        if (!readfunc(readdata, buffer, count) || count == 0 || count > length)
            return false;
        buffer += count;
        length -= count;
    }
    return true;
}

bool WriteAll(Compression::WriteFunction writefunc, void* writedata, const _byte* buffer, _dword length)
{
    if (length == 0)
        return true;
    _dword count = length;
    return writefunc(writedata, buffer, count);
}

// Streams a zlib block: inflate 64 KB of input at a time into 64 KB steps of
// output until the stream's end, which must come before the input's and
// with exactly size bytes.
bool InflateStream(Compression::ReadFunction readfunc, void* readdata,
    Compression::WriteFunction writefunc, void* writedata, _dword size, _byte* input, _byte* output)
{
    z_stream stream;
    memset(&stream, 0, sizeof(stream));
    int status = inflateInit(&stream);
    if (status != Z_OK)
        return FailDecompress(false, status);

    int failure = Z_OK;
    _dword total = 0;
    while (status != Z_STREAM_END && failure == Z_OK)
    {
        _dword length = _STREAM_STEP;
        if (!readfunc(readdata, input, length) || length > _STREAM_STEP)
        {
            failure = Z_ERRNO;
            break;
        }
        if (length == 0)
        {
            // The input ended before the stream did.
            failure = Z_DATA_ERROR;
            break;
        }

        stream.next_in = input;
        stream.avail_in = length;
        do
        {
            stream.next_out = output;
            stream.avail_out = _STREAM_STEP;
            status = inflate(&stream, Z_NO_FLUSH);
            if (status == Z_NEED_DICT)
                status = Z_DATA_ERROR;
            if (status < 0 && status != Z_BUF_ERROR)
            {
                failure = status;
                break;
            }

            const _dword produced = _STREAM_STEP - stream.avail_out;
            if (produced > size - total)
            {
                failure = Z_DATA_ERROR;
                break;
            }
            total += produced;
            if (!WriteAll(writefunc, writedata, output, produced))
            {
                failure = Z_ERRNO;
                break;
            }
        }
        while (stream.avail_out == 0 && status != Z_STREAM_END);
    }

    inflateEnd(&stream);

    if (failure == Z_OK && total != size)
        failure = Z_DATA_ERROR;
    if (failure != Z_OK)
        return FailDecompress(false, failure);
    return true;
}

// Decodes an LZMA block into the decoder's dictionary in steps of at most
// 64 KB, writing each step out. The dictionary never exceeds the block's
// size: no match of a stream of that size can reach further back.
SRes DecodeLzmaStream(CLzmaDec& decoder, Compression::ReadFunction readfunc, void* readdata,
    Compression::WriteFunction writefunc, void* writedata, _dword size, _byte* input)
{
    _dword remaining = size;
    for (;;)
    {
        _dword length = _STREAM_STEP;
        if (!readfunc(readdata, input, length) || length > _STREAM_STEP)
            return SZ_ERROR_READ;
        if (length == 0)
            return SZ_ERROR_INPUT_EOF;

        _dword used = 0;
        for (;;)
        {
            if (decoder.dicPos == decoder.dicBufSize)
                decoder.dicPos = 0;

            SizeT step = decoder.dicBufSize - decoder.dicPos;
            if (step > _STREAM_STEP)
                step = _STREAM_STEP;
            if (step > remaining)
                step = remaining;

            // Ask for the stream's end once this step reaches the block's size.
            const ELzmaFinishMode finish = step == remaining ? LZMA_FINISH_END : LZMA_FINISH_ANY;
            const SizeT start = decoder.dicPos;
            SizeT inputLength = length - used;
            ELzmaStatus status;
            SRes result = LzmaDec_DecodeToDic(&decoder, start + step, input + used, &inputLength,
                finish, &status);
            used += (_dword) inputLength;
            if (result != SZ_OK)
                return result;

            const _dword produced = (_dword) (decoder.dicPos - start);
            remaining -= produced;
            if (!WriteAll(writefunc, writedata, decoder.dic + start, produced))
                return SZ_ERROR_WRITE;

            if (status == LZMA_STATUS_FINISHED_WITH_MARK)
                return remaining == 0 ? SZ_OK : SZ_ERROR_DATA;
            if (remaining == 0 && status == LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK)
                return SZ_OK;
            if (status == LZMA_STATUS_NEEDS_MORE_INPUT)
                break;
        }
    }
}

bool LzmaStream(const _byte* header, Compression::ReadFunction readfunc, void* readdata,
    Compression::WriteFunction writefunc, void* writedata, _byte* input)
{
    const _byte* props = header + _METHOD_OFFSET;
    const _dword size = ReadSize(header);

    CLzmaProps decoded;
    SRes result = LzmaProps_Decode(&decoded, props, LZMA_PROPS_SIZE);
    if (result != SZ_OK)
        return FailDecompress(true, result);

    // The dictionary: no larger than the block (4 KB at least, the SDK's
    // smallest), nor than the ceiling.
    SizeT dictionary = decoded.dicSize < size ? decoded.dicSize : size;
    if (dictionary < 4096)
        dictionary = 4096;
    if (dictionary > _MAX_BLOCK_SIZE)
        return FailDecompress(true, SZ_ERROR_MEM);

    CLzmaDec decoder;
    LzmaDec_Construct(&decoder);
    result = LzmaDec_AllocateProbs(&decoder, props, LZMA_PROPS_SIZE, &sLzmaAllocator);
    if (result != SZ_OK)
        return FailDecompress(true, result);

    decoder.dic = (Byte*) Memory::Allocate(dictionary);
    decoder.dicBufSize = dictionary;
    if (decoder.dic == _null)
        result = SZ_ERROR_MEM;
    else
    {
        LzmaDec_Init(&decoder);
        result = DecodeLzmaStream(decoder, readfunc, readdata, writefunc, writedata, size, input);
    }

    Memory::Free(decoder.dic);
    LzmaDec_FreeProbs(&decoder, &sLzmaAllocator);

    if (result != SZ_OK)
        return FailDecompress(true, result);
    return true;
}

} // namespace

bool Compression::IsCompressed(const void* data, _dword length)
{
    return data != _null && length >= _HEADER_SIZE && Memory::Equal(data, _BLOCK_SIGNATURE, _SIGNATURE_SIZE);
}

bool Compression::Compress(void* destination, _dword& destinationLength, const void* source, _dword sourceLength,
    _byte properties[8], _dword method)
{
    if (method == _METHOD_ZIP)
    {
        uLongf zipLength = destinationLength;
        int result = compress((Bytef*) destination, &zipLength, (const Bytef*) source, sourceLength);
        if (result != Z_OK)
            return Fail(_COMPRESS_ZIP_ERROR, result);
        destinationLength = (_dword) zipLength;
        return true;
    }

    if (properties == _null)
        return Fail(_COMPRESS_LZMA_ERROR, SZ_ERROR_PARAM);

    SizeT lzmaLength = destinationLength;
    SRes result = LzmaCompressOneCall((Byte*) destination, &lzmaLength, (const Byte*) source, sourceLength,
        properties);
    if (result != SZ_OK)
        return Fail(_COMPRESS_LZMA_ERROR, result);
    memset(properties + LZMA_PROPS_SIZE, 0, 8 - LZMA_PROPS_SIZE);
    destinationLength = (_dword) lzmaLength;
    return true;
}

bool Compression::Decompress(void* destination, _dword& destinationLength, const void* source, _dword sourceLength,
    const _byte properties[8], bool isLzma)
{
    if (!isLzma)
    {
        uLongf zipLength = destinationLength;
        int result = uncompress((Bytef*) destination, &zipLength, (const Bytef*) source, sourceLength);
        if (result != Z_OK)
            return FailDecompress(false, result);
        destinationLength = (_dword) zipLength;
        return true;
    }

    if (properties == _null)
        return FailDecompress(true, SZ_ERROR_PARAM);

    SizeT lzmaLength = destinationLength;
    SRes result = LzmaUncompressOneCall((Byte*) destination, &lzmaLength, (const Byte*) source, sourceLength,
        properties);
    if (result != SZ_OK)
        return FailDecompress(true, result);
    destinationLength = (_dword) lzmaLength;
    return true;
}

bool Compression::CompressBuffer(MemBuffer& buffer, _dword method)
{
    const _byte* data = (const _byte*) buffer.GetData();
    const _dword length = buffer.GetSize();
    if (IsCompressed(data, length))
        return true;

    // The block must stay within a 32-bit size.
    const bool isLzma = method != _METHOD_ZIP;
    const _qword capacity = (_qword) length + length / 3 + 128;
    _byte* block = _null;
    if (capacity + _HEADER_SIZE <= 0xFFFFFFFF)
        block = (_byte*) malloc((size_t) (capacity + _HEADER_SIZE));
    if (block == _null)
        return Fail(isLzma ? _COMPRESS_LZMA_ERROR : _COMPRESS_ZIP_ERROR, isLzma ? SZ_ERROR_MEM : Z_MEM_ERROR);

    _dword compressedLength = (_dword) capacity;
    _byte properties[8];
    if (!Compress(block + _HEADER_SIZE, compressedLength, data, length, properties, method))
    {
        free(block);
        return false;
    }

    if (isLzma)
    {
        memcpy(block, _BLOCK_SIGNATURE, _SIGNATURE_SIZE);
        memcpy(block + _METHOD_OFFSET, properties, 8);
    }
    else
        memcpy(block, _BLOCK_SIGNATURE, sizeof(_BLOCK_SIGNATURE));
    WriteSize(block, length);

    buffer.Attach(block, _HEADER_SIZE + compressedLength, _false);
    buffer.mOwned = _true;
    return true;
}

_dword Compression::StatedSize(const void* data, _dword length)
{
    return IsCompressed(data, length) ? ReadSize((const _byte*) data) : 0;
}

bool Compression::IsLzmaBlock(const void* data, _dword length)
{
    return IsCompressed(data, length) && IsLzmaHeader((const _byte*) data);
}

bool Compression::DecompressBlock(void* destination, _dword capacity, const void* data, _dword length)
{
    if (!IsCompressed(data, length))
        return false;
    const _byte* block = (const _byte*) data;
    const bool isLzma = IsLzmaHeader(block);
    const _dword size = ReadSize(block);
    if (size == 0)
        return true;
    if (size > capacity || destination == _null)
        return FailDecompress(isLzma, isLzma ? SZ_ERROR_OUTPUT_EOF : Z_BUF_ERROR);

    // Only a stream that can produce the stated size is decoded.
    if (!CheckDecodedSize(isLzma, size, length - _HEADER_SIZE))
        return false;

    _dword produced = size;
    if (!Decompress(destination, produced, block + _HEADER_SIZE, length - _HEADER_SIZE, block + _METHOD_OFFSET,
            isLzma))
        return false;
    if (produced != size)
    {
        // The stream ended short of the stated size. The system's compressor
        // states the exact size, so the block was cut or altered; readers
        // size their output and progress by the stated size.
        return FailDecompress(isLzma, isLzma ? SZ_ERROR_INPUT_EOF : Z_DATA_ERROR);
    }
    return true;
}

bool Compression::DecompressBuffer(MemBuffer& buffer)
{
    const _byte* data = (const _byte*) buffer.GetData();
    const _dword length = buffer.GetSize();
    if (!IsCompressed(data, length))
        return true;

    const bool isLzma = IsLzmaHeader(data);
    const _dword size = ReadSize(data);
    if (size == 0)
    {
        buffer.Clear();
        return true;
    }

    // Only a stream that can produce the stated size gets a block.
    if (!CheckDecodedSize(isLzma, size, length - _HEADER_SIZE))
        return false;

    _byte* block = (_byte*) malloc(size);
    if (block == _null)
        return FailDecompress(isLzma, isLzma ? SZ_ERROR_MEM : Z_MEM_ERROR);

    if (!DecompressBlock(block, size, data, length))
    {
        free(block);
        return false;
    }

    buffer.Attach(block, size, _false);
    buffer.mOwned = _true;
    return true;
}

bool Compression::DecompressStream(ReadFunction readfunc, void* readdata, WriteFunction writefunc, void* writedata)
{
    TAVRO_ASSERT(readfunc != _null);
    TAVRO_ASSERT(readdata != _null);
    TAVRO_ASSERT(writefunc != _null);
    TAVRO_ASSERT(writedata != _null);
    if (readfunc == _null || writefunc == _null)
        return false;

    _byte header[_HEADER_SIZE];
    if (!ReadExactly(readfunc, readdata, header, _HEADER_SIZE))
        return Fail(L"[TG] Decompress Error : block header cut short, %d bytes needed", (int) _HEADER_SIZE);

    // An empty block needs no stream.
    const bool isLzma = IsLzmaHeader(header);
    if (ReadSize(header) == 0)
        return true;

    _byte* buffers = (_byte*) Memory::Allocate(_STREAM_STEP * 2);
    if (buffers == _null)
        return FailDecompress(isLzma, isLzma ? SZ_ERROR_MEM : Z_MEM_ERROR);

    bool done;
    if (isLzma)
        done = LzmaStream(header, readfunc, readdata, writefunc, writedata, buffers);
    else
        done = InflateStream(readfunc, readdata, writefunc, writedata, ReadSize(header), buffers,
            buffers + _STREAM_STEP);

    Memory::Free(buffers);
    return done;
}

} // namespace Tavro
