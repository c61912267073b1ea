// MemArchive: resources held in memory (see MemEntryTable for the entry
// names), filled by writes or in one step from an archive image: the byte
// form in which any archive saves all its resources (SaveToImage). A memory
// archive may have a name, which then acts as the extension of its
// resources.
//
// An image is a sequence of entries that fills it exactly, all numbers
// little-endian: the name's length n in UTF-16 units (4 bytes), the name and
// one NUL unit (2 x (n + 1) bytes), the data's length d (4 bytes) and the
// data (d bytes). As saved, it is one LZMA-compressed block (empty when it
// holds nothing).
#pragma once

#include "Storage/Archive/MemEntryArchive.h"

namespace Tavro
{

class MemArchive : public MemEntryArchive
{
public:
    MemArchive(PlatformLock* ownerLock, StreamCount* streams, StringPtr path, StringPtr name);

    // Stores every entry of the image (decompressed first when it is a
    // compressed block). False at the first entry that is cut short or
    // reaches beyond the image; the entries before it stay.
    bool Open(const void* image, _dword size);

    _dword GetType() override { return _TYPE_MEM; }
};

} // namespace Tavro
