// Dynamic libraries, over the test libraries built beside this program (see
// TestLibrary.cpp): libs\inner\tavrolib.dll needs libs\inner\tavrodep.dll, and
// a decoy tavrolib.dll of the same name sits in the program's own folder.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "Platform/DynamicLibrary.h"
#include "Platform/HeldFile.h"
#include "Platform/LibraryLoading.h"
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
    // while it was loaded (the caller's).
    static void ExpectInnerLibrary(const DynamicLibrary& library)
    {
        typedef int (*ValueFunction)();
        typedef const wchar_t* (*FolderFunction)();
        ValueFunction value = reinterpret_cast<ValueFunction>(library.GetSymbol("LibraryValue"));
        FolderFunction folder = reinterpret_cast<FolderFunction>(library.GetSymbol("LoadFolder"));
        ASSERT_NE(value, nullptr);
        ASSERT_NE(folder, nullptr);
        EXPECT_EQ(value(), 107) << "not the library at the path, or without its dependency";
        // The current directory stays as it was while the library loads.
        EXPECT_EQ(lstrcmpiW(folder(), CurrentFolder().c_str()), 0) << folder();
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

// A module's exports by name, and one reference given up at a time.
TEST_F(DynamicLibraryTest, ModuleSymbolsAndReferences)
{
    std::wstring libraryPath = InnerFolder() + L"\\tavrolib.dll";
    HMODULE module = LoadLibraryFile(libraryPath.c_str());
    ASSERT_NE(module, nullptr);
    HMODULE again = LoadLibraryFile(libraryPath.c_str());
    EXPECT_EQ(again, module);
    EXPECT_NE(GetModuleSymbol(module, "LibraryValue"), nullptr);
    EXPECT_EQ(GetModuleSymbol(module, "NoSuchExport"), nullptr);
    EXPECT_EQ(GetModuleSymbol(nullptr, "LibraryValue"), nullptr);

    FreeModuleReference(module);
    EXPECT_EQ(GetModuleHandleW(libraryPath.c_str()), module);
    FreeModuleReference(again);
    EXPECT_EQ(GetModuleHandleW(libraryPath.c_str()), nullptr);
    FreeModuleReference(nullptr);
}

// The one search policy: the file at the path, its dependencies from its own
// folder or the system's, never from the current folder; the file loaded is
// reported.
TEST_F(DynamicLibraryTest, LoadLibraryFileTakesDependenciesOnlyFromItsOwnFolderAndReportsTheFile)
{
    String loaded;
    HMODULE module = LoadLibraryFile((InnerFolder() + L"\\tavrolib.dll").c_str(), &loaded);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(lstrcmpiW(loaded.Get(), (InnerFolder() + L"\\tavrolib.dll").c_str()), 0) << loaded.Get();
    FreeLibrary(module);

    // Alone in a folder, with its dependency in the current folder: it does
    // not load. (Wine keeps a library whose imports failed open for the
    // rest of the process, so its folder lies outside the scratch folder and
    // is cleared by the next run.)
    wchar_t temp[MAX_PATH] = {0};
    GetTempPathW(MAX_PATH, temp);
    std::wstring alone = std::wstring(temp) + L"tavro-test-alone-library";
    TavroTest::RemoveTree(alone);
    CreateDirectoryW(alone.c_str(), nullptr);
    ASSERT_TRUE(CopyFileW((InnerFolder() + L"\\tavrolib.dll").c_str(), (alone + L"\\tavrolib.dll").c_str(), FALSE));
    std::wstring before = CurrentFolder();
    ASSERT_TRUE(SetCurrentDirectoryW(InnerFolder().c_str()));
    EXPECT_EQ(LoadLibraryFile((alone + L"\\tavrolib.dll").c_str(), &loaded), nullptr);
    EXPECT_STREQ(loaded.Get(), L"");
    EXPECT_EQ(GetModuleHandleW((alone + L"\\tavrolib.dll").c_str()), nullptr);
    SetCurrentDirectoryW(before.c_str());
}

// A held file is loaded as the file held: when its folder was renamed and
// another folder of the same name put in its place, the module that the
// path gives is another file, which is freed and refused. (Windows keeps the
// folder of an open file from being renamed; Wine does not.)
TEST_F(DynamicLibraryTest, AHeldLibraryLoadsOnlyAsTheFileHeld)
{
    std::wstring folder = At(L"held");
    std::wstring moved = At(L"held-moved");
    auto fill = [&](const std::wstring& target) {
        ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
        for (const wchar_t* name : {L"tavrolib.dll", L"tavrodep.dll"})
            ASSERT_TRUE(CopyFileW((InnerFolder() + L"\\" + name).c_str(), (target + L"\\" + name).c_str(), FALSE));
    };
    fill(folder);
    std::wstring path = folder + L"\\tavrolib.dll";

    HeldFile held;
    ASSERT_TRUE(held.Hold(path.c_str()));
    DynamicLibrary library;
    ASSERT_TRUE(library.LoadHeld(held, path.c_str()));
    ExpectInnerLibrary(library);
    library.Unload();

    if (!MoveFileW(folder.c_str(), moved.c_str()))
        GTEST_SKIP() << "the system keeps the folder of a held file in place";
    fill(folder);
    EXPECT_FALSE(library.LoadHeld(held, path.c_str()));
    EXPECT_EQ(library.mModule, nullptr);
    EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr);
    EXPECT_EQ(LoadHeldLibrary(held, path.c_str()), nullptr);
    // The held file itself, at its new path, still loads.
    EXPECT_TRUE(library.LoadHeld(held, (moved + L"\\tavrolib.dll").c_str()));
    library.Unload();
    held.Release();
}
