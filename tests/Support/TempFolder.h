// Test support: a folder of its own under the temporary folder, made afresh
// and removed with everything in it when it goes.
#pragma once

#include <windows.h>

#include <string>

#include "Platform/FileSystem.h"

namespace TavroTest
{

class TempFolder
{
public:
    explicit TempFolder(const std::wstring& name)
    {
        wchar_t temp[MAX_PATH] = {0};
        GetTempPathW(MAX_PATH, temp);
        mPath = std::wstring(temp) + name;
        Tavro::RemoveDirectoryTree(Tavro::StringPtr(mPath.c_str()));
        Tavro::CreateDirectoryPath(Tavro::StringPtr(mPath.c_str()));
    }
    ~TempFolder() { Tavro::RemoveDirectoryTree(Tavro::StringPtr(mPath.c_str())); }

    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::wstring File(const std::wstring& name) const { return mPath + L"\\" + name; }

    std::wstring mPath;
};

} // namespace TavroTest
