// The narrowed library search of a program's start, in a process of its own
// (it cannot be undone): a library named without a folder is no longer taken
// from the current directory, while a library loaded by its path still finds
// the libraries it needs beside it (libs\inner, see TestLibrary.cpp).
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "Platform/DynamicLibrary.h"
#include "Platform/SystemTestSupport.h"

using namespace Tavro;

TEST(LibrarySearch, TheCurrentDirectoryIsNoLongerSearched)
{
    std::wstring inner = SystemTest::ProgramFolder() + L"\\libs\\inner";
    ASSERT_TRUE(SetCurrentDirectoryW(inner.c_str()));

    // Before: the bare name is found in the current directory.
    HMODULE planted = LoadLibraryW(L"tavrodep.dll");
    ASSERT_NE(planted, nullptr);
    FreeLibrary(planted);
    ASSERT_EQ(GetModuleHandleW(L"tavrodep.dll"), nullptr);

    // Wine has the default directories, as Windows 8 and later do.
    EXPECT_TRUE(RestrictLibrarySearch());
    EXPECT_EQ(LoadLibraryW(L"tavrodep.dll"), nullptr);
    EXPECT_EQ(LoadLibraryExW(L"tavrodep.dll", nullptr, 0), nullptr);

    // System libraries and libraries loaded by their path still load.
    HMODULE system = LoadLibraryW(L"version.dll");
    EXPECT_NE(system, nullptr);
    if (system != nullptr)
        FreeLibrary(system);
    DynamicLibrary library;
    ASSERT_TRUE(library.Load((inner + L"\\tavrolib.dll").c_str()));
    typedef int (*ValueFunction)();
    ValueFunction value = reinterpret_cast<ValueFunction>(library.GetSymbol("LibraryValue"));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value(), 107) << "loaded without its dependency";
    library.Unload();
    SetCurrentDirectoryW(SystemTest::ProgramFolder().c_str());
}
