// Link and Hash.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Common/Hash.h"
#include "Common/Link.h"
#include "Support/GrowthTiming.h"
#include "Support/LogCapture.h"
#include "Support/OldHashCollisions.h"

using namespace Tavro;
using namespace TavroTest;

// ---- Link ----

namespace
{

// An intrusive node: LinkNode supplies the mPrev and mNext links that the list threads through
// Item itself.
struct Item : LinkNode<Item>
{
    int mId;
    explicit Item(int id) : mId(id) {}
};

// The ids from head to tail; also checks that the back links agree.
std::vector<int> Ids(const Link<Item>& list)
{
    std::vector<int> ids;
    Item* prev = nullptr;
    for (Item* item = list.GetHead(); item != nullptr; item = item->mNext)
    {
        // Each node's mPrev must be the node walked just before it, which is null for the head.
        EXPECT_EQ(item->mPrev, prev) << "at " << item->mId;
        ids.push_back(item->mId);
        prev = item;
    }
    // The last node reached must be the tail, and the count must match the nodes walked.
    EXPECT_EQ(list.GetTail(), prev);
    EXPECT_EQ(list.GetCount(), ids.size());
    return ids;
}

} // namespace

TEST(Link, InsertAfterPlacesNodes)
{
    Item a(1), b(2), c(3), d(4);
    Link<Item> list;
    list.InsertAfter(&b, nullptr); // empty list: head and tail
    EXPECT_EQ(list.GetHead(), &b);
    EXPECT_EQ(list.GetTail(), &b);
    list.InsertAfter(&d, &b);      // after the tail
    list.InsertAfter(&c, &b);      // in the middle
    EXPECT_EQ(Ids(list), (std::vector<int>{2, 3, 4}));
    // Without a position in a list that has nodes, the node goes in front and
    // the others stay reachable.
    list.InsertAfter(&a, nullptr);
    EXPECT_EQ(Ids(list), (std::vector<int>{1, 2, 3, 4}));
}

TEST(Link, RemoveJoinsNeighbours)
{
    struct Case
    {
        int removed;
        std::vector<int> left;
    };
    // Removes the head, the middle and the tail of a three-node list in turn. The removed node's
    // own links must be cleared to null.
    const Case cases[] = {{1, {2, 3}}, {2, {1, 3}}, {3, {1, 2}}};
    for (const Case& c : cases)
    {
        Item items[] = {Item(1), Item(2), Item(3)};
        Link<Item> list;
        for (Item& item : items)
            list.InsertAfter(&item, list.GetTail());
        list.Remove(&items[c.removed - 1]);
        EXPECT_EQ(Ids(list), c.left) << "removed " << c.removed;
        EXPECT_EQ(items[c.removed - 1].mPrev, nullptr);
        EXPECT_EQ(items[c.removed - 1].mNext, nullptr);
    }
    Item only(7);
    Link<Item> list;
    list.InsertAfter(&only, nullptr);
    // Removing the only node empties the list.
    list.Remove(&only);
    EXPECT_EQ(Ids(list), std::vector<int>{});
}

TEST(Link, NullAndUnlinkedNodesLeaveTheListAlone)
{
    LogCapture capture;
    Item a(1), b(2), stray(9);
    Link<Item> list;
    list.InsertAfter(&a, nullptr);
    list.InsertAfter(&b, &a);
    // A null node passed to InsertAfter or Remove is reported and ignored.
    list.InsertAfter(nullptr, &a);
    EXPECT_TRUE(capture.ErrorContains(L"Assertion Failed : node != _null\r\nCommon/Link.h:173"));
    list.Remove(nullptr);
    EXPECT_TRUE(capture.ErrorContains(L"Assertion Failed : node != _null\r\nCommon/Link.h:203"));
    // Removing a node that was never linked, or one already removed, leaves the list as it was.
    list.Remove(&stray); // never linked
    list.Remove(&b);
    list.Remove(&b);     // removed twice
    EXPECT_EQ(Ids(list), std::vector<int>{1});
}

TEST(Link, RemovingANodeOfAnotherListChangesNeitherList)
{
    struct Case
    {
        int foreign;
    };
    const Case cases[] = {{1}, {2}, {3}};
    for (const Case& c : cases)
    {
        Item items[] = {Item(1), Item(2), Item(3)}, other(8);
        Link<Item> a, b;
        for (Item& item : items)
            a.InsertAfter(&item, a.GetTail());
        b.InsertAfter(&other, nullptr);
        LogCapture capture;
        // Each of a's nodes in turn is given to b. b reports that the node is not its own and
        // leaves both lists whole.
        b.Remove(&items[c.foreign - 1]);
        EXPECT_TRUE(capture.ErrorContains(L"Assertion Failed : node->mList == this")) << c.foreign;
        EXPECT_EQ(Ids(a), (std::vector<int>{1, 2, 3})) << c.foreign;
        EXPECT_EQ(Ids(b), std::vector<int>{8}) << c.foreign;
        // The node is still a's to remove.
        a.Remove(&items[c.foreign - 1]);
        EXPECT_EQ(a.GetCount(), 2u);
    }
}

