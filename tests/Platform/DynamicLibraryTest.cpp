// Dynamic libraries, over the test libraries built beside this program (see
// TestLibrary.cpp): libs\inner\tavrolib.dll needs libs\inner\tavrodep.dll, and
// a decoy tavrolib.dll of the same name sits in the program's own folder.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "Platform/DynamicLibrary.h"
#include "Platform/SystemTestSupport.h"

using namespace Tavro;

namespace
{

class DynamicLibraryTest : public TavroTest::ScratchTest
{
protected:
    static std::wstring InnerFolder() { return SystemTest::ProgramFolder() + L"\\libs\\inner"; }

    static std::wstring CurrentFolder()
    {
        wchar_t folder[MAX_PATH * 4];
        DWORD length = GetCurrentDirectoryW(MAX_PATH * 4, folder);
        return std::wstring(folder, length);
    }

    // What the loaded library answers: its value and the current directory
    // while it was loaded.
    static void ExpectInnerLibrary(const DynamicLibrary& library)
    {
        typedef int (*ValueFunction)();
        typedef const wchar_t* (*FolderFunction)();
        ValueFunction value = reinterpret_cast<ValueFunction>(library.GetSymbol("LibraryValue"));
        FolderFunction folder = reinterpret_cast<FolderFunction>(library.GetSymbol("LoadFolder"));
        ASSERT_NE(value, nullptr);
        ASSERT_NE(folder, nullptr);
        EXPECT_EQ(value(), 107) << "not the library at the path, or without its dependency";
        EXPECT_EQ(lstrcmpiW(folder(), InnerFolder().c_str()), 0) << folder();
    }
};

} // namespace

TEST_F(DynamicLibraryTest, LoadsTheLibraryAtThePathWithItsDependencies)
{
    std::wstring before = CurrentFolder();
    DynamicLibrary library;
    ASSERT_TRUE(library.Load((InnerFolder() + L"\\tavrolib.dll").c_str()));
    ExpectInnerLibrary(library);
    EXPECT_EQ(CurrentFolder(), before);
    library.Unload();
}

TEST_F(DynamicLibraryTest, RelativePathsAreTakenFromTheCurrentDirectory)
{
    // From the program's folder, where the decoy of the same name lies.
    ASSERT_TRUE(SetCurrentDirectoryW(SystemTest::ProgramFolder().c_str()));
    DynamicLibrary library;
    ASSERT_TRUE(library.Load(L"libs/inner/tavrolib.dll"));
    ExpectInnerLibrary(library);
    EXPECT_EQ(CurrentFolder(), SystemTest::ProgramFolder());
    library.Unload();

    // A bare name from the library's own folder.
    ASSERT_TRUE(SetCurrentDirectoryW(InnerFolder().c_str()));
    ASSERT_TRUE(library.Load(L"tavrolib.dll"));
    ExpectInnerLibrary(library);
    EXPECT_EQ(CurrentFolder(), InnerFolder());
    library.Unload();
}

TEST_F(DynamicLibraryTest, FailedLoadsLeaveNothingLoadedAndTheFolderAsItWas)
{
    std::wstring before = CurrentFolder();
    const std::wstring paths[] = {
        At(L"no such folder\\tavrolib.dll"),
        InnerFolder() + L"\\missing.dll",
        At(L"plain.txt"),
    };
    TavroTest::WriteBytes(At(L"plain.txt"), "not a library");
    for (const std::wstring& path : paths)
    {
        DynamicLibrary library;
        EXPECT_FALSE(library.Load(path.c_str())) << path;
        EXPECT_EQ(library.mModule, nullptr) << path;
        EXPECT_EQ(CurrentFolder(), before) << path;
    }
    EXPECT_FALSE(TavroTest::PathExists(At(L"no such folder")));
}

TEST_F(DynamicLibraryTest, LoadReplacesAndUnloadFreesTheLibrary)
{
    std::wstring libraryPath = InnerFolder() + L"\\tavrolib.dll";
    DynamicLibrary library;
    EXPECT_EQ(library.GetSymbol("LibraryValue"), nullptr);

    ASSERT_TRUE(library.Load(libraryPath.c_str()));
    EXPECT_EQ(GetModuleHandleW(libraryPath.c_str()), library.mModule);
    EXPECT_EQ(library.GetSymbol("NoSuchExport"), nullptr);

    // A second load gives up the first library.
    ASSERT_TRUE(library.Load((InnerFolder() + L"\\tavrodep.dll").c_str()));
    EXPECT_EQ(GetModuleHandleW(libraryPath.c_str()), nullptr);
    EXPECT_NE(library.GetSymbol("DependencyValue"), nullptr);

    library.Unload();
    EXPECT_EQ(library.mModule, nullptr);
    EXPECT_EQ(library.GetSymbol("DependencyValue"), nullptr);
    EXPECT_EQ(GetModuleHandleW((InnerFolder() + L"\\tavrodep.dll").c_str()), nullptr);
    library.Unload();   // nothing loaded: nothing happens
}
