// Array, Stack, Queue and Singleton.
#include <gtest/gtest.h>

#include <cwchar>
#include <vector>

#include "Common/Array.h"
#include "Common/Queue.h"
#include "Common/Singleton.h"
#include "Common/Stack.h"
#include "Common/String.h"
#include "Support/LogCapture.h"

using namespace Tavro;

namespace
{

// An element with a destructor: it records the values it held when destroyed
// and spoils itself, so that a read after destruction shows.
struct Tracked
{
    // The value a Tracked holds; it starts at 0, so slots that an array builds without a value
    // record 0 when they are destroyed.
    int mValue = 0;

    Tracked() = default;
    Tracked(int value) : mValue(value) {}
    Tracked(const Tracked&) = default;
    Tracked& operator=(const Tracked&) = default;
    // Records mValue in sDestroyed, then overwrites it with -999 through a volatile pointer so
    // that the store cannot be dropped as a dead write. A later read of a destroyed element then
    // sees -999 and not its old value.
    ~Tracked()
    {
        sDestroyed.push_back(mValue);
        *(volatile int*) &mValue = -999;
    }

    // Shared by every Tracked. Temporaries passed to Add are destroyed into it as well, so tests
    // that compare its contents clear it first.
    static std::vector<int> sDestroyed;
};

std::vector<int> Tracked::sDestroyed;

String Text(const wchar_t* text)
{
    return String(text);
}

// A 16-character buffer is enough for any int in decimal: at most 11 characters with the sign,
// plus the terminator.
String Number(int value)
{
    wchar_t text[16];
    swprintf(text, 16, L"%d", value);
    return String(text);
}

} // namespace

// ---- Array ----

TEST(Array, GrowsByItsCapacityFrom16)
{
    // A new array has no block at all. Each pair below gives a count of elements added and the
    // capacity expected after that many: the first Add allocates 16, and an Add into a full block
    // doubles it, so 17 gives 32, 33 gives 64 and 65 gives 128.
    Array<int> array;
    EXPECT_EQ(array.GetCapacity(), 0u);
    EXPECT_EQ(array.GetData(), nullptr);
    const _dword expected[][2] = {{1, 16}, {16, 16}, {17, 32}, {32, 32}, {33, 64}, {65, 128}};
    _dword added = 0;
    for (const auto& step : expected)
    {
        for (; added < step[0]; added++)
            EXPECT_EQ(array.Add((int) added * 3), added);
        EXPECT_EQ(array.GetCapacity(), step[1]) << "after " << step[0] << " elements";
    }
    for (_dword i = 0; i < array.GetLength(); i++)
        ASSERT_EQ(array[i], (int) i * 3);
}

TEST(Array, GrowStepAndZeroStep)
{
    Array<String> array;
    array.Add(Text(L"kept"));
    // Grow(5) on the 16-slot array adds exactly 5, giving 21. Grow(0) adds the default step of 16,
    // giving 37. The existing element survives both.
    EXPECT_TRUE(array.Grow(5));
    EXPECT_EQ(array.GetCapacity(), 21u);
    EXPECT_TRUE(array.Grow(0));
    EXPECT_EQ(array.GetCapacity(), 37u);
    ASSERT_EQ(array.GetLength(), 1u);
    EXPECT_TRUE(StringPtr(array[0]).EqualsText(L"kept"));
}

