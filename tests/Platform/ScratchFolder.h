// Test support: a scratch folder under the system's temporary folder, and
// small file helpers that do not go through the code under test.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Support/FileBytes.h"
#include "Support/OwnName.h"

namespace TavroTest
{

inline void WriteBytes(const std::wstring& path, const std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << "cannot create the fixture file";
    DWORD written = 0;
    WriteFile(file, bytes.data(), (DWORD) bytes.size(), &written, nullptr);
    CloseHandle(file);
    ASSERT_EQ(written, bytes.size());
}

// The names of a folder's entries, sorted.
inline std::vector<std::wstring> FolderEntries(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do
    {
        std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
}

inline bool PathExists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline bool IsDirectory(const std::wstring& path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

inline bool IsReadOnly(const std::wstring& path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

inline void MakeReadOnly(const std::wstring& path)
{
    SetFileAttributesW(path.c_str(), GetFileAttributesW(path.c_str()) | FILE_ATTRIBUTE_READONLY);
}

// Bytes of every value in an irregular order.
// The file system's short (8.3) name of the file at path, without its folder;
// empty when it gives none other than the file's own name.
inline std::wstring ShortNameOf(const std::wstring& path)
{
    wchar_t found[MAX_PATH] = {0};
    DWORD length = GetShortPathNameW(path.c_str(), found, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return std::wstring();
    std::wstring text = found;
    std::wstring alias = text.substr(text.find_last_of(L'\\') + 1);
    std::wstring own = path.substr(path.find_last_of(L'\\') + 1);
    return CompareStringOrdinal(alias.c_str(), -1, own.c_str(), -1, TRUE) == CSTR_EQUAL ? std::wstring() : alias;
}

inline std::string PatternBytes(size_t size)
{
    std::string bytes(size, 0);
    for (size_t i = 0; i < size; i++)
        bytes[i] = (char) ((i * 131 + i / 251) & 0xFF);
    return bytes;
}

// A fixture whose test runs in a fresh folder under the temporary folder
// (made current for the test); the folder goes away afterwards.
class ScratchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        wchar_t temp[MAX_PATH];
        DWORD length = GetTempPathW(MAX_PATH, temp);
        ASSERT_TRUE(length != 0 && length < MAX_PATH);
        TavroTest::SweepLeftovers(temp, L"tavro-test");
        mFolder = std::wstring(temp) + TavroTest::OwnName(L"tavro-test");
        RemoveTree(mFolder);
        ASSERT_TRUE(CreateDirectoryW(mFolder.c_str(), nullptr));
        wchar_t current[MAX_PATH];
        GetCurrentDirectoryW(MAX_PATH, current);
        mPrevious = current;
        ASSERT_TRUE(SetCurrentDirectoryW(mFolder.c_str()));
    }

    void TearDown() override
    {
        SetCurrentDirectoryW(mPrevious.c_str());
        RemoveTree(mFolder);
        EXPECT_FALSE(PathExists(mFolder)) << "scratch folder left behind";
    }

    // The names of the scratch folder's entries, sorted.
    std::vector<std::wstring> Entries() const { return FolderEntries(mFolder); }

    // The full path of a name inside the scratch folder.
    std::wstring At(const std::wstring& name) const { return mFolder + L"\\" + name; }

    std::wstring mFolder;
    std::wstring mPrevious;
};

} // namespace TavroTest
