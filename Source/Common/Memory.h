// Raw memory: plain blocks from the process heap, byte operations, and the
// reference-counted SharedBuffer.
//
// A SharedBuffer is handed around as the address of its data; a tag word
// (0x5442544E) and a 32-bit reference count lie in the eight bytes before it.
// It does not know its size: holders keep it beside the pointer. Counts are
// plain (not atomic): holders share a buffer on one thread or under their own
// lock.
//
// Every allocating operation refuses a size of 0, or of 0x7FFFFFFF bytes or
// more, with a null result and no message.
#pragma once

#include "Common/Types.h"

namespace Tavro
{
namespace Memory
{

// The tag word before the data of every SharedBuffer.
const _dword _SHARED_TAG = 0x5442544E;

// The smallest refused size.
const size_t _SIZE_LIMIT = 0x7FFFFFFF;

// A block of size bytes (contents undefined), or null. Heap exhaustion logs
// "[KL] Out of memory" and raises an assertion.
void* Allocate(size_t size);

// Gives a block of Allocate back; null is ignored.
void Free(void* pointer);

// A block of the run time's general-purpose allocator (std::malloc), for
// owners that give it back with std::free; null when it is exhausted. The
// caller reports the failure.
void* AllocateRuntime(size_t size);

// Grows or shrinks a block of AllocateRuntime, keeping its bytes (std::realloc);
// null, with the block left as it was, when the allocator gives no such block.
void* ReallocateRuntime(void* pointer, size_t size);

// Test support: makes allocations fail as an exhausted heap would. After
// skip more allocations succeed, the next count fail; (0, 0) ends it.
// Allocate, AllocateShared, AllocateRuntime and ReallocateRuntime count, on
// every thread.
void FailAllocations(_dword skip, _dword count);

void Copy(void* destination, const void* source, size_t count);
void Fill(void* destination, _byte value, size_t count);

// True when the first count bytes are equal (count 0: true).
bool Equal(const void* a, const void* b, size_t count);

// A new SharedBuffer of size bytes with count 1 (contents undefined), or null.
void* AllocateShared(size_t size);

// As AllocateShared, then copies size bytes from data unless data is null.
void* AllocateSharedCopy(const void* data, size_t size);

// Adds a reference and returns the same pointer; null gives null.
void* AddRefShared(void* pointer);

// The reference count of a SharedBuffer; 0 for null. A pointer that is not
// a live SharedBuffer raises an assertion and gives 0.
_dword GetSharedReferences(void* pointer);

// Drops a reference; frees the buffer and returns true when it was the last
// one. Null gives true. A pointer that is not a live SharedBuffer raises an
// assertion and is left alone (false).
bool ReleaseShared(void* pointer);

} // namespace Memory
} // namespace Tavro
