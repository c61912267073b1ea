// RetryPauses: the figures of every pause before another attempt at
// something that failed, one line a kind of retry. A kind's first failure in
// a row waits its first pause, every further one twice the pause before, up
// to its longest (DoublingPause counts them out).
#pragma once

#include "Common/Types.h"

namespace Tavro
{

// The pauses of one kind of retry, ms.
struct PauseFigures
{
    _dword mFirst;     // after the first failure in a row
    _dword mLongest;   // the doubling stops here
};

//                                                   mFirst   mLongest
// The loading-screen library's loader: the server data, the package
// header, the engine files.
constexpr PauseFigures _SERVER_DATA_PAUSES          = {  1000,    300000};
constexpr PauseFigures _PACKAGE_HEADER_PAUSES       = {  1000,    300000};
constexpr PauseFigures _ENGINE_FILE_PAUSES          = {  1000,    300000};
// The worker-form web transfers (their limits at start-up; a server's
// Retry-After is cut to the longest).
constexpr PauseFigures _WEB_TRANSFER_PAUSES         = {  1000,    300000};
// The launcher: a game page that did not load, the loading-screen library's
// download (a server's Retry-After is cut to the longest).
constexpr PauseFigures _LAUNCHER_PAUSES             = {  1000,    300000};
// Storage's downloads: a downloader's failed request, a resource whose
// bytes failed their digest.
constexpr PauseFigures _DOWNLOADER_PAUSES           = {   100,      5000};
constexpr PauseFigures _BAD_DIGEST_PAUSES           = {   100,      5000};

} // namespace Tavro
