// Hash: a chained hash table whose nodes also sit on a Link list in insertion
// order.
//
// Fields: the list of all nodes, the divisor (number of buckets) and the
// bucket array (null until the first insertion). Each chain stays sorted by
// the nodes' hashes; equal hashes keep insertion order. Keys are String (bucket
// hash TextBucketHash of every code unit, compared case-sensitively) or
// Hash128 (bucket hash Hash128::BucketHash of all four words, equal when all
// four words are); HashKey below says how. Both bucket hashes are keyed by a
// secret that each process draws, so keys read from files cannot be chosen
// to share a chain.
//
// Work stays proportional to the nodes whatever the keys: the table keeps
// each chain's last node and inserts from there, so a run of equal keys is
// never walked, and it grows its divisor once it holds more than twice as
// many nodes as buckets.
#pragma once

#include <new>

#include "Common/BucketKey.h"
#include "Common/Hash128.h"
#include "Common/Link.h"
#include "Common/Log.h"
#include "Common/Memory.h"
#include "Common/String.h"

namespace Tavro
{

// Bucket hash and equality of a key kind. A lookup may pass anything that
// the key kind's functions accept (a String table is searched by StringPtr).
template <typename K>
struct HashKey;

template <>
struct HashKey<String>
{
    static _dword Of(StringPtr key) { return TextBucketHash(key); }
    static bool Same(const String& stored, StringPtr key) { return StringPtr(stored).Equals(key); }
};

template <>
struct HashKey<Hash128>
{
    static _dword Of(const Hash128& key) { return key.BucketHash(); }
    static bool Same(const Hash128& stored, const Hash128& key) { return stored.Equals(key); }
};

// The smallest prime not below the count (397 at least): a divisor for a
// table of that many nodes.
inline _dword HashDivisorFor(unsigned long long count)
{
    _dword divisor = count < 397 ? 397 : (count > 0x7FFFFFF ? 0x7FFFFFF : (_dword) count);
    for (;; divisor++)
    {
        bool prime = divisor % 2 != 0;
        for (_dword d = 3; prime && d * d <= divisor; d += 2)
            prime = divisor % d != 0;
        if (prime)
            return divisor;
    }
}

template <typename K, typename V>
struct HashNode
{
    K mKey;
    V mValue;
    HashNode* mPrev;
    HashNode* mNext;
    HashNode* mChainPrev;
    HashNode* mChainNext;
    _dword mHash;
    Link<HashNode>* mList;   // the table's list while the node is in it

    explicit HashNode(const K& key)
        : mKey(key), mValue(), mPrev(_null), mNext(_null), mChainPrev(_null), mChainNext(_null),
          mHash((_dword) -1), mList(_null)
    {
    }
};

template <typename K, typename V>
class Hash
{
public:
    typedef HashNode<K, V> Node;

    // A node and its list neighbours as they were when the iterator was made,
    // so that the caller may destroy the node and go on.
    class Iterator
    {
    public:
        Iterator() : mNode(_null), mPrev(_null), mNext(_null) {}
        explicit Iterator(Node* node)
            : mNode(node), mPrev(node != _null ? node->mPrev : _null),
              mNext(node != _null ? node->mNext : _null)
        {
        }

        bool IsValid() const { return mNode != _null; }
        explicit operator bool() const { return mNode != _null; }

        Node* GetNode() const { return mNode; }
        const K& GetKey() const { return mNode->mKey; }
        V& GetValue() const { return mNode->mValue; }

        void Next() { *this = Iterator(mNext); }
        void Prev() { *this = Iterator(mPrev); }

    private:
        Node* mNode;
        Node* mPrev;
        Node* mNext;
    };

    explicit Hash(_dword divisor = 397) : mDivisor(divisor), mBuckets(_null), mTails(_null)
    {
        if (divisor == 0)
        {
            ReportAssertion(L"divisor > 0", L"Common/Hash.h", 41);
            mDivisor = 397;
        }
    }

    ~Hash() { Clear(); }

    Hash(const Hash&) = delete;
    Hash& operator=(const Hash&) = delete;

    _dword GetCount() const { return mList.GetCount(); }
    _dword GetDivisor() const { return mDivisor; }

    // The first node in insertion order.
    Iterator GetHead() const { return Iterator(mList.GetHead()); }

