// The kept blocks of zip entries, by size class.
#include "Storage/Archive/EntryBlockPool.h"

#include "Common/Array.h"
#include "Common/Hash.h"
#include "Common/Memory.h"
#include "Platform/PlatformLock.h"

namespace Tavro
{
namespace EntryBlockPool
{

namespace
{

// This is the single pool's state. mKept counts the bytes of kept blocks by their size class,
// never by the sizes callers asked for.
struct Pool
{
    Pool() : mClasses(397), mKept(0), mLimit(_DEFAULT_LIMIT)
    {
        mLock.SetEnabled(true);
        mLock.Initialize();
    }
    // At process exit every kept block is released.
    ~Pool() { Trim(0); }

    // Frees kept blocks until at most limit bytes are kept (under the lock).
    void Trim(_qword limit)
    {
        // Classes are visited in hash order, and blocks are released from the back of each class
        // until the kept bytes are at most the limit. Emptied classes stay in the hash.
        for (auto it = mClasses.GetHead(); it && mKept > limit; it.Next())
        {
            Array<void*>& blocks = it.GetValue();
            // The size class is stored in the key's first word, with the other words zero.
            _dword size = it.GetKey().mWords[0];
            while (blocks.GetLength() != 0 && mKept > limit)
            {
                Memory::ReleaseShared(blocks.GetLast());
                blocks.RemoveAt(blocks.GetLength() - 1);
                mKept -= size;
            }
        }
    }

    PlatformLock                 mLock;
    Hash<Hash128, Array<void*>>  mClasses;   // size class -> kept blocks
    _qword                       mKept;
    _qword                       mLimit;
};

Pool& GetPool()
{
    // The pool is built on first use.
    static Pool pool;
    return pool;
}

_dword SizeClass(_dword size)
{
    // Sizes round up to whole steps: 1500 becomes 2048, and 1024 stays 1024. When rounding would
    // reach the memory limit, the exact size is used.
    _qword rounded = ((_qword) size + _STEP - 1) / _STEP * _STEP;
    return rounded < Memory::_SIZE_LIMIT ? (_dword) rounded : size;
}

class PoolScope
{
public:
    explicit PoolScope(Pool& pool) : mPool(pool) { mPool.mLock.Enter(); }
    ~PoolScope() { mPool.mLock.Leave(); }

private:
    Pool& mPool;
};

} // namespace

void* Take(_dword size)
{
    _dword sizeClass = SizeClass(size);
    Pool& pool = GetPool();
    {
        PoolScope scope(pool);
        auto it = pool.mClasses.Find(Hash128::ConstructFromWords(sizeClass, 0, 0, 0));
        // The newest kept block of the class is reused.
        if (it && it.GetValue().GetLength() != 0)
        {
            Array<void*>& blocks = it.GetValue();
            void* block = blocks.GetLast();
            blocks.RemoveAt(blocks.GetLength() - 1);
            pool.mKept -= sizeClass;
            return block;
        }
    }
    // Allocation happens after the lock is released, so the pool is not held while memory is
    // allocated.
    return Memory::AllocateShared(sizeClass);
}

void Give(void* block, _dword size)
{
    if (block == _null)
        return;
    // Give must get a size of the same class that Take was given, or the kept-byte count and the
    // class list go wrong.
    _dword sizeClass = SizeClass(size);
    Pool& pool = GetPool();
    // A block that still has other references is only released, never kept.
    if (Memory::GetSharedReferences(block) == 1)
    {
        PoolScope scope(pool);
        if (pool.mKept + sizeClass <= pool.mLimit)
        {
            auto it = pool.mClasses.Find(Hash128::ConstructFromWords(sizeClass, 0, 0, 0));
            if (!it)
                it = pool.mClasses.Insert(Hash128::ConstructFromWords(sizeClass, 0, 0, 0));
            // If the block cannot be added to its class, it falls through and is released.
            if (it && it.GetValue().Add(block) != (_dword) -1)
            {
                pool.mKept += sizeClass;
                return;
            }
        }
    }
    Memory::ReleaseShared(block);
}

void SetLimit(_qword bytes)
{
    Pool& pool = GetPool();
    PoolScope scope(pool);
    // A limit of 0 restores the default, and blocks kept beyond the new limit are freed at once.
    pool.mLimit = bytes != 0 ? bytes : _DEFAULT_LIMIT;
    pool.Trim(pool.mLimit);
}

_qword GetKeptBytes()
{
    Pool& pool = GetPool();
    PoolScope scope(pool);
    return pool.mKept;
}

} // namespace EntryBlockPool
} // namespace Tavro
