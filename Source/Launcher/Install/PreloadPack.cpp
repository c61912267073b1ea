// The merge of a preloaded data pack into the data folder's pack of the same
// name.
#include "Launcher/Install/PreloadPack.h"

#include "Common/Kernel.h"
#include "Common/Log.h"
#include "Common/MemBuffer.h"
#include "Storage/Stream/IDataStream.h"
#include "Storage/ResourceManager.h"

namespace Tavro
{

namespace
{

// The merge's step for one resource (source and target the archives); always
// true, so that every resource is visited.
//
// The resource is stored decompressed under the source's digest. That digest
// is the one published for the resource (taken over the bytes as they were
// shipped, usually a compressed block), the same digest the downloads store
// with the resources they write decompressed: a later comparison with the
// published digest finds the resource current. A digest taken over the
// decompressed bytes would never match it.
bool MergeArchiveEntryCallback(StringPtr name, void* source, void* target)
{
    IDataArchive* from = static_cast<IDataArchive*>(source);
    IDataArchive* to   = static_cast<IDataArchive*>(target);
    IDataStream* stream = from->OpenStream(name);
    if (stream == _null)
        return _true;
    // A resource that cannot be read whole leaves the target's copy, if any,
    // as it was.
    MemBuffer buffer;
    if (stream->ReadAll(buffer, _true))
        to->WriteResource(name, buffer.GetData(), buffer.GetSize(), stream->GetDigest());
    else
        LogFailure(L"[MC] Read preloaded resource failed: %ls", name.Get());
    Kernel::GetResourceManager()->ReleaseStream(stream);
    return _true;
}

} // namespace

bool MergePreloadPack(StringPtr source, StringPtr target, StringPtr dataFolder)
{
    // A manager that was there before belongs to its maker and stays.
    bool ownManager = Kernel::GetResourceManager() == _null;
    IResourceManager* manager = ResourceManager::Instance();
    if (manager == _null)
        return _false;
    IDataArchive* from = manager->OpenHashArchive(StringPtr(L""), source, _false, 0, 0);
    IDataArchive* to   = from != _null ? manager->OpenHashArchive(dataFolder, target, _true, 0, 0) : _null;
    bool merged = from != _null && to != _null;
    if (merged)
        from->EnumerateResources(&MergeArchiveEntryCallback, from, to);
    manager->CloseArchive(to);
    manager->CloseArchive(from);
    if (ownManager)
        manager->Release();
    return merged;
}

} // namespace Tavro
