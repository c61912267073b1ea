// ScriptObject: the base of every native object that scripts can see, and
// ScriptBinding, the manager's record of one bound object.
//
// The constructor binds the object to a script proxy under its script type
// name (the class must be registered first); the destructor unbinds it. A
// proxy is a table whose host area holds _PROXY_TAG and the object pointer.
#pragma once

#include "Common/Types.h"

namespace Tavro
{

struct ScriptBinding;

class ScriptObject
{
public:
    // Binds the object with the module's script manager when there is one;
    // a null type name leaves it unbound.
    explicit ScriptObject(const char* typeName = _null);
    virtual ~ScriptObject();

    ScriptBinding* mBinding;  // null while unbound

private:
    ScriptObject(const ScriptObject&) = delete;
    ScriptObject& operator=(const ScriptObject&) = delete;
};

// First word of a proxy's host area ("SPT" and 0); the number of the
// object's class follows, then the object pointer in words 2 and 3.
const _dword _PROXY_TAG = 0x00545053;

// The host area of a proxy as the engine lays it out (16 bytes).
struct ProxyHostArea
{
    _dword        mTag;
    _dword        mClass;   // the class number kept in word 1 of its instance metatable's host area
    ScriptObject* mObject;
};

} // namespace Tavro
