// Engine packages end to end: made by the packer, served by the loopback
// server (and its "CDN" address 127.0.0.2), loaded through the library's
// exports into the engine stand-in, whose record shows what it was given.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "Common/MemBuffer.h"
#include "LoadingScreen/Package/EngineModule.h"
#include "LoadingScreen/LoaderLibrary.h"
#include "LoadingScreen/Package/LoaderSettings.h"
#include "LoadingScreen/Package/ToaHeader.h"
#include "Platform/CodeSignature.h"
#include "Platform/SignerList.h"
#include "Platform/ScratchFolder.h"
#include "Platform/SystemTestSupport.h"
#include "Support/HandleCounts.h"
#include "Support/HeapUse.h"
#include "Support/TestHttpServer.h"
#include "Support/ThreadCount.h"
#include "Support/Utf8Text.h"
#include "Support/Waiting.h"

using namespace LoaderTest;
using namespace TavroTest;

namespace
{

std::string Hex(const std::string& bytes)
{
    static const char* const sDigits = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes)
    {
        text += sDigits[c >> 4];
        text += sDigits[c & 15];
    }
    return text;
}

std::vector<std::string> SplitText(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1)
        parts.push_back(text.substr(start, end - start));
    parts.push_back(text.substr(start));
    return parts;
}

// Runs a program beside the tests and waits for it; its exit code.
int RunProgram(const std::wstring& name, const std::wstring& arguments)
{
    std::wstring command = L"\"" + SystemTest::ProgramFolder() + L"\\" + name + L"\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return -1;
    WaitForSingleObject(process.hProcess, 60000);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return (int) code;
}

std::wstring EngineFixture(const wchar_t* name)
{
    return SystemTest::ProgramFolder() + L"\\engine\\" + name;
}

// The folder of the library's log files: the program's, or a folder of its
// own in it for each shard of the tests when shards run side by side.
std::wstring LogFolder()
{
    std::wstring folder = SystemTest::ProgramFolder();
    wchar_t shard[16] = {0};
    if (GetEnvironmentVariableW(L"GTEST_SHARD_INDEX", shard, 16) != 0)
    {
        folder += L"\\shard-" + std::wstring(shard);
        CreateDirectoryW(folder.c_str(), nullptr);
    }
    return folder;
}

// The trace log of the library, opened in the log folder by the first
// loader of this process (see the fixture).
std::wstring TraceLogPath()
{
    return LogFolder() + L"\\LoadingScreen_EnginePackageTest-loader-[Trace].log";
}

std::wstring ReadTraceLog()
{
    std::string bytes = ReadBytes(TraceLogPath());
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
}

// "bytes=a-b" of a byte range [begin, end).
std::string RangeText(Tavro::_dword begin, Tavro::_dword end)
{
    return "bytes=" + std::to_string(begin) + "-" + std::to_string(end - 1);
}

// Serves named resources; a hook may change any answer.
struct PackageServer
{
    std::mutex                                                     mLock;
    std::map<std::string, std::string>                             mFiles;
    std::function<bool(const HttpRequest&, HttpResponse&)>         mHook;
    TestHttpServer                                                 mServer;

    bool Start(const std::string& address = "127.0.0.1", int port = 0)
    {
        return mServer.StartOn(address, port, [this](const HttpRequest& request) {
            std::lock_guard<std::mutex> guard(mLock);
            HttpResponse response;
            std::string path = request.path.substr(0, request.path.find('?'));
            auto found = mFiles.find(path);
            if (found == mFiles.end())
                response = HttpResponse{404, "", {}};
            else
                response.body = found->second;
            if (mHook)
                mHook(request, response);
            return response;
        });
    }

    void Put(const std::string& path, const std::string& bytes)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mFiles[path] = bytes;
    }

    void SetHook(std::function<bool(const HttpRequest&, HttpResponse&)> hook)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mHook = std::move(hook);
    }

    // The ranges asked for a path, in order.
    std::vector<std::string> Ranges(const std::string& path) const
    {
        std::vector<std::string> ranges;
        for (const HttpRequest& request : mServer.Requests())
            if (request.path == path && !request.Header("range").empty())
                ranges.push_back(request.Header("range"));
        return ranges;
    }

    std::vector<std::string> PathsStartingWith(const std::string& prefix) const
    {
        std::vector<std::string> paths;
        for (const HttpRequest& request : mServer.Requests())
            if (request.path.rfind(prefix, 0) == 0)
                paths.push_back(request.path);
        return paths;
    }
};

class EnginePackage : public ScratchTest
{
protected:
    static void SetUpTestSuite()
    {
        // The first loader opens the log files in the current folder: the
        // log folder, so that they outlive every scratch folder.
        // The library stays loaded for the whole suite, and its outputs with it.
        SetCurrentDirectoryW(LogFolder().c_str());
        sKept = new LoaderLibrary();
        HWND window = MakeHostWindow();
        sKept->mCreate(window, L"", L"", L"", 1);
        sKept->mDelete(window);
        DestroyWindow(window);
    }

    static void TearDownTestSuite()
    {
        delete sKept;
        sKept = nullptr;
    }

    static LoaderLibrary* sKept;

    void SetUp() override
    {
        ScratchTest::SetUp();
        mRecord = mFolder + L"\\engine-record.txt";
        SetEnvironmentVariableW(L"TAVRO_ENGINE_RECORD", mRecord.c_str());
        SetEnvironmentVariableW(L"TAVRO_ENGINE_FAIL_CREATE", nullptr);
        SetEnvironmentVariableW(L"TAVRO_ENGINE_READY_AFTER", nullptr);
        mSources = mFolder + L"\\sources";
        CreateDirectoryW(mSources.c_str(), nullptr);
        CopyFileW(EngineFixture(L"engine-signed.tob").c_str(), (mSources + L"\\game.tob").c_str(), FALSE);
        mData = PatternBytes(150000);
        WriteBytes(mSources + L"\\data.bin", mData);
        ASSERT_TRUE(mServer.Start());
        mWindow = MakeHostWindow();
        ASSERT_TRUE(mLibrary.IsBound());
        mTraceStart = ReadTraceLog().size();
    }

    void TearDown() override
    {
        if (mCreated)
            mLibrary.mDelete(mWindow);
        DestroyWindow(mWindow);
        mServer.mServer.Stop();
        SetEnvironmentVariableW(L"TAVRO_ENGINE_RECORD", nullptr);
        ScratchTest::TearDown();
    }

    // Packs the sources with the given packer arguments; the package bytes.
    std::string Pack(const std::wstring& arguments)
    {
        std::wstring package = mSources + L"\\package.toa";
        DeleteFileW(package.c_str());
        std::wstring command = L"\"" + package + L"\" " + arguments;
        EXPECT_EQ(RunProgram(L"TavroPacker.exe", command), 0) << Narrow(command);
        return ReadBytes(package);
    }

    std::wstring Source(const wchar_t* name) const { return L"\"" + mSources + L"\\" + name + L"\""; }

    std::wstring StandardEntries() const
    {
        return Source(L"game.tob") + L" @extra " + Source(L"data.bin");
    }

    // Writes each content among the sources as "part<i>.bin"; the packer's
    // entries: the engine, then the parts.
    std::wstring EngineAndParts(const std::vector<std::string>& contents)
    {
        std::wstring entries = Source(L"game.tob");
        for (size_t i = 0; i < contents.size(); i++)
        {
            std::wstring name = PartName(i);
            WriteBytes(mSources + L"\\" + name, contents[i]);
            entries += L" " + Source(name.c_str());
        }
        return entries;
    }

    static std::wstring PartName(size_t i) { return L"part" + std::to_wstring(i) + L".bin"; }

    // Deletes the written parts, so that the next loader fetches them all.
    void DeleteParts(size_t count)
    {
        for (size_t i = 0; i < count; i++)
            DeleteFileW(At(PartName(i)).c_str());
    }

    void Create(int mode = 1)
    {
        ASSERT_EQ(mLibrary.mCreate(mWindow, mProgramNames.c_str(), L"", L"", mode), 1);
        mCreated = true;
    }

    // A new loader asked for the package at "/game.toa"; the trace is read
    // from here on.
    void StartLoader(int mode = 1)
    {
        mTraceStart = ReadTraceLog().size();
        Create(mode);
        if (mCreated)
            mLibrary.mSetup(L"toaurl", Wide(mServer.mServer.Url("/game.toa")).c_str());
    }

    void Delete()
    {
        EXPECT_EQ(mLibrary.mDelete(mWindow), 1);
        mCreated = false;
    }

    // Updates at a 16 ms pace until the condition holds (bounded).
    bool UpdateUntil(const std::function<bool()>& condition, int milliseconds = 60000)
    {
        return WaitUntil(
            [&] {
                mLibrary.mUpdate(mWindow, 16);
                return condition();
            },
            milliseconds);
    }

    void UpdateFor(int milliseconds)
    {
        DWORD start = GetTickCount();
        while (GetTickCount() - start < (DWORD) milliseconds)
        {
            mLibrary.mUpdate(mWindow, 16);
            Sleep(5);
        }
    }

