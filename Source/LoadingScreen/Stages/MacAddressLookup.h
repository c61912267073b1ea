// MacAddressLookup: the hardware address of this host (GetMacAddress), looked
// up on a worker thread. The look-up asks the host's name of the resolver and
// lists the adapters, which takes tens of milliseconds (far more with a slow
// resolver): the UI thread only starts it and takes the text once it is in.
#pragma once

#include <windows.h>

#include "Common/String.h"

namespace Tavro
{

class WorkerThread;

class MacAddressLookup
{
public:
    MacAddressLookup();
    // Waits for a running look-up.
    ~MacAddressLookup();

    MacAddressLookup(const MacAddressLookup&) = delete;
    MacAddressLookup& operator=(const MacAddressLookup&) = delete;

    // Starts the look-up; without a worker it runs here.
    void Start();
    // True once the address is in (or no look-up was started).
    bool IsDone() const;
    // The address text ("" when none was found), waiting for a look-up
    // still under way.
    String Take();

private:
    static bool RunTask(WorkerThread* worker, uintptr_t a, uintptr_t b);

    WorkerThread* mWorker;
    String        mAddress;   // written by the worker before mDone
    volatile LONG mDone;
};

} // namespace Tavro
