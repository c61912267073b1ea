// What the whole-launcher tests share: one run of the launcher program under
// Wine with the web-browser stand-in registered for the prefix, its log
// lines and windows, and the loopback portal the tests serve.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <shlobj.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Common/Compression.h"
#include "Common/Md5.h"
#include "Common/MemBuffer.h"
#include "Platform/FileSystem.h"
#include "Support/FileBytes.h"
#include "Support/ProgramFolder.h"
#include "Support/TempFolder.h"
#include "Support/Utf8Text.h"
#include "TestHttpServer.h"

namespace ProgramRun
{

const wchar_t* const _STAND_IN_KEY =
    L"Software\\Classes\\CLSID\\{8856F961-340A-11D0-A96B-00C04FD705A2}\\InprocServer32";
const wchar_t* const _LAUNCHER_CLASS = L"Tavro3D Main Window";
const wchar_t* const _GAME_CLASS = L"Tavro Main Window";
const wchar_t* const _FRAME_CLASS = L"Tavro Frame Window";
const wchar_t* const _PAGE_CLASS = L"Tavro3D Web Window";
const wchar_t* const _DOCUMENT_CLASS = L"WebBrowserStandIn Document";
const UINT _WM_EXIT_NOTICE = WM_USER + 68;
// Generous: the launcher starts in a second Wine process while other
// programs build and test beside it.
const DWORD _WAIT_MS = 60000;

using TavroTest::Narrow;
using TavroTest::ProgramFolder;
using TavroTest::ReadBytes;
using TavroTest::ReadShared;
using TavroTest::Wide;

inline std::wstring TavroFolder()
{
    wchar_t profile[MAX_PATH] = {0};
    SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, profile);
    return std::wstring(profile) + L"\\tavro";
}

inline bool WriteUtf8(const std::wstring& path, const std::string& text)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool ok = WriteFile(file, text.data(), (DWORD) text.size(), &written, nullptr) && written == text.size();
    CloseHandle(file);
    return ok;
}

// The stand-in control registered for the whole prefix while it lives; the
// prefix's own registration comes back afterwards.
class StandInRegistration
{
public:
    StandInRegistration()
    {
        mHad = ReadValue(nullptr, mOldPath) && ReadValue(L"ThreadingModel", mOldModel);
        std::wstring dll = ProgramFolder() + L"\\WebBrowserStandIn.dll";
        WriteValue(nullptr, dll);
        WriteValue(L"ThreadingModel", L"Apartment");
        // A crash ends the process instead of opening the debugger.
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug", 0,
                            nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) == ERROR_SUCCESS)
        {
            RegSetValueExW(key, L"Debugger", 0, REG_SZ, (const BYTE*) L"false", 6 * sizeof(wchar_t));
            RegCloseKey(key);
        }
    }
    ~StandInRegistration()
    {
        if (mHad)
        {
            WriteValue(nullptr, mOldPath);
            WriteValue(L"ThreadingModel", mOldModel);
        }
        else
            RegDeleteKeyW(HKEY_LOCAL_MACHINE, _STAND_IN_KEY);
    }

