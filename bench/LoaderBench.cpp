// The loading-screen library's engine files: a package of eight zlib-packed
// files (about 20 MB) from the loopback test server, fetched by byte ranges,
// decompressed, verified and written through the library's exports driven at
// a 16 ms update pace, against the same requests (header, length probe, one
// range per file) made with plain libcurl one after another in the same run:
// the ratio of their times, each round's and overall. The LZMA run gives the
// same figures for an LZMA-packed package. For information they also give
// one whole plain GET of the package and the library's creation time.
//
// The library, the packer and the signed engine stand-in lie beside the
// benchmark program (see CMakeLists.txt).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <random>
#include <string>

#include "PlainDownload.h"
#include "TestHttpServer.h"

namespace {

typedef int (*CreateFunction)(HWND, const wchar_t*, const wchar_t*, const wchar_t*, int);
typedef int (*DeleteFunction)(HWND);
typedef void (*SetupFunction)(const wchar_t*, const wchar_t*);
typedef int (*UpdateFunction)(HWND, unsigned int);
typedef float (*ProgressFunction)();

const int _DATA_FILES = 7;
// File sizes that make a package of about 20 MB of each kind of data.
const size_t _HALF_PACKABLE_BYTES = 5u * 1024 * 1024;
const size_t _UNPACKABLE_BYTES = 2900u * 1024;
const DWORD _FRAME_MS = 16;

std::wstring ProgramFolder()
{
    wchar_t path[MAX_PATH * 4];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    std::wstring text(path, length);
    return text.substr(0, text.find_last_of(L'\\'));
}

bool WriteWhole(const std::wstring& path, const std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    WriteFile(file, bytes.data(), (DWORD) bytes.size(), &written, nullptr);
    CloseHandle(file);
    return written == bytes.size();
}

std::string ReadWhole(const std::wstring& path)
{
    std::string bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    char block[65536];
    DWORD count = 0;
    while (ReadFile(file, block, sizeof(block), &count, nullptr) && count != 0)
        bytes.append(block, count);
    CloseHandle(file);
    return bytes;
}

bool RunPacker(const std::wstring& arguments)
{
    std::wstring command = L"\"" + ProgramFolder() + L"\\TavroPacker.exe\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code == 0;
}

// A folder of its own under the temporary folder: the sources of the package
// and, below them, the folder the loader writes into.
struct BenchFolders
{
    std::wstring mSources;
    std::wstring mTarget;
    size_t       mFileBytes = 0;

    BenchFolders()
    {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        mSources = std::wstring(temp) + L"tavro-loader-bench-" + std::to_wstring(GetCurrentProcessId());
        mTarget = mSources + L"\\data";
        CreateDirectoryW(mSources.c_str(), nullptr);
        CreateDirectoryW(mTarget.c_str(), nullptr);
    }

    bool Written(int file) const
    {
        WIN32_FILE_ATTRIBUTE_DATA data;
        std::wstring path = mTarget + L"\\data" + std::to_wstring(file) + L".bin";
        return GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) && data.nFileSizeLow == mFileBytes;
    }

    // Every data file is in place (a file takes its name only once it is
    // written whole). The last one is looked at first: it is nearly always
    // the last to come.
    bool AllWritten() const
    {
        if (!Written(_DATA_FILES - 1))
            return false;
        for (int i = 0; i < _DATA_FILES - 1; i++) {
            if (!Written(i))
                return false;
        }
        return true;
    }

    void ClearTarget() const
    {
        DeleteFileW((mTarget + L"\\game.tob").c_str());
        for (int i = 0; i < _DATA_FILES; i++)
            DeleteFileW((mTarget + L"\\data" + std::to_wstring(i) + L".bin").c_str());
    }
};

// The data of the files: four random bits a byte (zlib packs it to a little
// more than half), or random bytes (stored as they are).
enum DataKind { _HALF_PACKABLE = 0, _UNPACKABLE = 1 };

