// The range view between a transfer that writes a range and a reader on
// another thread that takes its bytes as they come.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Net/WebRangeView.h"
#include "Support/Waiting.h"

using namespace Tavro;

namespace
{

// Bytes that show their own position.
std::vector<_byte> MakeBytes(size_t size)
{
    std::vector<_byte> bytes(size);
    for (size_t i = 0; i < size; i++)
        bytes[i] = (_byte) ((i * 13 + i / 241) & 0xFF);
    return bytes;
}

WebRangeView::State StateOf(const WebRangeView& view)
{
    WebRangeView::State state;
    _dword generation;
    view.Peek(state, generation);
    return state;
}

_dword CountOf(const WebRangeView& view)
{
    WebRangeView::State state;
    _dword generation;
    return view.Peek(state, generation);
}

_dword GenerationOf(const WebRangeView& view)
{
    WebRangeView::State state;
    _dword generation;
    view.Peek(state, generation);
    return generation;
}

// Runs WaitForMore on another thread; the milliseconds it took, or -1 when
// it did not return within the bound.
struct WaitingReader
{
    std::atomic<int> mTook{-2};
    std::thread      mThread;

    WaitingReader(WebRangeView& view, _dword have, _dword generation, _dword milliseconds)
    {
        mThread = std::thread([this, &view, have, generation, milliseconds] {
            DWORD start = GetTickCount();
            view.WaitForMore(have, generation, milliseconds);
            mTook = (int) (GetTickCount() - start);
        });
    }
    ~WaitingReader()
    {
        if (mThread.joinable())
            mThread.join();
    }
    int Join()
    {
        mThread.join();
        return mTook;
    }
};

} // namespace

// The writer hands over a block in pieces of varied sizes, some written
// again below what is published (as a resumed attempt does), and waits for
// the reader to take each piece before the next: every piece needs the
// reader woken, so a lost wake-up shows as a wait to its time-out (of
// seconds, which no busy machine's thread switch comes near). The reader
// gets exactly the bytes and stops at the end.
TEST(WebRangeView, AReaderTakesEveryPieceAsItIsWrittenWithoutWaitingOutItsTimeOut)
{
    const std::vector<_byte> bytes = MakeBytes(300000);
    const _dword length = (_dword) bytes.size();
    const _dword sizes[] = {1, 7, 1500, 13, 4096, 2, 1000, 31, 2900, 511};
    WebRangeView view;
    ASSERT_TRUE(view.Prepare(length));
    const _dword generation = GenerationOf(view);

    std::atomic<_dword> taken{0};
    std::vector<_byte> read;
    std::atomic<int> pieces{0};
    std::thread writer([&] {
        _dword at = 0;
        for (int i = 0; at < length; i++)
        {
            _dword size = sizes[i % 10];
            if (size > length - at)
                size = length - at;
            // Every third piece first writes again what went before it.
            if (i % 3 == 2 && at != 0)
            {
                _dword back = at < 300 ? at : 300;
                EXPECT_TRUE(view.Write(at - back, &bytes[at - back], back));
            }
            EXPECT_TRUE(view.Write(at, &bytes[at], size));
            at += size;
            pieces++;
            while (taken.load() < at)
                Sleep(0);
        }
        view.End(true);
    });

    const DWORD timeOut = 10000;
    int timedOut = 0;
    _dword have = 0;
    for (;;)
    {
        WebRangeView::State state;
        _dword now;
        _dword count = view.Peek(state, now);
        if (now != generation || count > length)
        {
            ADD_FAILURE() << "generation " << now << ", count " << count;
            taken = length;
            break;
        }
        if (count > have)
        {
            read.insert(read.end(), view.GetBytes() + have, view.GetBytes() + count);
            have = count;
            taken = have;
            continue;
        }
        if (state != WebRangeView::_ARRIVING)
        {
            EXPECT_EQ(state, WebRangeView::_COMPLETE);
            break;
        }
        DWORD waited = GetTickCount();
        view.WaitForMore(have, generation, timeOut);
        if (GetTickCount() - waited >= timeOut && ++timedOut == 2)
        {
            taken = length;   // the writer goes on to its end
            break;
        }
    }
    writer.join();
    EXPECT_EQ(timedOut, 0) << "lost wake-ups, at piece " << pieces.load();
    EXPECT_TRUE(timedOut != 0 || read == bytes) << read.size() << " bytes read";
    EXPECT_GT(pieces.load(), 200);

    // Past the end nothing is waited for.
    DWORD after = GetTickCount();
    view.WaitForMore(have, generation, 60000);
    EXPECT_LT(GetTickCount() - after, 20000u);
}