    // The record's lines, each split at its tabs.
    std::vector<std::vector<std::string>> Record() const
    {
        std::vector<std::vector<std::string>> lines;
        std::string text = ReadBytes(mRecord);
        if (text == "<missing>")
            return lines;
        for (const std::string& line : SplitText(text, '\n'))
            if (!line.empty())
                lines.push_back(SplitText(line, '\t'));
        return lines;
    }

    int CountRecorded(const std::string& call) const
    {
        int count = 0;
        for (const auto& line : Record())
            count += line[0] == call ? 1 : 0;
        return count;
    }

    std::vector<std::string> Recorded(const std::string& call) const
    {
        for (const auto& line : Record())
            if (line[0] == call)
                return line;
        return {};
    }

    bool EngineShown()
    {
        return mLibrary.mMessage(mWindow, WM_USER + 7, 0, 0) == 1;
    }

    // The trace log written since the test began.
    std::wstring TraceSinceStart() const { return ReadTraceLog().substr(mTraceStart); }

    bool Traced(const std::wstring& part) const { return TraceSinceStart().find(part) != std::wstring::npos; }

    // The names in the data folder (the scratch folder), sorted.
    std::vector<std::wstring> DataFolderNames() const { return TavroTest::FolderEntries(mFolder); }

    Tavro::ToaHeader ReadHeader(const std::string& package) const
    {
        Tavro::MemBuffer buffer;
        buffer.Attach(const_cast<char*>(package.data()), (Tavro::_dword) package.size(), true);
        Tavro::ToaHeader header;
        header.Read(buffer);
        return header;
    }

    LoaderLibrary mLibrary;
    PackageServer mServer;
    HWND          mWindow = nullptr;
    bool          mCreated = false;
    std::wstring  mRecord;
    std::wstring  mSources;
    std::string   mData;
    size_t        mTraceStart = 0;
    std::wstring  mProgramNames;  // the host's program names, given at create
};

LoaderLibrary* EnginePackage::sKept = nullptr;

} // namespace

TEST_F(EnginePackage, AVersionTwoPackageLoadsEndToEnd)
{
    std::string package = Pack(L"--version 2 --data world " + StandardEntries());
    ASSERT_GT(package.size(), 1132u);
    mServer.Put("/game.toa", package);
    std::wstring url = Wide(mServer.mServer.Url("/game.toa"));

    Create();
    mLibrary.mSetup(L"errurl", L"http://127.0.0.1:1/error");
    mLibrary.mSetup(L"toaurl", url.c_str());
    ASSERT_TRUE(UpdateUntil([&] { return EngineShown(); }));
    mLibrary.mRender(mWindow);

    // The files, written where the loader runs.
    EXPECT_EQ(ReadBytes(At(L"game.tob")), ReadBytes(EngineFixture(L"engine-signed.tob")));
    EXPECT_EQ(ReadBytes(At(L"data.bin")), mData);
    EXPECT_FALSE(PathExists(At(L"@extra")));

    // The engine got the header bytes, the package URL and the configuration.
    std::vector<std::string> create = Recorded("create");
    ASSERT_EQ(create.size(), 6u);
    EXPECT_EQ(create[1], "1");
    EXPECT_EQ(create[2], Hex(package.substr(0, 1132)));
    EXPECT_EQ(create[3], Narrow(url));
    EXPECT_EQ(create[4], "cdnhost|127.0.0.1");
    EXPECT_EQ(create[5], "0");
    EXPECT_EQ(Recorded("config"), (std::vector<std::string>{"config", "errurl", "http://127.0.0.1:1/error"}));
    EXPECT_EQ(CountRecorded("render"), 1);
    EXPECT_FLOAT_EQ(mLibrary.mProgress(), 1.0f);
    // Messages reach the engine with their full 64-bit parameters.
    EXPECT_EQ(mLibrary.mMessage(mWindow, WM_USER + 9, (WPARAM) 0x1122334455667788ull, (LPARAM) -5), 0);
    EXPECT_EQ(Record().back(), (std::vector<std::string>{"message", std::to_string(WM_USER + 9),
                                                         std::to_string(0x1122334455667788ull), "-5"}));

    // One range for the header, one for each file; the "@" entry never.
    Tavro::ToaHeader header = ReadHeader(package);
    std::vector<std::string> ranges = mServer.Ranges("/game.toa");
    EXPECT_EQ(ranges, (std::vector<std::string>{
                          RangeText(0, 1132),
                          RangeText(header.mFiles[0].mOffset, header.mFiles[0].mOffset + header.mFiles[0].mSize),
                          RangeText(header.mFiles[2].mOffset, header.mFiles[2].mOffset + header.mFiles[2].mSize)}));
    Delete();
    EXPECT_EQ(Record().back()[0], "delete");
}

// Once the loader is set up, the end of each download it waits for comes as
// a message to its window: a host that passes its window's messages on
// carries it from the server data through the header to every file's range
// without an update between (each file taken as it is in lets the one after
// the next be asked for). Messages not passed on leave it where it is.
TEST_F(EnginePackage, TheHostsMessagesTakeTheLoaderFromTheSetupThroughEveryRangeWithoutAnUpdate)
{
    std::vector<std::string> contents;
    for (int i = 0; i < 5; i++)
        contents.push_back(PatternBytes(150000 + 1000 * i));
    std::string package = Pack(EngineAndParts(contents));
    mServer.Put("/game.toa", package);
    std::string url = mServer.mServer.Url("/game.toa");
    mServer.Put("/server", "{\"default\":3,\"3\":[0,0,0,0,0,\"" + url + "\",9000,\"h\"]}");
    const size_t everyRange = 1 + 1 + contents.size();
    const struct
    {
        const wchar_t* mKey;
        std::string    mPath;
    } cases[] = {{L"toaurl", "/game.toa"}, {L"serverdataurl", "/server"}};
    for (const auto& item : cases)
    {
        SCOPED_TRACE(Narrow(item.mKey));
        mServer.mServer.ClearRequests();
        DeleteFileW(At(L"game.tob").c_str());
        DeleteParts(contents.size());
        Create();
        mLibrary.mSetup(item.mKey, Wide(mServer.mServer.Url(item.mPath)).c_str());
        // Nothing served: the download's end waits in the queue.
        Sleep(500);
        EXPECT_EQ(mServer.Ranges("/game.toa").size(), item.mPath == "/server" ? 0u : 1u);
        DWORD start = GetTickCount();
        while (mServer.Ranges("/game.toa").size() < everyRange && GetTickCount() - start < 20000)
            mLibrary.ServeMessages(mWindow, 20);
        EXPECT_EQ(mServer.Ranges("/game.toa").size(), everyRange);
        // The updates make the engine of what the messages brought in.
        ASSERT_TRUE(UpdateUntil([&] { return EngineShown(); }));
        for (size_t i = 0; i < contents.size(); i++)
            EXPECT_TRUE(ReadBytes(At(PartName(i))) == contents[i]) << i;
        Delete();
    }
}

// Two files' ranges are under way at a time, but the last file's range is
// asked for once the one before it brings bytes, while the (longer) one
// before that still arrives: the last file shares the line to its end.
TEST_F(EnginePackage, TheLastFilesRangeIsAskedForBesideTheTwoBeforeIt)
{
    // Bytes that do not pack: each range as long as its file.
    std::mt19937 random(7);
    auto unpackable = [&](size_t size) {
        std::string bytes(size, 0);
        for (char& c : bytes)
            c = (char) random();
        return bytes;
    };
    std::vector<std::string> contents = {unpackable(150000), unpackable(300000), unpackable(151000),
                                         unpackable(152000)};
    mServer.Put("/game.toa", Pack(EngineAndParts(contents)));
    std::mutex lock;
    std::map<unsigned long, double> arrived, sent;
    auto now = [] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    auto start = [](const HttpRequest& request) {
        std::string range = request.Header("range");
        return range.empty() ? 0ul : std::strtoul(range.c_str() + 6, nullptr, 10);
    };
    mServer.SetHook([&](const HttpRequest& request, HttpResponse& response) {
        if (start(request) == 0)
            return true;
        response.bytesPerSecond = 300000; // half a second for most parts
        response.trickleStepMs = 20;
        std::lock_guard<std::mutex> hold(lock);
        arrived[start(request)] = now();
        return true;
    });
    mServer.mServer.OnSent([&](const HttpRequest& request) {
        std::lock_guard<std::mutex> hold(lock);
        if (start(request) != 0)
            sent[start(request)] = now();
    });
    Create();
    mLibrary.mSetup(L"toaurl", Wide(mServer.mServer.Url("/game.toa")).c_str());
    ASSERT_TRUE(UpdateUntil([&] { return EngineShown(); }));
    for (size_t i = 0; i < contents.size(); i++)
        EXPECT_TRUE(ReadBytes(At(PartName(i))) == contents[i]) << i;
    std::lock_guard<std::mutex> hold(lock);
    // In the files' order: the engine, then the parts.
    std::vector<double> asked, done;
    for (const auto& item : arrived)
        asked.push_back(item.second);
    for (const auto& item : sent)
        done.push_back(item.second);
    ASSERT_EQ(asked.size(), 1 + contents.size());
    ASSERT_EQ(done.size(), asked.size());
    size_t last = asked.size() - 1;
    for (size_t i = 2; i < last; i++)
        EXPECT_GE(asked[i], done[i - 2]) << "file " << i << " went as a third";
    EXPECT_LT(asked[last], done[last - 2]) << "the last file waited for the one two before it";
}

