// Test support: the loading-screen library loaded as the launcher loads it,
// with its exports bound by name.
#pragma once

#include <windows.h>

#include <string>

#include "Support/ProgramFolder.h"

namespace LoaderTest
{

typedef int (*CreateFunction)(HWND, const wchar_t*, const wchar_t*, const wchar_t*, int);
typedef int (*DeleteFunction)(HWND);
typedef void (*SetupFunction)(const wchar_t*, const wchar_t*);
typedef int (*UpdateFunction)(HWND, unsigned int);
typedef void (*RenderFunction)(HWND);
typedef int (*MessageFunction)(HWND, UINT, WPARAM, LPARAM);
typedef float (*ProgressFunction)();
typedef void (*StartFunction)();

// The library built beside the test programs.
inline std::wstring LibraryPath()
{
    return TavroTest::ProgramFolder() + L"\\Tavro3DLoader-Flash.dll";
}

struct LoaderLibrary
{
    HMODULE          mModule = nullptr;
    CreateFunction   mCreate = nullptr;
    DeleteFunction   mDelete = nullptr;
    SetupFunction    mSetup = nullptr;
    UpdateFunction   mUpdate = nullptr;
    RenderFunction   mRender = nullptr;
    MessageFunction  mMessage = nullptr;
    ProgressFunction mProgress = nullptr;
    StartFunction    mStart = nullptr;

    LoaderLibrary()
    {
        mModule = LoadLibraryW(LibraryPath().c_str());
        if (mModule == nullptr)
            return;
        mCreate = Bind<CreateFunction>("_TavroCreate");
        mDelete = Bind<DeleteFunction>("_TavroDelete");
        mSetup = Bind<SetupFunction>("_TavroSetup");
        mUpdate = Bind<UpdateFunction>("_TavroUpdate");
        mRender = Bind<RenderFunction>("_TavroRender");
        mMessage = Bind<MessageFunction>("_TavroMessage");
        mProgress = Bind<ProgressFunction>("_TavroProgress");
        mStart = Bind<StartFunction>("_TavroStart");
    }

    // The library's workers hold it until they end, a moment after the last
    // loader is deleted: the library is gone only once they have, so the
    // next measure or load finds the process as a host would after the game.
    ~LoaderLibrary()
    {
        if (mModule == nullptr)
            return;
        FreeLibrary(mModule);
        ULONGLONG start = GetTickCount64();
        while (GetModuleHandleW(LibraryPath().c_str()) != nullptr && GetTickCount64() - start < 10000)
            Sleep(5);
    }

    LoaderLibrary(const LoaderLibrary&) = delete;
    LoaderLibrary& operator=(const LoaderLibrary&) = delete;

    bool IsBound() const
    {
        return mCreate && mDelete && mSetup && mUpdate && mRender && mMessage && mProgress && mStart;
    }

    // Serves the thread's messages for milliseconds without an update, as a
    // host's loop does between two: those of the game window are handed to
    // the library first, as the launcher does.
    void ServeMessages(HWND window, DWORD milliseconds) const
    {
        DWORD start = GetTickCount();
        for (;;)
        {
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            {
                if (message.hwnd == window && mMessage != nullptr)
                    mMessage(window, message.message, message.wParam, message.lParam);
                DispatchMessageW(&message);
            }
            DWORD spent = GetTickCount() - start;
            if (spent >= milliseconds)
                return;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, milliseconds - spent, QS_ALLINPUT);
        }
    }

    template <typename Function>
    Function Bind(const char* name) const
    {
        return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(mModule, name)));
    }
};

// A message-only window as the game window.
inline HWND MakeHostWindow()
{
    return CreateWindowExW(0, L"STATIC", L"game", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
}

} // namespace LoaderTest
