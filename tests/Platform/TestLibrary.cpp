// Libraries of the dynamic-library tests, built three times:
// - TAVRO_TEST_DEPENDENCY: "tavrodep.dll", which the real library needs;
// - plain: the real "tavrolib.dll", in a folder of its own beside tavrodep.dll;
// - TAVRO_TEST_DECOY: a "tavrolib.dll" of the same name in the test program's
//   folder, which a load by bare name would find first.
#include <windows.h>

#if defined(TAVRO_TEST_DEPENDENCY)

extern "C" __declspec(dllexport) int DependencyValue()
{
    return 7;
}

#else

static wchar_t sLoadFolder[MAX_PATH * 4];

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        GetCurrentDirectoryW(MAX_PATH * 4, sLoadFolder);
    return TRUE;
}

// The current directory while the library was loaded.
extern "C" __declspec(dllexport) const wchar_t* LoadFolder()
{
    return sLoadFolder;
}

#if defined(TAVRO_TEST_DECOY)
extern "C" __declspec(dllexport) int LibraryValue()
{
    return -1;
}
#else
extern "C" __declspec(dllimport) int DependencyValue();
extern "C" __declspec(dllexport) int LibraryValue()
{
    return 100 + DependencyValue();
}
#endif

#endif