    // The node whose key equals the key (the earliest of several), or an
    // empty iterator.
    template <typename L>
    Iterator Find(const L& key) const
    {
        if (mBuckets == _null)
            return Iterator();
        _dword hash = HashKey<K>::Of(key);
        Node* node  = mBuckets[hash % mDivisor];
        while (node != _null && node->mHash < hash)
            node = node->mChainNext;
        for (; node != _null && node->mHash == hash; node = node->mChainNext)
        {
            if (HashKey<K>::Same(node->mKey, key))
                return Iterator(node);
        }
        return Iterator();
    }

    // A new node for the key, behind every node of its chain with a hash not
    // above its own and at the tail of the list; the caller fills the value.
    // It does not look for an existing node with the same key. Empty when no
    // memory could be had.
    Iterator Insert(const K& key)
    {
        if (mBuckets == _null && !MakeBuckets(mDivisor, mBuckets, mTails))
            return Iterator();
        void* memory = Memory::Allocate(sizeof(Node));
        if (memory == _null)
            return Iterator();
        Node* node  = new (memory) Node(key);
        node->mHash = HashKey<K>::Of(node->mKey);
        Chain(node, mBuckets, mTails, mDivisor);
        mList.InsertAfter(node, mList.GetTail());
        if (mList.GetCount() / 2 > mDivisor)
            Grow(HashDivisorFor(mList.GetCount()));
        return Iterator(node);
    }

    // Unlinks and destroys the node matching the key; false when none.
    template <typename L>
    bool Remove(const L& key)
    {
        return Remove(Find(key));
    }

    // Unlinks and destroys the iterator's node; false for an empty iterator.
    bool Remove(const Iterator& it)
    {
        Node* node = it.GetNode();
        if (node == _null)
            return false;
        _dword b = node->mHash % mDivisor;
        if (node->mChainPrev != _null)
            node->mChainPrev->mChainNext = node->mChainNext;
        else
            mBuckets[b] = node->mChainNext;
        if (node->mChainNext != _null)
            node->mChainNext->mChainPrev = node->mChainPrev;
        else
            mTails[b] = node->mChainPrev;
        mList.Remove(node);
        DestroyNode(node);
        return true;
    }

    // Destroys every node and frees the bucket array; the divisor stays.
    void Clear()
    {
        if (mBuckets == _null)
            return;
        for (_dword b = 0; b < mDivisor; b++)
        {
            while (mBuckets[b] != _null)
            {
                Node* node  = mBuckets[b];
                mBuckets[b] = node->mChainNext;
                mList.Remove(node);
                DestroyNode(node);
            }
        }
        Memory::Free(mBuckets);
        mBuckets = _null;
        mTails   = _null;
    }

private:
    // One block of divisor first nodes followed by divisor last nodes.
    static bool MakeBuckets(_dword divisor, Node**& buckets, Node**& tails)
    {
        unsigned long long bytes = (unsigned long long) divisor * 2 * sizeof(Node*);
        if (bytes >= 0x7FFFFFFFull)
            return false;
        buckets = static_cast<Node**>(Memory::Allocate((_dword) bytes));
        if (buckets == _null)
            return false;
        tails = buckets + divisor;
        for (_dword b = 0; b < divisor * 2; b++)
            buckets[b] = _null;
        return true;
    }

    // Puts the node into its chain behind the last node whose hash is not
    // above its own, looking from the chain's end: equal hashes are passed
    // over at once.
    static void Chain(Node* node, Node** buckets, Node** tails, _dword divisor)
    {
        _dword b     = node->mHash % divisor;
        Node* before = tails[b];
        while (before != _null && before->mHash > node->mHash)
            before = before->mChainPrev;
        node->mChainPrev = before;
        node->mChainNext = before != _null ? before->mChainNext : buckets[b];
        if (node->mChainNext != _null)
            node->mChainNext->mChainPrev = node;
        else
            tails[b] = node;
        if (before != _null)
            before->mChainNext = node;
        else
            buckets[b] = node;
    }

    // Spreads the nodes over a new bucket array, in list order so that
    // equal hashes keep their order; without memory the table stays as it is.
    void Grow(_dword divisor)
    {
        Node** buckets = _null;
        Node** tails   = _null;
        if (divisor <= mDivisor || !MakeBuckets(divisor, buckets, tails))
            return;
        for (Node* node = mList.GetHead(); node != _null; node = node->mNext)
            Chain(node, buckets, tails, divisor);
        Memory::Free(mBuckets);
        mBuckets = buckets;
        mTails   = tails;
        mDivisor = divisor;
    }

    static void DestroyNode(Node* node)
    {
        node->~Node();
        Memory::Free(node);
    }

    Link<Node> mList;
    _dword mDivisor;
    Node** mBuckets;
    Node** mTails;   // each chain's last node, in the bucket array's block
};

} // namespace Tavro
