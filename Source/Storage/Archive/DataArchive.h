// DataArchive: what every archive kind shares: the owner lock and stream
// count, the mount path, the name, the version, the read-only flag and a set
// of canonical names (the disk archive's deleted names), and the archive
// image writer.
#pragma once

#include "Common/Hash.h"
#include "Common/String.h"
#include "Common/Types.h"
#include "Platform/PlatformLock.h"
#include "Storage/Archive/IDataArchive.h"
#include "Storage/Stream/StreamCount.h"

namespace Tavro
{

class DataArchive : public IDataArchive
{
public:
    // The path is trimmed of "\", "/" and blanks at both ends, "/" becomes
    // "\" and "." becomes ""; the name is kept as given. The streams it
    // hands out are counted in streams (when given), the owner's count.
    DataArchive(PlatformLock* ownerLock, StreamCount* streams, StringPtr path, StringPtr name);
    ~DataArchive() override;

    DataArchive(const DataArchive&) = delete;
    DataArchive& operator=(const DataArchive&) = delete;

    StringPtr GetPath() override { return StringPtr(mPath); }
    StringPtr GetName() override { return StringPtr(mName); }
    _dword GetVersion() override { return mVersion; }
    void SetVersion(_dword version) override { mVersion = version; }
    bool IsReadOnly() override { return mReadOnly != 0; }

    // Clears the image, enumerates this archive with the image writer (each
    // resource loaded through the Kernel's resource manager, decompressed;
    // empty ones left out) and compresses a non-empty image with LZMA.
    void SaveToImage(MemBuffer& image) override;

protected:
    PlatformLock*       mOwnerLock;
    StreamCount*        mStreams;
    String              mPath;
    String              mName;
    _dword              mVersion;
    _byte               mReadOnly;
    Hash<String, _byte> mNameSet;

private:
    static bool WriteImageEntry(StringPtr name, void* image, void* unused);
};

} // namespace Tavro
