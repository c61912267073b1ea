// Document objects answering members by name.
#include "Document.h"

#include <servprov.h>

#include <cwchar>
#include <string>
#include <vector>

#include "BrowserBase.h"

namespace WebBrowserStandIn
{

namespace
{

// IDispatch by a table of member names (case-sensitive, as written in scripts).
class NamedObject : public IDispatch
{
public:
    // One row of a subclass's name table. A name maps to the DISPID that Call is later given.
    struct Member
    {
        const wchar_t* name;
        DISPID id;
    };

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override
    {
        // Both IUnknown and IDispatch give the same pointer, so COM identity holds. Other
        // interfaces go to QueryMore, which a subclass may extend.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch))
            *result = static_cast<IDispatch*>(this);
        else
            return QueryMore(iid, result);
        AddRef();
        return S_OK;
    }
    // The macro counts on mRefs, which starts at 1, so whoever does new owns that first reference.
    STANDIN_COUNTED_REFERENCES
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        // Every output slot is filled with DISPID_UNKNOWN first, so slots that are not resolved
        // are never left holding garbage.
        for (UINT i = 0; i < count; i++)
            ids[i] = DISPID_UNKNOWN;
        if (count == 0)
            return DISP_E_UNKNOWNNAME;
        // The table is rebuilt on each lookup, and a linear search is enough for these two- or
        // three-entry tables.
        for (const Member& member : Members())
        {
            // wcscmp matches case exactly: "URL" resolves on a document, but "url" gets
            // DISP_E_UNKNOWNNAME. Only names[0], the member name, is resolved.
            if (wcscmp(member.name, names[0]) == 0)
            {
                ids[0] = member.id;
                return S_OK;
            }
        }
        return DISP_E_UNKNOWNNAME;
    }
    // The invoke flags are not read, so a property get and a method call with the same DISPID both
    // reach Call alike.
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO*, UINT*) override
    {
        VARIANT scratch;
        VariantInit(&scratch);
        // When the caller wants no result, Call still writes into scratch. VariantClear then
        // releases any object or string that Call produced, so nothing is left over.
        HRESULT status = Call(id, params, result != nullptr ? result : &scratch);
        VariantClear(&scratch);
        return status;
    }

protected:
    // The destructor is protected, so objects die only through Release.
    virtual ~NamedObject() {}
    virtual std::vector<Member> Members() const = 0;
    virtual HRESULT Call(DISPID id, DISPPARAMS* params, VARIANT* result) = 0;
    // This is the fallback for interfaces other than IUnknown and IDispatch. It clears the out
    // pointer, as COM requires on failure.
    virtual HRESULT QueryMore(REFIID, void** result)
    {
        *result = nullptr;
        return E_NOINTERFACE;
    }

    // This transfers the caller's reference on object into the VARIANT without an extra AddRef. A
    // freshly created object with its count of 1 therefore ends up owned only by the result.
    static HRESULT ReturnObject(IDispatch* object, VARIANT* result)
    {
        VariantInit(result);
        result->vt       = VT_DISPATCH;
        result->pdispVal = object;
        return S_OK;
    }

    static HRESULT ReturnText(const std::wstring& text, VARIANT* result)
    {
        VariantInit(result);
        result->vt      = VT_BSTR;
        result->bstrVal = SysAllocStringLen(text.data(), (UINT) text.size());
        return S_OK;
    }

    static HRESULT ReturnNumber(long number, VARIANT* result)
    {
        VariantInit(result);
        result->vt   = VT_I4;
        result->lVal = number;
        return S_OK;
    }

    // The argument as a number; false when missing or not one.
    static bool NumberArgument(DISPPARAMS* params, UINT index, long& number)
    {
        // VariantChangeType coerces, for example, VT_BSTR "2" or VT_R8 2.0 to VT_I4 2. On a
        // missing argument or a failed coercion, number keeps whatever the caller preset.
        VARIANT* argument = Argument(params, index);
        VARIANT converted;
        VariantInit(&converted);
        if (argument == nullptr || FAILED(VariantChangeType(&converted, argument, 0, VT_I4)))
            return false;
        number = converted.lVal;
        return true;
    }

private:
    ULONG mRefs = 1;
};

// These DISPIDs start at 1 so none collides with DISPID_UNKNOWN (-1). They are shared by all the
// classes below, and each class lists only the ones it serves.
enum
{
    _ID_ALL = 1,
    _ID_FRAMES,
    _ID_URL,
    _ID_LENGTH,
    _ID_ITEM,
    _ID_TAGS,
    _ID_GET_ATTRIBUTE,
    _ID_TAG_NAME,
    _ID_DOCUMENT,
};

