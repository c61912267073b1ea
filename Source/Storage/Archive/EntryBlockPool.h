// EntryBlockPool: the shared blocks (SharedBuffer) of zip entries. A block
// that a closed or replaced entry held alone is kept by its size class for
// the entries of a later open, so that unpacking lands in memory that is
// already mapped and touched instead of fresh pages. Sizes are rounded up to
// whole steps of 1 KB. One pool for the process, under its own lock.
#pragma once

#include "Common/Types.h"

namespace Tavro
{
namespace EntryBlockPool
{

const _dword _STEP = 1024;
// What the pool keeps at most by default.
const _qword _DEFAULT_LIMIT = 64ull * 1024 * 1024;

// A SharedBuffer (count 1) of at least size bytes (size > 0): a kept one of
// its size class, else a new one; null when memory runs out.
void* Take(_dword size);

// Drops one reference on a block of Take made for size bytes: the block is
// kept when that was its only reference and the pool has room, else it is
// released as usual. Null is ignored.
void Give(void* block, _dword size);

// The bytes the pool may keep (0: the default); kept blocks beyond it go.
void SetLimit(_qword bytes);
_qword GetKeptBytes();

} // namespace EntryBlockPool
} // namespace Tavro
