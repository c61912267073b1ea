// Loading and binding the engine module.
#include "LoadingScreen/EngineModule.h"

#include "Common/Log.h"
#include "Platform/CodeSignature.h"

namespace Tavro
{

EngineModuleTable::EngineModuleTable()
{
    Clear();
}

EngineModuleTable::~EngineModuleTable()
{
    Unload();
}

void EngineModuleTable::Clear()
{
    mModule = _null;
    mVersion = _null;
    mCreate = _null;
    mDelete = _null;
    mUpdate = _null;
    mRender = _null;
    mConfig = _null;
    mMessage = _null;
    mProgress = _null;
    mSpeed = _null;
    mExternalValue = _null;
}

namespace
{

template <typename Function>
void Bind(HMODULE module, Function& function, const char* name)
{
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

} // namespace

EngineModuleTable::CheckedFunction EngineModuleTable::sAfterCheck = _null;

bool EngineModuleTable::Load(StringPtr path)
{
    Unload();
    mModule = LoadLibraryExW(path.Get(), _null, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (mModule == _null)
        return _false;
    Bind(mModule, mVersion, "_TobVersion");
    Bind(mModule, mCreate, "_TobCreate");
    Bind(mModule, mDelete, "_TobDelete");
    Bind(mModule, mUpdate, "_TobUpdate");
    Bind(mModule, mRender, "_TobRender");
    Bind(mModule, mConfig, "_TobConfig");
    Bind(mModule, mMessage, "_TobMessage");
    Bind(mModule, mProgress, "_TobProgress");
    Bind(mModule, mSpeed, "_TobSpeed");
    Bind(mModule, mExternalValue, "_TobExternalValue");
    if (mCreate == _null || mDelete == _null || mUpdate == _null || mRender == _null || mMessage == _null ||
        mProgress == _null)
    {
        Unload();
        return _false;
    }
    return _true;
}

bool EngineModuleTable::LoadTrusted(StringPtr path, StringPtr publisherName)
{
    Unload();
    HeldFile held;
    if (!held.Hold(path) || !IsEngineModuleTrusted(path, publisherName))
        return _false;
    if (sAfterCheck != _null)
        sAfterCheck(path);
    return Load(path);
}

void EngineModuleTable::Unload()
{
    if (mModule != _null)
        FreeLibrary(mModule);
    Clear();
}

bool IsEngineModuleTrusted(StringPtr path, StringPtr publisherName)
{
    if (!VerifyFileTrust(path))
    {
        LogFailure(L"[Loader] TOB signature not trusted: %ls", path.Get());
        return _false;
    }
    String signer = GetSignerName(path);
    if (publisherName.Length() == 0 || !StringPtr(signer).Equals(publisherName))
    {
        LogFailure(L"[Loader] TOB signer not accepted: %ls, %ls", signer.Get(), path.Get());
        return _false;
    }
    return _true;
}

bool IsExecutableImage(const void* data, _dword size)
{
    const _byte* bytes = static_cast<const _byte*>(data);
    return size >= 2 && bytes[0] == 'M' && bytes[1] == 'Z';
}

bool HeldFile::Hold(StringPtr path)
{
    Release();
    mHandle = CreateFileW(path.Get(), GENERIC_READ, FILE_SHARE_READ, _null, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                          _null);
    if (mHandle != INVALID_HANDLE_VALUE)
        return _true;
    LogFailure(L"[Loader] Cannot hold the file: %ls (error %u)", path.Get(), (unsigned) GetLastError());
    return _false;
}

void HeldFile::Release()
{
    if (mHandle != INVALID_HANDLE_VALUE)
        CloseHandle(mHandle);
    mHandle = INVALID_HANDLE_VALUE;
}

bool HeldFile::IsExecutableImage() const
{
    if (mHandle == INVALID_HANDLE_VALUE)
        return _false;
    _byte start[2] = {};
    DWORD read = 0;
    OVERLAPPED at = {};
    // A file that cannot be read is taken for one: it must pass the check.
    if (!ReadFile(mHandle, start, sizeof(start), &read, &at))
        return GetLastError() != ERROR_HANDLE_EOF;
    return Tavro::IsExecutableImage(start, read);
}

} // namespace Tavro
