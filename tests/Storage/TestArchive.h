// Test stand-in archive: resources kept as byte strings in insertion order,
// served as memory streams. Enough to drive the archive base's operations.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Common/Memory.h"
#include "Storage/Archive/DataArchive.h"
#include "Storage/Stream/MemStream.h"

namespace TavroTest
{

using namespace Tavro;

class TestArchive : public DataArchive
{
public:
    // The fourth argument passed to DataArchive is an empty string; the lock and counter given
    // here become the base's mOwnerLock and mStreams, which OpenStream hands to every stream.
    TestArchive(PlatformLock* lock, StreamCount* streams, StringPtr path) : DataArchive(lock, streams, path, L"") {}

    // Names are not checked for duplicates: a repeated name is listed twice by EnumerateResources,
    // but Find, and so OpenStream and HasResource, only ever reach the earliest entry.
    void Put(const std::wstring& name, const std::string& bytes) { mItems.push_back({name, bytes}); }

    _dword GetType() override { return _TYPE_MEM; }

    IDataStream* OpenStream(StringPtr name) override
    {
        // A null answer for an unknown name lets TestResourceManager::OpenResource move on to its
        // next archive.
        const Item* item = Find(name);
        if (item == nullptr)
            return nullptr;
        // The stream gets its own block, not item->second's buffer, which a later Put can move
        // when the vector grows.
        void* block = Memory::AllocateSharedCopy(item->second.data(), item->second.size());
        // Every stream carries a default Hash128 and the item's byte count as its size.
        return new MemStream(mOwnerLock, mStreams, name, (_dword) item->second.size(), Hash128(), block);
    }
    bool WriteResource(StringPtr, const void*, _dword, const Hash128&) override { return false; }
    bool RemoveResource(StringPtr) override { return false; }
    bool GetResourceInfo(StringPtr, _dword&, Hash128&) override { return false; }
    bool HasResource(StringPtr name) override { return Find(name) != nullptr; }
    // Names go out in insertion order, and the count comes back even when no callback is given.
    _dword EnumerateResources(ResourceCallback callback, void* context1, void* context2) override
    {
        if (callback != nullptr)
            for (const Item& item : mItems)
                callback(StringPtr(item.first.c_str()), context1, context2);
        return (_dword) mItems.size();
    }

private:
    typedef std::pair<std::wstring, std::string> Item;

    // A linear scan with exact, case-sensitive comparison that returns the first match.
    const Item* Find(StringPtr name) const
    {
        for (const Item& item : mItems)
            if (item.first == name.Get())
                return &item;
        return nullptr;
    }

    std::vector<Item> mItems;
};

} // namespace TavroTest