// Files taken as their ranges arrive, of either packing: every one is
// written whole under its name (later files go into blocks that earlier
// ones used), and nothing else is left in the data folder.
TEST_F(EnginePackage, EveryFileOfAPackageIsWrittenWholeAsItsRangeArrives)
{
    std::vector<std::string> contents;
    for (int i = 0; i < 6; i++)
        contents.push_back(PatternBytes(200000 + 1000 * i) + std::string(100, (char) ('a' + i)));
    const std::wstring entries = EngineAndParts(contents);
    for (const wchar_t* method : {L"zip", L"lzma"})
    {
        SCOPED_TRACE(Narrow(method));
        DeleteParts(contents.size());
        mServer.Put("/game.toa", Pack(L"--method " + std::wstring(method) + L" " + entries));
        Create();
        mLibrary.mSetup(L"toaurl", Wide(mServer.mServer.Url("/game.toa")).c_str());
        ASSERT_TRUE(UpdateUntil([&] { return EngineShown(); }));
        for (size_t i = 0; i < contents.size(); i++)
            EXPECT_TRUE(ReadBytes(At(PartName(i))) == contents[i]) << i;
        mLibrary.mDelete(mWindow);
        mCreated = false;
        for (const std::wstring& name : DataFolderNames())
            EXPECT_TRUE(name.compare(0, 3, L"tav") != 0) << Narrow(name);
    }
}

// Loaders over a package of several files, each run to the engine or deleted
// while its ranges come: the jobs, range views and download threads of every
// one go with it.
TEST_F(EnginePackage, ManyLoadersLeaveThreadsHandlesAndHeapAsTheyWere)
{
    std::vector<std::string> contents;
    for (int i = 0; i < 4; i++)
        contents.push_back(PatternBytes(300000 + 1000 * i));
    mServer.Put("/game.toa", Pack(EngineAndParts(contents)));
    auto round = [&](bool whole) {
        DeleteParts(contents.size());
        mServer.mServer.ClearRequests();
        Create();
        mLibrary.mSetup(L"toaurl", Wide(mServer.mServer.Url("/game.toa")).c_str());
        bool reached = whole ? UpdateUntil([&] { return EngineShown(); })
                             : UpdateUntil([&] { return mServer.Ranges("/game.toa").size() >= 3; });
        Delete();
        return reached;
    };
    // A first round, so that what is made once is in place before counting.
    ASSERT_TRUE(round(true));
    int threads = ThreadsOfProcess();
    int handles = HandleCounts::CountKernelHandles();
    HeapUse heap = HeapUse::Measure();
    for (int i = 0; i < 30; i++)
    {
        SCOPED_TRACE(i);
        ASSERT_TRUE(round(i % 2 == 0));
    }
    // The test server keeps a thread (and its handle) for each connection
    // until it stops.
    mServer.mServer.Stop();
    EXPECT_TRUE(WaitUntil([&] { return ThreadsOfProcess() <= threads; })) << ThreadsOfProcess();
    int after = HandleCounts::CountKernelHandles();
    EXPECT_LE(after, handles + 8);
    // Each load of the engine stand-in leaves three small blocks of its C
    // runtime's thread-local support (under 1 KB).
    HeapUse end = HeapUse::Measure();
    EXPECT_LT(end.mBlocks, heap.mBlocks + 40 + 3 * 15);
    EXPECT_LT(end.mBytes, heap.mBytes + 64 * 1024);
}

TEST_F(EnginePackage, AVersionOnePackageHasNoKeyAndIsSixteenBytesShorter)
{
    std::string second = Pack(L"--version 2 " + StandardEntries());
    std::string package = Pack(L"--version 1 --method lzma " + StandardEntries());
    mServer.Put("/game.toa", package);
    Create();
    mLibrary.mSetup(L"toaurl", Wide(mServer.mServer.Url("/game.toa")).c_str());
    ASSERT_TRUE(UpdateUntil([&] { return EngineShown(); }));
    EXPECT_EQ(ReadBytes(At(L"data.bin")), mData);

    // In memory the header has the version 2 layout with a zero key.
    std::vector<std::string> create = Recorded("create");
    ASSERT_EQ(create.size(), 6u);
    std::string expected = package.substr(0, 140) + std::string(16, '\0') + package.substr(140, 1116 - 140);
    // The file entries point 16 bytes earlier than in the version 2 package.
    Tavro::ToaHeader header = ReadHeader(package);
    EXPECT_EQ(header.mFiles[0].mOffset, 1116u);
    EXPECT_EQ(create[2], Hex(expected));
    EXPECT_EQ(Hex(expected).substr(280, 32), std::string(32, '0'));
}

TEST_F(EnginePackage, BadHeadersRotateToTheNextAddressAndBack)
{
    std::string good = Pack(StandardEntries());
    struct Case
    {
        const char* what;
        std::string package;
        const wchar_t* message;
    };
    std::string badMagic = good;
    badMagic[0] = 0x0B;
    std::string badLength = good + "x";
    std::string shortHeader = good.substr(0, 1000);
    std::string badKey = Pack(L"--key 0123456789abcdef0123456789abcdef " + StandardEntries());
    const Case cases[] = {
        {"bad magic", badMagic, L"[Loader] The magic code in header is not correct: 0xf0a0f0b"},
        {"bad key", badKey, L"[Loader] The key in header is not correct: "},
        {"bad length", badLength, L"[Loader] The toa size returned is not correct: "},
        {"short header", shortHeader, L"[Loader] Toa header size not correct, try backup url: http://127.0.0.2:"},
    };
    // The "CDN" address answers on the same port and never sends a header.
    PackageServer cdn;
    ASSERT_TRUE(cdn.Start("127.0.0.2", mServer.mServer.Port()));
    cdn.Put("/game.toa", good);
    cdn.SetHook([](const HttpRequest&, HttpResponse& response) {
        response.stallBeforeMs = 30000;
        return true;
    });
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        mServer.mServer.ClearRequests();
        cdn.mServer.ClearRequests();
        mServer.Put("/game.toa", c.package);
        mTraceStart = ReadTraceLog().size();
        Create();
        // Generous: the first address must answer within it on a loaded
        // machine.
        mLibrary.mSetup(L"toatimeout", L"5000");
        mLibrary.mSetup(L"cdnip", L"127.0.0.2");
        mLibrary.mSetup(L"toaurl", Wide(mServer.mServer.Url("/game.toa")).c_str());
        // 0 fails, 1 (after a pause) stalls past the time-out, 0 again.
        ASSERT_TRUE(UpdateUntil(
            [&] {
                return mServer.Ranges("/game.toa").size() >= 2 &&
                       Traced(L"[Loader] Download toa header failed, try backup url: http://127.0.0.1:");
            },
            90000));
        EXPECT_GE(cdn.Ranges("/game.toa").size(), 1u);
        EXPECT_TRUE(Traced(c.message)) << Narrow(TraceSinceStart());
        if (std::string(c.what) != "short header")
        {
            EXPECT_TRUE(Traced(L"[Loader] Toa not correct, try backup url: http://127.0.0.2:"));
        }
        EXPECT_LE(mLibrary.mProgress(), 0.1f);
        EXPECT_EQ(CountRecorded("create"), 0);
        Delete();
    }
    cdn.mServer.Stop();
}

TEST_F(EnginePackage, TheCdnAddressServesThePackageWithTheHostHeader)
{
    std::string package = Pack(StandardEntries());
    // The first address refuses the range; the "CDN" address serves it.
    mServer.Put("/game.toa", package);
    mServer.SetHook([](const HttpRequest& request, HttpResponse& response) {
        if (!request.Header("range").empty())
            response = HttpResponse{500, "", {}};
        return true;
    });
    PackageServer cdn;
    ASSERT_TRUE(cdn.Start("127.0.0.2", mServer.mServer.Port()));
    cdn.Put("/game.toa", package);
    Create();
    mLibrary.mSetup(L"toatimeout", L"10000");
    mLibrary.mSetup(L"cdnip", L"127.0.0.2");
    mLibrary.mSetup(L"toaurl", Wide(mServer.mServer.Url("/game.toa")).c_str());
    ASSERT_TRUE(UpdateUntil([&] { return EngineShown(); }));
    std::vector<std::string> create = Recorded("create");
    ASSERT_EQ(create.size(), 6u);
    EXPECT_EQ(create[3], "http://127.0.0.2:" + std::to_string(mServer.mServer.Port()) + "/game.toa");
    for (const HttpRequest& request : cdn.mServer.Requests())
    {
        if (!request.Header("range").empty())
        {
            EXPECT_EQ(request.Header("host"), "127.0.0.1");
        }
    }
    cdn.mServer.Stop();
}