// The requests one loader run made, as the server saw them: each one's
// "Range" header, empty for a request of the whole package (the length
// probe).
struct RequestLog
{
    std::mutex               mLock;
    std::vector<std::string> mRanges;

    void Add(const std::string& range)
    {
        std::lock_guard<std::mutex> hold(mLock);
        mRanges.push_back(range);
    }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> hold(mLock);
        std::vector<std::string> ranges;
        ranges.swap(mRanges);
        return ranges;
    }
};

size_t StopAtBody(char*, size_t, size_t, void*)
{
    return 0;
}

// The same requests with plain libcurl, one after another: the ranges on one
// kept handle into bodies sized up front, the length probe on a fresh handle
// given up at its first body bytes, as the loader does. The floor of those
// requests on this machine, with nothing done to the bytes.
bool PlainReplay(const std::string& url, const std::vector<std::string>& ranges)
{
    CURL* kept = curl_easy_init();
    curl_easy_setopt(kept, CURLOPT_URL, url.c_str());
    curl_easy_setopt(kept, CURLOPT_BUFFERSIZE, TavroBench::_RECEIVE_BLOCK);
    curl_easy_setopt(kept, CURLOPT_HEADERFUNCTION, &TavroBench::PlainHeader);
    curl_easy_setopt(kept, CURLOPT_WRITEFUNCTION, &TavroBench::PlainWrite);
    bool complete = true;
    for (const std::string& range : ranges)
    {
        if (range.empty())
        {
            CURL* probe = curl_easy_init();
            curl_easy_setopt(probe, CURLOPT_URL, url.c_str());
            curl_easy_setopt(probe, CURLOPT_WRITEFUNCTION, &StopAtBody);
            CURLcode result = curl_easy_perform(probe);
            complete = complete && (result == CURLE_OK || result == CURLE_WRITE_ERROR);
            curl_easy_cleanup(probe);
            continue;
        }
        std::string body;
        curl_easy_setopt(kept, CURLOPT_HEADERDATA, &body);
        curl_easy_setopt(kept, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(kept, CURLOPT_RANGE, range.compare(0, 6, "bytes=") == 0 ? range.c_str() + 6 : range.c_str());
        complete = curl_easy_perform(kept) == CURLE_OK && complete;
    }
    curl_easy_cleanup(kept);
    return complete;
}

void RunLoaderAgainstPlainCurl(benchmark::State& state, const wchar_t* method)
{
    BenchFolders folders;
    DataKind kind = (DataKind) state.range(0);
    folders.mFileBytes = kind == _HALF_PACKABLE ? _HALF_PACKABLE_BYTES : _UNPACKABLE_BYTES;
    std::mt19937 random(1234);
    std::wstring entries = L"\"game.tob=" + ProgramFolder() + L"\\engine-signed.tob\"";
    for (int i = 0; i < _DATA_FILES; i++)
    {
        std::string bytes(folders.mFileBytes, 0);
        for (char& c : bytes)
            c = kind == _HALF_PACKABLE ? (char) ('a' + (random() & 15)) : (char) random();
        std::wstring path = folders.mSources + L"\\data" + std::to_wstring(i) + L".bin";
        WriteWhole(path, bytes);
        entries += L" \"" + path + L"\"";
    }
    std::wstring packagePath = folders.mSources + L"\\package.toa";
    if (!RunPacker(L"\"" + packagePath + L"\" --method " + method + L" " + entries)) {
        state.SkipWithError("the packer failed");
        return;
    }
    static std::string package;
    package = ReadWhole(packagePath);

    // The server is left running to the end of the program: under Wine a
    // connection thread still sending a body that the length probe gave up
    // on is not woken by Stop, which would then wait for it.
    TavroTest::TestHttpServer& server = *new TavroTest::TestHttpServer();
    // Ranges are cut here, so that the server copies only the bytes it sends.
    static RequestLog requests;
    if (!server.Start([](const TavroTest::HttpRequest& request) {
            TavroTest::HttpResponse response;
            unsigned long long first = 0, last = 0;
            std::string range = request.Header("range");
            requests.Add(range);
            if (!range.empty() && sscanf(range.c_str(), "bytes=%llu-%llu", &first, &last) == 2 &&
                first <= last && last < package.size()) {
                response.status = 206;
                response.honourRange = false;
                response.body = package.substr(first, last - first + 1);
                response.headers.push_back({"Content-Range", "bytes " + std::to_string(first) + "-" +
                                                                 std::to_string(last) + "/" +
                                                                 std::to_string(package.size())});
                return response;
            }
            // The length probe and the plain download: the whole package,
            // served from the shared body without a copy.
            response.sharedBody = &package;
            return response;
        })) {
        state.SkipWithError("the test server did not start");
        return;
    }
    std::string url = server.Url("/game.toa");
    std::wstring wideUrl = server.WideUrl("/game.toa");

    HMODULE library = LoadLibraryW((ProgramFolder() + L"\\Tavro3DLoader-Flash.dll").c_str());
    if (library == nullptr) {
        state.SkipWithError("the loading-screen library is missing");
        return;
    }
    auto create = (CreateFunction) (void*) GetProcAddress(library, "_TavroCreate");
    auto remove = (DeleteFunction) (void*) GetProcAddress(library, "_TavroDelete");
    auto setup = (SetupFunction) (void*) GetProcAddress(library, "_TavroSetup");
    auto update = (UpdateFunction) (void*) GetProcAddress(library, "_TavroUpdate");
    auto progress = (ProgressFunction) (void*) GetProcAddress(library, "_TavroProgress");
    HWND window = CreateWindowExW(0, L"STATIC", L"game", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    wchar_t previous[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, previous);
    SetCurrentDirectoryW(folders.mTarget.c_str());

    double plainSeconds = 0, loaderSeconds = 0, createSeconds = 0, replaySeconds = 0, worstRound = 1e9;
    bool complete = true;
    for (auto _ : state) {
        LARGE_INTEGER t0, t1, t1b, t2, t3, t4;
        std::string plain;
        QueryPerformanceCounter(&t0);
        CURLcode result = TavroBench::PlainGet(url, plain);
        QueryPerformanceCounter(&t1);

        // Every file is missing, so every one is fetched; the run ends once
        // the last file is written (saves replace the file whole), before
        // the engine module is checked and loaded.
        folders.ClearTarget();
        requests.Take();
        create(window, L"", L"", L"", 1);
        QueryPerformanceCounter(&t1b);
        setup(L"toaurl", wideUrl.c_str());
        // The files are written by the library's own threads: a watcher
        // looks for the end every millisecond, so that the run's time is
        // neither rounded up to the next frame nor made to include what an
        // update does after the last file (the engine's check and load).
        std::atomic<bool> written(false);
        std::thread watcher([&] {
            DWORD start = GetTickCount();
            while (!folders.AllWritten() && GetTickCount() - start < 120000)
                Sleep(1);
            QueryPerformanceCounter(&t2);
            written = true;
        });
        DWORD frameStart = GetTickCount();
        while (!written) {
            update(window, _FRAME_MS);
            DWORD spent = GetTickCount() - frameStart;
            if (spent < _FRAME_MS)
                Sleep(_FRAME_MS - spent);
            frameStart = GetTickCount();
        }
        watcher.join();
        complete = complete && folders.AllWritten();
        // The engine follows in the same or the next frame.
        for (int frame = 0; frame < 10 && progress() < 0.4f; frame++)
            update(window, _FRAME_MS);
        complete = complete && progress() >= 0.4f;
        remove(window);
        std::vector<std::string> made = requests.Take();
        QueryPerformanceCounter(&t3);
        complete = PlainReplay(url, made) && complete;
        QueryPerformanceCounter(&t4);
        replaySeconds += TavroBench::Seconds(t3, t4);
        createSeconds += TavroBench::Seconds(t1, t1b);
        double roundAfterCreate = TavroBench::Seconds(t1b, t2);
        double roundRatio = roundAfterCreate > 0 ? TavroBench::Seconds(t3, t4) / roundAfterCreate : 0;
        worstRound = roundRatio < worstRound ? roundRatio : worstRound;
        std::printf("  round: loader / the same requests with plain libcurl %.3f (%.0f ms against %.0f ms), "
                    "/ one whole GET %.3f\n",
                    roundRatio, roundAfterCreate * 1e3, TavroBench::Seconds(t3, t4) * 1e3,
                    TavroBench::Seconds(t0, t1) / TavroBench::Seconds(t1, t2));

        complete = complete && result == CURLE_OK && plain == package;
        plainSeconds += TavroBench::Seconds(t0, t1);
        loaderSeconds += TavroBench::Seconds(t1, t2);
        state.SetIterationTime(TavroBench::Seconds(t0, t2));
    }
    SetCurrentDirectoryW(previous);
    DestroyWindow(window);
    FreeLibrary(library);
    if (!complete) {
        state.SkipWithError("a run did not deliver the whole package");
        return;
    }

    // The loader against the same requests with plain libcurl, made one after
    // another with nothing done to the bytes: the requests the package's
    // layout asks for (the header, the length probe, a range per file), from
    // the library's creation on. Beside it, for information: one whole GET of
    // the package, and the library's creation.
    double bytes = double(package.size()) * double(state.iterations());
    double plainRate = bytes / plainSeconds / 1e6;
    double loaderRate = bytes / loaderSeconds / 1e6;
    double iterations = double(state.iterations());
    double afterCreate = loaderSeconds - createSeconds;
    double ratio = afterCreate > 0 ? replaySeconds / afterCreate : 0;
    state.counters["package_MB"] = double(package.size()) / 1e6;
    state.counters["ratio"] = ratio;
    state.counters["ratio_worst_round"] = worstRound;
    state.counters["plain_MBps"] = plainRate;
    state.counters["loader_MBps"] = loaderRate;
    state.counters["ratio_whole_get"] = loaderRate / plainRate;
    state.counters["create_ms"] = createSeconds / iterations * 1e3;
    double defaultSeconds = TavroBench::DefaultGetSeconds(url, package.size());
    double defaultRate = defaultSeconds > 0 ? double(package.size()) / defaultSeconds / 1e6 : 0;
    state.counters["default_plain_MBps"] = defaultRate;
    std::fflush(stdout);
    std::printf("Loader (%ls, %ls data) / the same requests with plain libcurl: %.3f (worst round %.3f; %.0f ms "
                "against %.0f ms a run, package %.1f MB)\n",
                method, kind == _HALF_PACKABLE ? L"half-packable" : L"unpackable", ratio, worstRound,
                afterCreate / iterations * 1e3, replaySeconds / iterations * 1e3, double(package.size()) / 1e6);
    std::printf("  information: / one whole GET %.3f (%.1f MB/s against %.1f MB/s, with the library's creation, "
                "%.0f ms a run); libcurl's default settings %.1f MB/s\n",
                loaderRate / plainRate, loaderRate, plainRate, createSeconds / iterations * 1e3, defaultRate);
}

void BM_LoaderZlibPackageAgainstPlainCurl(benchmark::State& state)
{
    RunLoaderAgainstPlainCurl(state, L"zip");
}
BENCHMARK(BM_LoaderZlibPackageAgainstPlainCurl)
    ->Arg(_HALF_PACKABLE)
    ->Arg(_UNPACKABLE)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_LoaderLzmaPackageAgainstPlainCurl(benchmark::State& state)
{
    RunLoaderAgainstPlainCurl(state, L"lzma");
}
// Packing takes about a minute: the coder runs at its strongest level.
BENCHMARK(BM_LoaderLzmaPackageAgainstPlainCurl)
    ->Arg(_HALF_PACKABLE)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace
