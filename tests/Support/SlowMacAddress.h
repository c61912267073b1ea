// Test helper: a stand-in for the look-up of the host's hardware address
// (MacAddressLookup) that takes as long as the test asks, as with a slow
// resolver, and then gives a fixed address. Look-ups started while it lives
// run it; look-ups started after it is gone ask the system again.
//
//   SlowMacAddress slow(2000);
//   lookup.Start();   // in after two seconds, with SlowMacAddress::_ADDRESS
#pragma once

#include <windows.h>

#include <atomic>

#include "Platform/MacAddressLookup.h"

class SlowMacAddress
{
public:
    static constexpr const wchar_t* _ADDRESS = L"0A:1B:2C:3D:4E:5F";

    explicit SlowMacAddress(DWORD milliseconds)
    {
        sDelay = milliseconds;
        Tavro::MacAddressLookup::SetSource(&Lookup);
    }
    ~SlowMacAddress() { Tavro::MacAddressLookup::SetSource(nullptr); }

    SlowMacAddress(const SlowMacAddress&) = delete;
    SlowMacAddress& operator=(const SlowMacAddress&) = delete;

    void SetDelay(DWORD milliseconds) { sDelay = milliseconds; }

private:
    static Tavro::String Lookup()
    {
        Sleep(sDelay);
        return Tavro::String(_ADDRESS);
    }

    static inline std::atomic<DWORD> sDelay{0};
};