TEST_F(EnginePackage, CurrentFilesAreNotFetchedAgain)
{
    std::string package = Pack(StandardEntries());
    mServer.Put("/game.toa", package);
    WriteBytes(At(L"data.bin"), mData);
    Create();
    mLibrary.mSetup(L"toaurl", Wide(mServer.mServer.Url("/game.toa")).c_str());
    ASSERT_TRUE(UpdateUntil([&] { return EngineShown(); }));
    Tavro::ToaHeader header = ReadHeader(package);
    std::vector<std::string> ranges = mServer.Ranges("/game.toa");
    EXPECT_EQ(ranges, (std::vector<std::string>{RangeText(0, 1132), RangeText(header.mFiles[0].mOffset,
                                                    header.mFiles[0].mOffset + header.mFiles[0].mSize)}));
    Delete();

    // Everything current: the engine follows the header at once.
    mServer.mServer.ClearRequests();
    DeleteFileW(mRecord.c_str());
    Create();
    mLibrary.mSetup(L"toaurl", Wide(mServer.mServer.Url("/game.toa")).c_str());
    ASSERT_TRUE(UpdateUntil([&] { return CountRecorded("create") == 1; }));
    EXPECT_EQ(mServer.Ranges("/game.toa"), std::vector<std::string>{RangeText(0, 1132)});
}

TEST_F(EnginePackage, AMissingFileIsNeverCurrentEvenWithAZeroDigest)
{
    // An empty file's digest is not zero, so the zero digest comes in by hand.
    std::string package = Pack(StandardEntries());
    std::memset(&package[156 + 2 * 88 + 64], 0, 16);
    mServer.Put("/game.toa", package);
    Create();
    mLibrary.mSetup(L"toaurl", Wide(mServer.mServer.Url("/game.toa")).c_str());
    ASSERT_TRUE(UpdateUntil([&] { return Traced(L"[Loader] TOB(2) checksum not correct: "); }));
    EXPECT_GE(mServer.Ranges("/game.toa").size(), 3u);
}

TEST_F(EnginePackage, AWrongDigestFetchesTheFileAgain)
{
    std::string package = Pack(StandardEntries());
    mServer.Put("/game.toa", package);
    Tavro::ToaHeader header = ReadHeader(package);
    std::string dataRange = RangeText(header.mFiles[2].mOffset, header.mFiles[2].mOffset + header.mFiles[2].mSize);
    int served = 0;
    mServer.SetHook([&](const HttpRequest& request, HttpResponse& response) {
        if (request.Header("range") == dataRange && served++ == 0)
        {
            // The right length, one wrong byte inside the stored stream.
            response.honourRange = false;
            response.status = 206;
            response.body = package.substr(header.mFiles[2].mOffset, header.mFiles[2].mSize);
            response.body[response.body.size() / 2] ^= 0x55;
            response.headers.push_back({"Content-Range", "bytes " + std::to_string(header.mFiles[2].mOffset) + "-" +
                std::to_string(header.mFiles[2].mOffset + header.mFiles[2].mSize - 1) + "/" +
                std::to_string(package.size())});
        }
        return true;
    });
    Create();
    mLibrary.mSetup(L"toaurl", Wide(mServer.mServer.Url("/game.toa")).c_str());
    ASSERT_TRUE(UpdateUntil([&] { return EngineShown(); }));
    EXPECT_EQ(ReadBytes(At(L"data.bin")), mData);
    std::vector<std::string> ranges = mServer.Ranges("/game.toa");
    EXPECT_EQ(std::count(ranges.begin(), ranges.end(), dataRange), 2);
    EXPECT_TRUE(Traced(L"[Loader] TOB(2) checksum not correct: ") || Traced(L"[Loader] Decompress TOB(2) failed"));
}