private:
    static bool ReadValue(const wchar_t* name, std::wstring& value)
    {
        wchar_t text[MAX_PATH] = {0};
        DWORD size = sizeof(text) - sizeof(wchar_t);
        if (RegGetValueW(HKEY_LOCAL_MACHINE, _STAND_IN_KEY, name, RRF_RT_REG_SZ, nullptr, text, &size) !=
            ERROR_SUCCESS)
            return false;
        value = text;
        return true;
    }
    static void WriteValue(const wchar_t* name, const std::wstring& value)
    {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, _STAND_IN_KEY, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
            ERROR_SUCCESS)
            return;
        RegSetValueExW(key, name, 0, REG_SZ, (const BYTE*) value.c_str(),
                       (DWORD) ((value.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }

    bool mHad = false;
    std::wstring mOldPath;
    std::wstring mOldModel;
};

// "mc.cfg" with the given bytes (null: no file) while it lives.
class McConfigFile
{
public:
    explicit McConfigFile(const char* text)
    {
        CreateDirectoryW(TavroFolder().c_str(), nullptr);
        mHad = ReadShared(Path(), mOld);
        DeleteFileW(Path().c_str());
        if (text != nullptr)
            WriteUtf8(Path(), text);
    }
    ~McConfigFile()
    {
        DeleteFileW(Path().c_str());
        if (mHad)
            WriteUtf8(Path(), mOld);
    }
    static std::wstring Path() { return TavroFolder() + L"\\mc.cfg"; }

private:
    bool mHad = false;
    std::string mOld;
};

struct WindowSearch
{
    DWORD                mProcess;
    const wchar_t*       mClass;
    HWND                 mFound;
};

inline BOOL CALLBACK MatchWindow(HWND window, LPARAM context)
{
    WindowSearch* search = reinterpret_cast<WindowSearch*>(context);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    wchar_t name[128] = {0};
    GetClassNameW(window, name, 128);
    if (process == search->mProcess && wcscmp(name, search->mClass) == 0)
    {
        search->mFound = window;
        return FALSE;
    }
    return TRUE;
}

inline std::wstring ClassOf(HWND window)
{
    wchar_t name[128] = {0};
    GetClassNameW(window, name, 128);
    return name;
}

// One run of the launcher in a folder of its own, with its launch script.
class LauncherRun
{
public:
    ~LauncherRun()
    {
        if (mProcess.hProcess != nullptr)
        {
            if (WaitForSingleObject(mProcess.hProcess, 0) == WAIT_TIMEOUT)
                TerminateProcess(mProcess.hProcess, 99);
            WaitForSingleObject(mProcess.hProcess, 10000);
            CloseHandle(mProcess.hProcess);
            CloseHandle(mProcess.hThread);
        }
        DeleteFileW(LogPath(L"Trace").c_str());
        DeleteFileW(LogPath(L"Error").c_str());
        if (!mFolder.empty())
        {
            DeleteFileW((mFolder + L"\\launcher.lua").c_str());
            RemoveDirectoryW(mFolder.c_str());
        }
    }

    // Starts the launcher with the script (none when empty) and arguments;
    // the program from another folder when one is given.
    bool Start(const char* name, const std::string& script, const std::wstring& arguments = L"",
               const std::wstring& programFolder = L"")
    {
        wchar_t temp[MAX_PATH] = {0};
        GetTempPathW(MAX_PATH, temp);
        mFolder = std::wstring(temp) + L"tavro-program-" + Wide(name);
        CreateDirectoryW(mFolder.c_str(), nullptr);
        DeleteFileW((mFolder + L"\\launcher.lua").c_str());
        if (!script.empty() && !WriteUtf8(mFolder + L"\\launcher.lua", "\xEF\xBB\xBF" + script))
        {
            std::fprintf(stderr, "could not write the launch script into %ls (error %lu)\n", mFolder.c_str(),
                         GetLastError());
            return false;
        }
        std::wstring folder = programFolder.empty() ? ProgramFolder() : programFolder;
        std::wstring command = L"\"" + folder + L"\\Tavro3DLauncherBare.exe\"";
        if (!arguments.empty())
            command += L" " + arguments;
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        // Wine now and then fails a process start on a busy machine with an
        // internal error, before the program runs at all: that start is made
        // again, after a pause; any other failure is the test's.
        for (int tries = 1;; tries++)
        {
            if (CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, mFolder.c_str(), &startup,
                               &mProcess))
                return true;
            DWORD error = GetLastError();
            std::fprintf(stderr, "could not start %ls (error %lu)\n", command.c_str(), error);
            if (error != ERROR_INTERNAL_ERROR || tries == 3)
                return false;
            Sleep(1000);
        }
    }

    std::wstring LogPath(const wchar_t* kind) const
    {
        return TavroFolder() + L"\\Tavro3DLauncherBare-mc" + std::to_wstring(mProcess.dwProcessId) + L"-[" + kind +
               L"].log";
    }

    bool HasLog() const { return GetFileAttributesW(LogPath(L"Trace").c_str()) != INVALID_FILE_ATTRIBUTES; }

    // The trace log's lines, without their date-time stamps.
    std::vector<std::wstring> Lines() const
    {
        std::string bytes;
        std::vector<std::wstring> lines;
        if (!ReadShared(LogPath(L"Trace"), bytes) || bytes.size() < 2)
            return lines;
        std::wstring text((const wchar_t*) bytes.data(), bytes.size() / 2);
        if (!text.empty() && text[0] == 0xFEFF)
            text.erase(0, 1);
        size_t start = 0;
        while (start < text.size())
        {
            size_t end = text.find(L"\r\n", start);
            std::wstring line = text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
            size_t stamp = line.find(L' ');
            lines.push_back(stamp == std::wstring::npos ? line : line.substr(stamp + 1));
            if (end == std::wstring::npos)
                break;
            start = end + 2;
        }
        return lines;
    }

    int Count(const std::wstring& line) const
    {
        int count = 0;
        for (const std::wstring& text : Lines())
            count += text == line ? 1 : 0;
        return count;
    }

    bool WaitForLine(const std::wstring& line) const
    {
        for (DWORD start = GetTickCount(); GetTickCount() - start < _WAIT_MS; Sleep(100))
        {
            if (Count(line) > 0)
                return true;
            if (WaitForSingleObject(mProcess.hProcess, 0) != WAIT_TIMEOUT)
                return Count(line) > 0;
        }
        return false;
    }

    // Lines that start with the text / contain it.
    int CountStarting(const std::wstring& prefix) const
    {
        int count = 0;
        for (const std::wstring& text : Lines())
            count += text.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
        return count;
    }
    int CountContaining(const std::wstring& part) const
    {
        int count = 0;
        for (const std::wstring& text : Lines())
            count += text.find(part) != std::wstring::npos ? 1 : 0;
        return count;
    }

    bool WaitForContaining(const std::wstring& part) const
    {
        for (DWORD start = GetTickCount(); GetTickCount() - start < _WAIT_MS; Sleep(100))
        {
            if (CountContaining(part) > 0)
                return true;
            if (WaitForSingleObject(mProcess.hProcess, 0) != WAIT_TIMEOUT)
                return CountContaining(part) > 0;
        }
        return false;
    }

    HWND FindTopWindow(const wchar_t* className) const
    {
        WindowSearch search = {mProcess.dwProcessId, className, nullptr};
        EnumWindows(&MatchWindow, (LPARAM) &search);
        return search.mFound;
    }

    HWND WaitForTopWindow(const wchar_t* className) const
    {
        for (DWORD start = GetTickCount(); GetTickCount() - start < _WAIT_MS; Sleep(100))
        {
            HWND window = FindTopWindow(className);
            if (window != nullptr && IsWindowVisible(window))
                return window;
        }
        return nullptr;
    }

    // The first window of the class inside parent, once there is one.
    HWND WaitForChildWindow(HWND parent, const wchar_t* className) const
    {
        for (DWORD start = GetTickCount(); GetTickCount() - start < _WAIT_MS; Sleep(100))
        {
            WindowSearch search = {mProcess.dwProcessId, className, nullptr};
            EnumChildWindows(parent, &MatchWindow, (LPARAM) &search);
            if (search.mFound != nullptr)
                return search.mFound;
        }
        return nullptr;
    }

    // Sends the exit notice to the window of the class; true when the program
    // then ends by itself with exit code 0.
    bool Exit(const wchar_t* className = _LAUNCHER_CLASS)
    {
        HWND launcher = FindTopWindow(className);
        if (launcher == nullptr || !PostMessageW(launcher, _WM_EXIT_NOTICE, 0, 0))
            return false;
        if (WaitForSingleObject(mProcess.hProcess, _WAIT_MS) != WAIT_OBJECT_0)
            return false;
        DWORD code = 1;
        GetExitCodeProcess(mProcess.hProcess, &code);
        return code == 0;
    }

    std::wstring mFolder;
    PROCESS_INFORMATION mProcess = {};
};