// A write is refused, changing nothing, when it does not fit the range or
// the view takes no bytes.
TEST(WebRangeView, WritesThatDoNotFitOrComeTooLateAreRefused)
{
    struct Case
    {
        const char*                         what;
        std::function<void(WebRangeView&)> setUp;
        _dword                              offset;
        _dword                              count;
    };
    const std::function<void(WebRangeView&)> prepared = [](WebRangeView& view) { view.Prepare(100); };
    const Case cases[] = {
        {"beyond the length", prepared, 101, 1},
        {"at the length", prepared, 100, 1},
        {"straddling the end", prepared, 90, 11},
        {"leaving a gap after what is published", prepared, 10, 5},
        {"count wrapping around", prepared, 50, 0xFFFFFFF0u},
        {"offset wrapping around", prepared, 0xFFFFFFF0u, 0x20},
        {"after Cut", [](WebRangeView& view) { view.Prepare(100); view.Cut(); }, 0, 10},
        {"after Free", [](WebRangeView& view) { view.Prepare(100); view.Free(); }, 0, 10},
        {"before any Prepare", [](WebRangeView&) {}, 0, 10},
        {"after End(true)", [](WebRangeView& view) { view.Prepare(100); view.End(true); }, 0, 10},
        {"after End(false)", [](WebRangeView& view) { view.Prepare(100); view.End(false); }, 0, 10},
        {"after TradeBlocks",
         [](WebRangeView& view) {
             WebRangeView other;
             other.Prepare(100);
             view.Prepare(100);
             view.TradeBlocks(other);
         },
         0, 10},
    };
    const std::vector<_byte> bytes = MakeBytes(200);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        WebRangeView view;
        c.setUp(view);
        WebRangeView::State state = StateOf(view);
        _dword generation = GenerationOf(view);
        EXPECT_FALSE(view.Write(c.offset, bytes.data(), c.count));
        EXPECT_EQ(CountOf(view), 0u);
        EXPECT_EQ(StateOf(view), state);
        EXPECT_EQ(GenerationOf(view), generation);
    }

    // What fits is taken, up to the last byte; an empty write at the end too.
    WebRangeView view;
    ASSERT_TRUE(view.Prepare(100));
    EXPECT_TRUE(view.Write(0, bytes.data(), 90));
    EXPECT_TRUE(view.Write(90, bytes.data() + 90, 10));
    EXPECT_TRUE(view.Write(100, bytes.data(), 0));
    EXPECT_EQ(CountOf(view), 100u);
    EXPECT_EQ(std::memcmp(view.GetBytes(), bytes.data(), 100), 0);
    // A refused write leaves the bytes as they were.
    EXPECT_FALSE(view.Write(95, bytes.data() + 100, 6));
    EXPECT_EQ(std::memcmp(view.GetBytes(), bytes.data(), 100), 0);
}

// Restart voids what was published: the generation rises, the count is 0,
// and a reader that waits with the old generation is woken at once, as is
// one that calls with it afterwards.
TEST(WebRangeView, RestartRaisesTheGenerationAndWakesTheReaderAtOnce)
{
    const std::vector<_byte> bytes = MakeBytes(1000);
    WebRangeView view;
    ASSERT_TRUE(view.Prepare(1000));
    ASSERT_TRUE(view.Write(0, bytes.data(), 400));
    const _dword old = GenerationOf(view);

    WaitingReader reader(view, 400, old, 60000);
    ASSERT_TRUE(WaitUntil([&] { return view.IsReaderWaiting(); }));
    view.Restart();
    EXPECT_LT(reader.Join(), 20000);
    EXPECT_GT(GenerationOf(view), old);
    EXPECT_EQ(CountOf(view), 0u);
    EXPECT_EQ(StateOf(view), WebRangeView::_ARRIVING);

    DWORD start = GetTickCount();
    view.WaitForMore(0, old, 60000);
    EXPECT_LT(GetTickCount() - start, 20000u) << "the old generation is news";

    // The range arrives again from its start.
    ASSERT_TRUE(view.Write(0, bytes.data() + 500, 300));
    EXPECT_EQ(CountOf(view), 300u);
    EXPECT_EQ(std::memcmp(view.GetBytes(), bytes.data() + 500, 300), 0);
}

// The range's end reaches a waiting reader at once: Cut and End(false) fail a
// range still arriving, End(true) completes it; a complete range stays
// complete when cut, a failed one stays failed when ended.
TEST(WebRangeView, TheEndOfTheRangeWakesAWaitingReaderAtOnce)
{
    struct Case
    {
        const char*                         what;
        std::function<void(WebRangeView&)> end;
        WebRangeView::State                 state;
    };
    const Case cases[] = {
        {"Cut", [](WebRangeView& view) { view.Cut(); }, WebRangeView::_FAILED},
        {"End(false)", [](WebRangeView& view) { view.End(false); }, WebRangeView::_FAILED},
        {"End(true)", [](WebRangeView& view) { view.End(true); }, WebRangeView::_COMPLETE},
        {"Free", [](WebRangeView& view) { view.Free(); }, WebRangeView::_FAILED},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        WebRangeView view;
        ASSERT_TRUE(view.Prepare(100));
        WaitingReader reader(view, 0, GenerationOf(view), 60000);
        ASSERT_TRUE(WaitUntil([&] { return view.IsReaderWaiting(); }));
        c.end(view);
        EXPECT_LT(reader.Join(), 20000);
        EXPECT_EQ(StateOf(view), c.state);
    }

    const std::vector<_byte> bytes = MakeBytes(100);
    WebRangeView complete;
    ASSERT_TRUE(complete.Prepare(100));
    ASSERT_TRUE(complete.Write(0, bytes.data(), 100));
    complete.End(true);
    complete.Cut();
    EXPECT_EQ(StateOf(complete), WebRangeView::_COMPLETE);
    EXPECT_EQ(CountOf(complete), 100u);
    complete.End(false);
    EXPECT_EQ(StateOf(complete), WebRangeView::_COMPLETE);

    WebRangeView failed;
    ASSERT_TRUE(failed.Prepare(100));
    failed.End(false);
    failed.End(true);
    EXPECT_EQ(StateOf(failed), WebRangeView::_FAILED);
}