// ---- Hash ----

namespace
{

// Word 1 lets tests make keys that share word 0 but still differ; the upper two words stay zero.
Hash128 Key(_dword word0, _dword word1 = 0)
{
    return Hash128::ConstructFromWords(word0, word1, 0, 0);
}

// Collects the values in iteration order, which later tests show is insertion order.
template <typename K, typename V>
std::vector<V> Values(const Hash<K, V>& table)
{
    std::vector<V> values;
    for (typename Hash<K, V>::Iterator it = table.GetHead(); it.IsValid(); it.Next())
        values.push_back(it.GetValue());
    return values;
}

} // namespace

TEST(Hash, TextKeysAreCaseSensitive)
{
    Hash<String, int> table;
    // Insert returns an iterator to the new node, and its value is set through GetValue. Keys
    // differing only in case become two entries.
    table.Insert(String(L"Data\\Map.ini")).GetValue() = 1;
    table.Insert(String(L"data\\map.ini")).GetValue() = 2;
    EXPECT_EQ(table.GetCount(), 2u);
    // Find accepts a raw wide string, a StringPtr or a String.
    EXPECT_EQ(table.Find(L"data\\map.ini").GetValue(), 2);
    EXPECT_EQ(table.Find(StringPtr(L"Data\\Map.ini")).GetValue(), 1);
    EXPECT_EQ(table.Find(String(L"Data\\Map.ini")).GetValue(), 1);
    EXPECT_FALSE(table.Find(L"DATA\\MAP.INI").IsValid());
    EXPECT_TRUE(table.Remove(L"data\\map.ini"));
    EXPECT_FALSE(table.Remove(L"data\\map.ini"));
    EXPECT_EQ(table.Find(L"Data\\Map.ini").GetValue(), 1);
    // Each node stores the bucket hash that TextBucketHash gives for its text.
    EXPECT_EQ(table.Find(L"Data\\Map.ini").GetNode()->mHash, TextBucketHash(L"Data\\Map.ini"));
}

TEST(Hash, EmptyTableFindsNothing)
{
    Hash<Hash128, int> table;
    // On an empty table Find gives an invalid iterator, Remove returns false and GetHead is
    // invalid. Clear keeps the default divisor of 397.
    EXPECT_FALSE(table.Find(Key(1)).IsValid());
    EXPECT_FALSE(table.Remove(Key(1)));
    EXPECT_FALSE(table.GetHead().IsValid());
    table.Clear();
    EXPECT_EQ(table.GetDivisor(), 397u);
}

TEST(Hash, EqualKeysAreFoundInInsertionOrder)
{
    Hash<Hash128, int> table;
    table.Insert(Key(5, 1)).GetValue() = 1;
    table.Insert(Key(5, 2)).GetValue() = 2;
    table.Insert(Key(5, 1)).GetValue() = 3; // a duplicate key, found second
    EXPECT_EQ(table.Find(Key(5, 1)).GetValue(), 1);
    EXPECT_EQ(table.Find(Key(5, 2)).GetValue(), 2);
    // Removing by key takes the first node found, the earliest inserted, so the later duplicate
    // holding 3 becomes the one found.
    EXPECT_TRUE(table.Remove(Key(5, 1)));
    EXPECT_EQ(table.Find(Key(5, 2)).GetValue(), 2);
    EXPECT_EQ(table.Find(Key(5, 1)).GetValue(), 3);
    EXPECT_FALSE(table.Find(Key(5, 3)).IsValid());
}

