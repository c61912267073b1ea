// IWebBrowser2 with every member answering E_NOTIMPL, for the stand-in's
// browsers to override what they serve; plus the argument helpers of IDispatch.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <exdisp.h>

namespace WebBrowserStandIn
{

// The index-th argument in call order (DISPPARAMS holds them reversed), or null.
inline VARIANT* Argument(DISPPARAMS* params, UINT index)
{
    // A null params, or an index at or past cArgs, gives null instead of reading out of range;
    // with cArgs 0, every index is missing.
    if (params == nullptr || index >= params->cArgs)
        return nullptr;
    // With cArgs 3, the call's first argument (index 0) is rgvarg[2] and its third (index 2) is
    // rgvarg[0].
    return &params->rgvarg[params->cArgs - 1 - index];
}

// AddRef and Release over a member "ULONG mRefs = 1"; the last Release deletes.
#define STANDIN_COUNTED_REFERENCES                          \
    ULONG STDMETHODCALLTYPE AddRef() override { return ++mRefs; } \
    ULONG STDMETHODCALLTYPE Release() override              \
    {                                                       \
        ULONG refs = --mRefs;                               \
        if (refs == 0)                                      \
            delete this;                                    \
        return refs;                                        \
    }

// Expands to one override that ignores its arguments and returns E_NOTIMPL. The parameter list
// holds only types, and an empty list, as for GoBack, gives a method with no parameters. The macro
// is undefined after the class so it does not reach files that include this header.
#define STANDIN_NOT_IMPLEMENTED(name, ...) \
    HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) override { return E_NOTIMPL; }

// QueryInterface, AddRef and Release are left unimplemented, so the class stays abstract. Each
// browser built on it must supply its own IUnknown and override only the members it serves, and
// callers of any other member get E_NOTIMPL.
class BrowserBase : public IWebBrowser2
{
public:
    // The destructor is virtual so that delete this in a derived Release, or a delete through a
    // BrowserBase pointer, runs the derived destructor and frees its members.
    virtual ~BrowserBase() {}

