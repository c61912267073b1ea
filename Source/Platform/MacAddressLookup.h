// MacAddressLookup: the hardware address of this host (GetMacAddress), looked
// up on a worker thread. The look-up asks the host's name of the resolver and
// lists the adapters, which takes tens of milliseconds (seconds with a slow
// resolver): the UI thread only starts it, early, and takes the text once it
// is in.
#pragma once

#include <windows.h>

#include "Common/String.h"
#include "Common/Types.h"

namespace Tavro
{

class WorkerThread;

// What a look-up runs to find the address (GetMacAddress unless tests set
// another, see MacAddressLookup::SetSource).
typedef String (*MacAddressSource)();

class MacAddressLookup
{
public:
    MacAddressLookup();
    // Waits for a running look-up.
    ~MacAddressLookup();

    MacAddressLookup(const MacAddressLookup&) = delete;
    MacAddressLookup& operator=(const MacAddressLookup&) = delete;

    // Starts the look-up (again); without a worker it runs here.
    void Start();
    // Starts the look-up unless one was started already.
    void StartOnce();
    // True once the address is in (or no look-up was started).
    bool IsDone() const;
    // Waits up to milliseconds for the address; true once it is in.
    bool Wait(_dword milliseconds) const;
    // The address text ("" when none was found), waiting for a look-up
    // still under way.
    String Take();

    // The source of look-ups started from now on; null: GetMacAddress.
    static void SetSource(MacAddressSource source);

private:
    static bool RunTask(WorkerThread* worker, uintptr_t a, uintptr_t b);

    WorkerThread*    mWorker;
    MacAddressSource mSource;    // of the look-up under way
    String           mAddress;   // written by the worker before mDone
    volatile LONG    mDone;
    bool             mStarted;
};

} // namespace Tavro
