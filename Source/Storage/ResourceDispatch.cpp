// The resource manager's search: names accepted at the boundary, the search
// order over the archives, the bare-name lookups through the manifest and
// the search paths, and the fallback to the file system.
#include "Storage/ResourceManager.h"

#include "Common/Log.h"
#include "Common/MemBuffer.h"
#include "Common/Path.h"
#include "Storage/Archive/ArchiveKinds.h"
#include "Storage/Archive/DiskArchive.h"
#include "Storage/Stream/IDataStream.h"
#include "Storage/OwnerLock.h"
#include "Storage/ResourceManifest.h"

namespace Tavro
{

// Depth of the LocalPathScopes open on this thread.
static thread_local _dword sLocalPathScopes = 0;

// While a scope is open on this thread, AcceptName takes absolute names, and scopes nest through
// the counter.
ResourceManager::LocalPathScope::LocalPathScope()
{
    sLocalPathScopes++;
}

ResourceManager::LocalPathScope::~LocalPathScope()
{
    sLocalPathScopes--;
}

static bool IsSlash(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

// A relative name that stays where it is looked up: not rooted, no ":" (no
// drive, no alternate stream), no segment of dots and blanks only other than
// "." and "..", and no ".." that climbs above its start. No name, relative
// or absolute, may hold a device name or a segment the system would strip
// (Path::HasReservedSegment).
static bool IsSafeRelativeName(StringPtr name)
{
    const wchar_t* text = name.Get();
    if (text[0] == 0 || IsSlash(text[0]))
        return false;
    int depth = 0;
    const wchar_t* segment = text;
    for (const wchar_t* p = text;; p++)
    {
        if (*p == L':')
            return false;
        if (*p != 0 && !IsSlash(*p))
            continue;
        _dword length = (_dword) (p - segment);
        // Empty segments, as in "a//b", neither count nor cause a refusal. "a/../b" moves the
        // depth through 1, 0, 1 and is accepted; "../a" drops to -1 and is refused; "a/. /b" has a
        // segment of dots and blanks and is refused.
        bool dotsAndBlanks = length != 0;
        for (const wchar_t* c = segment; c < p; c++)
            dotsAndBlanks = dotsAndBlanks && (*c == L'.' || *c == L' ');
        bool single = length == 1 && segment[0] == L'.';
        bool upward = length == 2 && segment[0] == L'.' && segment[1] == L'.';
        if (upward && --depth < 0)
            return false;
        if (dotsAndBlanks && !single && !upward)
            return false;
        // "." and ".." are dots-and-blanks segments, so only ordinary segments raise the depth.
        if (length != 0 && !dotsAndBlanks)
            depth++;
        if (*p == 0)
            return true;
        segment = p + 1;
    }
}

const wchar_t* ResourceManager::AcceptName(wchar_t* buffer, StringPtr name)
{
    // The length is checked first so that the canonical form fits in a buffer of _NAME_CHARS. A
    // refused name is logged and gives null.
    if (name.Length() >= _NAME_CHARS)
    {
        LogFailure(L"[RM] Resource name too long refused : %ls", name.Get());
        return _null;
    }
    bool absolute = Path::IsAbsolutePath(name);
    // Absolute names pass only inside a LocalPathScope, and relative ones only when
    // IsSafeRelativeName holds. Either kind is refused when it has a reserved segment.
    if ((absolute ? sLocalPathScopes == 0 : !IsSafeRelativeName(name)) || Path::HasReservedSegment(name))
    {
        LogFailure(L"[RM] Unsafe resource name refused : %ls", name.Get());
        return _null;
    }
    return Path::MakeCanonicalPath(buffer, _NAME_CHARS, name);
}

bool ResourceManager::Apply(IDataArchive* archive, Request& request, StringPtr name)
{
    // True means the search stops at this archive. For writes that is always so, and the archive's
    // own answer is kept in mAnswer.
    switch (request.mOperation)
    {
    case _OPERATION_OPEN:
        request.mStream = archive->OpenStream(name);
        return request.mStream != _null;
    case _OPERATION_WRITE:
    case _OPERATION_WRITE_LOOSE:
        // The search ends at the first archive reached; its answer is the
        // result.
        request.mAnswer = archive->WriteResource(name, request.mData, request.mSize, request.mDigest);
        return true;
    case _OPERATION_DELETE:
        return archive->RemoveResource(name);
    case _OPERATION_EXISTS:
        return archive->HasResource(name);
    case _OPERATION_INFO:
        return archive->GetResourceInfo(name, request.mLength, request.mDigest);
    }
    return false;
}

bool ResourceManager::TryArchive(IDataArchive* archive, Request& request, StringPtr name)
{
    if (Apply(archive, request, name))
        return true;
    Operation operation = request.mOperation;
    // Only reads by a bare name are retried; writes, deletes and names with a directory get the
    // one direct try.
    if ((operation != _OPERATION_OPEN && operation != _OPERATION_EXISTS && operation != _OPERATION_INFO)
        || Path::HasDirectory(name))
        return false;

    ResourceManifest* manifest = ResourceManifest::GetCurrent();
    if (manifest != _null && manifest->IsEnabled())
    {
        String mapped = manifest->GetMappedName(name);
        // With an enabled manifest, its mapping is the only retry and the search paths are not
        // tried.
        return mapped.Length() != 0 && Apply(archive, request, mapped);
    }
    StringPtr archivePath = archive->GetPath();
    for (_dword i = mSearchPaths.GetLength(); i-- > 0;)
    {
        wchar_t candidate[_NAME_CHARS];
        Path::CombinePath(candidate, _NAME_CHARS, mSearchPaths[i].mPath, name);
        if (archivePath.Length() == 0)
        {
            if (Apply(archive, request, candidate))
                return true;
            continue;
        }
        wchar_t folder[_NAME_CHARS];
        Path::GetDirectoryInto(folder, _NAME_CHARS, candidate, true);
        // The search paths are walked from the last to the first. An archive with a path takes
        // only candidates that sit directly in its folder, and it is given the part after that
        // folder and one separator.
        if (StringPtr(folder).EqualsNoCase(archivePath)
            && Apply(archive, request, StringPtr(candidate + archivePath.Length() + 1)))
            return true;
    }
    return false;
}

bool ResourceManager::Fallback(Request& request, StringPtr name)
{
    // A DiskArchive made for this one call, on the manager's lock and stream list, stands for the
    // file system. A relative name opens it at the root and goes through TryArchive, so the
    // manifest and search-path retries still apply.
    DiskArchive archive(&mLock, &mStreams, L"");
    if (!Path::IsAbsolutePath(name))
        return archive.Open(L"", L"", _null) && TryArchive(&archive, request, name);

    // The program's own absolute path: its folder, and the name in it.
    String folder = Path::GetDirectory(name, true);
    StringPtr file = Path::GetNamePart(name);
    bool write = request.mOperation == _OPERATION_WRITE || request.mOperation == _OPERATION_WRITE_LOOSE;
    if (folder.Length() == 0 || file.Length() == 0)
        return false;
    // For an absolute name, the folder is created for writes and opened for reads, and the archive
    // is asked for the bare file name.
    if (!(write ? archive.Create(folder) : archive.Open(folder, L"", _null)))
        return false;
    if (!Apply(&archive, request, file))
        return false;
    // The stream was opened under the bare file name, so it is renamed to the full path the caller
    // asked for.
    if (request.mStream != _null)
        request.mStream->SetName(name);
    return true;
}

bool ResourceManager::Dispatch(Request& request, StringPtr name)
{
    // With no archives, or with an absolute name, only the file system is asked.
    if (mArchives.GetLength() == 0 || Path::IsAbsolutePath(name))
        return Fallback(request, name);

    bool loose = request.mOperation == _OPERATION_WRITE_LOOSE;
    wchar_t extension[_NAME_CHARS];
    Path::GetExtensionInto(extension, _NAME_CHARS, name);
    // Archives named after the extension come first, compared without case, and loose writes skip
    // this step. For "info", the first such archive that fails ends the search with false.
    if (!loose && extension[0] != 0)
    {
        for (_dword i = 0; i < mArchives.GetLength(); i++)
        {
            if (!mArchives[i]->GetName().EqualsNoCase(extension))
                continue;
            if (TryArchive(mArchives[i], request, name))
                return true;
            if (StringPtr(extension).EqualsText(L"info"))
                return false;
        }
    }
    // Unnamed archives come next, from the last to the first: pass 0 takes those with a path and
    // pass 1 those without. Loose writes only reach kinds that allow them.
    for (int pass = 0; pass < 2; pass++)
    {
        for (_dword i = mArchives.GetLength(); i-- > 0;)
        {
            IDataArchive* archive = mArchives[i];
            bool mounted = archive->GetPath().Length() != 0;
            if (archive->GetName().Length() != 0 || mounted != (pass == 0))
                continue;
            if (loose && !ArchiveKind::Of(archive).mLooseWrites)
                continue;
            if (TryArchive(archive, request, name))
                return true;
        }
    }
    // The file system is tried last, and only when no archive kind serves files itself.
    for (_dword i = 0; i < mArchives.GetLength(); i++)
    {
        if (ArchiveKind::Of(mArchives[i]).mServesFiles)
            return false;
    }
    return Fallback(request, name);
}

bool ResourceManager::Run(Request& request, StringPtr name)
{
    wchar_t canonical[_NAME_CHARS];
    // The name is checked and made canonical before the lock is taken. The lock then covers the
    // search and the open callback, which sees the canonical name.
    if (AcceptName(canonical, name) == _null)
        return false;
    OwnerLockScope scope(&mLock);
    bool found = Dispatch(request, canonical);
    bool write = request.mOperation == _OPERATION_WRITE || request.mOperation == _OPERATION_WRITE_LOOSE;
    if (found && request.mOperation == _OPERATION_OPEN && mOpenCallback != _null)
        mOpenCallback(canonical, request.mStream);
    // A write succeeds only when an archive was reached and that archive reported success.
    return write ? found && request.mAnswer : found;
}

IDataStream* ResourceManager::OpenResource(StringPtr name)
{
    Request request(_OPERATION_OPEN);
    return Run(request, name) ? request.mStream : _null;
}

bool ResourceManager::WriteAny(Operation operation, StringPtr name, const void* data, _dword size,
                               const Hash128& digest)
{
    Request request(operation);
    request.mData      = data;
    request.mSize      = size;
    request.mDigest    = digest;
    return Run(request, name);
}

bool ResourceManager::WriteResourceBuffer(StringPtr name, const MemBuffer& buffer, const Hash128& digest)
{
    return WriteResource(name, buffer.GetData(), buffer.GetSize(), digest);
}

bool ResourceManager::WriteResource(StringPtr name, const void* data, _dword size, const Hash128& digest)
{
    return WriteAny(_OPERATION_WRITE, name, data, size, digest);
}

bool ResourceManager::WriteLooseResourceBuffer(StringPtr name, const MemBuffer& buffer, const Hash128& digest)
{
    return WriteLooseResource(name, buffer.GetData(), buffer.GetSize(), digest);
}

bool ResourceManager::WriteLooseResource(StringPtr name, const void* data, _dword size, const Hash128& digest)
{
    return WriteAny(_OPERATION_WRITE_LOOSE, name, data, size, digest);
}

bool ResourceManager::DeleteResource(StringPtr name)
{
    Request request(_OPERATION_DELETE);
    return Run(request, name);
}

bool ResourceManager::GetResourceInfo(StringPtr name, _dword& length, Hash128& digest)
{
    Request request(_OPERATION_INFO);
    if (!Run(request, name))
        return false;
    // On failure, the caller's length and digest are left untouched.
    length = request.mLength;
    digest = request.mDigest;
    return true;
}

bool ResourceManager::ResourceExists(StringPtr name)
{
    Request request(_OPERATION_EXISTS);
    return Run(request, name);
}

} // namespace Tavro
