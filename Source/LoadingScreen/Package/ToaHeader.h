// The engine-package header: the fixed-size record at the start of an engine
// package, as the loader keeps it and hands it whole to the engine module.
#pragma once

#include "Common/Hash128.h"
#include "Common/String.h"
#include "Common/Types.h"

namespace Tavro
{

class MemBuffer;

#pragma pack(push, 1)

// One engine file: its name relative to the data folder (empty, or beginning
// with "@", when there is nothing to fetch), the MD5 variant of its
// decompressed bytes, and where its compressed block lies in the package.
struct ToaFileEntry
{
    wchar_t mName[32];
    Hash128 mDigest;
    _dword  mOffset;
    _dword  mSize;
};

// One further data block; the loader reads only the low 32 bits of its size.
struct ToaBlockEntry
{
    wchar_t mName[32];
    _qword  mValue;
    _qword  mSize;
    _dword  mValueA;
    _dword  mValueB;
    _byte   mExtra[16];
};

struct ToaHeader
{
    static constexpr _dword _MAGIC = 0x0F0A0F0A;
    static constexpr _dword _SIZE = 1132;
    static constexpr _dword _KEY_SIZE = 16;   // the identity key, absent in version 1 files
    static constexpr _dword _FILE_COUNT = 8;
    static constexpr _dword _BLOCK_COUNT = 2;

    _dword        mMagic;
    _dword        mVersion;
    wchar_t       mTitle[32];
    wchar_t       mDataName[32];
    _dword        mValue;
    Hash128       mKey;
    ToaFileEntry  mFiles[_FILE_COUNT];
    ToaBlockEntry mBlocks[_BLOCK_COUNT];
    wchar_t       mTrailer[32];

    // All bytes zero, the magic set, version 1.
    ToaHeader();

    // Reads the fields in file order from the buffer's start, each field (and
    // each character of a text) only when enough bytes remain for it; the key
    // only for version 2. Fields that do not fit keep their values.
    void Read(const MemBuffer& buffer);

    // Puts a terminating zero into the last character of every text and of
    // every entry name.
    void TerminateTexts();

    // Bit i set when file entry i's name does not end within its 32
    // characters (before TerminateTexts cuts it).
    _dword CutEntryNames() const;

    // The sum of the eight files' block sizes.
    _qword TotalFileSize() const;

    // The package length the header describes: itself, the file blocks and
    // the two blocks (low 32 bits of their sizes), 16 bytes less in version 1.
    _qword ExpectedPackageLength() const;

    // Writes the header in its file form (version 1 without the key) into
    // output, which holds _SIZE bytes; returns the bytes written.
    _dword Write(_byte* output) const;
};

#pragma pack(pop)

static_assert(sizeof(ToaFileEntry) == 88, "engine-file entry layout");
static_assert(sizeof(ToaBlockEntry) == 104, "block entry layout");
static_assert(sizeof(ToaHeader) == ToaHeader::_SIZE, "engine-package header layout");

// The identity key of version 2 headers: the MD5 variant of the 16 bytes that
// KeyFromString16 makes from the build's key text.
Hash128 ComputePackageKey(StringPtr keyText);

// The host of a URL: the first part between "/" and "?" that does not start
// with "http", cut before its first ":"; empty when there is none.
String ExtractUrlHost(StringPtr url);

} // namespace Tavro
