// Test helper for the stand-in COM controls: the class object of a stand-in
// DLL (one static instance serving one class identifier), its registration
// in the test process, and the answer of the DLL's DllGetClassObject.
#pragma once

#include <windows.h>
#include <ole2.h>

class StandInServer : public IClassFactory
{
public:
    // Makes one control and asks it for the interface; the caller holds the
    // only reference.
    typedef HRESULT (*MakeControl)(REFIID iid, void** result);

    StandInServer(const CLSID& id, MakeControl make) : mId(id), mMake(make) {}

    // IUnknown of a static object: the counts are never reached.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory))
        {
            *result = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *result = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    // IClassFactory: no aggregation.
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** result) override
    {
        *result = nullptr;
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        return mMake(iid, result);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

    // DllGetClassObject: this object, for its own class identifier only.
    HRESULT GetClassObject(REFCLSID id, REFIID iid, void** result)
    {
        if (!IsEqualCLSID(id, mId))
        {
            *result = nullptr;
            return CLASS_E_CLASSNOTAVAILABLE;
        }
        return QueryInterface(iid, result);
    }

    // Registers the class object in this process once (COM initialised on
    // the calling thread); Revoke takes it back.
    HRESULT Register()
    {
        if (mRegistration != 0)
            return S_OK;
        return CoRegisterClassObject(mId, this, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &mRegistration);
    }
    void Revoke()
    {
        if (mRegistration != 0)
            CoRevokeClassObject(mRegistration);
        mRegistration = 0;
    }

private:
    CLSID mId;
    MakeControl mMake;
    DWORD mRegistration = 0;
};
