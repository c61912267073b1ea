// Raw memory and SharedBuffer.
#include "Common/Memory.h"
#include "Common/Log.h"

#include <new>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

namespace Tavro
{
namespace Memory
{

// Header of a SharedBuffer, directly before its data.
struct SharedHeader
{
    // Must equal _SHARED_TAG while the buffer lives; ReleaseShared zeroes it when freeing.
    _dword mTag;
    // The number of holders; a buffer starts at 1 and is freed when it reaches 0.
    _dword mCount;
};

// The data starts exactly this many bytes after the block, which HeaderOf depends on.
static_assert(sizeof(SharedHeader) == 8, "the header is two 32-bit words");

static bool IsValidSize(size_t size)
{
    return size != 0 && size < _SIZE_LIMIT;
}

// Allocations still to pass, and then to fail, of FailAllocations.
static volatile LONG sFailSkip  = 0;
static volatile LONG sFailCount = 0;

// True when the allocation being made must fail (FailAllocations).
static bool IsFailureDue()
{
    // With no failures armed, this returns at once and touches no interlocked counter.
    if (sFailCount <= 0)
        return _false;
    // FailAllocations(2, 1) lets calls 1 and 2 pass, with skip at 1 and then 0; call 3 takes count
    // to 0 and fails; call 4 sees count 0 and passes.
    if (sFailSkip > 0 && InterlockedDecrement(&sFailSkip) >= 0)
        return _false;
    return InterlockedDecrement(&sFailCount) >= 0;
}

void FailAllocations(_dword skip, _dword count)
{
    // Count is cleared before skip is set, so no failure fires while the two are half-updated.
    InterlockedExchange(&sFailCount, 0);
    InterlockedExchange(&sFailSkip, (LONG) skip);
    InterlockedExchange(&sFailCount, (LONG) count);
}

void* AllocateRuntime(size_t size)
{
    return IsFailureDue() ? _null : malloc(size);
}

void* ReallocateRuntime(void* pointer, size_t size)
{
    return IsFailureDue() ? _null : realloc(pointer, size);
}

void* Allocate(size_t size)
{
    if (!IsValidSize(size))
        return _null;

    void* pointer = IsFailureDue() ? _null : HeapAlloc(GetProcessHeap(), 0, size);
    if (pointer == _null)
        LogFailure(L"[KL] Out of memory");
    TAVRO_ASSERT(pointer != _null);
    return pointer;
}

void Free(void* pointer)
{
    if (pointer != _null)
        HeapFree(GetProcessHeap(), 0, pointer);
}

void Copy(void* destination, const void* source, size_t count)
{
    // A count of 0 skips the call, so null pointers are accepted with it.
    if (count != 0)
        memcpy(destination, source, count);
}

void Fill(void* destination, _byte value, size_t count)
{
    if (count != 0)
        memset(destination, value, count);
}

bool Equal(const void* a, const void* b, size_t count)
{
    return count == 0 || memcmp(a, b, count) == 0;
}

void* AllocateShared(size_t size)
{
    if (!IsValidSize(size))
        return _null;

    // One block holds the header and the data; nothrow new gives null instead of throwing. The
    // size limit keeps size plus 8 from overflowing.
    _byte* block = IsFailureDue() ? _null : new (std::nothrow) _byte[sizeof(SharedHeader) + size];
    if (block == _null)
        return _null;

    SharedHeader* header = reinterpret_cast<SharedHeader*>(block);
    header->mTag   = _SHARED_TAG;
    header->mCount = 1;
    return block + sizeof(SharedHeader);
}

void* AllocateSharedCopy(const void* data, size_t size)
{
    void* pointer = AllocateShared(size);
    // With null data the buffer is still returned, with undefined contents.
    if (pointer != _null && data != _null)
        memcpy(pointer, data, size);
    return pointer;
}

static SharedHeader* HeaderOf(void* pointer)
{
    return reinterpret_cast<SharedHeader*>(static_cast<_byte*>(pointer) - sizeof(SharedHeader));
}

// The two checks before every count change: the tag, then a live count.
static bool CheckHeader(const SharedHeader* header, const wchar_t* path, int line)
{
    if (header->mTag != _SHARED_TAG)
    {
        // The path and line reported are those of the calling routine in this file.
        ReportAssertion(L"( (_dword*) realbuffer )[0] == 0x5442544E", path, line);
        return _false;
    }
    if (header->mCount < 1)
    {
        ReportAssertion(L"( (_dword*) realbuffer )[1] >= 1", path, line);
        return _false;
    }
    return _true;
}

void* AddRefShared(void* pointer)
{
    if (pointer == _null)
        return _null;

    SharedHeader* header = HeaderOf(pointer);
    if (CheckHeader(header, TAVRO_WIDE_TEXT(__FILE__), __LINE__))
        header->mCount++;
    return pointer;
}

_dword GetSharedReferences(void* pointer)
{
    if (pointer == _null)
        return 0;
    SharedHeader* header = HeaderOf(pointer);
    return CheckHeader(header, TAVRO_WIDE_TEXT(__FILE__), __LINE__) ? header->mCount : 0;
}

bool ReleaseShared(void* pointer)
{
    if (pointer == _null)
        return _true;

    SharedHeader* header = HeaderOf(pointer);
    if (!CheckHeader(header, TAVRO_WIDE_TEXT(__FILE__), __LINE__))
        return _false;

    // Any holder left keeps the buffer alive, and the result is false.
    if (--header->mCount != 0)
        return _false;

    // Cleared so that a second release of the same pointer fails the tag check
    // instead of freeing twice (as long as the memory was not handed out again).
    header->mTag = 0;
    // The header's address is the one new[] returned, so delete[] matches it.
    delete[] reinterpret_cast<_byte*>(header);
    return _true;
}

} // namespace Memory
} // namespace Tavro
