/*
 * Checks the path and file functions of Platform/FileSystem.h against real files made in the
 * fixture's folder mFolder, which the tests also expect to be the process's current folder, so
 * relative paths land there. Most tests set files up with system calls or fixture helpers, call
 * one library function, then check both its result and what is left on disk, often with Entries()
 * to prove that no stray or temporary file remains. Local helpers build a small tree, compare
 * paths without regard to case, and make folder links, using host tools when running under Wine.
 * Some tests put attributes or the current folder back before they end.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "Common/Md5.h"
#include "Common/MemBuffer.h"
#include "Platform/FileSystem.h"
#include "Platform/ScratchFolder.h"

using namespace Tavro;
using namespace TavroTest;

namespace
{

// Adds to ScratchTest a builder for one fixed tree that the removal and walk tests share.
class FileSystemTest : public ScratchTest
{
protected:
    // root with the files a.txt, noext, sub\b.txt, sub\deeper\c.txt and
    // the folder empty.
    static void MakeTree(const std::wstring& root)
    {
        // The empty suffix comes first so the root exists before its subfolders are made. Every
        // folder must be new, since CreateDirectoryW fails on an existing one, and a failed ASSERT
        // here returns only from this helper, so the caller goes on with a partial tree.
        for (const wchar_t* folder : {L"", L"\\sub", L"\\sub\\deeper", L"\\empty"})
            ASSERT_TRUE(CreateDirectoryW((root + folder).c_str(), nullptr));
        // Two files sit at the top and two below it, one with no extension; the walk test relies
        // on exactly these: two files flat, four recursive.
        for (const wchar_t* file : {L"\\a.txt", L"\\noext", L"\\sub\\b.txt", L"\\sub\\deeper\\c.txt"})
            WriteBytes(root + file, "x");
    }
};

// Folds only the ASCII letters A to Z so paths can be compared without regard to case; "C:\Tmp\X"
// becomes "c:\tmp\x", and every other character is kept.
std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text)
        if (c >= L'A' && c <= L'Z')
            c = (wchar_t) (c - L'A' + L'a');
    return text;
}

// Reads the current folder straight from the system rather than through the library, so tests can
// check that a library call left it as it was.
std::wstring CurrentFolder()
{
    wchar_t folder[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, folder);
    return folder;
}

} // namespace

// Each case gives a path and whether it should count as a file and as a folder; a folder with a
// trailing separator is still a folder, and a missing or empty path is neither.
TEST_F(FileSystemTest, ExistenceTests)
{
    WriteBytes(At(L"file.txt"), "x");
    CreateDirectoryW(At(L"folder").c_str(), nullptr);
    struct Case
    {
        std::wstring mPath;
        bool mFile;
        bool mFolder;
    };
    const Case cases[] = {
        {At(L"file.txt"), true, false},
        {At(L"folder"), false, true},
        {At(L"folder\\"), false, true},
        {At(L"missing"), false, false},
        {L"", false, false},
    };
    for (const Case& c : cases)
    {
        // Labels any failure in this iteration with the path it came from.
        SCOPED_TRACE(c.mPath);
        EXPECT_EQ(FileExists(c.mPath.c_str()), c.mFile);
        EXPECT_EQ(DirectoryExists(c.mPath.c_str()), c.mFolder);
    }
}

// The same target is saved longer, shorter and empty, so each save must replace the whole file
// rather than write over its start; the first save also has to make both missing folders.
TEST_F(FileSystemTest, SaveFileWritesWholeFileWithFolders)
{
    EXPECT_TRUE(SaveFile(At(L"new\\dir\\f.bin").c_str(), "abcdef", 6));
    EXPECT_EQ(ReadBytes(At(L"new\\dir\\f.bin")), "abcdef");

    EXPECT_TRUE(SaveFile(At(L"new\\dir\\f.bin").c_str(), "xy", 2)) << "a shorter save cuts the file";
    EXPECT_EQ(ReadBytes(At(L"new\\dir\\f.bin")), "xy");

    EXPECT_TRUE(SaveFile(At(L"new\\dir\\f.bin").c_str(), "", 0));
    EXPECT_EQ(ReadBytes(At(L"new\\dir\\f.bin")), "");

    // A null source with a size of 3 is expected to yield three zero bytes, not a failure.
    EXPECT_TRUE(SaveFile(At(L"zeros.bin").c_str(), nullptr, 3));
    EXPECT_EQ(ReadBytes(At(L"zeros.bin")), std::string(3, '\0'));

    // A relative target is resolved against the current folder, mFolder, so the file is read back
    // from there.
    EXPECT_TRUE(SaveFile(L"relative.bin", "r", 1));
    EXPECT_EQ(ReadBytes(At(L"relative.bin")), "r");
    // Exactly these three names remain at the top: a save that went through a temporary file must
    // have renamed or removed it.
    EXPECT_EQ(Entries(), (std::vector<std::wstring>{L"new", L"relative.bin", L"zeros.bin"})) << "no temporary file left";
}

TEST_F(FileSystemTest, SaveFileReplacesReadOnlyFileAndKeepsOtherAttributes)
{
    WriteBytes(At(L"ro.bin"), "old");
    // The target is both read-only and hidden before the save.
    SetFileAttributesW(At(L"ro.bin").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    EXPECT_TRUE(SaveFile(At(L"ro.bin").c_str(), "new", 3));
    EXPECT_EQ(ReadBytes(At(L"ro.bin")), "new");
    // After the save the read-only flag must be gone, while the hidden flag carries over to the
    // new contents.
    DWORD attributes = GetFileAttributesW(At(L"ro.bin").c_str());
    EXPECT_EQ(attributes & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
}

TEST_F(FileSystemTest, FailedSaveKeepsOldContentsAndLeavesNoTemporaryFile)
{
    WriteBytes(At(L"keep.bin"), "old contents");
    // Data whose second page cannot be read: the write fails part way.
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    // The page size comes from the system so the boundary falls where protection applies; with
    // 4096-byte pages the save asks for 8192 bytes of which only the first 4096 can be read.
    DWORD page = system.dwPageSize;
    char* data = (char*) VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    ASSERT_NE(data, nullptr);
    memset(data, 'n', page);
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(data + page, page, PAGE_NOACCESS, &old));

    // The failed save must leave the old contents intact and no partly written temporary beside
    // them.
    EXPECT_FALSE(SaveFile(At(L"keep.bin").c_str(), data, 2 * page));
    EXPECT_TRUE(ReadBytes(At(L"keep.bin")) == "old contents");
    EXPECT_EQ(Entries(), std::vector<std::wstring>{L"keep.bin"});
    // Size 0 is required with MEM_RELEASE; the whole reservation is freed.
    VirtualFree(data, 0, MEM_RELEASE);
}

TEST_F(FileSystemTest, SaveFileRefusesFolderAndFileHeldByOthers)
{
    CreateDirectoryW(At(L"dir").c_str(), nullptr);
    // A folder is no valid target, and the refused save must not remove or replace it.
    EXPECT_FALSE(SaveFile(At(L"dir").c_str(), "x", 1));
    EXPECT_TRUE(IsDirectory(At(L"dir")));

    WriteBytes(At(L"held.bin"), "held");
    // Opened with FILE_SHARE_READ only, so any other open asking for write or delete access fails
    // while this handle lives; the save must fail and keep the old bytes.
    HANDLE holder = CreateFileW(At(L"held.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(SaveFile(At(L"held.bin").c_str(), "new", 3));
    CloseHandle(holder);
    EXPECT_EQ(ReadBytes(At(L"held.bin")), "held");
    // Neither refused save leaves a temporary behind.
    EXPECT_EQ(Entries(), (std::vector<std::wstring>{L"dir", L"held.bin"}));
}

TEST_F(FileSystemTest, SaveAndLoadMemBuffer)
{
    MemBuffer out;
    // 12 is the length of "buffer bytes".
    out.Attach((void*) "buffer bytes", 12, false);
    ASSERT_TRUE(SaveMemBuffer(At(L"m.bin").c_str(), out));

    MemBuffer in;
    ASSERT_TRUE(LoadFile(At(L"m.bin").c_str(), in));
    EXPECT_EQ(std::string((const char*) in.GetData(), in.GetSize()), "buffer bytes");
    // A successful load names the buffer after the path it came from; the failed load below leaves
    // the name empty.
    EXPECT_STREQ(in.GetName().Get(), At(L"m.bin").c_str());

    MemBuffer missing;
    EXPECT_FALSE(LoadFile(At(L"missing.bin").c_str(), missing));
    EXPECT_EQ(missing.GetName().Length(), 0u);
}

TEST_F(FileSystemTest, DeleteFileForcedDeletesReadOnlyFile)
{
    WriteBytes(At(L"ro.txt"), "x");
    MakeReadOnly(At(L"ro.txt"));
    // The read-only flag must not stop the forced delete; a second delete of the now missing file
    // reports false.
    EXPECT_TRUE(DeleteFileForced(At(L"ro.txt").c_str()));
    EXPECT_FALSE(PathExists(At(L"ro.txt")));
    EXPECT_FALSE(DeleteFileForced(At(L"ro.txt").c_str()));
}

TEST_F(FileSystemTest, CopyAndMoveCreateTargetFolderAndReplaceTarget)
{
    WriteBytes(At(L"src.txt"), "source");
    WriteBytes(At(L"old.txt"), "old target");
    // The folders a and a\b do not exist yet and must be made for the copy.
    EXPECT_TRUE(CopyFileTo(At(L"src.txt").c_str(), At(L"a\\b\\copy.txt").c_str()));
    EXPECT_EQ(ReadBytes(At(L"a\\b\\copy.txt")), "source");
    // Copying onto an existing file replaces it.
    EXPECT_TRUE(CopyFileTo(At(L"src.txt").c_str(), At(L"old.txt").c_str()));
    EXPECT_EQ(ReadBytes(At(L"old.txt")), "source");

    // old.txt is given other bytes again so the move's replacement is visible rather than left
    // over from the copy.
    WriteBytes(At(L"old.txt"), "old target");
    EXPECT_TRUE(MoveFileTo(At(L"src.txt").c_str(), At(L"old.txt").c_str()));
    EXPECT_EQ(ReadBytes(At(L"old.txt")), "source");
    EXPECT_FALSE(PathExists(At(L"src.txt")));
    // A move, like a copy, makes a missing target folder.
    EXPECT_TRUE(MoveFileTo(At(L"old.txt").c_str(), At(L"c\\moved.txt").c_str()));
    EXPECT_EQ(ReadBytes(At(L"c\\moved.txt")), "source");
}

TEST_F(FileSystemTest, CopyAndMoveNeedAnExistingSourceFile)
{
    CreateDirectoryW(At(L"dir").c_str(), nullptr);
    // A missing path and a folder are both refused as a source, by copy and by move alike.
    for (const std::wstring& source : {At(L"missing.txt"), At(L"dir")})
    {
        SCOPED_TRACE(source);
        EXPECT_FALSE(CopyFileTo(source.c_str(), At(L"t\\x.txt").c_str()));
        EXPECT_FALSE(MoveFileTo(source.c_str(), At(L"t\\x.txt").c_str()));
    }
    // The refusal has to come before any folder of the target path is made.
    EXPECT_FALSE(PathExists(At(L"t"))) << "no target folder for a refused source";
    EXPECT_TRUE(IsDirectory(At(L"dir")));
}

TEST_F(FileSystemTest, FilesAreEqualComparesWholeContents)
{
    // 3 * 65536 + 17 = 196625 bytes span three full 65536-byte runs and a tail; the changed byte
    // at 2 * 65536 + 5 = 131077 lies in the third run, so a comparison that stopped early would
    // call the files equal.
    const std::string big = PatternBytes(3 * 65536 + 17);
    std::string lateChange = big;
    // Flips the lowest bit, so the two contents differ in this one byte only.
    lateChange[2 * 65536 + 5] ^= 1;
    struct Case
    {
        const char* mName;
        std::string mFirst;
        std::string mSecond;
        bool mEqual;
    };
    const Case cases[] = {
        {"same", big, big, true},
        {"both empty", "", "", true},
        {"differ in a later block", big, lateChange, false},
        {"differ in the last byte", "abcd", "abce", false},
        {"differ in size", "abc", "abcd", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mName);
        WriteBytes(At(L"1.bin"), c.mFirst);
        WriteBytes(At(L"2.bin"), c.mSecond);
        EXPECT_EQ(FilesAreEqual(At(L"1.bin").c_str(), At(L"2.bin").c_str()), c.mEqual);
    }
    // 1.bin still holds the last case's "abc"; a missing second file makes the answer false.
    EXPECT_FALSE(FilesAreEqual(At(L"1.bin").c_str(), At(L"missing.bin").c_str()));
}

TEST_F(FileSystemTest, TemporaryFileAndCurrentFolder)
{
    // The prefix "tv" should start the file name, right after mFolder and a backslash.
    String path = GetTempFilePath(mFolder.c_str(), L"tv");
    ASSERT_NE(path.Length(), 0u);
    std::wstring text = path.Get();
    // Compares the first mFolder.size() + 3 characters, that is the folder, the backslash and
    // "tv", without regard to case; for a 20-character folder that is 23 characters.
    EXPECT_EQ(Lower(text.substr(0, mFolder.size() + 3)), Lower(mFolder + L"\\tv"));
    EXPECT_TRUE(PathExists(text)) << "the system call creates the file";
    // A folder that does not exist gives an empty path.
    EXPECT_EQ(GetTempFilePath(At(L"missing").c_str(), L"tv").Length(), 0u);

    // Also confirms that the fixture's folder is the current one, which the relative-path tests
    // rely on.
    EXPECT_EQ(Lower(GetCurrentFolder().Get()), Lower(mFolder));
}

TEST_F(FileSystemTest, CreateDirectoryPathCreatesEachLevel)
{
    // Both separators are accepted in one path, and a relative path is made under the current
    // folder level by level.
    EXPECT_TRUE(CreateDirectoryPath(L"a/b\\c"));
    EXPECT_TRUE(IsDirectory(At(L"a\\b\\c")));
    EXPECT_TRUE(CreateDirectoryPath(L"a/b\\c")) << "an existing folder";
    EXPECT_TRUE(CreateDirectoryPath(At(L"x\\y\\").c_str())) << "a trailing separator";
    EXPECT_TRUE(IsDirectory(At(L"x\\y")));
    // A doubled separator must not make an empty level fail.
    EXPECT_TRUE(CreateDirectoryPath(At(L"p//q").c_str()));
    EXPECT_TRUE(IsDirectory(At(L"p\\q")));

    // A bare drive already exists, so it counts as done; an empty path does not.
    EXPECT_TRUE(CreateDirectoryPath(L"C:"));
    EXPECT_FALSE(CreateDirectoryPath(L""));
    WriteBytes(At(L"file"), "x");
    // A file in the way, as a parent or as the last level, makes the call fail.
    EXPECT_FALSE(CreateDirectoryPath(At(L"file\\sub").c_str()));
    EXPECT_FALSE(CreateDirectoryPath(At(L"file").c_str()));
}

TEST_F(FileSystemTest, RemoveDirectoryTreeRemovesEverything)
{
    MakeTree(At(L"tree"));
    // A read-only file deep inside must not stop the removal.
    MakeReadOnly(At(L"tree\\sub\\b.txt"));

    // Given with a trailing separator, the whole tree goes, root included.
    EXPECT_TRUE(RemoveDirectoryTree(At(L"tree\\").c_str()));
    EXPECT_FALSE(PathExists(At(L"tree")));

    WriteBytes(At(L"plain.txt"), "x");
    // A file is no tree: the call fails and the file stays; an empty or missing path fails too.
    EXPECT_FALSE(RemoveDirectoryTree(At(L"plain.txt").c_str()));
    EXPECT_TRUE(PathExists(At(L"plain.txt")));
    EXPECT_FALSE(RemoveDirectoryTree(L""));
    EXPECT_FALSE(RemoveDirectoryTree(At(L"missing").c_str()));
}

namespace
{

// The host's path of a path under Wine; empty elsewhere.
std::string HostPath(const std::wstring& path)
{
    typedef char*(CDECL * UnixName)(const wchar_t*);
    // The Wine export is looked up at run time in kernel32; outside Wine it is absent and the
    // empty result tells callers to give up on host tools.
    FARPROC function = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
    if (function == nullptr)
        return std::string();
    // The FARPROC passes through void* to reach the function pointer type.
    char* name = reinterpret_cast<UnixName>(reinterpret_cast<void*>(function))(path.c_str());
    if (name == nullptr)
        return std::string();
    std::string result = name;
    // The returned name is released on the process heap once copied.
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

// Starts a host program under Wine (which runs host programs) and waits
// until the path reaches the wanted state.
bool RunHostTool(const char* tool, const std::string& arguments, const std::wstring& path, bool shouldExist)
{
    std::string program = std::string("Z:\\bin\\") + tool;
    std::string command = program + " " + arguments;
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof(startup));
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process;
    // CreateProcessA may write into its command line, so a writable buffer taken from the string
    // is passed, not c_str().
    if (!CreateProcessA(program.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    // Both handles are closed at once; the process is not waited on, and its effect is watched
    // through the path instead.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // Polls up to 300 times at 10 ms, about three seconds, for the path to appear or vanish; the
    // result is the final check, so a slower tool counts as failed.
    for (int i = 0; i < 300 && PathExists(path) != shouldExist; i++)
        Sleep(10);
    return PathExists(path) == shouldExist;
}

// Makes a folder link at link pointing to target: the system's symbolic
// link where it works, else (under Wine) a host symbolic link. False when
// neither is possible.
bool MakeFolderLink(const std::wstring& link, const std::wstring& target)
{
    // The call's result is ignored; success is judged by whether the link now acts as a folder,
    // whatever made the call fail.
    CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY);
    if (IsDirectory(link))
        return true;
    // Both paths must have host forms; outside Wine they are empty and no link is made.
    std::string hostLink = HostPath(link), hostTarget = HostPath(target);
    return !hostLink.empty() && !hostTarget.empty()
        && RunHostTool("ln", "-s " + hostTarget + " " + hostLink, link, true);
}

// Removes a folder link, also a host link that the system's calls cannot remove.
void RemoveFolderLink(const std::wstring& link)
{
    // RemoveDirectoryW takes away a folder link without entering it; a path already gone needs
    // nothing more.
    if (RemoveDirectoryW(link.c_str()) || !PathExists(link))
        return;
    std::string hostLink = HostPath(link);
    // Reached only when the system call could not remove a host link; rm without options removes
    // the link itself, not what it points at.
    if (!hostLink.empty())
        RunHostTool("rm", hostLink, link, false);
}

} // namespace

// Only an empty folder goes; a folder with a file, or a file, stays.
TEST_F(FileSystemTest, RemoveEmptyDirectoryLeavesWhatIsNotEmpty)
{
    MakeTree(At(L"tree"));
    EXPECT_FALSE(RemoveEmptyDirectory(At(L"tree\\sub\\deeper").c_str()));
    EXPECT_TRUE(PathExists(At(L"tree\\sub\\deeper\\c.txt")));
    EXPECT_FALSE(RemoveEmptyDirectory(At(L"tree\\a.txt").c_str()));
    EXPECT_TRUE(PathExists(At(L"tree\\a.txt")));
    EXPECT_TRUE(RemoveEmptyDirectory(At(L"tree\\empty").c_str()));
    EXPECT_FALSE(PathExists(At(L"tree\\empty")));
    // Once gone, the folder cannot be removed again, so the call reports false.
    EXPECT_FALSE(RemoveEmptyDirectory(At(L"tree\\empty").c_str()));
}

// Attributes are added to those the file has; a missing file has none.
TEST_F(FileSystemTest, AddFileAttributesKeepsTheOthers)
{
    WriteBytes(At(L"plain.txt"), "x");
    MakeReadOnly(At(L"plain.txt"));
    // The file is read-only beforehand, so the hidden flag must be added to it rather than replace
    // it.
    EXPECT_TRUE(AddFileAttributes(At(L"plain.txt").c_str(), FILE_ATTRIBUTE_HIDDEN));
    DWORD attributes = GetFileAttributesW(At(L"plain.txt").c_str());
    EXPECT_EQ(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY),
              (DWORD) (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(CreateDirectoryW(At(L"folder").c_str(), nullptr));
    // On a folder the directory flag must survive the addition.
    EXPECT_TRUE(AddFileAttributes(At(L"folder").c_str(), FILE_ATTRIBUTE_HIDDEN));
    attributes = GetFileAttributesW(At(L"folder").c_str());
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_FALSE(AddFileAttributes(At(L"missing").c_str(), FILE_ATTRIBUTE_HIDDEN));
    // Puts the file back to plain attributes, clearing read-only and hidden, at the end of the
    // test.
    SetFileAttributesW(At(L"plain.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(FileSystemTest, RemoveDirectoryTreeDoesNotFollowLinksOutOfTheTree)
{
    ASSERT_TRUE(CreateDirectoryPath(At(L"outside").c_str()));
    WriteBytes(At(L"outside\\precious.txt"), "keep me");
    ASSERT_TRUE(CreateDirectoryPath(At(L"tree").c_str()));
    WriteBytes(At(L"tree\\own.txt"), "own");
    // The link inside tree points at outside, whose file must survive; where no link can be made
    // the test is skipped.
    if (!MakeFolderLink(At(L"tree\\link"), At(L"outside")))
        GTEST_SKIP() << "no folder links here";

    // Its result is not checked; only what is deleted and what is spared is.
    RemoveDirectoryTree(At(L"tree").c_str());
    EXPECT_EQ(ReadBytes(At(L"outside\\precious.txt")), "keep me");
    EXPECT_FALSE(PathExists(At(L"tree\\own.txt")));

    // The link given as the folder itself: removed as a link at most.
    if (PathExists(At(L"tree\\link")))
    {
        // The link may survive the tree's removal; it is then given to RemoveDirectoryTree on its
        // own and finally cleared by the helper.
        RemoveDirectoryTree(At(L"tree\\link").c_str());
        EXPECT_EQ(ReadBytes(At(L"outside\\precious.txt")), "keep me");
        RemoveFolderLink(At(L"tree\\link"));
    }
}

TEST_F(FileSystemTest, ComputeFileMd5EqualsVariantDigestOfWholeContents)
{
    // The sizes sit on MD5's edges: 55 bytes still fit one 64-byte block with padding and length,
    // 56 need a second, 64 is one full block, and 65535 to 65537 and 131072 lie around 65536-byte
    // boundaries.
    for (size_t size : {0, 1, 55, 56, 64, 65535, 65536, 65537, 131072, 200001})
    {
        SCOPED_TRACE(size);
        const std::string bytes = PatternBytes(size);
        WriteBytes(At(L"h.bin"), bytes);
        Hash128 expected = ComputeMd5Variant(bytes.data(), (_dword) size, (_dword) size);
        EXPECT_TRUE(ComputeFileMd5(At(L"h.bin").c_str()).Equals(expected));
    }
    // A missing file gives the default-constructed hash.
    EXPECT_TRUE(ComputeFileMd5(At(L"missing.bin").c_str()).Equals(Hash128()));
}

TEST_F(FileSystemTest, DiskFreeSpaceOfExistingAndMissingFolder)
{
    // Free space can be asked for a folder that is not there; the library makes it for the query
    // and must remove it again.
    EXPECT_GT(GetDiskFreeSpace(mFolder.c_str()), 0u);
    EXPECT_GT(GetDiskFreeSpace(At(L"missing").c_str()), 0u);
    EXPECT_FALSE(PathExists(At(L"missing"))) << "the folder made for the query is removed";
}

TEST_F(FileSystemTest, DiskFreeSpaceOfSeveralMissingLevelsLeavesNoFolder)
{
    // Three missing levels with backslashes, the same with slashes and a trailing one, and a
    // single level.
    const wchar_t* paths[] = {L"m1\\m2\\m3", L"m1/m2/m3/", L"m1"};
    for (const wchar_t* path : paths)
    {
        EXPECT_GT(GetDiskFreeSpace(At(path).c_str()), 0u) << path;
        // The same path taken relative to the current folder, mFolder.
        EXPECT_GT(GetDiskFreeSpace(path), 0u) << path;   // relative to the current folder
        // After each query the folder is empty again, so every level made for it was removed.
        EXPECT_TRUE(Entries().empty()) << path;
    }
}

TEST_F(FileSystemTest, AbsoluteFolderIsLowerCasedWithoutTrailingSeparator)
{
    // The result is compared with a lower-cased expectation without lowering it, so it must come
    // back all lower case and without the trailing separator: "Sub\Dir\" gives mFolder +
    // "\sub\dir" in lower case.
    EXPECT_EQ(std::wstring(GetAbsoluteFolder(L"Sub\\Dir\\").Get()), Lower(mFolder + L"\\sub\\dir"));
    EXPECT_TRUE(IsDirectory(At(L"Sub\\Dir"))) << "made when missing";
    EXPECT_EQ(Lower(CurrentFolder()), Lower(mFolder)) << "the current directory is restored";
    // ".." is resolved: Sub/../Other gives mFolder\other.
    EXPECT_EQ(std::wstring(GetAbsoluteFolder(L"Sub/../Other").Get()), Lower(mFolder + L"\\other"));
    // An empty path stands for the current folder.
    EXPECT_EQ(std::wstring(GetAbsoluteFolder(L"").Get()), Lower(mFolder));

    WriteBytes(At(L"file"), "x");
    // A file name gives an empty result, and the current folder must still be restored, as checked
    // next.
    EXPECT_EQ(GetAbsoluteFolder(L"file").Length(), 0u) << "a file is no folder";
    EXPECT_EQ(Lower(CurrentFolder()), Lower(mFolder));
}

TEST_F(FileSystemTest, PushCurrentDirectoryReturnsPreviousOne)
{
    // The new folder must be made, since it is current afterwards; the result is the folder that
    // was current before.
    String previous = PushCurrentDirectory(L"New\\Current");
    EXPECT_EQ(Lower(previous.Get()), Lower(mFolder));
    EXPECT_EQ(Lower(CurrentFolder()), Lower(mFolder + L"\\new\\current"));
    // Puts the current folder back so later tests see mFolder as current.
    SetCurrentDirectoryW(mFolder.c_str());
}

namespace
{

// Sets make the checks ignore the order in which entries are reported.
struct Walk
{
    std::set<std::wstring> mPaths;
    std::set<std::wstring> mRoots;
};

// Callback of the walks: context must point at a Walk; it records each path relative to the root,
// and the root itself.
bool Record(StringPtr relativePath, StringPtr rootFolder, void* context)
{
    Walk* walk = (Walk*) context;
    walk->mPaths.insert(relativePath.Get());
    walk->mRoots.insert(rootFolder.Get());
    return false; // the answer does not stop the walk
}

} // namespace

TEST_F(FileSystemTest, WalksReportRelativePaths)
{
    MakeTree(At(L"root"));
    const std::wstring root = At(L"root");

    struct Case
    {
        const char* mName;
        bool mFolders;
        bool mRecursive;
        std::set<std::wstring> mPaths;
    };
    // Folder walks list only direct subfolders, so sub\deeper is absent; file walks list files
    // only, never folders.
    const Case cases[] = {
        {"files", false, false, {L"a.txt", L"noext"}},
        {"files recursive", false, true, {L"a.txt", L"noext", L"sub\\b.txt", L"sub\\deeper\\c.txt"}},
        {"folders", true, false, {L"sub", L"empty"}},
    };
    for (const Case& c : cases)
    {
        // Each case runs on the root given bare, with a trailing backslash and with a trailing
        // slash, and each time the reported root must equal the bare root.
        for (const std::wstring& given : {root, root + L"\\", root + L"/"})
        {
            SCOPED_TRACE(std::string(c.mName) + " in " + std::string(given.begin(), given.end()));
            Walk walk;
            _dword count = c.mFolders ? EnumerateDirectories(given.c_str(), Record, &walk)
                                      : EnumerateFiles(given.c_str(), c.mRecursive, Record, &walk);
            // The return value is the number of entries reported and must match the expected set's
            // size.
            EXPECT_EQ(count, c.mPaths.size());
            EXPECT_EQ(walk.mPaths, c.mPaths);
            EXPECT_EQ(walk.mRoots, std::set<std::wstring>{root});
        }
    }
    EXPECT_EQ(EnumerateFiles(root.c_str(), true, nullptr, nullptr), 4u) << "a null callback only counts";
    Walk walk;
    EXPECT_EQ(EnumerateFiles(At(L"missing").c_str(), true, Record, &walk), 0u);
    // An empty folder has no subfolders; the empty set shows the callback never ran for these
    // calls.
    EXPECT_EQ(EnumerateDirectories(At(L"root\\empty").c_str(), Record, &walk), 0u);
    EXPECT_TRUE(walk.mPaths.empty());
}

// Only SaveFile's own temporaries that have lain for the given age go; other
// names, younger files, folders and subfolders stay.
TEST_F(FileSystemTest, SweepRemovesOnlyStaleTemporariesOfSaves)
{
    struct Case
    {
        const wchar_t* name;
        bool           old;
        bool           removed;
    };
    // Names expected to go are "tav", one to four hexadecimal digits and ".tmp", in any case; five
    // digits, none, other letters, or anything before or after do not match, and tav1B2C.tmp
    // matches but is kept young.
    const Case cases[] = {
        {L"tav1.tmp", true, true},     {L"tavA2F.tmp", true, true},   {L"TAVffff.TMP", true, true},
        {L"tav1B2C.tmp", false, false}, {L"tav12345.tmp", true, false}, {L"tav.tmp", true, false},
        {L"tavern.tmp", true, false},   {L"tav12.tmp.bak", true, false}, {L"xtav1.tmp", true, false},
        {L"tav1.tmpx", true, false},    {L"game.tob", true, false},
    };
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER hourAgo = {{now.dwLowDateTime, now.dwHighDateTime}};
    // A FILETIME counts 100-ns units, so one hour is 3600 * 10000000 = 36,000,000,000 units taken
    // from now.
    hourAgo.QuadPart -= 3600ull * 10000000ull;
    FILETIME old = {hourAgo.LowPart, hourAgo.HighPart};
    for (const Case& c : cases)
    {
        WriteBytes(At(c.name), "partial save");
        if (!c.old)
            continue;
        // FILE_WRITE_ATTRIBUTES is enough access for SetFileTime.
        HANDLE file = CreateFileW(At(c.name).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        // Only the last-write time moves back an hour, beyond the 600-second age used below.
        ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &old));
        CloseHandle(file);
    }
    // A read-only leftover goes too; a folder of that name and a file in a
    // subfolder stay.
    MakeReadOnly(At(L"tav1.tmp"));
    ASSERT_TRUE(CreateDirectoryW(At(L"tav9.tmp").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(At(L"sub").c_str(), nullptr));
    WriteBytes(At(L"sub\\tav8.tmp"), "x");

    // Three go: tav1.tmp despite being read-only, tavA2F.tmp and TAVffff.TMP; the folder tav9.tmp
    // is no file.
    EXPECT_EQ(SweepStaleTemporaryFiles(mFolder.c_str(), 600), 3u);
    for (const Case& c : cases)
        EXPECT_EQ(PathExists(At(c.name)), !c.removed) << std::string(c.name, c.name + wcslen(c.name));
    EXPECT_TRUE(PathExists(At(L"tav9.tmp")));
    EXPECT_TRUE(PathExists(At(L"sub\\tav8.tmp")));
    // With no minimum age the young one goes as well.
    EXPECT_EQ(SweepStaleTemporaryFiles(mFolder.c_str(), 0), 1u);
    // A count of 1 also shows that sub\tav8.tmp, just as young, was not removed: the sweep stays
    // out of subfolders.
    EXPECT_FALSE(PathExists(At(L"tav1B2C.tmp")));
    // A missing folder yields zero, not a failure.
    EXPECT_EQ(SweepStaleTemporaryFiles(At(L"missing").c_str(), 0), 0u);
}