// Every chain sorted by hash, linked both ways, and its last node the one
// that the table keeps as its end: checked from each node's side.
template <typename K, typename V>
void ExpectSoundChains(const Hash<K, V>& table)
{
    _dword seen = 0;
    for (typename Hash<K, V>::Iterator it = table.GetHead(); it; it.Next(), seen++)
    {
        const typename Hash<K, V>::Node* node = it.GetNode();
        if (node->mChainNext != nullptr)
        {
            // Within a chain the hashes never decrease, and a node and its successor share a
            // bucket, hash modulo divisor.
            ASSERT_LE(node->mHash, node->mChainNext->mHash);
            ASSERT_EQ(node->mChainNext->mChainPrev, node);
            ASSERT_EQ(node->mChainNext->mHash % table.GetDivisor(), node->mHash % table.GetDivisor());
        }
        if (node->mChainPrev != nullptr)
        {
            ASSERT_EQ(node->mChainPrev->mChainNext, node);
        }
        // Finding a node's own key must reach a node with the same hash.
        ASSERT_EQ(table.Find(node->mKey).GetNode()->mHash, node->mHash);
    }
    // The walk must visit exactly GetCount nodes.
    EXPECT_EQ(seen, table.GetCount());
}

TEST(Hash, ChainsStaySortedThroughGrowthAndRemoval)
{
    // One chain holds everything at first; the table grows past it. Each of
    // the 500 keys is inserted six times, 500 apart.
    Hash<Hash128, int> table(1);
    // Key k = i % 500 receives the values k, k+500, …, k+2500, and Find returns the first of them,
    // k.
    for (int i = 0; i < 3000; i++)
        table.Insert(Key((_dword) (i % 500) * 7919)).GetValue() = i;
    // Starting from divisor 1, the 3000 inserts must have raised the divisor above 1000.
    EXPECT_GT(table.GetDivisor(), 1000u);
    ExpectSoundChains(table);
    for (int k = 0; k < 500; k++)
        ASSERT_EQ(table.Find(Key((_dword) k * 7919)).GetValue(), k);
    // Removing the even values while walking takes every node of the even
    // keys and leaves the odd keys' first nodes in front.
    for (Hash<Hash128, int>::Iterator it = table.GetHead(); it; it.Next())
    {
        // k+500j is even exactly when k is even, so even keys lose all six nodes and odd keys keep
        // all six: 1500 in all. Removing through the iterator must leave its Next usable.
        if (it.GetValue() % 2 == 0)
        {
            ASSERT_TRUE(table.Remove(it));
        }
    }
    EXPECT_EQ(table.GetCount(), 1500u);
    ExpectSoundChains(table);
    for (int k = 0; k < 500; k++)
    {
        Hash<Hash128, int>::Iterator it = table.Find(Key((_dword) k * 7919));
        // Odd keys still find their first value, k.
        ASSERT_EQ(it.IsValid(), k % 2 == 1);
        if (it)
        {
            ASSERT_EQ(it.GetValue(), k);
        }
    }
}

TEST(Hash, DuplicatesKeepTheirOrderWhenTheTableGrows)
{
    // A run of one key among others: each removal of the key takes the
    // earliest of its nodes that is left, before and after growth.
    Hash<Hash128, int> table;
    for (int i = 0; i < 2000; i++)
    {
        // Key 42 is interleaved with 2000 distinct keys, and the 4000 nodes push the divisor past
        // 397.
        table.Insert(Key(42)).GetValue() = i;
        table.Insert(Key((_dword) i + 1000)).GetValue() = -1;
    }
    EXPECT_GT(table.GetDivisor(), 397u);
    ExpectSoundChains(table);
    for (int i = 0; i < 2000; i++)
    {
        // After growth the duplicates still come back in insertion order: the i-th removal finds
        // value i.
        ASSERT_EQ(table.Find(Key(42)).GetValue(), i);
        ASSERT_TRUE(table.Remove(Key(42)));
    }
    EXPECT_FALSE(table.Find(Key(42)).IsValid());
    EXPECT_EQ(table.GetCount(), 2000u);
}

TEST(Hash, KeysThatShareWordsSpreadOverTheBuckets)
{
    // Keys read from a file may share any of their words; the bucket hash
    // takes all four.
    struct Case
    {
        const char* mWhat;
        Hash128 (*mKey)(_dword i);
    };
    const Case cases[] = {
        {"word 0 shared", [](_dword i) { return Hash128::ConstructFromWords(7, i, 0, 0); }},
        {"words 0 and 1 shared", [](_dword i) { return Hash128::ConstructFromWords(7, 7, i, 0); }},
        {"only word 3 differs", [](_dword i) { return Hash128::ConstructFromWords(7, 7, 7, i); }},
        {"word 0 differs by the divisor", [](_dword i) { return Hash128::ConstructFromWords(5 + 397 * i, 0, 0, 0); }},
    };
    for (const Case& c : cases)
    {
        Hash<Hash128, int> table;
        std::vector<_dword> buckets;
        for (_dword i = 0; i < 1000; i++)
            table.Insert(c.mKey(i)).GetValue() = (int) i;
        for (Hash<Hash128, int>::Iterator it = table.GetHead(); it; it.Next())
            buckets.push_back(it.GetNode()->mHash % table.GetDivisor());
        std::sort(buckets.begin(), buckets.end());
        // More than 300 distinct buckets are required for 1000 keys. In the last case every key
        // has the same word 0 modulo 397, so a bucket taken from word 0 alone with that divisor
        // would be the same for all of them.
        EXPECT_GT(std::unique(buckets.begin(), buckets.end()) - buckets.begin(), 300) << c.mWhat;
        for (_dword i = 0; i < 1000; i++)
            ASSERT_EQ(table.Find(c.mKey(i)).GetValue(), (int) i) << c.mWhat;
    }
}