// Prepare keeps a block large enough, whatever range it held, and replaces a
// smaller one; either way the range arrives from its start in a generation
// of its own.
TEST(WebRangeView, PrepareKeepsABlockLargeEnoughAndGrowsASmallerOne)
{
    const std::vector<_byte> bytes = MakeBytes(5000);
    WebRangeView view;
    EXPECT_EQ(view.GetCapacity(), 0u);
    EXPECT_EQ(StateOf(view), WebRangeView::_FAILED) << "no range before Prepare";
    ASSERT_TRUE(view.Prepare(4000));
    const _byte* block = view.GetBytes();
    ASSERT_NE(block, nullptr);
    ASSERT_TRUE(view.Write(0, bytes.data(), 4000));
    view.End(true);

    struct Case
    {
        _dword length;
        bool   sameBlock; // kept rather than grown
    };
    const Case cases[] = {{4000, true}, {1000, true}, {0, true}, {4000, true}, {5000, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.length);
        _dword generation = GenerationOf(view);
        const _byte* before = view.GetBytes();
        ASSERT_TRUE(view.Prepare(c.length));
        // A grown block may come back at the same address from the heap.
        if (c.sameBlock)
        {
            EXPECT_EQ(view.GetBytes(), before);
        }
        EXPECT_GE(view.GetCapacity(), c.length);
        EXPECT_EQ(view.GetLength(), c.length);
        EXPECT_EQ(CountOf(view), 0u);
        EXPECT_EQ(StateOf(view), WebRangeView::_ARRIVING);
        EXPECT_NE(GenerationOf(view), generation);
        EXPECT_TRUE(view.Write(0, bytes.data(), c.length));
        EXPECT_FALSE(view.Write(c.length, bytes.data(), 1));
    }
    EXPECT_EQ(view.GetCapacity(), 5000u);
    EXPECT_EQ(std::memcmp(view.GetBytes(), bytes.data(), 5000), 0);

    // Prepare after Free makes a fresh block.
    view.Free();
    EXPECT_EQ(view.GetBytes(), nullptr);
    EXPECT_EQ(view.GetCapacity(), 0u);
    ASSERT_TRUE(view.Prepare(10));
    EXPECT_NE(view.GetBytes(), nullptr);
    EXPECT_TRUE(view.Write(0, bytes.data(), 10));
}

// Two views trade their blocks, the block and its room each; neither holds
// a range afterwards until prepared again, which keeps the traded block.
TEST(WebRangeView, TradeBlocksSwapsTheBlocksAndVoidsBothRanges)
{
    const std::vector<_byte> bytes = MakeBytes(3000);
    WebRangeView first;
    WebRangeView second;
    ASSERT_TRUE(first.Prepare(1000));
    ASSERT_TRUE(second.Prepare(3000));
    ASSERT_TRUE(first.Write(0, bytes.data(), 1000));
    first.End(true);
    ASSERT_TRUE(second.Write(0, bytes.data(), 2000));
    const _byte* firstBlock = first.GetBytes();
    const _byte* secondBlock = second.GetBytes();

    first.TradeBlocks(second);
    EXPECT_EQ(first.GetBytes(), secondBlock);
    EXPECT_EQ(second.GetBytes(), firstBlock);
    EXPECT_EQ(first.GetCapacity(), 3000u);
    EXPECT_EQ(second.GetCapacity(), 1000u);
    for (WebRangeView* view : {&first, &second})
    {
        EXPECT_EQ(StateOf(*view), WebRangeView::_FAILED);
        EXPECT_EQ(CountOf(*view), 0u);
        EXPECT_EQ(view->GetLength(), 0u);
    }

    ASSERT_TRUE(first.Prepare(2500));
    EXPECT_EQ(first.GetBytes(), secondBlock);
    ASSERT_TRUE(second.Prepare(800));
    EXPECT_EQ(second.GetBytes(), firstBlock);

    // A view without a block trades for one.
    WebRangeView empty;
    empty.TradeBlocks(second);
    EXPECT_EQ(empty.GetBytes(), firstBlock);
    EXPECT_EQ(second.GetBytes(), nullptr);
    EXPECT_EQ(second.GetCapacity(), 0u);
    EXPECT_FALSE(second.Write(0, bytes.data(), 1));
}