TEST(Array, BadIndexIsReportedAndNothingOutsideIsTouched)
{
    LogCapture capture;
    Array<int> array;
    array.Add(7);
    // The non-const operator[] with an out-of-range index logs the assertion and returns a
    // reference to a fallback value. The write therefore leaves the length and element 0
    // unchanged.
    array[1] = 99; // written into the fallback, not past the element
    EXPECT_TRUE(capture.ErrorContains(L"Assertion Failed : IsIndexValid( index )\r\nCommon/Array.h:102"));
    const Array<int>& readOnly = array;
    // The const operator[] out of range logs and yields 0.
    EXPECT_EQ(readOnly[5], 0);
    EXPECT_TRUE(capture.ErrorContains(L"Assertion Failed : IsIndexValid( index )\r\nCommon/Array.h:100"));
    EXPECT_EQ(array.GetLength(), 1u);
    EXPECT_EQ(array[0], 7);

    Array<int> empty;
    // GetLast on an empty array asserts mLength > 0 and returns 0 without adding an element.
    EXPECT_EQ(empty.GetLast(), 0);
    EXPECT_TRUE(capture.ErrorContains(L"Assertion Failed : mLength > 0\r\nCommon/Array.h:112"));
    EXPECT_EQ(empty.GetLength(), 0u);
}

TEST(Array, GetLastIsTheNewestElement)
{
    Array<int> array;
    array.Add(1);
    array.Add(2);
    // GetLast returns a reference, so an assignment through it changes the stored element.
    array.GetLast() = 5;
    EXPECT_EQ(array[1], 5);
}

// Adding or inserting one of the array's own elements must not read it after
// the block that held it was given up or shifted.
TEST(Array, AddingOwnElementWhenFullKeepsItsValue)
{
    Tracked::sDestroyed.clear();
    Array<Tracked> array;
    for (int i = 0; i < 16; i++)
        array.Add(Tracked(100 + i));
    ASSERT_EQ(array.GetCapacity(), 16u);
    // array[0] refers into the full 16-slot block. Add must copy the value before that block is
    // replaced by the 32-slot one; otherwise element 16 would read the -999 that Tracked's
    // destructor leaves behind.
    EXPECT_EQ(array.Add(array[0]), 16u);
    EXPECT_EQ(array[16].mValue, 100);
    EXPECT_EQ(array.GetCapacity(), 32u);

    Array<String> texts;
    for (int i = 0; i < 16; i++)
        texts.Add(Text(L"same"));
    // The same check with String elements, through their text.
    texts.Add(texts[15]);
    EXPECT_TRUE(StringPtr(texts[16]).EqualsText(L"same"));
}

TEST(Array, InsertingOwnElementKeepsItsValue)
{
    struct Case
    {
        _dword length; // elements 0..length-1 hold 10, 11, ...
        _dword source;
        _dword index;
    };
    // Length 5 leaves room to shift in place, while length 16 fills the block so that Insert must
    // regrow. For example, {5, 4, 1} must give 10, 14, 11, 12, 13, 14.
    const Case cases[] = {
        {5, 2, 0},   // shifted but not regrown
        {5, 4, 1},   // the last element, moved up
        {16, 15, 3}, // full: the block is replaced
        {16, 0, 0},
    };
    for (const Case& c : cases)
    {
        Array<Tracked> array;
        for (_dword i = 0; i < c.length; i++)
            array.Add(Tracked(10 + (int) i));
        ASSERT_TRUE(array.Insert(array[c.source], c.index));
        ASSERT_EQ(array.GetLength(), c.length + 1);
        // The inserted element holds the source's original value. The loop below checks that every
        // original element from index upward moved up by one.
        EXPECT_EQ(array[c.index].mValue, 10 + (int) c.source) << "source " << c.source << " index " << c.index;
        for (_dword i = 0; i < c.length; i++)
            EXPECT_EQ(array[i < c.index ? i : i + 1].mValue, 10 + (int) i);
    }
}

TEST(Array, InsertPositions)
{
    Array<int> array;
    // The index must not exceed the length. Index 1 into an empty array fails and adds nothing,
    // while an index equal to the length appends. The steps build [3], then [1,3], [1,2,3] and
    // [1,2,3,4].
    EXPECT_FALSE(array.Insert(1, 1)); // beyond the end of an empty array
    EXPECT_EQ(array.GetLength(), 0u);
    EXPECT_TRUE(array.Insert(3, 0)); // at the end: appends
    EXPECT_TRUE(array.Insert(1, 0));
    EXPECT_TRUE(array.Insert(2, 1));
    EXPECT_TRUE(array.Insert(4, 3));
    // Index 5 into a length of 4 is rejected.
    EXPECT_FALSE(array.Insert(9, 5));
    ASSERT_EQ(array.GetLength(), 4u);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(array[i], i + 1);
}

