// Link: an intrusive doubly linked list.
//
// The list keeps head, tail and count; each node carries its own mPrev and
// mNext pointers and mList, the list that holds it (derive from LinkNode, or
// declare the three members), so the list allocates nothing. Iteration runs
// from the head through mNext.
#pragma once

#include "Common/Log.h"
#include "Common/Types.h"

namespace Tavro
{

template <typename T>
class Link;

template <typename T>
struct LinkNode
{
    T* mPrev = _null;
    T* mNext = _null;
    Link<T>* mList = _null;   // the list that holds the node; null while unlinked
};

template <typename T>
class Link
{
public:
    Link() : mHead(_null), mTail(_null), mCount(0) {}

    // Copying would let two lists claim the same nodes.
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    T* GetHead() const { return mHead; }
    T* GetTail() const { return mTail; }
    _dword GetCount() const { return mCount; }

    // Links node in after position. Without a position the node becomes the
    // head (the only node of an empty list; in front of the others otherwise).
    void InsertAfter(T* node, T* position)
    {
        if (node == _null)
        {
            ReportAssertion(L"node != _null", L"Common/Link.h", 173);
            return;
        }
        node->mPrev = position;
        node->mNext = position != _null ? position->mNext : mHead;
        if (node->mNext != _null)
            node->mNext->mPrev = node;
        else
            mTail = node;
        if (position != _null)
            position->mNext = node;
        else
            mHead = node;
        node->mList = this;
        mCount++;
    }

    // Unlinks node: its neighbours are joined, head and tail follow, and the
    // node's own links are cleared. A node that this list does not hold
    // (unlinked, or held by another list) is reported and left alone.
    void Remove(T* node)
    {
        if (node == _null)
        {
            ReportAssertion(L"node != _null", L"Common/Link.h", 203);
            return;
        }
        if (node->mList != this)
        {
            ReportAssertion(L"node->mList == this", L"Common/Link.h", __LINE__);
            return;
        }
        if (node->mPrev != _null)
            node->mPrev->mNext = node->mNext;
        else
            mHead = node->mNext;
        if (node->mNext != _null)
            node->mNext->mPrev = node->mPrev;
        else
            mTail = node->mPrev;
        node->mPrev = _null;
        node->mNext = _null;
        node->mList = _null;
        mCount--;
    }

private:
    T* mHead;
    T* mTail;
    _dword mCount;
};

} // namespace Tavro
