// Shell links, processes, shell execution and the autostart entry. The
// processes started are the helper program SystemHelper.exe, which writes its
// current directory and words to a file.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Shell.h"
#include "Platform/SystemTestSupport.h"
#include "Support/OwnName.h"
#include "Support/Waiting.h"

using namespace Tavro;
using SystemTest::ReadHelperOutput;

namespace
{

// The process and shell-execution tests start the helper by this name, in the test program's
// folder, and read back its output file.
std::wstring HelperPath()
{
    return SystemTest::ProgramFolder() + L"\\Platform_SystemHelper.exe";
}

// What a shell link at path says, read back through the shell's own object.
struct LinkContents
{
    std::wstring mPath, mArguments, mDescription, mFolder, mIcon;
    // Stays -1 when the link does not load; a link that loads and names an icon path is expected
    // to report 0.
    int          mIconIndex = -1;
};

// Loads the file through the link object's IPersistFile and copies each field. COM must already be
// initialised on the calling thread, which is why the callers wrap it in CoInitialize and
// CoUninitialize. Returns false, with contents untouched, when the object cannot be made or the
// file does not load as a link.
bool ReadLink(const std::wstring& path, LinkContents& contents)
{
    IShellLinkW* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link))))
        return false;
    IPersistFile* file = nullptr;
    // Because of the short circuit, Load is tried only when the interface query succeeded;
    // otherwise file stays null, and the release below checks for that.
    bool loaded = SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
                  SUCCEEDED(file->Load(path.c_str(), STGM_READ));
    if (loaded)
    {
        wchar_t text[MAX_PATH * 2];
        // The buffer is cleared before each getter, so a field the getter does not write reads as
        // empty rather than as the previous field's text.
        text[0] = 0;
        // SLGP_RAWPATH gives the target as stored, without expanding environment strings, so it
        // can be compared with the exact text that was passed.
        link->GetPath(text, MAX_PATH * 2, nullptr, SLGP_RAWPATH);
        contents.mPath = text;
        text[0] = 0;
        link->GetArguments(text, MAX_PATH * 2);
        contents.mArguments = text;
        text[0] = 0;
        link->GetDescription(text, MAX_PATH * 2);
        contents.mDescription = text;
        text[0] = 0;
        link->GetWorkingDirectory(text, MAX_PATH * 2);
        contents.mFolder = text;
        text[0] = 0;
        link->GetIconLocation(text, MAX_PATH * 2, &contents.mIconIndex);
        contents.mIcon = text;
    }
    if (file != nullptr)
        file->Release();
    link->Release();
    return loaded;
}

// Whether the calling thread has COM initialised.
bool ComIsInitialized()
{
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    // Only S_OK counts as initialised; any other result, such as a thread in no apartment, counts
    // as not initialised.
    return CoGetApartmentType(&type, &qualifier) == S_OK;
}

// Each shell test gets its own scratch folder, made current, and names files in it through At and
// mFolder.
class ShellTest : public TavroTest::ScratchTest
{
};

} // namespace

// ---- Shell links ----

TEST_F(ShellTest, ShortcutKeepsEveryField)
{
    std::wstring link = At(L"game.lnk");
    ASSERT_TRUE(CreateShortcut(L"C:\\Games\\Tavro\\tavro.exe", L"C:\\Games\\Tavro", link.c_str(),
                               L"Play the game", L"/start fast", L"C:\\Games\\Tavro\\icon.ico"));

    // CreateShortcut leaves the thread's COM as it found it, so the test initialises COM itself
    // before reading the link back.
    CoInitialize(nullptr);
    LinkContents contents;
    ASSERT_TRUE(ReadLink(link, contents));
    EXPECT_EQ(contents.mPath, L"C:\\Games\\Tavro\\tavro.exe");
    EXPECT_EQ(contents.mArguments, L"/start fast");
    EXPECT_EQ(contents.mDescription, L"Play the game");
    EXPECT_EQ(contents.mFolder, L"C:\\Games\\Tavro");
    EXPECT_EQ(contents.mIcon, L"C:\\Games\\Tavro\\icon.ico");
    EXPECT_EQ(contents.mIconIndex, 0);

    // Without an icon path the link names no icon.
    std::wstring plain = At(L"plain.lnk");
    // Only the target is given; folder, description, arguments and icon are all empty.
    ASSERT_TRUE(CreateShortcut(L"C:\\Games\\Tavro\\tavro.exe", L"", plain.c_str(), L"", L"", L""));
    LinkContents plainContents;
    ASSERT_TRUE(ReadLink(plain, plainContents));
    EXPECT_EQ(plainContents.mIcon, L"");
    EXPECT_EQ(plainContents.mArguments, L"");
    CoUninitialize();
}

