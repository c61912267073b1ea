// Plain blocks, byte operations and SharedBuffer.
#include <gtest/gtest.h>
#include <string.h>

#include "Common/Memory.h"
#include "Support/LogCapture.h"

using namespace Tavro;

namespace
{

// The two header words before the data of a SharedBuffer.
const _dword* HeaderOf(const void* data)
{
    // The header is two 32-bit words just before the data: data - 8 is the tag word, and data - 4
    // is the reference count.
    return reinterpret_cast<const _dword*>(static_cast<const _byte*>(data) - 8);
}

} // namespace

// All three allocators return null for zero and for every size from 0x7FFFFFFF up, and they log
// nothing. Sizes past 32 bits check that the size is not cut first: 0x17FFFFFFF cut to 32 bits
// would read as 0x7FFFFFFF.
TEST(Memory, RefusesSizesOutOfRangeSilently)
{
    // 0x100000001 would read as 1 if the size were cut to 32 bits.
    const size_t sizes[] = {0, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, size_t(0x100000001ull),
                            size_t(0x17FFFFFFFull), size_t(-1)};
    LogCapture log;
    for (size_t size : sizes)
    {
        EXPECT_EQ(Memory::Allocate(size), nullptr) << size;
        EXPECT_EQ(Memory::AllocateShared(size), nullptr) << size;
        EXPECT_EQ(Memory::AllocateSharedCopy("abcdefgh", size), nullptr) << size;
    }
    // Refusing an out-of-range size is silent, unlike a heap failure, which logs a trace, an error
    // and an assertion.
    EXPECT_TRUE(log.Calls().empty());
}

TEST(Memory, LargestSizeGoesToTheHeap)
{
    LogCapture log;
    // 0x7FFFFFFE is one below the smallest refused size, so it is passed on to the heap.
    void* block = Memory::Allocate(0x7FFFFFFE);
    if (block != nullptr)
    {
        EXPECT_TRUE(log.Calls().empty());
        Memory::Free(block);
    }
    else
    {
        // The heap refused: the failure is logged and asserted.
        EXPECT_TRUE(log.TraceContains(L"[KL] Out of memory"));
        EXPECT_TRUE(log.ErrorContains(L"[KL] Out of memory"));
        EXPECT_TRUE(log.ErrorContains(L"Assertion Failed : pointer != _null"));
    }
}

// The plain block is filled, copied and compared byte by byte. Equal over 63 bytes ignores the
// changed last byte, and freeing null is accepted.
TEST(Memory, PlainBlockRoundTrip)
{
    _byte* block = static_cast<_byte*>(Memory::Allocate(64));
    ASSERT_NE(block, nullptr);
    Memory::Fill(block, 0xAB, 64);
    for (int i = 0; i < 64; i++)
        ASSERT_EQ(block[i], 0xAB);

    _byte copy[64];
    Memory::Copy(copy, block, 64);
    EXPECT_TRUE(Memory::Equal(copy, block, 64));
    copy[63] = 0;
    EXPECT_FALSE(Memory::Equal(copy, block, 64));
    EXPECT_TRUE(Memory::Equal(copy, block, 63));
    Memory::Free(block);
    Memory::Free(nullptr);
}

// With a count of zero, Equal answers true without reading either pointer.
TEST(Memory, EqualWithZeroCountIgnoresPointers)
{
    EXPECT_TRUE(Memory::Equal(nullptr, nullptr, 0));
    EXPECT_TRUE(Memory::Equal("a", "b", 0));
}

TEST(SharedBuffer, HeaderHoldsTagAndCount)
{
    void* data = Memory::AllocateShared(16);
    ASSERT_NE(data, nullptr);
    // The first header word holds a fixed tag that ReleaseShared and AddRefShared check. A new
    // block starts with one reference, and its data is 8-byte aligned.
    EXPECT_EQ(HeaderOf(data)[0], 0x5442544Eu);
    EXPECT_EQ(HeaderOf(data)[1], 1u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 8, 0u);
    // With the only reference released, ReleaseShared reports true.
    EXPECT_TRUE(Memory::ReleaseShared(data));
}

TEST(SharedBuffer, LastReleaseFrees)
{
    LogCapture log;
    void* data = Memory::AllocateShared(32);
    ASSERT_NE(data, nullptr);
    // AddRefShared returns the same pointer and raises the count in the header to 2.
    EXPECT_EQ(Memory::AddRefShared(data), data);
    EXPECT_EQ(HeaderOf(data)[1], 2u);
    EXPECT_EQ(Memory::GetSharedReferences(data), 2u);
    // ReleaseShared returns false while references remain, and true only on the last one.
    EXPECT_FALSE(Memory::ReleaseShared(data));
    EXPECT_EQ(HeaderOf(data)[1], 1u);
    EXPECT_EQ(Memory::GetSharedReferences(data), 1u);
    EXPECT_TRUE(Memory::ReleaseShared(data));
    EXPECT_TRUE(log.Calls().empty());
}

