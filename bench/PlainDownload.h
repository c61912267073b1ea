// Benchmark helpers: the plain libcurl download our transfers are measured
// against, and the seconds between two performance-counter readings.
#pragma once

#include <windows.h>

#include <curl/curl.h>

#include <string>

namespace TavroBench
{

// The usual plain download into memory: appended to a growing string.
inline size_t PlainWrite(char* data, size_t size, size_t count, void* user)
{
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// One GET of the whole address with libcurl's default settings.
inline CURLcode PlainGet(const std::string& url, std::string& body)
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

} // namespace TavroBench