TEST(Array, InsertIntoFullArrayGrows)
{
    Array<int> array;
    for (int i = 0; i < 16; i++)
        array.Add(i + 1);
    // Inserting at the front of the full 16-slot array regrows it to 32 and shifts all 16 elements
    // up, which gives 0 through 16.
    EXPECT_TRUE(array.Insert(0, 0));
    EXPECT_EQ(array.GetCapacity(), 32u);
    ASSERT_EQ(array.GetLength(), 17u);
    for (int i = 0; i < 17; i++)
        EXPECT_EQ(array[i], i);
}

TEST(Array, RemoveAtAndRemove)
{
    Array<int> array;
    for (int value : {1, 2, 3, 2})
        array.Add(value);
    EXPECT_FALSE(array.RemoveAt(4)); // index equal to the length
    EXPECT_EQ(array.GetLength(), 4u);
    EXPECT_TRUE(array.Remove(2)); // the first 2 only
    ASSERT_EQ(array.GetLength(), 3u);
    EXPECT_EQ(array[0], 1);
    EXPECT_EQ(array[1], 3);
    EXPECT_EQ(array[2], 2);
    // Remove returns false when no element equals the value.
    EXPECT_FALSE(array.Remove(7));
    EXPECT_TRUE(array.RemoveAt(2));
    EXPECT_TRUE(array.RemoveAt(0));
    ASSERT_EQ(array.GetLength(), 1u);
    EXPECT_EQ(array[0], 3);
    EXPECT_EQ(array.GetCapacity(), 16u); // never shrinks
}

TEST(Array, CopiesAreDeepAndIndependent)
{
    Array<String> source;
    source.Add(Text(L"alpha"));
    source.Add(Text(L"beta"));

    // The copy gets a block of its own, with capacity 16 for two elements, and copies each element
    // into it.
    Array<String> constructed(source);
    EXPECT_EQ(constructed.GetCapacity(), 16u);
    EXPECT_EQ(constructed.GetLength(), 2u);
    EXPECT_NE(constructed.GetData(), source.GetData());

    Array<String> small;
    small.Add(Text(L"old"));
    Array<String> assigned;
    assigned = source;
    // small already has a one-element block; assigning the two-element source over it must still
    // leave two independent copies.
    small = source;
    EXPECT_NE(assigned.GetData(), source.GetData());
    assigned[0].AssignText(L"changed");
    small[1].AssignText(L"changed too");
    EXPECT_TRUE(StringPtr(source[0]).EqualsText(L"alpha"));
    EXPECT_TRUE(StringPtr(source[1]).EqualsText(L"beta"));

    source.FreeData(); // the copies own their texts
    EXPECT_TRUE(StringPtr(constructed[1]).EqualsText(L"beta"));
    EXPECT_TRUE(StringPtr(assigned[1]).EqualsText(L"beta"));
    EXPECT_TRUE(StringPtr(small[0]).EqualsText(L"alpha"));

    assigned = assigned; // self-assignment keeps the elements
    EXPECT_TRUE(StringPtr(assigned[0]).EqualsText(L"changed"));

    // A smaller array assigned over a larger one leaves only its elements.
    Array<String> one;
    one.Add(Text(L"only"));
    assigned = one;
    EXPECT_EQ(assigned.GetLength(), 1u);
    EXPECT_TRUE(StringPtr(assigned[0]).EqualsText(L"only"));
}

