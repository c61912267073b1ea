// The stand-in's pages: the tiny page language, URLs, and loading a page with
// its frames over HTTP; plus the journal every part writes to.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "PageText.h"

namespace WebBrowserStandIn
{

struct Element
{
    std::wstring tag;    // lower-case
    std::vector<std::pair<std::wstring, std::wstring>> attributes;   // names as written

    // The attribute's value, or null.
    const std::wstring* Find(const std::wstring& name, bool caseSensitive = false) const;
};

struct Page
{
    std::wstring url;                    // where it was loaded from (after redirects)
    DWORD status = 0;                    // HTTP status; 0 when there was no answer
    bool loaded = false;                 // status 200..399 with a body read
    bool otherHost = false;              // a frame from another host:port than its parent
    std::vector<Element> elements;       // document order
    std::vector<std::shared_ptr<Page>> frames;
    int refreshSeconds = -1;             // <meta http-equiv="refresh">; -1 = none
    std::wstring refreshUrl;
    PageText text;                       // title and plain text, as drawn
};

// Elements of the text in document order (closing tags and text are skipped).
std::vector<Element> ParseElements(const std::wstring& text);

// The text with the page language's entities replaced.
std::wstring DecodeEntities(const std::wstring& text);

// reference made absolute against base ("http://host:port/path"); a
// reference is absolute only when it begins with a scheme ("http:").
std::wstring ResolveUrl(const std::wstring& base, const std::wstring& reference);

// "host:port" of the URL, lower-case.
std::wstring HostOf(const std::wstring& url);

// Fetches url and, up to a nesting of 4, its frames.
std::shared_ptr<Page> LoadPage(const std::wstring& url, int depth = 0);

// Appends one line to the journal.
void Note(const wchar_t* format, ...);

// Counters kept by the control and the step queue.
extern int sLiveObjects;

} // namespace WebBrowserStandIn
