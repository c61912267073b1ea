// The engine module: the game's own library, fetched with the engine package,
// and the entry points the loader binds in it by name.
#pragma once

#include <windows.h>

#include "Common/String.h"
#include "Platform/HeldFile.h"

namespace Tavro
{

struct ToaHeader;
class SignerList;

typedef int (*TobVersionFunction)();
typedef int (*TobCreateFunction)(HWND window, const ToaHeader* header, const wchar_t* packageUrl,
                                 const wchar_t* configuration, int reserved);
typedef void (*TobDeleteFunction)(HWND window);
typedef int (*TobUpdateFunction)(HWND window, unsigned int elapsed);
typedef void (*TobRenderFunction)(HWND window);
typedef void (*TobConfigFunction)(const wchar_t* key, const wchar_t* value);
typedef int (*TobMessageFunction)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
typedef void (*TobProgressFunction)(float* fraction, int* resourceCount, int* finishedCount, int* totalSize,
                                    int* finishedSize);
typedef void (*TobSpeedFunction)(float* speed);
typedef int (*TobExternalValueFunction)(const wchar_t* key, wchar_t* value, int capacity);

struct EngineModuleTable
{
    HMODULE                  mModule;
    TobVersionFunction       mVersion;
    TobCreateFunction        mCreate;
    TobDeleteFunction        mDelete;
    TobUpdateFunction        mUpdate;
    TobRenderFunction        mRender;
    TobConfigFunction        mConfig;
    TobMessageFunction       mMessage;
    TobProgressFunction      mProgress;
    TobSpeedFunction         mSpeed;
    TobExternalValueFunction mExternalValue;

    EngineModuleTable();
    ~EngineModuleTable();

    EngineModuleTable(const EngineModuleTable&) = delete;
    EngineModuleTable& operator=(const EngineModuleTable&) = delete;

    // Loads the module at the full path (the libraries it imports come from
    // its own folder and the system's, never the current folder) and binds
    // the ten entry points; false, with nothing loaded, when it does not load
    // or a required entry point is missing.
    bool Load(StringPtr path);

    // Load, of a module signed by a signer listed for the publisher's code
    // (IsEngineFileTrusted): the file is held from before the check until it
    // is loaded, and the module loaded must be the held file, so the checked
    // bytes are the loaded ones.
    bool LoadTrusted(StringPtr path);

    // Called between the check and the load of LoadTrusted; tests set it.
    typedef void (*CheckedFunction)(StringPtr path);
    static CheckedFunction sAfterCheck;

    // Frees the module when one is loaded and clears the table.
    void Unload();

    bool IsLoaded() const { return mModule != _null; }

private:
    void Clear();
    // Takes the loaded module (null: none) and binds its entry points.
    bool BindModule(HMODULE module);
};

// True when the file carries a signature the system verifies, made by a
// signer of the list with one of the roles (SignerRole bits): the engine
// module needs the publisher's; a library beside it in the package may also
// have an engine vendor's (listed for companions). A refusal is logged.
bool IsEngineFileTrusted(StringPtr path, _dword roles, const SignerList& signers);
// The same with the build's signers.
bool IsEngineFileTrusted(StringPtr path, _dword roles);

// True when the bytes begin as an executable image does ("MZ").
bool IsExecutableImage(const void* data, _dword size);

} // namespace Tavro
