// The launcher program of the whole-launcher runs: the production program's
// static records and entry point, built without an embedded launch script.
// A test that names a first pause in ms in TAVRO_TEST_RETRY_PAUSE gets the
// loader host's pauses between failed tries doubling from it instead of from
// a second (still up to five minutes), so that runs through several tries
// take a fraction of the time; without it the pauses are the production ones.
#define WinMain ProductionWinMain
#include "Launcher/Program/WinMain.cpp"
#undef WinMain

#include <cwchar>

#include "Common/DoublingPause.h"
#include "Launcher/Loader/LoaderHost.h"
#include "Launcher/Net/RetryPause.h"

namespace
{

Tavro::_dword sFirstPause = Tavro::_LAUNCHER_PAUSES.mFirst;

Tavro::_dword TestRetryPause(Tavro::_dword failures)
{
    return Tavro::DoublingPause::After(sFirstPause, Tavro::_LAUNCHER_PAUSES.mLongest, failures);
}

} // namespace

extern "C" int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show)
{
    wchar_t text[16] = {0};
    DWORD length = GetEnvironmentVariableW(L"TAVRO_TEST_RETRY_PAUSE", text, 16);
    if (length > 0 && length < 16)
    {
        unsigned long first = std::wcstoul(text, nullptr, 10);
        if (first > 0 && first <= Tavro::_LAUNCHER_PAUSES.mFirst)
        {
            sFirstPause = (Tavro::_dword) first;
            Tavro::LoaderHost::sInstance.mPause = &TestRetryPause;
        }
    }
    return ProductionWinMain(instance, previous, commandLine, show);
}