class ElementObject : public NamedObject
{
public:
    // Holding the shared page keeps its elements alive for as long as this object lives, even
    // after the document that made it is released.
    ElementObject(std::shared_ptr<Page> page, size_t index) : mPage(page), mIndex(index) {}

protected:
    std::vector<Member> Members() const override
    {
        return {{L"getAttribute", _ID_GET_ATTRIBUTE}, {L"tagName", _ID_TAG_NAME}};
    }

    // getAttribute(name[, flags]): a text, or null when the element has none.
    HRESULT Call(DISPID id, DISPPARAMS* params, VARIANT* result) override
    {
        // mIndex comes from a collection's index list, so it is taken to be within elements.
        const Element& element = mPage->elements[mIndex];
        if (id == _ID_TAG_NAME)
            return ReturnText(element.tag, result);
        // Every DISPID other than tagName is handled as getAttribute, whose first argument must be
        // a string.
        VARIANT* name = Argument(params, 0);
        if (name == nullptr || name->vt != VT_BSTR)
            return DISP_E_TYPEMISMATCH;
        long flags = 0;
        // flags stays 0 when the second argument is absent or not numeric. Only its low bit is
        // passed on to Find.
        NumberArgument(params, 1, flags);
        const std::wstring* value = element.Find(name->bstrVal != nullptr ? name->bstrVal : L"", (flags & 1) != 0);
        // A missing attribute is a successful VT_NULL result, not an error, so a script can test
        // it against null.
        if (value == nullptr)
        {
            VariantInit(result);
            result->vt = VT_NULL;
            return S_OK;
        }
        return ReturnText(*value, result);
    }

private:
    std::shared_ptr<Page> mPage;
    size_t mIndex;
};

// A view over the page's elements, kept as a list of indexes into Page::elements. Filtering builds
// a new view instead of copying elements.
class ElementCollection : public NamedObject
{
public:
    ElementCollection(std::shared_ptr<Page> page, std::vector<size_t> indexes) : mPage(page), mIndexes(indexes) {}

protected:
    std::vector<Member> Members() const override
    {
        return {{L"length", _ID_LENGTH}, {L"item", _ID_ITEM}, {L"tags", _ID_TAGS}};
    }

    HRESULT Call(DISPID id, DISPPARAMS* params, VARIANT* result) override
    {
        if (id == _ID_LENGTH)
            return ReturnNumber((long) mIndexes.size(), result);
        if (id == _ID_ITEM)
        {
            long index = 0;
            if (!NumberArgument(params, 0, index))
                return DISP_E_TYPEMISMATCH;
            // The range is checked before indexing: with 3 entries, item(3) and item(-1) both give
            // VT_NULL and S_OK.
            if (index < 0 || (size_t) index >= mIndexes.size())
            {
                VariantInit(result);
                result->vt = VT_NULL;
                return S_OK;
            }
            return ReturnObject(new ElementObject(mPage, mIndexes[index]), result);
        }
        // Any DISPID that is neither length nor item is treated as tags(name).
        VARIANT* tag = Argument(params, 0);
        if (tag == nullptr || tag->vt != VT_BSTR || tag->bstrVal == nullptr)
            return DISP_E_TYPEMISMATCH;
        std::vector<size_t> tagged;
        for (size_t index : mIndexes)
        {
            // The tag match ignores case, so tags("div") keeps elements tagged "DIV". Kept indexes
            // stay in this collection's order.
            if (_wcsicmp(mPage->elements[index].tag.c_str(), tag->bstrVal) == 0)
                tagged.push_back(index);
        }
        return ReturnObject(new ElementCollection(mPage, tagged), result);
    }

private:
    std::shared_ptr<Page> mPage;
    std::vector<size_t> mIndexes;
};

// The browser of a frame, as its window's service provider offers it.
class FrameBrowser : public BrowserBase
{
public:
    explicit FrameBrowser(std::shared_ptr<Page> page) : mPage(page) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override
    {
        // All five interfaces share the single IWebBrowser2 vtable, since IWebBrowser2 derives
        // from IWebBrowserApp, IWebBrowser and IDispatch.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, IID_IWebBrowser) ||
            IsEqualIID(iid, IID_IWebBrowserApp) || IsEqualIID(iid, IID_IWebBrowser2))
        {
            *result = static_cast<IWebBrowser2*>(this);
            AddRef();
            return S_OK;
        }
        *result = nullptr;
        return E_NOINTERFACE;
    }
    STANDIN_COUNTED_REFERENCES
    HRESULT STDMETHODCALLTYPE get_Document(IDispatch** document) override
    {
        *document = CreateDocument(mPage);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_LocationURL(BSTR* url) override
    {
        *url = SysAllocString(mPage->url.c_str());
        return S_OK;
    }

private:
    ULONG mRefs = 1;
    std::shared_ptr<Page> mPage;
};

