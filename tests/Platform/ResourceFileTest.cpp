/*
 * Checks that LoadResourceFile copies a named resource from the module whose code makes the call.
 * The test program finds its own resource under any letter case of the name, but not the library's
 * resource. A library loaded from the program's folder reads only its own resource through its
 * exported LoadLibraryResource, which returns -1 for the program's resource.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "Common/MemBuffer.h"
#include "Platform/FileSystem.h"

using namespace Tavro;

namespace
{

// Views the buffer's bytes as text of exactly its size, so the resource needs no terminator.
std::string Text(const MemBuffer& buffer)
{
    return std::string((const char*) buffer.GetData(), buffer.GetSize());
}

typedef int (*LoadLibraryResourceFunction)(const wchar_t* name, char* out, int capacity);

// The test library beside this program.
HMODULE LoadTestLibrary()
{
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder = path;
    // Keeps the path up to and including its last backslash, so the library name is joined to the
    // program's own folder.
    folder = folder.substr(0, folder.find_last_of(L'\\') + 1);
    return LoadLibraryW((folder + TAVRO_RESOURCE_LIBRARY).c_str());
}

} // namespace

TEST(LoadResourceFile, CopiesOwnResourceOfTheProgram)
{
    MemBuffer buffer;
    ASSERT_TRUE(LoadResourceFile(L"EXE_ONLY", buffer));
    EXPECT_EQ(Text(buffer), "bytes of the program");
    EXPECT_TRUE(LoadResourceFile(L"exe_only", buffer)) << "names are found without case";
}

TEST(LoadResourceFile, MissingOrEmptyNameFails)
{
    MemBuffer buffer;
    EXPECT_FALSE(LoadResourceFile(L"", buffer));
    EXPECT_FALSE(LoadResourceFile(L"NOT_THERE", buffer));
    EXPECT_FALSE(LoadResourceFile(L"LIBRARY_ONLY", buffer)) << "the library's resource is not the program's";
}

TEST(LoadResourceFile, LibraryReadsItsOwnResources)
{
    HMODULE library = LoadTestLibrary();
    ASSERT_NE(library, nullptr);
    auto load = reinterpret_cast<LoadLibraryResourceFunction>(
        reinterpret_cast<void*>(GetProcAddress(library, "LoadLibraryResource")));
    ASSERT_NE(load, nullptr);
    char out[64];
    int size = load(L"LIBRARY_ONLY", out, sizeof(out));
    ASSERT_GE(size, 0);
    EXPECT_EQ(std::string(out, size), "bytes of the library");
    EXPECT_EQ(load(L"EXE_ONLY", out, sizeof(out)), -1);
    FreeLibrary(library);
}