class ProgramTest : public testing::Test
{
protected:
    StandInRegistration mStandIn;
};



// The library a test portal serves: the loader host's fixture library as the
// compressed block the launcher fetches, and its digest for the game page.
inline void PackServedLibrary(std::string& packed, std::string& digest)
{
    std::string library = ReadBytes(ProgramFolder() + L"\\loaderhost\\engine-unsigned.tob");
    ASSERT_GT(library.size(), 1000u);
    Tavro::MemBuffer block;
    block.Attach((void*) library.data(), (Tavro::_dword) library.size(), true);
    ASSERT_TRUE(Tavro::Compression::CompressBuffer(block, Tavro::Compression::_METHOD_ZIP));
    packed.assign((const char*) block.GetData(), block.GetSize());
    digest = Narrow(Tavro::ComputeMd5Variant(library.data(), (Tavro::_dword) library.size()).ToHexString().Get());
}

// Runs a program of the build and waits for it; its exit code.
inline int RunBuildProgram(const std::wstring& program, const std::wstring& arguments)
{
    std::wstring command = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return -1;
    WaitForSingleObject(process.hProcess, _WAIT_MS);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return (int) code;
}

// The colour at the centre of a window, read from the screen.
inline COLORREF CentreColour(HWND window)
{
    RECT area = {};
    GetWindowRect(window, &area);
    HDC screen = GetDC(nullptr);
    COLORREF colour = GetPixel(screen, (area.left + area.right) / 2, (area.top + area.bottom) / 2);
    ReleaseDC(nullptr, screen);
    return colour;
}