// The file's last-write time set far back, so that a rewrite shows.
static bool AgeFile(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    // A fixed time far in the past. WasRewritten compares against these same two words, so the two
    // functions must keep identical constants.
    FILETIME old = {0x12345678, 0x01B00000};
    bool set = SetFileTime(file, nullptr, nullptr, &old) != FALSE;
    CloseHandle(file);
    return set;
}

static bool WasRewritten(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return false;
    // A change in either half of the last-write time means the file was saved again after AgeFile.
    return data.ftLastWriteTime.dwHighDateTime != 0x01B00000 || data.ftLastWriteTime.dwLowDateTime != 0x12345678;
}

TEST_F(ShellTest, ShortcutThatSaysTheSameIsKeptAndAnyChangeRewritesIt)
{
    struct Fields
    {
        const wchar_t* target;
        const wchar_t* folder;
        const wchar_t* description;
        const wchar_t* arguments;
        const wchar_t* icon;
    };
    // Each case starts from a link with these fields and then writes it again with one field
    // changed, or with none.
    const Fields first = {L"C:\\Games\\Tavro\\tavro.exe", L"C:\\Games\\Tavro", L"Play", L"/start", L"C:\\Games\\i.ico"};
    struct Case
    {
        const char* what;
        Fields      fields;
        bool        rewritten;
    };
    // The last case shows that fields are compared with letter case: a target that differs only in
    // case still rewrites the link.
    const Case cases[] = {
        {"the same", first, false},
        {"another target", {L"C:\\Games\\Tavro\\other.exe", first.folder, first.description, first.arguments, first.icon}, true},
        {"another folder", {first.target, L"C:\\Games", first.description, first.arguments, first.icon}, true},
        {"another description", {first.target, first.folder, L"Play now", first.arguments, first.icon}, true},
        {"other arguments", {first.target, first.folder, first.description, L"", first.icon}, true},
        {"no icon", {first.target, first.folder, first.description, first.arguments, L""}, true},
        {"a target in other case", {L"C:\\GAMES\\Tavro\\tavro.exe", first.folder, first.description, first.arguments, first.icon}, true},
    };
    int i = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh link (game0.lnk, game1.lnk, and so on), so one case's rewrite
        // cannot affect the next.
        std::wstring link = At(L"game" + std::to_wstring(i++) + L".lnk");
        ASSERT_TRUE(CreateShortcut(first.target, first.folder, link.c_str(), first.description, first.arguments,
                                   first.icon));
        // The file is aged between the two writes so that WasRewritten can tell whether the second
        // CreateShortcut saved it.
        ASSERT_TRUE(AgeFile(link));
        const Fields& f = c.fields;
        // The second call reports success whether it keeps the file or saves it anew.
        EXPECT_TRUE(CreateShortcut(f.target, f.folder, link.c_str(), f.description, f.arguments, f.icon));
        EXPECT_EQ(WasRewritten(link), c.rewritten);

        CoInitialize(nullptr);
        LinkContents contents;
        ASSERT_TRUE(ReadLink(link, contents));
        CoUninitialize();
        // Whether kept or rewritten, the link must end up holding the second call's fields.
        EXPECT_EQ(contents.mPath, f.target);
        EXPECT_EQ(contents.mFolder, f.folder);
        EXPECT_EQ(contents.mDescription, f.description);
        EXPECT_EQ(contents.mArguments, f.arguments);
        EXPECT_EQ(contents.mIcon, f.icon);
    }

    // A file there that is no link is replaced by one.
    std::wstring junk = At(L"junk.lnk");
    // CREATE_NEW requires that the junk file not exist yet; the 10 bytes written are the text
    // without its terminator.
    HANDLE file = CreateFileW(junk.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, "not a link", 10, &written, nullptr);
    CloseHandle(file);
    EXPECT_TRUE(CreateShortcut(first.target, first.folder, junk.c_str(), first.description, first.arguments,
                               first.icon));
    CoInitialize(nullptr);
    LinkContents contents;
    EXPECT_TRUE(ReadLink(junk, contents));
    CoUninitialize();
    EXPECT_EQ(contents.mPath, first.target);
}

