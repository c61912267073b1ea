// AttemptBody: the bytes of the attempt that is delivering a callback-form
// download.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/MemBuffer.h"
#include "Launcher/Net/AttemptBody.h"
#include "Platform/Net/WebTransfer.h"
#include "Support/FailingAllocations.h"
#include "Support/LogCapture.h"

using namespace Tavro;

namespace
{

struct Block
{
    _dword      mOffset;
    std::string mBytes;
};

std::string Contents(const MemBuffer& buffer)
{
    return std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize());
}

void Deliver(AttemptBody& body, const std::vector<Block>& blocks)
{
    for (const Block& block : blocks)
        AttemptBody::Collect(block.mBytes.data(), (_dword) block.mBytes.size(), block.mOffset,
                             reinterpret_cast<uintptr_t>(&body), 0);
}

} // namespace

TEST(AttemptBody, OnlyTheLastAttemptIsKeptAndMissingBytesSpoilIt)
{
    struct Case
    {
        const char*        mName;
        std::vector<Block> mBlocks;
        bool               mKept;
        std::string        mBody;
        std::string        mResumed = "";   // bytes of earlier downloads the body goes on from
    } cases[] = {
        {"one attempt", {{0, "ab"}, {2, "cd"}, {4, "e"}}, true, "abcde"},
        {"a new attempt drops the broken one", {{0, "old"}, {3, "er"}, {0, "new"}, {3, "!"}}, true, "new!"},
        {"a block from earlier replaces the rest", {{0, "abcd"}, {2, "XY"}}, true, "abXY"},
        {"empty blocks", {{0, ""}, {0, "a"}, {1, ""}}, true, "a"},
        {"nothing came", {}, true, ""},
        {"bytes missing before a block", {{0, "ab"}, {5, "cd"}, {7, "ef"}}, false, ""},
        {"a new attempt after a spoiled one", {{0, "ab"}, {5, "cd"}, {0, "whole"}}, true, "whole"},
        {"after kept bytes", {{0, "ab"}, {2, "cd"}}, true, "KEPTabcd", "KEPT"},
        {"a new attempt after kept bytes drops only the broken one", {{0, "old"}, {0, "new"}}, true, "KEPTnew",
         "KEPT"},
        {"kept bytes and nothing more", {}, true, "KEPT", "KEPT"},
        {"bytes missing after kept bytes", {{1, "ab"}}, false, "", "KEPT"},
    };
    for (const Case& c : cases)
    {
        AttemptBody body;
        MemBuffer kept;
        kept.Attach(const_cast<char*>(c.mResumed.data()), (_dword) c.mResumed.size(), true);
        body.Resume(kept);
        EXPECT_EQ(0u, kept.GetSize()) << c.mName;
        EXPECT_EQ(c.mResumed.size(), body.GetKept()) << c.mName;
        Deliver(body, c.mBlocks);
        MemBuffer buffer;
        buffer.Attach(const_cast<char*>("stale"), 5, true);
        EXPECT_EQ(body.MoveTo(buffer), c.mKept) << c.mName;
        EXPECT_EQ(Contents(buffer), c.mBody) << c.mName;
        EXPECT_EQ(body.GetSize(), 0u) << c.mName;
    }
}

// A body of many small blocks grows by doubling: a few allocations, where
// growing to each block's end would take one per block.
TEST(AttemptBody, ALargeBodyInSmallBlocksTakesFewAllocations)
{
    std::string expected;
    for (int i = 0; expected.size() < (4u << 20); i++)
        expected += "block " + std::to_string(i) + ";";
    AttemptBody body;
    {
        FailingAllocations failing(24);
        for (size_t at = 0; at < expected.size(); at += 100)
        {
            size_t size = expected.size() - at < 100 ? expected.size() - at : 100;
            ASSERT_TRUE(body.Receive(expected.data() + at, (_dword) size, (_dword) at)) << at;
        }
    }
    MemBuffer buffer;
    ASSERT_TRUE(body.MoveTo(buffer));
    EXPECT_TRUE(Contents(buffer) == expected);
    EXPECT_TRUE(buffer.mOwned);
}

// A block that finds no memory fails the attempt: neither it nor the blocks
// after it may leave a body with a hole, even when memory comes back.
TEST(AttemptBody, ABlockWithoutMemorySpoilsTheAttemptUntilTheNextOne)
{
    LogCapture log;
    std::string big(5000, 'x');
    AttemptBody body;
    ASSERT_TRUE(body.Receive("head", 4, 0));
    {
        FailingAllocations failing;
        EXPECT_FALSE(body.Receive(big.data(), (_dword) big.size(), 4));
    }
    EXPECT_TRUE(log.ErrorContains(L"[KL] Out of memory"));
    EXPECT_FALSE(body.Receive("tail", 4, 5004));
    MemBuffer buffer;
    EXPECT_FALSE(body.MoveTo(buffer));
    EXPECT_EQ(buffer.GetSize(), 0u);

    ASSERT_TRUE(body.Receive("head", 4, 0));
    {
        FailingAllocations failing;
        EXPECT_FALSE(body.Receive(big.data(), (_dword) big.size(), 4));
    }
    ASSERT_TRUE(body.Receive("again", 5, 0));
    ASSERT_TRUE(body.MoveTo(buffer));
    EXPECT_EQ(Contents(buffer), "again");
}

// A server that never stops sending cannot make the body outgrow what
// WebTransfer keeps of any body in memory.
TEST(AttemptBody, ABodyPastTheLargestKeptInMemorySpoilsTheAttempt)
{
    LogCapture log;
    WebTransferLimits limits = WebTransfer::DefaultLimits();
    limits.mLargestBody = 10;
    WebTransfer::SetLimits(limits);
    AttemptBody body;
    EXPECT_TRUE(body.Receive("12345678", 8, 0));
    EXPECT_FALSE(body.Receive("9abc", 4, 8));
    EXPECT_TRUE(log.ErrorContains(L"[MC] Download attempt dropped: more than 10 bytes"));
    MemBuffer buffer;
    EXPECT_FALSE(body.MoveTo(buffer));
    EXPECT_TRUE(body.Receive("1234567890", 10, 0));
    EXPECT_TRUE(body.MoveTo(buffer));
    EXPECT_EQ(Contents(buffer), "1234567890");
    // Kept bytes count towards the largest body.
    MemBuffer kept;
    kept.Attach(const_cast<char*>("12345678"), 8, true);
    body.Resume(kept);
    EXPECT_FALSE(body.Receive("9abc", 4, 0));
    EXPECT_FALSE(body.MoveTo(buffer));
    WebTransfer::SetLimits(WebTransfer::DefaultLimits());
}