// The colour the engine stand-in paints the game window in.
const COLORREF _ENGINE_COLOUR = RGB(0x12, 0x34, 0x56);

// The launch script of a run into the game: the data folder's name, a
// 700 by 500 window, "game" as the quiet URL and the portal's entry page.
inline std::string GameStartScript(const std::string& appName, const std::string& entryPage)
{
    return "_launcher.appName = '" + appName + "'\n"
           "_launcher.width = 700 _launcher.height = 500\n"
           "_launcher:setQuietURLs('game', '', '', '')\n"
           "_launcher:startGame('" + entryPage + "')\n";
}

// The colour at the game window's centre once it is the engine's, or the
// last one seen after twice the usual wait.
inline COLORREF WaitForEngineColour(HWND game)
{
    COLORREF colour = 0;
    for (DWORD start = GetTickCount(); GetTickCount() - start < 2 * _WAIT_MS; Sleep(200))
    {
        colour = CentreColour(game);
        if (colour == _ENGINE_COLOUR)
            break;
    }
    return colour;
}

// The loading screen's programs and the engine stand-ins built beside the
// launcher's tests.
inline std::wstring LoadingScreenFolder()
{
    return ProgramFolder() + L"\\..\\LoadingScreen";
}

inline std::wstring EngineFile(const std::wstring& name)
{
    return LoadingScreenFolder() + L"\\engine\\" + name;
}

// A package entry for the packer's command line: " \"name=path\"".
inline std::wstring Entry(const std::wstring& name, const std::wstring& path)
{
    return L" \"" + name + L"=" + path + L"\"";
}

// A fresh folder of that name in the temporary folder, where a test puts the
// files it packs; deleted with everything in it when it goes.
class SourcesFolder : public TavroTest::TempFolder
{
public:
    explicit SourcesFolder(const std::wstring& name) : TempFolder(name) {}

    // Packs the package of that name in this folder with the packer's
    // arguments after it; the package's bytes (empty, and a test failure,
    // when the packer fails).
    std::string Pack(const std::wstring& package, const std::wstring& arguments) const
    {
        int code = RunBuildProgram(LoadingScreenFolder() + L"\\TavroPacker.exe",
                                   L"\"" + File(package) + L"\" " + arguments);
        EXPECT_EQ(0, code) << Narrow(package);
        return code == 0 ? ReadBytes(File(package), "") : std::string();
    }

    // The engine package "game.toa" of a version 2 game with data "world":
    // the engine stand-in copied here as "game.tob", then the packer's
    // further arguments.
    std::string PackEngine(const std::wstring& arguments = L"",
                           const std::wstring& engine = L"engine-signed.tob") const
    {
        bool copied = CopyFileW(EngineFile(engine).c_str(), File(L"game.tob").c_str(), FALSE) != FALSE;
        EXPECT_TRUE(copied) << Narrow(engine);
        if (!copied)
            return std::string();
        return Pack(L"game.toa", L"--version 2 --data world \"" + File(L"game.tob") + L"\" " + arguments);
    }
};

// A page that sends the browser on to the address after the seconds.
inline std::string Refresh(const std::string& url, int seconds = 0)
{
    return "<meta http-equiv=\"refresh\" content=\"" + std::to_string(seconds) + ";url=" + url + "\">";
}

// A library address where no server listens, and a digest of no file.
const char* const _UNSERVED_LIBRARY = "http://127.0.0.1:1/tavro3d.lod";
const char* const _NO_FILE_DIGEST = "0123456789abcdef0123456789abcdef";

