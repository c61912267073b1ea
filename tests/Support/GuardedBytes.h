// Bytes placed right before an inaccessible page, so that a read one byte past
// their end faults at once instead of silently reading whatever follows.
// Header only: include "Support/GuardedBytes.h".
#pragma once

#include <windows.h>
#include <string.h>

namespace TavroTest {

class GuardedBytes {
public:
    // size bytes, copied from bytes unless it is null (then left as they are).
    GuardedBytes(const void* bytes, size_t size)
    {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        size_t page = info.dwPageSize;
        mPages = (size + page - 1) / page * page + page;
        mBase = (unsigned char*)VirtualAlloc(nullptr, mPages, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        DWORD old = 0;
        VirtualProtect(mBase + mPages - page, page, PAGE_NOACCESS, &old);
        mData = mBase + mPages - page - size;
        if (size > 0 && bytes != nullptr)
            memcpy(mData, bytes, size);
    }
    explicit GuardedBytes(size_t size) : GuardedBytes(nullptr, size) {}
    ~GuardedBytes() { VirtualFree(mBase, 0, MEM_RELEASE); }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    unsigned char* Data() const { return mData; }
    char* Chars() const { return (char*)mData; }

private:
    unsigned char* mBase = nullptr;
    unsigned char* mData = nullptr;
    size_t mPages = 0;
};

} // namespace TavroTest
