// Loading and binding the engine module.
#include "LoadingScreen/Package/EngineModule.h"

#include "Common/Log.h"
#include "Platform/CodeSignature.h"
#include "Platform/LibraryLoading.h"
#include "Platform/SignerList.h"

namespace Tavro
{

EngineModuleTable::EngineModuleTable()
{
    // Every handle and entry point starts null, so IsLoaded is false and the destructor's Unload
    // frees nothing.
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

// GetProcAddress gives null for a name the module does not export, so the bound pointer is left
// null; the cast through void* turns the returned procedure address into the typed pointer.
template <typename Function>
void Bind(HMODULE module, Function& function, const char* name)
{
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

} // namespace

EngineModuleTable::CheckedFunction EngineModuleTable::sAfterCheck = _null;

bool EngineModuleTable::Load(StringPtr path)
{
    // A module already held is freed first, so one table never keeps two modules.
    Unload();
    return BindModule(LoadLibraryFile(path));
}

bool EngineModuleTable::BindModule(HMODULE module)
{
    // The handle is stored before the checks so that the Unload on a missing entry point frees
    // this module as well.
    mModule = module;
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
    // Of the ten pointers only these six are required; version, config, speed and external value
    // may stay null, so callers test them before calling.
    if (mCreate == _null || mDelete == _null || mUpdate == _null || mRender == _null || mMessage == _null ||
        mProgress == _null)
    {
        Unload();
        return _false;
    }
    return _true;
}

bool EngineModuleTable::LoadTrusted(StringPtr path)
{
    Unload();
    // The hold stays on the file until LoadHeldLibrary returns, so it cannot be replaced between
    // the signature check and the load. When holding or the check fails, nothing is loaded and the
    // table stays cleared.
    HeldFile held;
    if (!held.Hold(path) || !IsEngineFileTrusted(path, _SIGNS_PUBLISHER_CODE))
        return _false;
    if (sAfterCheck != _null)
        sAfterCheck(path);
    return BindModule(LoadHeldLibrary(held, path));
}

void EngineModuleTable::Unload()
{
    // Clear runs after FreeLibrary, so a second Unload finds no module and does nothing.
    if (mModule != _null)
        FreeLibrary(mModule);
    Clear();
}

bool IsEngineFileTrusted(StringPtr path, _dword roles, const SignerList& signers)
{
    SignerCertificate signer;
    // Two steps: the system must verify the signature and yield its signer, then that signer must
    // be in the list with one of the role bits. Each refusal is logged with the path.
    if (!GetVerifiedSigner(path, signer))
    {
        LogFailure(L"[Loader] TOB signature not trusted: %ls", path.Get());
        return _false;
    }
    AcceptedSigners accepted = {&signers, roles};
    if (!IsAcceptedSigner(signer, accepted))
    {
        LogFailure(L"[Loader] TOB signer not accepted: %ls, %ls, %ls", signer.mName.Get(), signer.mThumbprint.Get(),
                   path.Get());
        return _false;
    }
    return _true;
}

bool IsEngineFileTrusted(StringPtr path, _dword roles)
{
    // The signer list is built again on every call.
    return IsEngineFileTrusted(path, roles, SignerList::Build());
}

bool IsExecutableImage(const void* data, _dword size)
{
    const _byte* bytes = static_cast<const _byte*>(data);
    // The size is checked first, so one byte or none is never read past.
    return size >= 2 && bytes[0] == 'M' && bytes[1] == 'Z';
}

} // namespace Tavro