TEST_F(ShellTest, ShortcutThatCannotBeSavedIsAFailure)
{
    // The parent folder is never created, so the save must fail and no file may appear at that
    // path.
    std::wstring link = mFolder + L"\\no such folder\\game.lnk";
    EXPECT_FALSE(CreateShortcut(L"C:\\x.exe", L"C:\\", link.c_str(), L"", L"", L""));
    EXPECT_EQ(GetFileAttributesW(link.c_str()), INVALID_FILE_ATTRIBUTES);
}

// A verb the system does not serve fails at once: no error box waits for
// someone to close it (the launcher pins its shortcut on its way out).
TEST_F(ShellTest, AVerbTheSystemDoesNotServeFailsWithoutAnErrorBox)
{
    std::wstring file = At(L"plain.txt");
    HANDLE made = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(made, INVALID_HANDLE_VALUE);
    CloseHandle(made);
    // The flag is held by shared pointer, and the path by copy, so the lambda owns what it writes
    // and reads rather than pointing into the test's stack. The flag starts true, so only a false
    // return from ShellApplyVerb passes.
    auto applied = std::make_shared<bool>(true);
    EXPECT_TRUE(FinishesWithoutHanging(
        [applied, file] { *applied = ShellApplyVerb(StringPtr(L"tavronosuchverb"), StringPtr(file.c_str())); },
        20000));
    EXPECT_FALSE(*applied);
}

TEST_F(ShellTest, ShortcutBalancesTheThreadsCom)
{
    // A thread without COM has none again afterwards.
    bool savedFresh = false, initializedAfter = true;
    std::thread fresh([&] {
        // This thread never initialised COM, so any COM the call sets up is the call's own and
        // must be undone before it returns.
        savedFresh = CreateShortcut(L"C:\\x.exe", L"", At(L"a.lnk").c_str(), L"", L"", L"");
        initializedAfter = ComIsInitialized();
    });
    fresh.join();
    EXPECT_TRUE(savedFresh);
    EXPECT_FALSE(initializedAfter);

    // A thread in the multi-threaded apartment refuses the call's own
    // initialisation; the link is still made and the thread keeps its COM.
    bool savedMta = false, stillInitialized = false;
    std::thread mta([&] {
        // The closing CoUninitialize below balances this initialisation; CreateShortcut must not
        // undo it, or stillInitialized would read false.
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        savedMta = CreateShortcut(L"C:\\x.exe", L"", At(L"b.lnk").c_str(), L"", L"", L"");
        stillInitialized = ComIsInitialized();
        CoUninitialize();
    });
    mta.join();
    EXPECT_TRUE(savedMta);
    EXPECT_TRUE(stillInitialized);
}

// ---- Processes ----

TEST_F(ShellTest, RunProcessPassesTheWholeWideCommandLine)
{
    std::wstring output = At(L"out.txt");
    // Characters outside the system code page, and a command line far longer
    // than 1024 bytes.
    std::wstring chinese = L"\u4e2d\u6587-\u00e9";
    std::wstring longWord(3000, L'w');
    // A working folder other than ours.
    std::wstring work = At(L"work");
    ASSERT_TRUE(CreateDirectoryW(work.c_str(), nullptr));
    // The line holds the quoted helper path, the quoted output file, a quoted pair that must
    // arrive as one word, the wide word, and the 3000-character word.
    std::wstring line = L"\"" + HelperPath() + L"\" \"" + output + L"\" \"a b\" " + chinese + L" " + longWord;
    ASSERT_TRUE(RunProcess(line.c_str(), work.c_str()));

    std::vector<std::wstring> lines = ReadHelperOutput(output);
    // Four lines: the working folder, then the three words that follow the output file.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], work);
    EXPECT_EQ(lines[1], L"a b");
    EXPECT_EQ(lines[2], chinese);
    EXPECT_EQ(lines[3], longWord);
}

TEST_F(ShellTest, RunProcessWithoutFolderStartsInTheCallersFolder)
{
    std::wstring output = At(L"out.txt");
    std::wstring line = L"\"" + HelperPath() + L"\" \"" + output + L"\"";
    // An empty folder string means no working folder is given, so the child starts in the
    // fixture's current directory.
    ASSERT_TRUE(RunProcess(line.c_str(), L""));
    std::vector<std::wstring> lines = ReadHelperOutput(output);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], mFolder);   // the test's current directory
}