    // IDispatch
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        // Reporting zero type infos tells callers there is no type information to ask GetTypeInfo
        // for.
        return S_OK;
    }
    STANDIN_NOT_IMPLEMENTED(GetTypeInfo, UINT, LCID, ITypeInfo**)
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override
    {
        // Every name is unknown here, so a late-bound caller such as a script reaches no member by
        // name unless a derived class overrides this method.
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        // Every DISPID is refused the same way, which is consistent with GetIDsOfNames never
        // handing one out.
        return DISP_E_MEMBERNOTFOUND;
    }

    // IWebBrowser
    STANDIN_NOT_IMPLEMENTED(GoBack)
    STANDIN_NOT_IMPLEMENTED(GoForward)
    STANDIN_NOT_IMPLEMENTED(GoHome)
    STANDIN_NOT_IMPLEMENTED(GoSearch)
    STANDIN_NOT_IMPLEMENTED(Navigate, BSTR, VARIANT*, VARIANT*, VARIANT*, VARIANT*)
    STANDIN_NOT_IMPLEMENTED(Refresh)
    STANDIN_NOT_IMPLEMENTED(Refresh2, VARIANT*)
    STANDIN_NOT_IMPLEMENTED(Stop)
    STANDIN_NOT_IMPLEMENTED(get_Application, IDispatch**)
    STANDIN_NOT_IMPLEMENTED(get_Parent, IDispatch**)
    STANDIN_NOT_IMPLEMENTED(get_Container, IDispatch**)
    STANDIN_NOT_IMPLEMENTED(get_Document, IDispatch**)
    STANDIN_NOT_IMPLEMENTED(get_TopLevelContainer, VARIANT_BOOL*)
    STANDIN_NOT_IMPLEMENTED(get_Type, BSTR*)
    STANDIN_NOT_IMPLEMENTED(get_Left, LONG*)
    STANDIN_NOT_IMPLEMENTED(put_Left, LONG)
    STANDIN_NOT_IMPLEMENTED(get_Top, LONG*)
    STANDIN_NOT_IMPLEMENTED(put_Top, LONG)
    STANDIN_NOT_IMPLEMENTED(get_Width, LONG*)
    STANDIN_NOT_IMPLEMENTED(put_Width, LONG)
    STANDIN_NOT_IMPLEMENTED(get_Height, LONG*)
    STANDIN_NOT_IMPLEMENTED(put_Height, LONG)
    STANDIN_NOT_IMPLEMENTED(get_LocationName, BSTR*)
    STANDIN_NOT_IMPLEMENTED(get_LocationURL, BSTR*)
    STANDIN_NOT_IMPLEMENTED(get_Busy, VARIANT_BOOL*)

    // IWebBrowserApp
    STANDIN_NOT_IMPLEMENTED(Quit)
    STANDIN_NOT_IMPLEMENTED(ClientToWindow, int*, int*)
    STANDIN_NOT_IMPLEMENTED(PutProperty, BSTR, VARIANT)
    STANDIN_NOT_IMPLEMENTED(GetProperty, BSTR, VARIANT*)
    STANDIN_NOT_IMPLEMENTED(get_Name, BSTR*)
    STANDIN_NOT_IMPLEMENTED(get_HWND, SHANDLE_PTR*)
    STANDIN_NOT_IMPLEMENTED(get_FullName, BSTR*)
    STANDIN_NOT_IMPLEMENTED(get_Path, BSTR*)
    STANDIN_NOT_IMPLEMENTED(get_Visible, VARIANT_BOOL*)
    STANDIN_NOT_IMPLEMENTED(put_Visible, VARIANT_BOOL)
    STANDIN_NOT_IMPLEMENTED(get_StatusBar, VARIANT_BOOL*)
    STANDIN_NOT_IMPLEMENTED(put_StatusBar, VARIANT_BOOL)
    STANDIN_NOT_IMPLEMENTED(get_StatusText, BSTR*)
    STANDIN_NOT_IMPLEMENTED(put_StatusText, BSTR)
    STANDIN_NOT_IMPLEMENTED(get_ToolBar, int*)
    STANDIN_NOT_IMPLEMENTED(put_ToolBar, int)
    STANDIN_NOT_IMPLEMENTED(get_MenuBar, VARIANT_BOOL*)
    STANDIN_NOT_IMPLEMENTED(put_MenuBar, VARIANT_BOOL)
    STANDIN_NOT_IMPLEMENTED(get_FullScreen, VARIANT_BOOL*)
    STANDIN_NOT_IMPLEMENTED(put_FullScreen, VARIANT_BOOL)

    // IWebBrowser2
    STANDIN_NOT_IMPLEMENTED(Navigate2, VARIANT*, VARIANT*, VARIANT*, VARIANT*, VARIANT*)
    STANDIN_NOT_IMPLEMENTED(QueryStatusWB, OLECMDID, OLECMDF*)
    STANDIN_NOT_IMPLEMENTED(ExecWB, OLECMDID, OLECMDEXECOPT, VARIANT*, VARIANT*)
    STANDIN_NOT_IMPLEMENTED(ShowBrowserBar, VARIANT*, VARIANT*, VARIANT*)
    STANDIN_NOT_IMPLEMENTED(get_ReadyState, READYSTATE*)
    STANDIN_NOT_IMPLEMENTED(get_Offline, VARIANT_BOOL*)
    STANDIN_NOT_IMPLEMENTED(put_Offline, VARIANT_BOOL)
    STANDIN_NOT_IMPLEMENTED(get_Silent, VARIANT_BOOL*)
    STANDIN_NOT_IMPLEMENTED(put_Silent, VARIANT_BOOL)
    STANDIN_NOT_IMPLEMENTED(get_RegisterAsBrowser, VARIANT_BOOL*)
    STANDIN_NOT_IMPLEMENTED(put_RegisterAsBrowser, VARIANT_BOOL)
    STANDIN_NOT_IMPLEMENTED(get_RegisterAsDropTarget, VARIANT_BOOL*)
    STANDIN_NOT_IMPLEMENTED(put_RegisterAsDropTarget, VARIANT_BOOL)
    STANDIN_NOT_IMPLEMENTED(get_TheaterMode, VARIANT_BOOL*)
    STANDIN_NOT_IMPLEMENTED(put_TheaterMode, VARIANT_BOOL)
    STANDIN_NOT_IMPLEMENTED(get_AddressBar, VARIANT_BOOL*)
    STANDIN_NOT_IMPLEMENTED(put_AddressBar, VARIANT_BOOL)
    STANDIN_NOT_IMPLEMENTED(get_Resizable, VARIANT_BOOL*)
    STANDIN_NOT_IMPLEMENTED(put_Resizable, VARIANT_BOOL)
};

#undef STANDIN_NOT_IMPLEMENTED

} // namespace WebBrowserStandIn