// Two bases mean two IUnknown paths. The overrides below send both through NamedObject, so there
// is one reference count and one identity.
class FrameWindow : public NamedObject, public IServiceProvider
{
public:
    explicit FrameWindow(std::shared_ptr<Page> page) : mPage(page) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override
    {
        return NamedObject::QueryInterface(iid, result);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return NamedObject::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return NamedObject::Release(); }

    HRESULT STDMETHODCALLTYPE QueryService(REFGUID service, REFIID iid, void** result) override
    {
        *result = nullptr;
        if (!IsEqualGUID(service, IID_IWebBrowserApp))
            return E_NOINTERFACE;
        // A new browser is made for each request. QueryInterface adds the caller's reference, and
        // this Release drops the creation reference. If iid is unsupported, that Release deletes
        // the browser and the error status is returned.
        FrameBrowser* browser = new FrameBrowser(mPage);
        HRESULT status = browser->QueryInterface(iid, result);
        browser->Release();
        return status;
    }

protected:
    std::vector<Member> Members() const override { return {{L"document", _ID_DOCUMENT}}; }

    // A frame from another host refuses its document, as the real one does.
    HRESULT Call(DISPID, DISPPARAMS*, VARIANT* result) override
    {
        // Only the document member goes through the host check. The browser that QueryService
        // hands out still serves get_Document for the same page.
        if (mPage->otherHost)
            return E_ACCESSDENIED;
        return ReturnObject(CreateDocument(mPage), result);
    }

    HRESULT QueryMore(REFIID iid, void** result) override
    {
        // Only IServiceProvider is added; any other iid falls back to the base refusal.
        if (!IsEqualIID(iid, IID_IServiceProvider))
            return NamedObject::QueryMore(iid, result);
        *result = static_cast<IServiceProvider*>(this);
        AddRef();
        return S_OK;
    }

private:
    std::shared_ptr<Page> mPage;
};

class FramesCollection : public NamedObject
{
public:
    explicit FramesCollection(std::shared_ptr<Page> page) : mPage(page) {}

protected:
    std::vector<Member> Members() const override { return {{L"length", _ID_LENGTH}, {L"item", _ID_ITEM}}; }

    HRESULT Call(DISPID id, DISPPARAMS* params, VARIANT* result) override
    {
        if (id == _ID_LENGTH)
            return ReturnNumber((long) mPage->frames.size(), result);
        // Every DISPID other than length is treated as item(index).
        long index = 0;
        if (!NumberArgument(params, 0, index))
            return DISP_E_TYPEMISMATCH;
        // Unlike ElementCollection, an out-of-range frame index is an error here, not a VT_NULL
        // result.
        if (index < 0 || (size_t) index >= mPage->frames.size())
            return E_INVALIDARG;
        // Each frame gets a new window over its own child page, not over this page.
        return ReturnObject(new FrameWindow(mPage->frames[index]), result);
    }

private:
    std::shared_ptr<Page> mPage;
};

class DocumentObject : public NamedObject
{
public:
    explicit DocumentObject(std::shared_ptr<Page> page) : mPage(page) {}

protected:
    std::vector<Member> Members() const override
    {
        return {{L"all", _ID_ALL}, {L"frames", _ID_FRAMES}, {L"URL", _ID_URL}};
    }

    HRESULT Call(DISPID id, DISPPARAMS*, VARIANT* result) override
    {
        if (id == _ID_URL)
            return ReturnText(mPage->url, result);
        if (id == _ID_FRAMES)
            return ReturnObject(new FramesCollection(mPage), result);
        // The all collection lists every element index in page order, so its length equals
        // elements.size().
        std::vector<size_t> all;
        for (size_t i = 0; i < mPage->elements.size(); i++)
            all.push_back(i);
        return ReturnObject(new ElementCollection(mPage, all), result);
    }

private:
    std::shared_ptr<Page> mPage;
};

} // namespace

IDispatch* CreateDocument(const std::shared_ptr<Page>& page)
{
    // A null page gives no document. Otherwise the caller receives the single reference of a new
    // DocumentObject.
    return page != nullptr ? new DocumentObject(page) : nullptr;
}

} // namespace WebBrowserStandIn