TEST_F(ShellTest, RunProcessReportsWhatDoesNotStart)
{
    // Three failures: an empty line, a program that does not exist, and a real program with a
    // working folder that does not exist.
    EXPECT_FALSE(RunProcess(L"", L""));
    EXPECT_FALSE(RunProcess(At(L"missing.exe").c_str(), L""));
    std::wstring line = L"\"" + HelperPath() + L"\" x";
    EXPECT_FALSE(RunProcess(line.c_str(), At(L"no such folder").c_str()));
}

// ---- Shell execution ----

TEST_F(ShellTest, OpenCommandLineQuotesEveryWord)
{
    struct Case
    {
        std::wstring              arguments;   // after the helper and its output file
        std::vector<std::wstring> words;
    };
    // Words split as on a command line. An unquoted path with a blank becomes two words, quotes
    // group words, and a tab separates them. No arguments leaves only the folder line.
    const Case cases[] = {
        {L"C:\\a b", {L"C:\\a", L"b"}},
        {L"\"two words\"\tthird", {L"two words", L"third"}},
        {L"", {}},
    };
    int index = 0;
    for (const Case& c : cases)
    {
        std::wstring output = At(L"out" + std::to_wstring(index++) + L".txt");
        // The helper path is unquoted and followed by two blanks, so the first word must still be
        // taken as the program and the extra blank dropped.
        std::wstring line = HelperPath() + L"  \"" + output + L"\" " + c.arguments;
        ASSERT_TRUE(ShellOpenCommandLine(line.c_str())) << line;
        std::vector<std::wstring> lines = ReadHelperOutput(output);
        ASSERT_EQ(lines.size(), c.words.size() + 1) << line;
        EXPECT_EQ(std::vector<std::wstring>(lines.begin() + 1, lines.end()), c.words) << line;
    }
}

TEST_F(ShellTest, OpenCommandLineWithoutWordsIsRefused)
{
    // Empty text, blanks and tabs only, or an empty quoted word: none of these yields a program
    // word, so nothing is started.
    for (const wchar_t* line : {L"", L"  \t ", L"\"\""})
        EXPECT_FALSE(ShellOpenCommandLine(line)) << line;
}

TEST_F(ShellTest, ShellStartsTheFileWithItsParameters)
{
    std::wstring openOutput = At(L"open.txt");
    // The parameters reach the helper as its command line: the quoted output file, then one word,
    // which appears as the second output line.
    ASSERT_TRUE(ShellOpen(HelperPath().c_str(), (L"\"" + openOutput + L"\" opened").c_str()));
    std::vector<std::wstring> opened = ReadHelperOutput(openOutput);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1], L"opened");

    std::wstring elevatedOutput = At(L"elevated.txt");
    // The elevated start is checked the same way as the plain open: the helper must run and write
    // its one word.
    ASSERT_TRUE(ShellExecuteElevated(HelperPath().c_str(), (L"\"" + elevatedOutput + L"\" raised").c_str()));
    std::vector<std::wstring> raised = ReadHelperOutput(elevatedOutput);
    ASSERT_EQ(raised.size(), 2u);
    EXPECT_EQ(raised[1], L"raised");
    // (A file that cannot be opened makes the shell show its error dialog.)
}

// ---- Autostart ----

TEST_F(ShellTest, AutoStartValueIsTheQuotedProgramAndItsArguments)
{
    const wchar_t* runKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    std::wstring name = TavroTest::OwnName(L"TavroTest");
    // Writes a value with this name under the current user's Run key; the test then reads it back
    // straight from the registry.
    ASSERT_TRUE(SetAutoStart(L"C:\\x\\y.exe", name.c_str(), L"/min"));

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, runKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    // 64 wide characters hold the expected value with room to spare; the size is given in bytes,
    // as RegQueryValueExW takes it.
    wchar_t data[64] = {};
    DWORD type = 0, size = sizeof(data);
    LONG result = RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    // The value is deleted before any assertion, so a failing check still leaves no autostart
    // entry behind.
    RegDeleteValueW(key, name.c_str());
    RegCloseKey(key);

    ASSERT_EQ(result, ERROR_SUCCESS);
    // The program path is quoted, then followed by a blank and the arguments as given.
    const std::wstring expected = L"\"C:\\x\\y.exe\" /min";
    EXPECT_EQ(type, DWORD(REG_SZ));
    // The stored size is in bytes and counts the terminator.
    EXPECT_EQ(size, (expected.size() + 1) * sizeof(wchar_t));
    EXPECT_EQ(std::wstring(data), expected);
}
