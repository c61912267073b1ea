// ManifestData: the table of contents of a game's resources (version, total
// size, path, the entries by key in load order and the group names), and its
// two file formats: the binary "TOC1" form (read only) and the text form.
// The resource manifest and the disk archive each keep one.
#pragma once

#include "Common/Array.h"
#include "Common/Hash.h"
#include "Common/Hash128.h"
#include "Common/String.h"
#include "Common/Types.h"

namespace Tavro
{

class File;
class MemBuffer;
class TextReader;

struct ManifestEntry
{
    String  mName;      // canonical, lower-case path
    Hash128 mKey;       // ResourceKey of the name
    _dword  mLength;
    _dword  mOffset;    // in the remote pack; _NOT_IN_PACK when absent
    Hash128 mDigest;    // MD5 variant of the resource's bytes
    String  mGroup;     // may be empty

    ManifestEntry() : mLength(0), mOffset(0xFFFFFFFF) {}
};

class ManifestData
{
public:
    // Offset (and length) value meaning "not given".
    static const _dword _NOT_IN_PACK = 0xFFFFFFFF;
    // The first four bytes of a binary manifest: "TOC1".
    static const _dword _MAGIC = 0x31434F54;
    // Names and groups are limited to this many UTF-16 units.
    static const _dword _NAME_UNITS = 1023;

    typedef Hash<Hash128, ManifestEntry> EntryTable;

    ManifestData();

    // Version, total size and path reset; entries and groups emptied.
    void Clear();

    // The text form from the reader's cursor, or the binary form when the
    // buffer begins with the magic. Entries add to those already held.
    void ReadText(TextReader& reader);
    // The binary form from the start of the buffer; false, with nothing
    // read, when the magic is missing.
    bool ReadBinary(MemBuffer& buffer);
    // The text form at the file's position (system code page, CR LF lines).
    bool WriteText(File& file) const;

    // The first entry with the key; null when there is none.
    const ManifestEntry* Find(const Hash128& key) const;

    _dword GetVersion() const { return mVersion; }
    void SetVersion(_dword version) { mVersion = version; }
    _dword GetTotalSize() const { return mTotalSize; }
    StringPtr GetPath() const { return StringPtr(mPath); }
    void SetPath(StringPtr path) { mPath.Assign(path); }
    const EntryTable& GetEntries() const { return mEntries; }
    const Array<String>& GetGroups() const { return mGroups; }
    bool HasGroup(StringPtr group) const;

private:
    // Files an entry under the canonical form of its name. Its group joins
    // the group list when it is new, an empty one only when listEmpty.
    void AddEntry(StringPtr name, _dword length, _dword offset, const Hash128& digest, StringPtr group,
                  bool listEmpty);
    void ReadTextLine(Array<String>& fields, String& folder);

    _dword              mVersion;
    _dword              mTotalSize;
    String              mPath;
    EntryTable          mEntries;
    Array<String>       mGroups;     // in the order first met
    Hash<String, _byte> mGroupSet;   // the same names, for lookups
};

} // namespace Tavro
