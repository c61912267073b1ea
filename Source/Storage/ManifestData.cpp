// Reading and writing the manifest's two file formats.
#include "Storage/ManifestData.h"

#include "Common/Log.h"
#include "Common/MemBuffer.h"
#include "Common/Path.h"
#include "Common/StringFormatter.h"
#include "Common/TextReader.h"
#include "Platform/File.h"
#include "Platform/TextWriter.h"
#include "Storage/ResourceKey.h"

namespace Tavro
{

ManifestData::ManifestData() : mVersion(0), mTotalSize(0), mEntries(397)
{
}

void ManifestData::Clear()
{
    mVersion   = 0;
    mTotalSize = 0;
    mPath.AssignText(L"");
    mEntries.Clear();
    // Both group containers are emptied together. AddEntry lists a group only when mGroupSet lacks
    // it, so a stale set would keep the group out of a fresh mGroups.
    mGroups.FreeData();
    mGroupSet.Clear();
}

bool ManifestData::HasGroup(StringPtr group) const
{
    return mGroupSet.Find(group).IsValid();
}

const ManifestEntry* ManifestData::Find(const Hash128& key) const
{
    EntryTable::Iterator it = mEntries.Find(key);
    return it ? &it.GetValue() : _null;
}

void ManifestData::AddEntry(StringPtr name, _dword length, _dword offset, const Hash128& digest, StringPtr group,
                            bool listEmpty)
{
    wchar_t canonical[ResourceKey::_NAME_CHARS];
    // The key is taken from the same text that mName stores: the name joined to an empty folder.
    StringPtr canonicalName = ResourceKey::MakeCanonical(canonical, ResourceKey::_NAME_CHARS, name, L"");
    ResourceKey key(canonicalName);
    EntryTable::Iterator it = mEntries.Insert(key);
    // When Insert gives no slot, the entry is dropped, and the group list and total size stay as
    // they were.
    if (!it)
        return;
    ManifestEntry& entry = it.GetValue();
    entry.mName.Assign(canonicalName);
    entry.mKey    = key;
    entry.mLength = length;
    entry.mOffset = offset;
    entry.mDigest = digest;
    entry.mGroup.Assign(group);
    // A group joins mGroups only after mGroupSet accepts it, which keeps the two in step. The
    // binary reader passes listEmpty false and the text reader passes true, so only text manifests
    // list the empty group, and only once.
    if ((group.Length() != 0 || listEmpty) && !HasGroup(group) && mGroupSet.Insert(String(group)))
        mGroups.Add(String(group));
    // Only entries with both an offset and a length count, and mTotalSize tracks the furthest end
    // among them.
    if (offset != _NOT_IN_PACK && length != _NOT_IN_PACK)
    {
        // The sum is widened to 64 bits so it cannot wrap. An offset of 0xFFFFFF00 with a length
        // of 0x200 gives 0x100000100, which is clamped to 0xFFFFFFFF instead of becoming 0x100.
        _qword end = (_qword) offset + length;
        if (end > mTotalSize)
            mTotalSize = end > 0xFFFFFFFFull ? 0xFFFFFFFF : (_dword) end;
    }
}

// A name or group field of count units: the first 1023 are kept and the
// rest skipped, so that the fields after it are read where they lie. False
// when the data ends inside it.
static bool ReadNameField(MemBuffer& buffer, String& text, _dword count)
{
    // Each unit is two bytes, so the whole field must fit in what remains before any of it is
    // read. For example, a count of 1500 keeps 1023 units and then skips 477 units, which is 954
    // bytes.
    _dword kept = count > ManifestData::_NAME_UNITS ? ManifestData::_NAME_UNITS : count;
    if (count > buffer.GetRemaining() / 2 || !buffer.ReadWideString(text, kept))
        return false;
    if (count == kept)
        return true;
    LogTrace(L"[RM] Manifest name of %u units cut to %u: %ls", count, kept, buffer.GetName().Get());
    return buffer.Advance((int) ((_qword) (count - kept) * 2));
}

// Binary form: magic, count, version, then count entries of name length,
// name, digest, length, offset, group length and group; a group length of 0
// repeats the group of the entry before.
bool ManifestData::ReadBinary(MemBuffer& buffer)
{
    // Reading always starts at byte 0, so ReadText can hand over its reader after peeking at the
    // magic.
    buffer.Seek(0);
    _dword magic = 0, count = 0, version = 0;
    if (!buffer.ReadUint32(magic) || magic != _MAGIC)
        return false;
    // A magic with no full count and version still counts as success; the version and the entries
    // stay as they were.
    if (!buffer.ReadUint32(count) || !buffer.ReadUint32(version))
        return true;
    mVersion = version;
    // These are kept across entries, so the first entry with a group length of 0 gets an empty
    // group.
    String name, group;
    for (_dword i = 0; i < count; i++)
    {
        _dword nameLength = 0, groupLength = 0, length = 0, offset = 0;
        Hash128 digest;
        // A name length of 0, or a cut entry below, ends the list early. Entries already added
        // stay, and the result is still true.
        if (!buffer.ReadUint32(nameLength) || nameLength == 0)
            break;
        if (!ReadNameField(buffer, name, nameLength) || !buffer.ReadHash128(digest) || !buffer.ReadUint32(length)
            || !buffer.ReadUint32(offset) || !buffer.ReadUint32(groupLength))
            break;
        if (groupLength != 0 && !ReadNameField(buffer, group, groupLength))
            break;
        AddEntry(name, length, offset, digest, group, false);
    }
    return true;
}

// A number field of the text form: a signed decimal ("-5", "+7", "42"),
// kept as its 32-bit two's complement. Anything else, or a value outside
// -2147483648 to 4294967295, is refused.
static bool ParseNumber(StringPtr text, _dword& value)
{
    const wchar_t* p = text.Get();
    // Worked values: "-5" gives 0xFFFFFFFB, "+7" gives 7, "-" is refused, "4294967296" is refused
    // at its last digit, and "-2147483648" gives 0x80000000.
    bool negative = *p == L'-';
    if (*p == L'-' || *p == L'+')
        p++;
    if (*p == 0)
        return false;
    _qword number = 0;
    for (; *p != 0; p++)
    {
        if (*p < L'0' || *p > L'9')
            return false;
        number = number * 10 + (_dword) (*p - L'0');
        // The bound is checked after every digit, so the 64-bit accumulator stays at most
        // 0xFFFFFFFF * 10 + 9 however long the text is.
        if (number > (negative ? 0x80000000ull : 0xFFFFFFFFull))
            return false;
    }
    value = negative ? (_dword) (0 - number) : (_dword) number;
    return true;
}

// The second field decides the record: "$" sets the path, "#" or "*" sets the version, "[]" sets
// the folder for the lines that follow, and anything else is an entry. Lines with one field are
// ignored.
void ManifestData::ReadTextLine(Array<String>& fields, String& folder)
{
    _dword count = fields.GetLength();
    if (count < 2)
        return;
    StringPtr second(fields[1]);
    if (second.EqualsText(L"$"))
    {
        mPath = fields[0];
        return;
    }
    if (second.EqualsText(L"#") || second.EqualsText(L"*"))
    {
        String number(fields[0]);
        // A leading "v" is dropped, so "v12|#" sets version 12.
        number.TrimLeftChar(L'v');
        _dword version = 0;
        if (ParseNumber(number, version))
            mVersion = version;
        else
            LogFailure(L"[RM] Manifest version refused: %ls", fields[0].Get());
        return;
    }
    if (second.EqualsText(L"[]"))
    {
        // "*" resets to no folder, which is how WriteText marks entries without a directory. The
        // folder lives in ReadText and lasts until the next folder line.
        folder = StringPtr(fields[0]).EqualsText(L"*") ? String() : fields[0];
        return;
    }
    if (count < 3)
    {
        LogFailure(L"[RM] Manifest line refused: %ls", fields[0].Get());
        return;
    }
    _dword offset = _NOT_IN_PACK, length = 0, next = 2;
    // An entry is name|digest|#offset|length|group, where the offset and the group are optional.
    // "a.png|<hex>|#100|20|ui" gives offset 100, length 20 and group "ui", while "a.png|<hex>|20"
    // gives no offset, length 20 and no group.
    bool inPack = StringPtr(fields[2]).StartsWithChar(L'#');
    if (inPack && (count < 4 || !ParseNumber(StringPtr(fields[2]).Offset(1), offset)))
    {
        LogFailure(L"[RM] Manifest offset refused: %ls", fields[0].Get());
        return;
    }
    next = inPack ? 3 : 2;
    if (!ParseNumber(fields[next], length))
    {
        LogFailure(L"[RM] Manifest length refused: %ls", fields[0].Get());
        return;
    }
    wchar_t full[ResourceKey::_NAME_CHARS];
    Path::CombinePath(full, ResourceKey::_NAME_CHARS, folder, fields[0]);
    StringPtr group = next + 1 < count ? StringPtr(fields[next + 1]) : StringPtr();
    AddEntry(full, length, offset, Hash128::ParseHex(fields[1]), group, true);
}

// Text form: one record a line, fields between "|", empty fields skipped;
// the first field of a line is lower-cased.
void ManifestData::ReadText(TextReader& reader)
{
    if (reader.GetSize() >= 4 && reader.GetData()[0] == 'T' && reader.GetData()[1] == 'O'
        && reader.GetData()[2] == 'C' && reader.GetData()[3] == '1')
    {
        ReadBinary(reader);
        return;
    }
    reader.SetSeparators(L"|");
    String folder, field;
    Array<String> fields;
    while (reader.ReadToken(field))
    {
        // Only the first field of each line is lower-cased; the digest, the numbers and the group
        // keep their case.
        field.ToLowerAscii();
        fields.FreeData();
        fields.Add(field);
        while (reader.ReadTokenInLine(field))
            fields.Add(field);
        ReadTextLine(fields, folder);
    }
}

static bool WriteLine(TextWriter& writer, const String& line)
{
    return writer.Write(line.Get()) && writer.Write(L"\r\n");
}

bool ManifestData::WriteText(File& file) const
{
    TextWriter writer;
    // The caller's file is handed to the writer here and handed back at the end, whether or not
    // writing succeeded.
    writer.GetFile().Attach(file);
    writer.SetEncoding(_TEXT_ANSI);
    bool written = true;
    if (mPath.Length() != 0)
        written = WriteLine(writer, StringFormatter::Format(L"%ls|$", mPath.Get()));
    // The version goes out as a signed number: 0xFFFFFFFB is written as "v-5|#", which ParseNumber
    // reads back to the same 32 bits.
    if (written && mVersion != 0)
        written = WriteLine(writer, StringFormatter::Format(L"v%d|#", (int) mVersion));
    String folder;
    bool first = true;
    for (EntryTable::Iterator it = mEntries.GetHead(); written && it; it.Next())
    {
        const ManifestEntry& entry = it.GetValue();
        String directory = Path::GetDirectory(entry.mName, true);
        // A folder line is written when the directory differs from the entry before. For the first
        // entry it is written only when there is a directory, since the reader starts with no
        // folder.
        if ((first && directory.Length() != 0) || (!first && !StringPtr(directory).Equals(folder)))
            written = WriteLine(writer, StringFormatter::Format(L"%ls|[]", directory.Length() != 0 ? directory.Get() : L"*"));
        first  = false;
        folder = directory;
        String line = StringFormatter::Format(L"%ls|%ls", Path::GetNamePart(entry.mName).Get(),
                                              entry.mDigest.ToHexString().Get());
        // The "#" prefix is what lets ReadTextLine tell the offset from the length.
        if (entry.mOffset != _NOT_IN_PACK)
            line.AppendString(StringFormatter::Format(L"|#%u", entry.mOffset));
        line.AppendString(StringFormatter::Format(L"|%u", entry.mLength));
        if (entry.mGroup.Length() != 0)
            line.AppendString(StringFormatter::Format(L"|%ls", entry.mGroup.Get()));
        if (written)
            written = WriteLine(writer, line);
    }
    file.Attach(writer.GetFile());
    return written;
}

} // namespace Tavro
