// Loading and binding the engine module.
#include "LoadingScreen/EngineModule.h"

#include "Common/Log.h"
#include "LoadingScreen/LoaderSettings.h"
#include "Platform/CodeSignature.h"

namespace Tavro
{

EngineModuleTable::EngineModuleTable()
{
    // Every pointer starts null, so the Unload calls in the destructor and at the start of Load
    // find no module to free.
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
    // A missing export leaves the pointer null; Load checks the required ones afterwards.
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

} // namespace

// Called with the path after a module passes the signer check and before it is loaded; null calls
// nothing.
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
    // Only these six exports are required; the version, config, speed and external value pointers
    // may stay null after a successful load.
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
    // held stays in scope until Load returns, so the hold lasts through the signer check and the
    // load.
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
    // Clears after FreeLibrary so no function pointer outlives the module.
    Clear();
}

bool IsEngineModuleTrusted(StringPtr path, StringPtr publisherName, StringPtr thumbprints)
{
    SignerCertificate signer;
    if (!GetVerifiedSigner(path, signer))
    {
        LogFailure(L"[Loader] TOB signature not trusted: %ls", path.Get());
        return _false;
    }
    const wchar_t* names[1] = {publisherName.Get()};
    // The thumbprints come from the caller, and the publisher name is the single accepted name.
    AcceptedSigners accepted = {thumbprints.Get(), names, 1, _null};
    if (!IsAcceptedSigner(signer, accepted))
    {
        LogFailure(L"[Loader] TOB signer not accepted: %ls, %ls, %ls", signer.mName.Get(), signer.mThumbprint.Get(),
                   path.Get());
        return _false;
    }
    return _true;
}

bool IsEngineModuleTrusted(StringPtr path, StringPtr publisherName)
{
    return IsEngineModuleTrusted(path, publisherName, StringPtr(LoaderSettings::PublisherThumbprints()));
}

bool IsExecutableImage(const void* data, _dword size)
{
    const _byte* bytes = static_cast<const _byte*>(data);
    // Only the two-byte "MZ" start is checked: a 1-byte block gives false, while any block of 2 or
    // more bytes starting with "MZ" gives true.
    return size >= 2 && bytes[0] == 'M' && bytes[1] == 'Z';
}

} // namespace Tavro