TEST(SharedBuffer, NullPointers)
{
    // Null counts as already released: AddRefShared gives null back, and the count reads 0.
    EXPECT_TRUE(Memory::ReleaseShared(nullptr));
    EXPECT_EQ(Memory::AddRefShared(nullptr), nullptr);
    EXPECT_EQ(Memory::GetSharedReferences(nullptr), 0u);
}

TEST(SharedBuffer, CopyTakesTheDataWhenGiven)
{
    // With a null source, AllocateSharedCopy still returns a shared block with one reference.
    void* fresh = Memory::AllocateSharedCopy(nullptr, 8);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(HeaderOf(fresh)[1], 1u);
    EXPECT_TRUE(Memory::ReleaseShared(fresh));

    const char text[] = "0123456789";
    // With a source, the data bytes equal the source, and the header carries the same tag as any
    // shared block.
    void* copy        = Memory::AllocateSharedCopy(text, sizeof(text));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(memcmp(copy, text, sizeof(text)), 0);
    EXPECT_EQ(HeaderOf(copy)[0], 0x5442544Eu);
    EXPECT_TRUE(Memory::ReleaseShared(copy));
}

// A block that is not a live SharedBuffer is reported and left untouched.
TEST(SharedBuffer, ForeignHeaderIsReportedAndLeftAlone)
{
    struct Case
    {
        _dword         mTag;
        _dword         mCount;
        const wchar_t* mAssertion;
    };
    // The two cases are a wrong tag, and the right tag with a count of zero. In each, both
    // AddRefShared and ReleaseShared log one error with the failed assertion, leave both header
    // words as they were, and log no trace.
    const Case cases[] = {
        {0x12345678, 1, L"Assertion Failed : ( (_dword*) realbuffer )[0] == 0x5442544E"},
        {0x5442544E, 0, L"Assertion Failed : ( (_dword*) realbuffer )[1] >= 1"},
    };
    for (const Case& c : cases)
    {
        _dword block[4] = {c.mTag, c.mCount, 0, 0};
        // Data starts two words in, so block[0] and block[1] act as the header.
        void* data      = &block[2];

        LogCapture log;
        EXPECT_EQ(Memory::AddRefShared(data), data);
        EXPECT_FALSE(Memory::ReleaseShared(data));
        EXPECT_EQ(block[0], c.mTag);
        EXPECT_EQ(block[1], c.mCount);

        std::vector<std::wstring> errors = log.Texts(true);
        ASSERT_EQ(errors.size(), 2u);
        for (const std::wstring& error : errors)
            EXPECT_NE(error.find(c.mAssertion), std::wstring::npos) << error;
        EXPECT_TRUE(log.Texts(false).empty());
    }
}

TEST(Memory, FailingAllocationsFailAsTheHeapWould)
{
    LogCapture log;
    void* blocks[4] = {};
    // As the calls below show, the first allocation after this is skipped and the next two fail,
    // whichever allocator makes them. Setting (0, 0) turns this off before any checks or frees.
    Memory::FailAllocations(1, 2);
    blocks[0] = Memory::Allocate(16);        // skipped
    blocks[1] = Memory::Allocate(16);        // fails
    blocks[2] = Memory::AllocateRuntime(16); // fails
    blocks[3] = Memory::AllocateShared(16);  // passes again
    Memory::FailAllocations(0, 0);
    EXPECT_NE(blocks[0], nullptr);
    EXPECT_EQ(blocks[1], nullptr);
    EXPECT_EQ(blocks[2], nullptr);
    EXPECT_NE(blocks[3], nullptr);
    EXPECT_TRUE(log.TraceContains(L"[KL] Out of memory"));
    EXPECT_TRUE(log.ErrorContains(L"Assertion Failed : pointer != _null"));
    Memory::Free(blocks[0]);
    EXPECT_TRUE(Memory::ReleaseShared(blocks[3]));
}

// Assertion lines name the source file relative to the tree, not where the
// tree was built.
TEST(Memory, AssertionLinesNameTheSourceRelativeToTheTree)
{
    // A wrong tag makes ReleaseShared log exactly one error.
    _dword block[4] = {0x12345678, 1, 0, 0};
    LogCapture log;
    EXPECT_FALSE(Memory::ReleaseShared(&block[2]));
    std::vector<std::wstring> errors = log.Texts(true);
    ASSERT_EQ(errors.size(), 1u);
    // The text after the last CRLF is the place line. It must start with the source path relative
    // to the tree.
    std::wstring place = errors[0].substr(errors[0].rfind(L"\r\n") + 2);
    EXPECT_EQ(place.rfind(L"Source/Common/Memory.cpp:", 0), 0u) << place;
}
