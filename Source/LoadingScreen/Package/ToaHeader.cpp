// The engine-package header: reading, writing and its derived values.
#include "LoadingScreen/Package/ToaHeader.h"

#include <cstring>
#include <cwchar>

#include "Common/Array.h"
#include "Common/Md5.h"
#include "Common/MemBuffer.h"
#include "Common/StringFormatter.h"

namespace Tavro
{

namespace
{

// Walks the fields of the file form over a byte range: each field is copied
// only when it fits whole (texts character by character).
class FieldReader
{
public:
    FieldReader(const _byte* data, _dword size) : mData(data), mSize(size), mOffset(0) {}

    // Testing mOffset <= mSize keeps the unsigned subtraction from wrapping. A field that does not
    // fit whole keeps its earlier value, and the offset still moves on, so every later field is
    // also left as it was.
    void Take(void* field, _dword size)
    {
        if (mSize - mOffset >= size && mOffset <= mSize)
            std::memcpy(field, mData + mOffset, size);
        mOffset += size;
    }

    void TakeText(wchar_t* text)
    {
        // Each text is 32 wide characters, copied one by one, so a short buffer keeps the
        // characters that fit whole.
        for (_dword i = 0; i < 32; i++)
            Take(&text[i], sizeof(wchar_t));
    }

private:
    const _byte* mData;
    _dword       mSize;
    _dword       mOffset;
};

class FieldWriter
{
public:
    explicit FieldWriter(_byte* output) : mOutput(output), mOffset(0) {}

    void Put(const void* field, _dword size)
    {
        std::memcpy(mOutput + mOffset, field, size);
        mOffset += size;
    }

    _dword Offset() const { return mOffset; }

private:
    _byte* mOutput;
    _dword mOffset;
};

} // namespace

ToaHeader::ToaHeader()
{
    // The whole object is zeroed first, so any field that Read cannot fill stays 0. A fresh header
    // is version 1, which carries no key.
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    mMagic = _MAGIC;
    mVersion = 1;
}

void ToaHeader::Read(const MemBuffer& buffer)
{
    FieldReader reader(buffer.GetData(), buffer.GetSize());
    reader.Take(&mMagic, 4);
    reader.Take(&mVersion, 4);
    reader.TakeText(mTitle);
    reader.TakeText(mDataName);
    reader.Take(&mValue, 4);
    // Only version 2 has the key field; in every other version the entry fields start right after
    // the value.
    if (mVersion == 2)
        reader.Take(&mKey, _KEY_SIZE);
    for (ToaFileEntry& entry : mFiles)
    {
        reader.TakeText(entry.mName);
        reader.Take(&entry.mDigest, 16);
        reader.Take(&entry.mOffset, 4);
        reader.Take(&entry.mSize, 4);
    }
    for (ToaBlockEntry& block : mBlocks)
    {
        reader.TakeText(block.mName);
        reader.Take(&block.mValue, 8);
        reader.Take(&block.mSize, 8);
        reader.Take(&block.mValueA, 4);
        reader.Take(&block.mValueB, 4);
        reader.Take(block.mExtra, 16);
    }
    reader.TakeText(mTrailer);
}

void ToaHeader::TerminateTexts()
{
    // The last of the 32 characters is forced to 0, so a text that filled all 32 keeps 31.
    mTitle[31] = 0;
    mDataName[31] = 0;
    mTrailer[31] = 0;
    for (ToaFileEntry& entry : mFiles)
        entry.mName[31] = 0;
    for (ToaBlockEntry& block : mBlocks)
        block.mName[31] = 0;
}

_dword ToaHeader::CutEntryNames() const
{
    _dword cut = 0;
    for (_dword i = 0; i < _FILE_COUNT; i++)
    {
        // Bit i is set when entry i has no terminator within its 32 characters. For example, with
        // entries 0 and 3 unterminated the result is 0x9.
        if (std::wmemchr(mFiles[i].mName, 0, 32) == _null)
            cut |= 1u << i;
    }
    return cut;
}

_qword ToaHeader::TotalFileSize() const
{
    _qword total = 0;
    for (const ToaFileEntry& entry : mFiles)
        total += entry.mSize;
    return total;
}

_qword ToaHeader::ExpectedPackageLength() const
{
    // The header's size plus every file and block size gives the expected length. A version 1
    // header lacks the key field, so _KEY_SIZE is taken off.
    _qword length = _SIZE + TotalFileSize();
    for (const ToaBlockEntry& block : mBlocks)
        length += (_dword) block.mSize;
    return mVersion == 1 ? length - _KEY_SIZE : length;
}

_dword ToaHeader::Write(_byte* output) const
{
    FieldWriter writer(output);
    writer.Put(&mMagic, 4);
    writer.Put(&mVersion, 4);
    writer.Put(mTitle, 64);
    writer.Put(mDataName, 64);
    writer.Put(&mValue, 4);
    // The key is written for every version but 1. The entry arrays go out as their in-memory
    // bytes, and the return value is the byte count written. The output must have room for it.
    if (mVersion != 1)
        writer.Put(&mKey, _KEY_SIZE);
    writer.Put(mFiles, sizeof(mFiles));
    writer.Put(mBlocks, sizeof(mBlocks));
    writer.Put(mTrailer, 64);
    return writer.Offset();
}

Hash128 ComputePackageKey(StringPtr keyText)
{
    _byte key[16] = {};
    // The 16 bytes that KeyFromString16 fills from the text are hashed by ComputeMd5Variant into
    // the package key.
    KeyFromString16(key, keyText.Get());
    return ComputeMd5Variant(key, sizeof(key));
}

String ExtractUrlHost(StringPtr url)
{
    Array<String> parts;
    StringFormatter::Split(url, parts, L"/?", L" \t");
    for (_dword i = 0; i < parts.GetLength(); i++)
    {
        const String& part = parts[i];
        if (part.IsEmpty() || StringPtr(part).StartsWith(L"http"))
            continue;
        _dword colon = StringPtr(part).Find(L':');
        return colon == (_dword) -1 ? part : part.SubString(0, colon);
    }
    return String();
}

} // namespace Tavro