TEST(Hash, IteratesInInsertionOrderAndSurvivesRemoval)
{
    Hash<String, int> table;
    const wchar_t* names[] = {L"z", L"a", L"m", L"b", L"y"};
    // The names are inserted out of alphabetical order, so the order the walk shows is insertion
    // order, not key order.
    for (int i = 0; i < 5; i++)
        table.Insert(String(names[i])).GetValue() = i;
    EXPECT_EQ(Values(table), (std::vector<int>{0, 1, 2, 3, 4}));

    // Destroy every even value while walking, then go on.
    std::vector<int> seen;
    for (Hash<String, int>::Iterator it = table.GetHead(); it; it.Next())
    {
        seen.push_back(it.GetValue());
        if (it.GetValue() % 2 == 0)
        {
            // Removing the current node through the iterator lets Next carry on to the following
            // node, so all five are still seen.
            EXPECT_TRUE(table.Remove(it));
        }
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(Values(table), (std::vector<int>{1, 3}));
    EXPECT_FALSE(table.Find(L"m").IsValid());
    EXPECT_EQ(table.Find(L"b").GetValue(), 3);
}

TEST(Hash, ClearEmptiesAndTheTableStaysUsable)
{
    Hash<String, String> table;
    for (int i = 0; i < 1000; i++)
    {
        wchar_t name[16];
        swprintf(name, 16, L"n%d", i);
        // Each value is set to its own key text so that the lookup after insertion can check it.
        table.Insert(String(name)).GetValue().AssignText(name);
    }
    EXPECT_EQ(table.GetCount(), 1000u);
    EXPECT_TRUE(StringPtr(table.Find(L"n999").GetValue()).EqualsText(L"n999"));
    table.Clear();
    EXPECT_EQ(table.GetCount(), 0u);
    EXPECT_FALSE(table.GetHead().IsValid());
    EXPECT_FALSE(table.Find(L"n1").IsValid());
    table.Insert(String(L"again")).GetValue().AssignText(L"v");
    EXPECT_EQ(table.GetCount(), 1u);
    EXPECT_TRUE(table.Find(L"again").IsValid());
}

TEST(Hash, ZeroDivisorIsReportedAndTheTableStillWorks)
{
    LogCapture capture;
    // Divisor 0 is reported, yet inserts and lookups still work.
    Hash<Hash128, int> table(0);
    EXPECT_TRUE(capture.ErrorContains(L"Assertion Failed : divisor > 0\r\nCommon/Hash.h:41"));
    table.Insert(Key(12345)).GetValue() = 4;
    EXPECT_EQ(table.Find(Key(12345)).GetValue(), 4);
}

TEST(Hash, OtherDivisors)
{
    // Twenty keys inserted in descending order into a single chain must each still be found.
    Hash<Hash128, int> table(1); // one chain holds everything
    for (int i = 20; i > 0; i--)
        table.Insert(Key((_dword) i * 7919)).GetValue() = i;
    for (int i = 1; i <= 20; i++)
        ASSERT_EQ(table.Find(Key((_dword) i * 7919)).GetValue(), i);
}

// ---- Text keys that shared a chain under the old fixed hash ----

namespace
{

// A family of names in two sizes, n and 10 n, so that cost can be compared across a tenfold
// growth.
struct NameSet
{
    const char*               mWhat;
    std::vector<std::wstring> mSmall;   // n names
    std::vector<std::wstring> mLarge;   // 10 n names
};

// Builds case variants of one base, and names from NamesSharingTheOldHash. The small colliding set
// is the first small names of the large one.
std::vector<NameSet> HostileNames(size_t small)
{
    std::vector<NameSet> sets;
    sets.push_back({"case variants", CaseVariants(small, L"abcdefghijklmnopqrst"),
                    CaseVariants(10 * small, L"abcdefghijklmnopqrst")});
    std::vector<std::wstring> colliding = NamesSharingTheOldHash(10 * small, L"g");
    sets.push_back({"colliding names", std::vector<std::wstring>(colliding.begin(), colliding.begin() + small),
                    colliding});
    return sets;
}

} // namespace

TEST(Hash, TextKeysThatShareTheOldHashSpreadOverTheBuckets)
{
    for (const NameSet& set : HostileNames(8000))
    {
        // What the old hash made of them: one value for all.
        for (const std::wstring& name : set.mLarge)
            ASSERT_EQ(StringPtr(name.c_str()).HashSeeded(), StringPtr(set.mLarge[0].c_str()).HashSeeded())
                << set.mWhat;
        Hash<String, int> table;
        for (size_t i = 0; i < set.mSmall.size(); i++)
            table.Insert(String(set.mSmall[i].c_str())).GetValue() = (int) i;
        std::vector<_dword> hashes, buckets;
        for (Hash<String, int>::Iterator it = table.GetHead(); it; it.Next())
        {
            hashes.push_back(it.GetNode()->mHash);
            buckets.push_back(it.GetNode()->mHash % table.GetDivisor());
        }
        std::sort(hashes.begin(), hashes.end());
        std::sort(buckets.begin(), buckets.end());
        // Of 8000 names, more than 7990 must have different stored hashes, and more buckets than
        // half the divisor must be in use.
        EXPECT_GT(std::unique(hashes.begin(), hashes.end()) - hashes.begin(), 7990) << set.mWhat;
        EXPECT_GT(std::unique(buckets.begin(), buckets.end()) - buckets.begin(), (long) table.GetDivisor() / 2)
            << set.mWhat;
        for (size_t i = 0; i < set.mSmall.size(); i++)
            ASSERT_EQ(table.Find(set.mSmall[i].c_str()).GetValue(), (int) i) << set.mWhat;
    }
}

TEST(Hash, TextKeysThatShareTheOldHashCostLinearTime)
{
    // Each name is looked up before it is inserted and once after all are
    // in, as the archives and the manifest do; ordinary names of the same
    // length are the measure.
    std::vector<std::wstring> plain;
    // Every ordinary name has 24 characters: the 18-letter prefix plus a six-digit number.
    for (size_t i = 0; i < 80000; i++)
        plain.push_back(L"ordinarynamenumber" + std::to_wstring(100000 + i));
    std::vector<NameSet> sets = HostileNames(8000);
    // The ordinary set goes first so that its growth is the measure for the sets after it.
    sets.insert(sets.begin(), NameSet{"ordinary names", std::vector<std::wstring>(plain.begin(), plain.begin() + 8000),
                                      plain});
    Growth ordinary = {0, 0};
    for (const NameSet& set : sets)
    {
        Hash<String, int>* table = nullptr;
        int found                = 0;
        // TenfoldGrowth takes 3, a callback that builds and queries a table for the small or large
        // set, and one that checks and frees it. Its result holds mSmall and mLarge, which are
        // recorded as milliseconds.
        Growth growth            = TenfoldGrowth(
            3,
            [&](bool large) {
                const std::vector<std::wstring>& names = large ? set.mLarge : set.mSmall;
                table                                  = new Hash<String, int>();
                for (size_t i = 0; i < names.size(); i++)
                {
                    // Insert happens only when Find gives an invalid iterator, so a repeated name
                    // would keep its first index.
                    if (!table->Find(names[i].c_str()))
                        table->Insert(String(names[i].c_str())).GetValue() = (int) i;
                }
                found = 0;
                for (size_t i = 0; i < names.size(); i++)
                    found += table->Find(names[i].c_str()).GetValue() == (int) i;
                // found ends at 0 exactly when every name's lookup gives its own index.
                found -= (int) names.size();
            },
            [&] {
                EXPECT_EQ(found, 0) << set.mWhat;
                // The table is created on the heap in the first callback and freed in this one, so
                // each run starts from an empty table.
                delete table;
            });
        RecordProperty(std::string("ms_8k_") + set.mWhat, (int) growth.mSmall);
        RecordProperty(std::string("ms_80k_") + set.mWhat, (int) growth.mLarge);
        // On the first pass ordinary is filled in from the ordinary names before any comparison,
        // so that set is compared with itself.
        if (&set == &sets[0])
            ordinary = growth;
        EXPECT_TRUE(GrowsLikeOrdinaryInput(growth, ordinary))
            << set.mWhat << ": 8k " << growth.mSmall << " ms, 80k " << growth.mLarge << " ms; ordinary names: 8k "
            << ordinary.mSmall << " ms, 80k " << ordinary.mLarge << " ms";
    }
}