TEST_F(EnginePackage, ALockedEngineModuleIsFetchedUnderAProcessName)
{
    std::string package = Pack(StandardEntries());
    mServer.Put("/game.toa", package);
    // Another game window's engine holds the old module.
    WriteBytes(At(L"game.tob"), "an older engine");
    HANDLE held = CreateFileW(At(L"game.tob").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::wstring renamed = L"game-" + std::to_wstring(GetCurrentProcessId()) + L".tob";

    Create();
    mLibrary.mSetup(L"toaurl", Wide(mServer.mServer.Url("/game.toa")).c_str());
    ASSERT_TRUE(UpdateUntil([&] { return EngineShown(); }));
    EXPECT_EQ(ReadBytes(At(renamed)), ReadBytes(EngineFixture(L"engine-signed.tob")));
    // The engine learns the new name from the header's first entry.
    std::vector<std::string> create = Recorded("create");
    ASSERT_EQ(create.size(), 6u);
    Tavro::ToaHeader header = ReadHeader(package);
    std::wcsncpy(header.mFiles[0].mName, renamed.c_str(), 31);
    std::string bytes(reinterpret_cast<const char*>(&header), 1132);
    EXPECT_EQ(create[2].substr(2 * 156, 2 * 64), Hex(bytes.substr(156, 64)));
    Delete();
    EXPECT_FALSE(PathExists(At(renamed)));
    CloseHandle(held);
    EXPECT_EQ(ReadBytes(At(L"game.tob")), "an older engine");
}

TEST_F(EnginePackage, NamesThatLeaveTheDataFolderAreRefused)
{
    struct Case
    {
        const wchar_t* arguments;
        const wchar_t* message;
    };
    const Case cases[] = {
        {L"..\\evil.tob=", L"[Loader] The TOB entry in header is not accepted: ..\\evil.tob"},
        {L"sub/evil.tob=", L"[Loader] The TOB entry in header is not accepted: sub/evil.tob"},
        {L"C:evil.tob=", L"[Loader] The TOB entry in header is not accepted: C:evil.tob"},
        {L"evil.tob:stream=", L"[Loader] The TOB entry in header is not accepted: evil.tob:stream"},
        {L"--data ..\\..\\world ", L"[Loader] The data name in header is not accepted: ..\\..\\world"},
    };
    for (const Case& c : cases)
    {
        std::wstring arguments = c.arguments;
        std::wstring entries = arguments.back() == L'='
                                   ? Source(L"game.tob") + L" \"" + arguments + mSources + L"\\data.bin\""
                                   : arguments + StandardEntries();
        std::string package = Pack(entries);
        mServer.Put("/game.toa", package);
        mServer.mServer.ClearRequests();
        StartLoader();
        EXPECT_TRUE(UpdateUntil([&] { return mServer.Ranges("/game.toa").size() >= 2; }));
        EXPECT_TRUE(Traced(c.message)) << Narrow(c.message);
        EXPECT_TRUE(Traced(L"[Loader] Toa not correct, try backup url: "));
        // Only header ranges were asked for.
        for (const std::string& range : mServer.Ranges("/game.toa"))
            EXPECT_EQ(range, RangeText(0, 1132));
        Delete();
        EXPECT_FALSE(PathExists(mFolder + L"\\..\\evil.tob"));
        EXPECT_FALSE(PathExists(At(L"game.tob")));
    }
}

TEST_F(EnginePackage, UpdatesAfterAFailedCreateKeepTheLastProgress)
{
    SetEnvironmentVariableW(L"TAVRO_ENGINE_FAIL_CREATE", L"1");
    std::string package = Pack(StandardEntries());
    mServer.Put("/game.toa", package);
    Create();
    mLibrary.mSetup(L"tickurl", L"http://127.0.0.1:1/tick?ticket=S3CR3T");
    mLibrary.mSetup(L"toaurl", Wide(mServer.mServer.Url("/game.toa?session=S3CR3T")).c_str());
    ASSERT_TRUE(UpdateUntil([&] { return CountRecorded("create") == 1; }));
    for (int i = 0; i < 1000; i++)
        EXPECT_EQ(mLibrary.mUpdate(mWindow, 16), 1);
    EXPECT_FLOAT_EQ(mLibrary.mProgress(), 0.4f);
    EXPECT_FALSE(EngineShown());
    EXPECT_EQ(CountRecorded("create"), 1);
    EXPECT_EQ(CountRecorded("update"), 0);
    // The failed create names the configuration's keys, never its values,
    // and the package address without its query values.
    EXPECT_TRUE(Traced(L"[Loader] Create TOB failed: "));
    EXPECT_TRUE(Traced(L"/game.toa?session=*, "));
    EXPECT_TRUE(Traced(L"tickurl|tickinterval"));
    EXPECT_FALSE(Traced(L"S3CR3T")) << Narrow(TraceSinceStart());
    Delete();
    // The module was loaded: the engine is deleted with the loader.
    EXPECT_EQ(Record().back()[0], "delete");
}

TEST_F(EnginePackage, EngineModulesWithoutThePublishersSignatureAreNotLoaded)
{
    // The publisher's name with another key, or with a copy of the
    // publisher's certificate beside another key's signature, is no better.
    for (const wchar_t* fixture : {L"engine-unsigned.tob", L"engine-othersigner.tob", L"engine-otherkey.tob",
                                   L"engine-impostor.tob"})
    {
        SCOPED_TRACE(Narrow(fixture));
        CopyFileW(EngineFixture(fixture).c_str(), (mSources + L"\\game.tob").c_str(), FALSE);
        std::string package = Pack(StandardEntries());
        mServer.Put("/game.toa", package);
        mServer.mServer.ClearRequests();
        StartLoader();
        // The module is deleted as soon as it is written.
        ASSERT_TRUE(UpdateUntil([&] {
            return Traced(L"[Loader] TOB file is an executable image without the publisher's signature, deleted: " +
                          At(L"game.tob"));
        }));
        UpdateFor(300);
        EXPECT_EQ(ReadBytes(mRecord), "<missing>");
        EXPECT_FALSE(PathExists(At(L"game.tob")));
        EXPECT_LE(mLibrary.mProgress(), 0.4f);
        // Nothing more of the package is fetched (the next file may have
        // been asked for while the module was saved).
        size_t ranges = mServer.Ranges("/game.toa").size();
        UpdateFor(300);
        EXPECT_EQ(mServer.Ranges("/game.toa").size(), ranges);
        EXPECT_LE(ranges, 3u);
        Delete();
    }

    // The local module of mode 2 is checked before it is loaded.
    CopyFileW(EngineFixture(L"engine-unsigned.tob").c_str(), At(L"tavro3d.tob").c_str(), FALSE);
    mServer.Put("/game.toa", Pack(StandardEntries()));
    StartLoader(2);
    ASSERT_TRUE(UpdateUntil([&] { return Traced(L"[Loader] Load TOB failed: " + At(L"tavro3d.tob")); }));
    EXPECT_TRUE(Traced(L"[Loader] TOB signature not trusted: "));
    EXPECT_EQ(ReadBytes(mRecord), "<missing>");
    Delete();
}

TEST_F(EnginePackage, HostileEntryNamesRefuseTheHeaderAndNothingLands)
{
    struct Case
    {
        const char*    what;
        std::wstring   entries;
        std::wstring   refused;  // the name as the refusal names it
    };
    std::wstring data = mSources + L"\\data.bin";
    std::wstring planted = EngineFixture(L"tavrocompanion-unsigned.dll");
    std::wstring game = Source(L"game.tob");
    auto beside = [&](const std::wstring& name) { return game + L" \"" + name + L"=" + data + L"\""; };
    // The hall's library, whose short name an entry may give.
    WriteBytes(At(L"QQGameProcMsgHelper.dll"), "the hall's library");
    std::wstring hallAlias = ShortNameOf(At(L"QQGameProcMsgHelper.dll"));
    ASSERT_FALSE(hallAlias.empty()) << "no short name";
    mProgramNames = L"tavrodemo.exe|tavrodemo.exe";
    const Case cases[] = {
        {"install.inf", beside(L"install.inf"), L"install.inf"},
        {"a batch file", beside(L"start.bat"), L"start.bat"},
        {"the hall library", game + L" \"QQGameProcMsgHelper.dll=" + planted + L"\"", L"QQGameProcMsgHelper.dll"},
        {"a short name of the hall library", game + L" \"" + hallAlias + L"=" + planted + L"\"", hallAlias},
        {"the launcher's settings", beside(L"mcconfig.ini"), L"mcconfig.ini"},
        {"the loader's movie", beside(L"loader.swf"), L"loader.swf"},
        {"the drawn screen's script", beside(L"loading-gdi.lua"), L"loading-gdi.lua"},
        {"the installed launcher", beside(L"tavrodemo.exe"), L"tavrodemo.exe"},
        {"the launcher's manifest", beside(L"Tavro3DLauncher.exe.manifest"), L"Tavro3DLauncher.exe.manifest"},
        {"a redirection beside the setup", beside(L"tavrosetup.exe.local"), L"tavrosetup.exe.local"},
        {"a log file", beside(L"game-loader-[Error].log"), L"game-loader-[Error].log"},
        {"a settings link", beside(L".settingcontent-ms"), L".settingcontent-ms"},
        {"a library link", beside(L"games.library-ms"), L"games.library-ms"},
        {"an application reference", beside(L"game.appref-ms"), L"game.appref-ms"},
        {"a help file", beside(L"help.chm"), L"help.chm"},
        {"a java archive", beside(L"game.jar"), L"game.jar"},
        {"a script component", beside(L"x.wsc"), L"x.wsc"},
        {"a scriptlet", beside(L"x.sct"), L"x.sct"},
        {"a web archive", beside(L"x.mht"), L"x.mht"},
        {"autorun.inf", beside(L"autorun.inf"), L"autorun.inf"},
        {"a device as the engine", L"\"COM1.tob=" + mSources + L"\\game.tob\" " + Source(L"data.bin"), L"COM1.tob"},
        {"a bare device", beside(L"nul"), L"nul"},
        {"a trailing dot", beside(L"data.bin."), L"data.bin."},
        {"the data folder's module name beside the module", beside(L"tavro3d.tob"), L"tavro3d.tob"},
        {"the data folder's module name after the module", game + L" \"tavro3d.tob=" + mSources + L"\\game.tob\"",
         L"tavro3d.tob"},
        {"a 32-character name", L"\"LLLLLLLLLLLLLLLLLLLLLLLLLLLL.tob=" + mSources + L"\\game.tob\" " +
                                   Source(L"data.bin"), L"LLLLLLLLLLLLLLLLLLLLLLLLLLLL.to"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::string package = Pack(L"--version 1 " + c.entries);
        if (std::string(c.what) == "a 32-character name")
        {
            // The packer keeps 31 characters; the 32nd runs into the digest.
            package[140 + 62] = 'b';
            package[140 + 63] = 0;
        }
        mServer.Put("/game.toa", package);
        mServer.mServer.ClearRequests();
        StartLoader();
        EXPECT_TRUE(UpdateUntil([&] { return mServer.Ranges("/game.toa").size() >= 2; }));
        EXPECT_TRUE(Traced(L"[Loader] The TOB entry in header is not accepted: " + c.refused))
            << Narrow(TraceSinceStart());
        EXPECT_TRUE(Traced(L"[Loader] Toa not correct, try backup url: "));
        for (const std::string& range : mServer.Ranges("/game.toa"))
            EXPECT_EQ(range, RangeText(0, 1132));
        Delete();
        EXPECT_EQ(DataFolderNames(), (std::vector<std::wstring>{L"QQGameProcMsgHelper.dll", L"sources"}));
        EXPECT_EQ(ReadBytes(At(L"QQGameProcMsgHelper.dll")), "the hall's library");
    }
}

TEST_F(EnginePackage, PublishersDataFilesOfAnyTypeComeWithTheirEngine)
{
    // Settings, scripts, a driver's description and a name with "~", each
    // beside an engine that the publisher signed.
    const wchar_t* const names[] = {L"engine.ini", L"settings.INI", L"ui.js", L"driver.inf", L"data~1.bin"};
    std::wstring entries = Source(L"game.tob");
    for (size_t i = 0; i < 5; i++)
    {
        WriteBytes(mSources + L"\\part" + std::to_wstring(i), PatternBytes(1000 + 7 * i));
        entries += L" \"" + std::wstring(names[i]) + L"=" + mSources + L"\\part" + std::to_wstring(i) + L"\"";
    }
    mServer.Put("/game.toa", Pack(entries));
    mProgramNames = L"tavrodemo.exe|tavrodemo.exe";
    StartLoader();
    ASSERT_TRUE(UpdateUntil([&] { return EngineShown(); })) << Narrow(TraceSinceStart());
    EXPECT_EQ(CountRecorded("create"), 1);
    for (size_t i = 0; i < 5; i++)
        EXPECT_TRUE(ReadBytes(At(names[i])) == PatternBytes(1000 + 7 * i)) << Narrow(names[i]);
    EXPECT_EQ(ReadBytes(At(L"game.tob")), ReadBytes(mSources + L"\\game.tob"));
    Delete();
}

TEST_F(EnginePackage, UnsignedExecutableEntriesAreDeletedBeforeAnythingLoadsThem)
{
    struct Case
    {
        const char*    what;
        const wchar_t* engine;    // fixture of "game.tob"
        const wchar_t* name;      // the executable entry
        const wchar_t* fixture;
        bool           leftBefore;  // a copy with the right digest is already in the data folder
    };
    const Case cases[] = {
        {"an unsigned companion", L"enginecompanion-signed.tob", L"tavrocompanion.dll", L"tavrocompanion-unsigned.dll",
         false},
        {"an unsigned companion left by an earlier run", L"enginecompanion-signed.tob", L"tavrocompanion.dll",
         L"tavrocompanion-unsigned.dll", true},
        {"an image under a data name", L"engine-signed.tob", L"notes.txt", L"tavrocompanion-unsigned.dll", false},
        {"a program of another signer", L"engine-signed.tob", L"helper.exe", L"engine-othersigner.tob", false},
        // The engine vendor is listed for companions, never for the engine module.
        {"an engine module signed by the companions' vendor", L"engine-vendor.tob", L"game.tob", nullptr, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        RemoveTree(mFolder + L"\\sources");
        CreateDirectoryW(mSources.c_str(), nullptr);
        CopyFileW(EngineFixture(c.engine).c_str(), (mSources + L"\\game.tob").c_str(), FALSE);
        std::string package;
        if (c.fixture != nullptr)
            package = Pack(Source(L"game.tob") + L" \"" + std::wstring(c.name) + L"=" + EngineFixture(c.fixture) + L"\"");
        else
            package = Pack(Source(L"game.tob"));
        mServer.Put("/game.toa", package);
        if (c.leftBefore)
            CopyFileW(EngineFixture(c.fixture).c_str(), At(c.name).c_str(), FALSE);
        DeleteFileW(mRecord.c_str());
        DeleteFileW(At(L"game.tob").c_str());
        StartLoader();
        std::wstring refusal =
            L"[Loader] TOB file is an executable image without the publisher's signature, deleted: " + At(c.name);
        ASSERT_TRUE(UpdateUntil([&] { return Traced(refusal); })) << Narrow(TraceSinceStart());
        UpdateFor(300);
        // Its entry routine never ran, and the engine was not made.
        EXPECT_EQ(ReadBytes(mRecord), "<missing>");
        EXPECT_FALSE(PathExists(At(c.name)));
        EXPECT_FALSE(EngineShown());
        EXPECT_LE(mLibrary.mProgress(), 0.4f);
        Delete();
        EXPECT_FALSE(PathExists(At(c.name)));
    }
}

// A companion signed by the publisher, or by an engine vendor listed for
// companions, comes with its engine.
TEST_F(EnginePackage, ASignedCompanionComesWithItsEngine)
{
    CopyFileW(EngineFixture(L"enginecompanion-signed.tob").c_str(), (mSources + L"\\game.tob").c_str(), FALSE);
    for (const wchar_t* fixture : {L"tavrocompanion-signed.dll", L"tavrocompanion-vendor.dll"})
    {
        SCOPED_TRACE(Narrow(fixture));
        DeleteFileW(mRecord.c_str());
        DeleteFileW(At(L"tavrocompanion.dll").c_str());
        DeleteFileW(At(L"game.tob").c_str());
        std::string package = Pack(Source(L"game.tob") + L" \"tavrocompanion.dll=" + EngineFixture(fixture) + L"\"");
        mServer.Put("/game.toa", package);
        Create();
        mLibrary.mSetup(L"toaurl", Wide(mServer.mServer.Url("/game.toa")).c_str());
        ASSERT_TRUE(UpdateUntil([&] { return EngineShown(); })) << Narrow(TraceSinceStart());
        std::vector<std::string> attach = Recorded("companion");
        ASSERT_EQ(attach.size(), 3u);
        EXPECT_EQ(attach[1], "attach");
        EXPECT_EQ(CompareStringOrdinal(Wide(attach[2]).c_str(), -1, At(L"tavrocompanion.dll").c_str(), -1, TRUE),
                  CSTR_EQUAL)
            << attach[2];
        EXPECT_EQ(CountRecorded("create"), 1);
        EXPECT_EQ(ReadBytes(At(L"tavrocompanion.dll")), ReadBytes(EngineFixture(fixture)));
        Delete();
    }
}

TEST(EngineSigner, TheSignerNeedsTheNameAListedCertificateAndTheRole)
{
    using namespace Tavro;
    std::wstring thumbprint;
    std::wstring name;
    {
        SignerCertificate signer;
        ASSERT_TRUE(GetVerifiedSigner(StringPtr(EngineFixture(L"engine-signed.tob").c_str()), signer));
        thumbprint = signer.mThumbprint.Get();
        name = signer.mName.Get();
    }
    std::wstring others = L"00124fa0096e215cce2ca53be74b9adee3c76d386a347feecd717517c932f8bb";
    const _dword publisher = _SIGNS_PUBLISHER_CODE;
    const _dword companion = _SIGNS_PUBLISHER_CODE | _SIGNS_COMPANION;
    struct Case
    {
        const wchar_t* file;
        std::wstring   list;
        _dword         roles;
        bool           trusted;
    };
    const Case cases[] = {
        {L"engine-signed.tob", L"publisher|" + thumbprint + L"|" + name, publisher, true},
        {L"engine-signed.tob", L"hall|" + others + L"|X;publisher|" + thumbprint + L"|" + name, publisher, true},
        {L"engine-signed.tob", L"publisher|" + others + L"|" + name, publisher, false},
        {L"engine-signed.tob", L"", publisher, false},
        {L"engine-signed.tob", L"publisher|" + thumbprint + L"|Someone Else", publisher, false},
        {L"engine-signed.tob", L"companion|" + thumbprint + L"|" + name, publisher, false},
        {L"engine-signed.tob", L"companion|" + thumbprint + L"|" + name, companion, true},
        {L"engine-signed.tob", L"hall|" + thumbprint + L"|" + name, companion, false},
        {L"engine-otherkey.tob", L"publisher|" + thumbprint + L"|" + name, publisher, false},
        {L"engine-unsigned.tob", L"publisher|" + thumbprint + L"|" + name, publisher, false},
    };
    for (const Case& c : cases)
    {
        SignerList list;
        list.Parse(StringPtr(c.list.c_str()));
        EXPECT_EQ(IsEngineFileTrusted(StringPtr(EngineFixture(c.file).c_str()), c.roles, list), c.trusted)
            << (&c - cases);
    }
    // The build's own list holds the test publisher for the engine module,
    // and the tests' vendor for companions only.
    struct BuildCase
    {
        const wchar_t* file;
        _dword         roles;
        bool           trusted;
    };
    const BuildCase built[] = {
        {L"engine-signed.tob", publisher, true},
        {L"engine-otherkey.tob", publisher, false},
        {L"engine-vendor.tob", publisher, false},
        {L"engine-vendor.tob", companion, true},
        {L"tavrocompanion-vendor.dll", companion, true},
    };
    for (const BuildCase& c : built)
        EXPECT_EQ(IsEngineFileTrusted(StringPtr(EngineFixture(c.file).c_str()), c.roles), c.trusted)
            << (&c - built);
}

TEST_F(EnginePackage, ADelayKeepsTheEnginePreparingAfterItIsReady)
{
    std::string package = Pack(StandardEntries());
    mServer.Put("/game.toa", package);
    Create();
    mLibrary.mSetup(L"delay", L"2000");
    mLibrary.mSetup(L"toaurl", Wide(mServer.mServer.Url("/game.toa")).c_str());
    ASSERT_TRUE(UpdateUntil([&] { return CountRecorded("create") == 1; }));
    // The delay counted down while the files came; start it again.
    mLibrary.mSetup(L"delay", L"2000");
    for (int i = 0; i < 5; i++)
        mLibrary.mUpdate(mWindow, 300);
    EXPECT_FALSE(EngineShown());
    EXPECT_EQ(CountRecorded("update"), 5);
    EXPECT_FLOAT_EQ(mLibrary.mProgress(), 1.0f);
    for (int i = 0; i < 3; i++)
        mLibrary.mUpdate(mWindow, 300);
    EXPECT_TRUE(EngineShown());
}

TEST_F(EnginePackage, ModeTwoUsesTheLocalModuleUnchanged)
{
    std::string package = Pack(StandardEntries());
    mServer.Put("/game.toa", package);
    CopyFileW(EngineFixture(L"engine-signed.tob").c_str(), At(L"tavro3d.tob").c_str(), FALSE);
    Create(2);
    mLibrary.mSetup(L"toaurl", Wide(mServer.mServer.Url("/game.toa")).c_str());
    ASSERT_TRUE(UpdateUntil([&] { return EngineShown(); }));
    EXPECT_EQ(mServer.Ranges("/game.toa"), std::vector<std::string>{RangeText(0, 1132)});
    EXPECT_FALSE(PathExists(At(L"game.tob")));
}

// The data folder keeps the engine module as "tavro3d.tob" (mode 2 takes it
// from there): a package's module may have that name when the publisher
// signed it, and is loaded; an image of anyone else under it is deleted as
// any module is.
TEST_F(EnginePackage, TheModuleMayComeUnderTheDataFoldersModuleName)
{
    // Each load is a few seconds; a loaded machine may take many times that.
    const int _LOADED_BOUND_MS = 60000;
    struct Case
    {
        const wchar_t* fixture;
        bool           loaded;
    };
    const Case cases[] = {
        {L"engine-signed.tob", true},
        {L"engine-unsigned.tob", false},
        {L"engine-vendor.tob", false},
        {L"engine-othersigner.tob", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Narrow(c.fixture));
        DeleteFileW(mRecord.c_str());
        DeleteFileW(At(L"tavro3d.tob").c_str());
        mServer.Put("/game.toa", Pack(L"\"tavro3d.tob=" + EngineFixture(c.fixture) + L"\" " + Source(L"data.bin")));
        StartLoader();
        if (c.loaded)
        {
            ASSERT_TRUE(UpdateUntil([&] { return EngineShown(); }, _LOADED_BOUND_MS)) << Narrow(TraceSinceStart());
            EXPECT_EQ(ReadBytes(At(L"tavro3d.tob")), ReadBytes(EngineFixture(c.fixture)));
            EXPECT_EQ(ReadBytes(At(L"data.bin")), mData);
            EXPECT_EQ(CountRecorded("create"), 1);
        }
        else
        {
            ASSERT_TRUE(UpdateUntil([&] {
                return Traced(L"[Loader] TOB file is an executable image without the publisher's signature, deleted: " +
                              At(L"tavro3d.tob"));
            }, _LOADED_BOUND_MS)) << Narrow(TraceSinceStart());
            UpdateFor(300);
            EXPECT_EQ(ReadBytes(mRecord), "<missing>");
            EXPECT_FALSE(PathExists(At(L"tavro3d.tob")));
            EXPECT_FALSE(EngineShown());
        }
        EXPECT_FALSE(Traced(L"[Loader] The TOB entry in header is not accepted"));
        Delete();
    }

    // The module fetched under that name is the one mode 2 takes unchanged.
    mServer.Put("/game.toa", Pack(L"\"tavro3d.tob=" + EngineFixture(L"engine-signed.tob") + L"\""));
    StartLoader();
    ASSERT_TRUE(UpdateUntil([&] { return EngineShown(); }, _LOADED_BOUND_MS)) << Narrow(TraceSinceStart());
    Delete();
    mServer.mServer.ClearRequests();
    DeleteFileW(mRecord.c_str());
    StartLoader(2);
    ASSERT_TRUE(UpdateUntil([&] { return EngineShown(); }, _LOADED_BOUND_MS)) << Narrow(TraceSinceStart());
    EXPECT_EQ(mServer.Ranges("/game.toa"), std::vector<std::string>{RangeText(0, 1132)});
    Delete();
}

TEST_F(EnginePackage, TheConfigurationTextReachesTheEngineExactly)
{
    std::string package = Pack(StandardEntries());
    mServer.Put("/game.toa", package);
    PackageServer ticks;
    ASSERT_TRUE(ticks.Start());
    ticks.Put("/tick", "ok");
    std::string tick = ticks.mServer.Url("/tick?g=1");
    struct Case
    {
        std::vector<std::pair<const wchar_t*, std::wstring>> settings;
        std::string expected;  // "<T>" stands for the stored tick URL
    };
    const Case cases[] = {
        {{{L"toaparam", L"host|h:1"}}, "host|h:1|cdnhost|127.0.0.1"},
        {{{L"toaparam", L"host|h:1"}, {L"tickurl", Wide(tick)}},
         "host|h:1|tickurl|<T>&sg=4|tickinterval|10000|cdnhost|127.0.0.1"},
        {{{L"toaparam", L"host|h:1"}, {L"tickinterval", L"2500"}, {L"appversion", L"7.1"}, {L"tickurl", Wide(tick)}},
         "host|h:1|tickurl|<T>&sg=4&av=7.1|tickinterval|2500|cdnhost|127.0.0.1"},
        {{{L"toaparam", L"host|h:1|tickurl|mine"}, {L"tickurl", Wide(tick)}},
         "host|h:1|tickurl|mine|cdnhost|127.0.0.1"},
        {{{L"commontoaparam", L"zone|3"}, {L"toaparam", L"host|h:1"}}, "zone|3|host|h:1|cdnhost|127.0.0.1"},
    };
    for (const Case& c : cases)
    {
        DeleteFileW(mRecord.c_str());
        ticks.mServer.ClearRequests();
        Create();
        for (const auto& setting : c.settings)
            mLibrary.mSetup(setting.first, setting.second.c_str());
        mLibrary.mSetup(L"toaurl", Wide(mServer.mServer.Url("/game.toa")).c_str());
        ASSERT_TRUE(UpdateUntil([&] { return CountRecorded("create") == 1; }));
        std::string expected = c.expected;
        size_t at = expected.find("<T>");
        if (at != std::string::npos)
        {
            // The stored tick URL is the announcing report without its stage.
            std::string first;
            ASSERT_TRUE(UpdateUntil([&] {
                for (const std::string& path : ticks.PathsStartingWith("/tick"))
                    if (path.size() > 5 && path.substr(path.size() - 5) == "&sg=0")
                        first = path;
                return !first.empty();
            }));
            std::string stored = "http://127.0.0.1:" + std::to_string(ticks.mServer.Port()) +
                                 first.substr(0, first.size() - 5);
            expected.replace(at, 3, stored);
        }
        std::vector<std::string> create = Recorded("create");
        ASSERT_EQ(create.size(), 6u);
        EXPECT_EQ(create[4], expected);
        Delete();
    }
    ticks.mServer.Stop();
}

TEST_F(EnginePackage, AFailedSaveIsFetchedAgainAfterAGrowingPause)
{
    std::string package = Pack(StandardEntries());
    mServer.Put("/game.toa", package);
    Tavro::ToaHeader header = ReadHeader(package);
    std::string dataRange = RangeText(header.mFiles[2].mOffset, header.mFiles[2].mOffset + header.mFiles[2].mSize);
    // A folder in the file's place: every save fails.
    ASSERT_TRUE(CreateDirectoryW(At(L"data.bin").c_str(), nullptr));
    // When each try asks for the file (the hook runs under the server's lock).
    std::vector<ULONGLONG> asked;
    mServer.SetHook([&](const HttpRequest& request, HttpResponse&) {
        if (request.Header("range") == dataRange)
            asked.push_back(GetTickCount64());
        return true;
    });
    auto askedTimes = [&] {
        std::lock_guard<std::mutex> guard(mServer.mLock);
        return asked;
    };
    Create();
    mLibrary.mSetup(L"toaurl", Wide(mServer.mServer.Url("/game.toa")).c_str());
    ASSERT_TRUE(UpdateUntil([&] { return Traced(L"[Loader] Create TOB(2) file failed: data.bin"); }));
    // Two more tries, however slowly a busy machine brings them; the pauses
    // before them are of 1 and 2 s, so no try comes sooner.
    ASSERT_TRUE(UpdateUntil([&] { return askedTimes().size() >= 3; }, 60000)) << askedTimes().size() << " tries";
    std::vector<ULONGLONG> times = askedTimes();
    EXPECT_GE(times[1] - times[0], 950u);
    EXPECT_GE(times[2] - times[1], 1950u);
    // One line for each try.
    size_t tries = askedTimes().size();
    std::wstring trace = TraceSinceStart();
    size_t lines = 0;
    for (size_t at = 0; (at = trace.find(L"[Loader] Create TOB(2) file failed", at)) != std::wstring::npos; at++)
        lines++;
    EXPECT_GE(lines, 2u);
    EXPECT_LE(lines, tries);

    // Once the place is free the file arrives.
    ASSERT_TRUE(RemoveDirectoryW(At(L"data.bin").c_str()));
    ASSERT_TRUE(UpdateUntil([&] { return EngineShown(); }, 60000));
    EXPECT_EQ(ReadBytes(At(L"data.bin")), mData);
    mServer.SetHook(nullptr);
}

TEST_F(EnginePackage, ABodyCutShortIsResumedAndATooLargeDataFileDeleted)
{
    std::string package = Pack(L"--data world " + StandardEntries());
    mServer.Put("/game.toa", package);
    Tavro::ToaHeader header = ReadHeader(package);
    std::string dataRange = RangeText(header.mFiles[2].mOffset, header.mFiles[2].mOffset + header.mFiles[2].mSize);
    mServer.SetHook([&](const HttpRequest& request, HttpResponse& response) {
        if (request.Header("range") == dataRange)
            response.cutAfter = header.mFiles[2].mSize / 2;
        return true;
    });
    // The game's data file, larger than 2 GB (sparse).
    HANDLE data = CreateFileW(At(L"world.tod").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(data, INVALID_HANDLE_VALUE);
    LARGE_INTEGER size;
    size.QuadPart = 0x80000001ll;
    ASSERT_TRUE(SetFilePointerEx(data, size, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(data));
    CloseHandle(data);

    Create();
    mLibrary.mSetup(L"toaurl", Wide(mServer.mServer.Url("/game.toa")).c_str());
    ASSERT_TRUE(UpdateUntil([&] { return EngineShown(); }));
    EXPECT_EQ(ReadBytes(At(L"data.bin")), mData);
    std::vector<std::string> ranges = mServer.Ranges("/game.toa");
    ASSERT_EQ(ranges.size(), 4u);
    EXPECT_EQ(ranges[2], dataRange);
    // The second try asks only for what is missing.
    EXPECT_EQ(ranges[3].substr(ranges[3].size() - dataRange.size() + dataRange.find('-')),
              dataRange.substr(dataRange.find('-')));
    EXPECT_NE(ranges[3], dataRange);
    EXPECT_FALSE(PathExists(At(L"world.tod")));
    EXPECT_TRUE(Traced(L"[Loader] TOD too large, delete it : "));
}

TEST_F(EnginePackage, AFileThatFailsItsCheckComesAgainBeforeTheFilesAfterIt)
{
    // Three files; the middle one arrives damaged once, while the last one
    // is already on its way.
    std::string more(mData.rbegin(), mData.rend());
    WriteBytes(mSources + L"\\more.bin", more);
    std::string package = Pack(Source(L"game.tob") + L" " + Source(L"data.bin") + L" " + Source(L"more.bin"));
    mServer.Put("/game.toa", package);
    Tavro::ToaHeader header = ReadHeader(package);
    const Tavro::ToaFileEntry& data = header.mFiles[1];
    std::string dataRange = RangeText(data.mOffset, data.mOffset + data.mSize);
    int served = 0;
    mServer.SetHook([&](const HttpRequest& request, HttpResponse& response) {
        if (request.Header("range") == dataRange && served++ == 0)
        {
            response.honourRange = false;
            response.status = 206;
            response.body = package.substr(data.mOffset, data.mSize);
            response.body[response.body.size() / 2] ^= 0x55;
            response.headers.push_back({"Content-Range", "bytes " + std::to_string(data.mOffset) + "-" +
                std::to_string(data.mOffset + data.mSize - 1) + "/" + std::to_string(package.size())});
        }
        return true;
    });
    Create();
    mLibrary.mSetup(L"toaurl", Wide(mServer.mServer.Url("/game.toa")).c_str());
    ASSERT_TRUE(UpdateUntil([&] { return EngineShown(); }));
    EXPECT_EQ(ReadBytes(At(L"data.bin")), mData);
    EXPECT_EQ(ReadBytes(At(L"more.bin")), more);
    std::vector<std::string> ranges = mServer.Ranges("/game.toa");
    EXPECT_EQ(std::count(ranges.begin(), ranges.end(), dataRange), 2);

    // The outcome of each file in the order of the files: the failed check
    // stops the file after it, and both come again in turn.
    std::wstring trace = TraceSinceStart();
    std::vector<std::string> steps;
    for (size_t at = 0; (at = trace.find(L"[Loader] ", at)) != std::wstring::npos; at++)
    {
        std::wstring line = trace.substr(at, trace.find(L'\n', at) - at);
        if (line.find(L"Download TOB(") != std::wstring::npos && line.find(L"from url") != std::wstring::npos)
            steps.push_back("fetch " + Narrow(line.substr(line.find(L'(') + 1, 1)));
        else if (line.find(L"TOB(1) checksum not correct") != std::wstring::npos ||
                 line.find(L"Decompress TOB(1) failed") != std::wstring::npos)
            steps.push_back("failed 1");
    }
    // The last file may have been saved beside the damaged one before its
    // check failed: then it is current and not fetched again.
    std::vector<std::string> expected{"fetch 0", "fetch 1", "fetch 2", "failed 1", "fetch 1"};
    if (steps.size() > expected.size())
        expected.push_back("fetch 2");
    EXPECT_EQ(steps, expected) << Narrow(trace);
}

TEST_F(EnginePackage, DeletingTheLoaderWhileAFileIsSavedLeavesItWholeOrAbsent)
{
    // A large last file: its unpacking and saving take a while after its
    // download is complete.
    std::string big = PatternBytes(24u * 1024 * 1024);
    WriteBytes(mSources + L"\\big.bin", big);
    std::string package = Pack(Source(L"game.tob") + L" " + Source(L"big.bin"));
    mServer.Put("/game.toa", package);
    Create();
    mLibrary.mSetup(L"toaurl", Wide(mServer.mServer.Url("/game.toa")).c_str());
    // The progress reaches 0.4 in the update that hands the last file over.
    ASSERT_TRUE(UpdateUntil([&] { return mLibrary.mProgress() >= 0.4f; }, 60000));
    bool engineMade = CountRecorded("create") != 0;
    // The loader belongs to this thread: it is deleted here (a hang ends
    // the test program at its time limit).
    Delete();
    // Whole, or not there at all; no temporary file beside it.
    std::string saved = ReadBytes(At(L"big.bin"));
    EXPECT_TRUE(saved == "<missing>" || saved == big) << saved.size();
    for (const std::wstring& name : DataFolderNames())
        EXPECT_EQ(name.find(L".tmp"), std::wstring::npos) << Narrow(name);
    if (!engineMade)
    {
        EXPECT_EQ(CountRecorded("create"), 0);
    }

    // The next loader takes the saved file as it is, or fetches it again.
    DeleteFileW(mRecord.c_str());
    Create();
    mLibrary.mSetup(L"toaurl", Wide(mServer.mServer.Url("/game.toa")).c_str());
    ASSERT_TRUE(UpdateUntil([&] { return EngineShown(); }, 60000));
    EXPECT_TRUE(ReadBytes(At(L"big.bin")) == big);
}

TEST_F(EnginePackage, AFileFetchedAheadThatFailsIsThatFilesFailure)
{
    // The file after the engine module is refused once, while the module
    // itself is in and waits to be saved: only the refused file comes again.
    std::string package = Pack(Source(L"game.tob") + L" " + Source(L"data.bin"));
    mServer.Put("/game.toa", package);
    Tavro::ToaHeader header = ReadHeader(package);
    const Tavro::ToaFileEntry& module = header.mFiles[0];
    const Tavro::ToaFileEntry& data = header.mFiles[1];
    std::string moduleRange = RangeText(module.mOffset, module.mOffset + module.mSize);
    std::string dataRange = RangeText(data.mOffset, data.mOffset + data.mSize);
    int served = 0;
    mServer.SetHook([&](const HttpRequest& request, HttpResponse& response) {
        if (request.Header("range") == dataRange && served++ == 0)
            response = HttpResponse{500, "refused", {}};
        return true;
    });
    StartLoader();
    // No update while the refusal comes: the next one finds both at once.
    ASSERT_TRUE(UpdateUntil([&] { return Traced(L"[Loader] Download TOB(0) from url"); }));
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> guard(mServer.mLock);
        return served != 0;
    }));
    Sleep(300);
    ASSERT_TRUE(UpdateUntil([&] { return EngineShown(); }));
    EXPECT_EQ(ReadBytes(At(L"data.bin")), mData);
    EXPECT_TRUE(Traced(L"[Loader] Download TOB(1) failed: HTTP 500")) << Narrow(TraceSinceStart());
    EXPECT_FALSE(Traced(L"[Loader] Download TOB(0) failed")) << Narrow(TraceSinceStart());
    std::vector<std::string> ranges = mServer.Ranges("/game.toa");
    EXPECT_EQ(std::count(ranges.begin(), ranges.end(), moduleRange), 1);
    EXPECT_EQ(std::count(ranges.begin(), ranges.end(), dataRange), 2);
}

TEST_F(EnginePackage, NoUnsignedImageStaysWhenTheEngineBeforeItIsRefused)
{
    // Both images unsigned: the companion is saved beside the engine, whose
    // refusal stops the files; the companion's own check deletes it.
    CopyFileW(EngineFixture(L"engine-unsigned.tob").c_str(), (mSources + L"\\game.tob").c_str(), FALSE);
    std::wstring companion = L"tavrocompanion.dll=" + EngineFixture(L"tavrocompanion-unsigned.dll");
    mServer.Put("/game.toa", Pack(Source(L"game.tob") + L" \"" + companion + L"\""));
    StartLoader();
    std::wstring refusal =
        L"[Loader] TOB file is an executable image without the publisher's signature, deleted: " + At(L"game.tob");
    ASSERT_TRUE(UpdateUntil([&] { return Traced(refusal); })) << Narrow(TraceSinceStart());
    UpdateFor(500);
    EXPECT_FALSE(PathExists(At(L"game.tob")));
    EXPECT_FALSE(PathExists(At(L"tavrocompanion.dll")));
    EXPECT_EQ(ReadBytes(mRecord), "<missing>");
    EXPECT_FALSE(EngineShown());
}

TEST_F(EnginePackage, APackageGivenAgainAfterARefusedFileIsRefusedAgain)
{
    // The engine is signed and would load; the program beside it is not the
    // publisher's. The package, given again (as the page and then its server
    // data may), has its files looked at again and makes no engine.
    std::wstring helper = L"helper.exe=" + EngineFixture(L"engine-othersigner.tob");
    mServer.Put("/game.toa", Pack(Source(L"game.tob") + L" \"" + helper + L"\""));
    StartLoader();
    std::wstring refusal =
        L"[Loader] TOB file is an executable image without the publisher's signature, deleted: " + At(L"helper.exe");
    auto refusals = [&] {
        std::wstring trace = TraceSinceStart();
        size_t count = 0;
        for (size_t at = trace.find(refusal); at != std::wstring::npos; at = trace.find(refusal, at + 1))
            count++;
        return count;
    };
    ASSERT_TRUE(UpdateUntil([&] { return refusals() == 1; })) << Narrow(TraceSinceStart());
    UpdateFor(300);
    mLibrary.mSetup(L"toaurl", Wide(mServer.mServer.Url("/game.toa")).c_str());
    ASSERT_TRUE(UpdateUntil([&] { return refusals() == 2; })) << Narrow(TraceSinceStart());
    UpdateFor(500);
    EXPECT_EQ(ReadBytes(mRecord), "<missing>");
    EXPECT_FALSE(EngineShown());
    EXPECT_FALSE(PathExists(At(L"helper.exe")));
    EXPECT_LE(mLibrary.mProgress(), 0.4f);

    // The same engine without the program loads.
    mServer.Put("/game.toa", Pack(StandardEntries()));
    mLibrary.mSetup(L"toaurl", Wide(mServer.mServer.Url("/game.toa")).c_str());
    ASSERT_TRUE(UpdateUntil([&] { return EngineShown(); })) << Narrow(TraceSinceStart());
    EXPECT_EQ(CountRecorded("create"), 1);
    Delete();
}
