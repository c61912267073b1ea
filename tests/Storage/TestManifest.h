// Test helper: the Kernel's resource manifest, loaded again from a binary
// table after every entry added.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Common/TextReader.h"
#include "Storage/ResourceManifest.h"

namespace TavroTest
{

using namespace Tavro;

// The Kernel's manifest, loaded again from a binary table after every change.
class TestManifest
{
public:
    TestManifest() : mManifest(new ResourceManifest()) {}
    ~TestManifest() { mManifest->Release(); }

    void Add(const std::wstring& name, _dword length, _dword offset, const Hash128& digest,
             const std::wstring& group = L"")
    {
        mEntries.append(Word((uint32_t) name.size()) + Text(name));
        for (int i = 0; i < 4; i++)
            mEntries.append(Word(digest.mWords[i]));
        mEntries.append(Word(length) + Word(offset) + Word((uint32_t) group.size()) + Text(group));
        mCount++;
        std::string bytes = "TOC1" + Word(mCount) + Word(1) + mEntries;
        TextReader reader;
        reader.Attach((void*) bytes.data(), (_dword) bytes.size(), true);
        EXPECT_TRUE(mManifest->LoadText(reader));
    }
    _dword GetTotalSize() { return mManifest->GetTotalSize(); }

private:
    static std::string Word(uint32_t value) { return std::string((const char*) &value, 4); }
    static std::string Text(const std::wstring& text)
    {
        std::string bytes;
        for (wchar_t c : text)
            bytes.append((const char*) &c, 2);
        return bytes;
    }

    ResourceManifest* mManifest;
    std::string       mEntries;
    uint32_t          mCount = 0;
};

} // namespace TavroTest