// A portal whose entry page "/portal" leads at once to its game page "/game"
// with the query mGameQuery: the page (GamePage) names the library this build
// packs (with its digest) and carries the further parameter elements given,
// made from the portal's base address; every other path is one of the files,
// else 404. The library's requests are counted with their times. Options set
// before Start: an answer to the library's requests instead of the library; a
// library address that the page names instead (then nothing is packed or
// served); a handler that sees every request first and may answer it (or
// hold it back, then leave it to the portal).
class GamePortal
{
public:
    using Params = std::function<std::string(const std::string& base)>;
    using Answer = std::function<void(TavroTest::HttpResponse& response)>;
    // Called on the server's thread with a request's path (without its
    // query): true when it answered, false to leave the request to the portal.
    using Handler = std::function<bool(const std::string& path, TavroTest::HttpResponse& response)>;

    void Start(const Params& params, const std::map<std::string, std::string>& files)
    {
        if (mLibraryAddress.empty())
            ASSERT_NO_FATAL_FAILURE(PackServedLibrary(mLibrary, mDigest));
        else
            mDigest = _NO_FILE_DIGEST;
        mParams = params;
        ASSERT_TRUE(mServer.Start([this, files](const TavroTest::HttpRequest& request) {
            TavroTest::HttpResponse response;
            response.close = true;
            std::string path = request.path.substr(0, request.path.find('?'));
            if (mHandler && mHandler(path, response))
                return response;
            auto file = files.find(path);
            if (path == "/portal")
                response.body = Refresh("/game" + mGameQuery);
            else if (path == "/game")
                response.body = GamePage();
            else if (path == "/lib/tavro3d.lod" && mLibraryAddress.empty())
            {
                {
                    std::lock_guard<std::mutex> hold(mLock);
                    mLibraryTimes.push_back(GetTickCount());
                }
                if (mLibraryAnswer)
                    mLibraryAnswer(response);
                else
                    response.body = mLibrary;
            }
            else if (file != files.end())
                response.body = file->second;
            else
                response.status = 404;
            return response;
        }));
        mBase = mServer.Url("");
    }
    std::string Url(const std::string& path) const { return mServer.Url(path); }

    // The game page's body: the library's parameters, then the further ones.
    std::string GamePage() const
    {
        std::string library = mLibraryAddress.empty() ? mBase + "/lib/tavro3d.lod" : mLibraryAddress;
        return "<param name=libmd5 value=" + mDigest + ">"
               "<param name=liburl value=" + library + ">" +
               (mParams ? mParams(mBase) : std::string());
    }

    std::vector<DWORD> LibraryTimes()
    {
        std::lock_guard<std::mutex> hold(mLock);
        return mLibraryTimes;
    }

private:
    std::mutex mLock;
    std::vector<DWORD> mLibraryTimes;
    Params mParams;

public:
    std::string mGameQuery = "?w=900&amp;h=600";
    Answer mLibraryAnswer;
    // The liburl value as the page writes it (quotes too, when any).
    std::string mLibraryAddress;
    Handler mHandler;
    std::string mBase;
    std::string mLibrary;
    std::string mDigest;
    // Last, so that it stops serving before the rest goes.
    TavroTest::TestHttpServer mServer;
};

// White-ish pixels in the band from the centre of a window down, where the
// loading picture's message is written (right under the picture, or at the
// centre when the program carries no picture, as the bare launcher does).
inline int LitPixelsUnderCentre(HWND window)
{
    RECT area = {};
    GetWindowRect(window, &area);
    int centreX = (area.left + area.right) / 2;
    int centreY = (area.top + area.bottom) / 2;
    HDC screen = GetDC(nullptr);
    int lit = 0;
    for (int y = centreY; y < centreY + 108 && y < area.bottom; y += 2)
        for (int x = centreX - 200; x < centreX + 200; x += 1)
            lit += GetRValue(GetPixel(screen, x, y)) > 0x80 ? 1 : 0;
    ReleaseDC(nullptr, screen);
    return lit;
}

// The lit pixels under the window's centre once more than 20 are, or after
// the usual wait.
inline int WaitForLitPixelsUnderCentre(HWND window)
{
    int lit = 0;
    for (DWORD start = GetTickCount(); GetTickCount() - start < _WAIT_MS && lit <= 20; Sleep(200))
        lit = LitPixelsUnderCentre(window);
    return lit;
}

} // namespace ProgramRun
