// Test support: a folder of its own under the temporary folder, made afresh
// and removed with everything in it when it goes. Its name is the given one
// with a part of its own (see OwnName.h): two programs, or two shards of one,
// that ask for the same name side by side never share the folder.
#pragma once

#include <windows.h>

#include <string>

#include "Platform/FileSystem.h"
#include "Support/OwnName.h"

namespace TavroTest
{

class TempFolder
{
public:
    explicit TempFolder(const std::wstring& name)
    {
        wchar_t temp[MAX_PATH] = {0};
        GetTempPathW(MAX_PATH, temp);
        SweepLeftovers(temp, name);
        mPath = std::wstring(temp) + OwnName(name);
        Tavro::CreateDirectoryPath(Tavro::StringPtr(mPath.c_str()));
    }
    ~TempFolder() { Tavro::RemoveDirectoryTree(Tavro::StringPtr(mPath.c_str())); }

    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::wstring File(const std::wstring& name) const { return mPath + L"\\" + name; }

    std::wstring mPath;
};

} // namespace TavroTest