TEST(Array, CountedBlockConstructsEveryElementAndDestroysLastFirst)
{
    Tracked::sDestroyed.clear();
    {
        Array<Tracked> array;
        for (int value : {1, 2, 3})
            array.Add(Tracked(value));
        Tracked::sDestroyed.clear(); // the temporaries
    }
    // Destroying the array destroys all 16 slots of its block, from the highest slot down. Slots
    // 15 through 3 were default-constructed with the block and record 0; slots 2, 1 and 0 then
    // record 3, 2, 1.
    std::vector<int> expected(13, 0); // unused slots, constructed with the block
    expected.insert(expected.end(), {3, 2, 1});
    EXPECT_EQ(Tracked::sDestroyed, expected);
}

TEST(Array, FreeDataEmptiesAndTheArrayStaysUsable)
{
    Array<String> array;
    array.Add(Text(L"x"));
    array.FreeData();
    EXPECT_EQ(array.GetLength(), 0u);
    EXPECT_EQ(array.GetCapacity(), 0u);
    EXPECT_EQ(array.GetData(), nullptr);
    // A second FreeData on an already empty array is accepted. The next Add allocates a fresh
    // 16-slot block and returns index 0.
    array.FreeData();
    EXPECT_EQ(array.Add(Text(L"y")), 0u);
    EXPECT_EQ(array.GetCapacity(), 16u);
}

// ---- Stack ----

TEST(Stack, LastInFirstOutAcrossGrowth)
{
    Stack<String> stack;
    for (int i = 0; i < 40; i++)
        ASSERT_TRUE(stack.Push(Number(i)));
    EXPECT_EQ(stack.GetLength(), 40u);
    // Index 0 is the bottom of the stack, the first value pushed.
    EXPECT_TRUE(StringPtr(stack[0]).EqualsText(L"0"));
    for (int i = 39; i >= 0; i--)
    {
        EXPECT_TRUE(StringPtr(stack.Top()).Equals(StringPtr(Number(i))));
        // Pop returns the top element by value, so popped stays valid after the stack drops it.
        String popped = stack.Pop();
        EXPECT_TRUE(StringPtr(popped).Equals(StringPtr(Number(i))));
    }
    EXPECT_EQ(stack.GetLength(), 0u);
}

TEST(Stack, EmptyAccessIsReported)
{
    LogCapture capture;
    Stack<int> stack;
    // Top and Pop on an empty stack each assert mLength > 0 and return 0; Pop leaves the length at
    // 0.
    EXPECT_EQ(stack.Top(), 0);
    EXPECT_TRUE(capture.ErrorContains(L"Assertion Failed : mLength > 0\r\nCommon/Stack.h:105"));
    EXPECT_EQ(stack.Pop(), 0);
    EXPECT_TRUE(capture.ErrorContains(L"Assertion Failed : mLength > 0\r\nCommon/Stack.h:107"));
    EXPECT_EQ(stack.GetLength(), 0u);
    stack.Push(4);
    // Index 1 of a one-element stack is out of range. The write is reported, the length stays 1,
    // and the next Pop still yields 4.
    stack[1] = 8;
    EXPECT_TRUE(capture.ErrorContains(L"Assertion Failed : IsIndexValid( index )\r\nCommon/Stack.h:97"));
    EXPECT_EQ(stack.GetLength(), 1u);
    EXPECT_EQ(stack.Pop(), 4);
}

// ---- Queue ----

TEST(Queue, FirstInFirstOutAcrossTheRingEnd)
{
    Queue<int> queue;
    // Sixteen enqueues, then five dequeues, then five more enqueues: the new elements reuse the
    // freed slots at the start of the ring instead of growing it, so the capacity is still 16.
    for (int i = 0; i < 16; i++)
        queue.Enqueue(i);
    for (int i = 0; i < 5; i++)
    {
        EXPECT_EQ(queue.Front(), i);
        EXPECT_TRUE(queue.Dequeue());
    }
    for (int i = 16; i < 21; i++) // wraps round; still 16 held
        queue.Enqueue(i);
    EXPECT_EQ(queue.GetCapacity(), 16u);
    for (int i = 5; i < 21; i++)
    {
        ASSERT_EQ(queue.Front(), i);
        queue.Dequeue();
    }
    EXPECT_EQ(queue.GetLength(), 0u);
}

