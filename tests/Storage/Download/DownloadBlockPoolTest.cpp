// The blocks of resources being downloaded: the smallest kept block that
// fits is handed out again, new blocks come in whole 64 KB steps, and the
// pool keeps no more than its limits.
#include <gtest/gtest.h>

#include <vector>

#include "Storage/Download/DownloadBlockPool.h"

using namespace Tavro;

namespace
{

TEST(DownloadBlockPoolTest, SmallestFittingBlockIsHandedOutAgain)
{
    DownloadBlockPool pool;
    _dword small = 0, large = 0;
    _byte* a = pool.Take(1000, small);
    _byte* b = pool.Take(200000, large);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(small, 65536u);
    EXPECT_EQ(large, 262144u);
    a[small - 1] = 1;
    b[large - 1] = 2;
    pool.Give(b, large);
    pool.Give(a, small);
    EXPECT_EQ(pool.GetKeptCount(), 2u);

    _dword capacity = 0;
    EXPECT_EQ(pool.Take(65536, capacity), a);
    EXPECT_EQ(capacity, small);
    EXPECT_EQ(pool.Take(70000, capacity), b);
    EXPECT_EQ(capacity, large);
    // Nothing kept fits: a new block.
    _byte* c = pool.Take(10, capacity);
    EXPECT_NE(c, a);
    EXPECT_NE(c, b);
    pool.Give(a, small);
    pool.Give(b, large);
    pool.Give(c, capacity);
    pool.Give(nullptr, 0);
    EXPECT_EQ(pool.GetKeptCount(), 3u);
}

TEST(DownloadBlockPoolTest, PoolKeepsNoMoreThanItsLimits)
{
    DownloadBlockPool pool;
    std::vector<std::pair<_byte*, _dword>> blocks;
    for (_dword i = 0; i < DownloadBlockPool::_KEPT_BLOCKS + 5; i++)
    {
        _dword capacity = 0;
        blocks.push_back({pool.Take(100, capacity), capacity});
    }
    for (auto& block : blocks)
        pool.Give(block.first, block.second);
    EXPECT_EQ(pool.GetKeptCount(), DownloadBlockPool::_KEPT_BLOCKS);

    DownloadBlockPool bytes;
    _dword capacity = 0;
    _byte* huge = bytes.Take((_dword) DownloadBlockPool::_KEPT_BYTES, capacity);
    _byte* more = nullptr;
    _dword moreCapacity = 0;
    more = bytes.Take(100, moreCapacity);
    bytes.Give(more, moreCapacity);
    bytes.Give(huge, capacity);   // beyond the byte limit with the other one kept: freed
    EXPECT_EQ(bytes.GetKeptCount(), 1u);
}

} // namespace
