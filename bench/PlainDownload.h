// Benchmark helpers: the plain libcurl download our transfers are measured
// against, and the seconds between two performance-counter readings.
#pragma once

#include <windows.h>

#include <curl/curl.h>

#include <cstdlib>
#include <string>

namespace TavroBench
{

// WebTransfer's receive block: the fair reference asks for the same.
const long _RECEIVE_BLOCK = 256L * 1024;

// The usual plain download into memory: appended to a growing string.
inline size_t PlainWrite(char* data, size_t size, size_t count, void* user)
{
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Sizes the body up front from the announced length, as WebTransfer sizes
// its block.
inline size_t PlainHeader(char* data, size_t size, size_t count, void* user)
{
    size_t length = size * count;
    static const char _FIELD[] = "content-length:";
    const size_t field = sizeof(_FIELD) - 1;
    if (length > field && _strnicmp(data, _FIELD, field) == 0)
    {
        std::string value(data + field, length - field);
        unsigned long long announced = std::strtoull(value.c_str(), nullptr, 10);
        if (announced != 0 && announced < 0x7FFFFFFFull)
            static_cast<std::string*>(user)->reserve((size_t) announced);
    }
    return length;
}

// One GET of the whole address with the settings WebTransfer uses: a 256 KB
// receive block and a body sized from the announced length. The fair
// reference of every download ratio.
inline CURLcode PlainGet(const std::string& url, std::string& body)
{
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, _RECEIVE_BLOCK);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &PlainHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &body);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &PlainWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return result;
}

// The same GET with libcurl's default settings (a 16 KB receive block, a
// string that doubles as it grows): shown beside the fair ratio, for
// information only.
inline CURLcode PlainGetDefault(const std::string& url, std::string& body)
{
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &PlainWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return result;
}

inline double Seconds(LARGE_INTEGER start, LARGE_INTEGER end)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart);
}

// Times one default-settings GET of the address, for the information figure
// beside a fair ratio; 0 when it failed.
inline double DefaultGetSeconds(const std::string& url, size_t expected)
{
    std::string body;
    LARGE_INTEGER t0, t1;
    QueryPerformanceCounter(&t0);
    CURLcode result = PlainGetDefault(url, body);
    QueryPerformanceCounter(&t1);
    return result == CURLE_OK && body.size() == expected ? Seconds(t0, t1) : 0;
}

} // namespace TavroBench