TEST(Queue, GrowingKeepsOrder)
{
    // Filled to 16, emptied by 10 and refilled by 12: the ring grows to 32
    // with its 18 elements in order, the oldest at position 0.
    Queue<String> queue;
    for (int i = 0; i < 16; i++)
        queue.Enqueue(Number(i));
    for (int i = 0; i < 10; i++)
        queue.Dequeue();
    for (int i = 16; i < 28; i++)
        queue.Enqueue(Number(i));
    EXPECT_EQ(queue.GetCapacity(), 32u);
    EXPECT_EQ(queue.GetLength(), 18u);
    // Valid positions run up to length - 1 = 17. Position 18 is rejected although the capacity is
    // 32.
    EXPECT_TRUE(queue.IsIndexValid(0));
    EXPECT_TRUE(queue.IsIndexValid(17));
    EXPECT_FALSE(queue.IsIndexValid(18));
    for (int i = 10; i < 28; i++)
    {
        ASSERT_TRUE(StringPtr(queue.Front()).Equals(StringPtr(Number(i))));
        queue.Dequeue();
    }
}

TEST(Queue, EnqueueOwnFrontWhenFull)
{
    Queue<Tracked> queue;
    for (int i = 0; i < 16; i++)
        queue.Enqueue(Tracked(i + 1));
    // Front refers into the full 16-slot ring, and Enqueue must take its value before growing.
    // After the 16 originals are dequeued, the new front therefore holds 1.
    ASSERT_TRUE(queue.Enqueue(queue.Front()));
    for (int i = 0; i < 16; i++)
        queue.Dequeue();
    EXPECT_EQ(queue.Front().mValue, 1);
}

TEST(Queue, EmptyFrontIsReportedAndDequeueDoesNothing)
{
    LogCapture capture;
    Queue<int> queue;
    // Front on an empty queue asserts and returns 0.
    EXPECT_EQ(queue.Front(), 0);
    EXPECT_TRUE(capture.ErrorContains(L"Assertion Failed : IsIndexValid( mFront )\r\nCommon/Queue.h:117"));
    EXPECT_FALSE(queue.Dequeue());
    queue.Enqueue(1);
    EXPECT_TRUE(queue.Dequeue());
    // Dequeue returns false once the only element is gone, and the queue still accepts new
    // elements afterwards.
    EXPECT_FALSE(queue.Dequeue());
    EXPECT_EQ(queue.GetLength(), 0u);
    queue.Enqueue(2);
    EXPECT_EQ(queue.Front(), 2);
}

// ---- Singleton ----

namespace
{
// An empty class that gives the test a Singleton instantiation of its own.
class Registry : public Singleton<Registry>
{
};
} // namespace

TEST(Singleton, RegistersTheNewestInstance)
{
    LogCapture capture;
    EXPECT_EQ(Registry::GetSingleton(), nullptr);
    {
        Registry first;
        EXPECT_EQ(Registry::GetSingleton(), &first);
        EXPECT_TRUE(capture.Calls().empty());
        {
            // A second live instance asserts that the pointer was empty and then replaces it, so
            // the newest instance is the one registered.
            Registry second;
            EXPECT_TRUE(capture.ErrorContains(L"Assertion Failed : sSingleton == _null\r\nCommon/Singleton.h:32"));
            EXPECT_EQ(Registry::GetSingleton(), &second);
        }
        // Destroying second resets the pointer to null even though first is still alive, and
        // first's own destruction leaves it null.
        EXPECT_EQ(Registry::GetSingleton(), nullptr);
    }
    EXPECT_EQ(Registry::GetSingleton(), nullptr);
}
