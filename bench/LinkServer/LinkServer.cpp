// The download benchmarks' server, in a process of its own as a real server
// is: serves one file (every path, byte ranges as slices of it) on a free
// loopback port over the link given on its command line
//   TavroLinkServer <file> <first-byte ms> <line bytes a second> <step ms> <log>
// prints "port <n>" on its output once it listens, and appends a line to the
// log for every request as it comes ("asked") and every answer whose body
// went out whole ("sent"): the word, a tab, the Range header as asked (empty
// for none), a tab, the performance counter then (the counter is the same in
// every process), a tab, and the number of the connection (1 for the first
// the server accepted, and so on). It serves until its input ends (the
// benchmark holds the other end) or it is ended.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "TestHttpServer.h"
#include "../WholeFile.h"

int wmain(int count, wchar_t** arguments)
{
    if (count != 6)
    {
        std::fprintf(stderr, "usage: TavroLinkServer <file> <first-byte ms> <line bytes a second> <step ms> <log>\n");
        return 2;
    }
    static std::string body = TavroBench::ReadWhole(arguments[1]);
    static int firstByteMs = _wtoi(arguments[2]);
    int bytesPerSecond = _wtoi(arguments[3]);
    int stepMs = _wtoi(arguments[4]);
    FILE* log = _wfopen(arguments[5], L"ab");
    if (body.empty() || log == nullptr)
        return 1;
    static std::mutex logLock;
    static FILE* logFile = log;
    static auto note = [](const char* word, const TavroTest::HttpRequest& request) {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        std::lock_guard<std::mutex> guard(logLock);
        std::fprintf(logFile, "%s\t%s\t%lld\t%u\n", word, request.Header("range").c_str(), (long long) now.QuadPart,
                     (unsigned) request.connection);
        std::fflush(logFile);
    };

    TavroTest::TestHttpServer& server = *new TavroTest::TestHttpServer();
    if (bytesPerSecond > 0)
        server.ShareLine(bytesPerSecond, stepMs);
    server.OnSent([](const TavroTest::HttpRequest& request) { note("sent", request); });
    if (!server.Start([](const TavroTest::HttpRequest& request) {
            note("asked", request);
            TavroTest::HttpResponse response;
            response.sharedBody = &body;
            response.stallBeforeMs = firstByteMs;
            return response;
        }))
        return 1;
    std::printf("port %d\n", server.Port());
    std::fflush(stdout);
    char rest[256];
    DWORD read = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), rest, sizeof(rest), &read, nullptr) && read != 0)
    {
    }
    // A connection thread still sending a body given up on is not woken by
    // Stop under Wine: the process ends without waiting for it.
    ExitProcess(0);
}
