// Registry keys.
#include "Platform/Registry.h"

#include <windows.h>

namespace Tavro
{

// Opening with mAccess tests the same access that Open would ask for; the handle is only a probe
// and is closed before returning.
bool RegistryKey::Exists(StringPtr subkey) const
{
    HKEY key = _null;
    if (RegOpenKeyExW(mKey, subkey.Get(), 0, mAccess, &key) != ERROR_SUCCESS)
        return _false;
    RegCloseKey(key);
    return _true;
}

bool RegistryKey::Open(StringPtr subkey)
{
    HKEY key = _null;
    if (RegOpenKeyExW(mKey, subkey.Get(), 0, mAccess, &key) != ERROR_SUCCESS)
        return _false;
    // The handle replaces mKey only after success, so a failure leaves the record on its old key.
    mKey = key;
    return _true;
}

bool RegistryKey::Create(StringPtr subkey)
{
    HKEY key = _null;
    if (RegCreateKeyExW(mKey, subkey.Get(), 0, _null, REG_OPTION_NON_VOLATILE, mAccess, _null, &key,
                        _null) != ERROR_SUCCESS)
        return _false;
    // As in Open, mKey moves only once the subkey exists.
    mKey = key;
    return _true;
}

bool RegistryKey::SetValue(StringPtr name, _dword type, const void* data, _dword size) const
{
    return RegSetValueExW(mKey, name.Get(), 0, type, static_cast<const BYTE*>(data), size) ==
           ERROR_SUCCESS;
}

bool RegistryKey::DeleteSubkey(StringPtr subkey) const
{
    return RegDeleteKeyW(mKey, subkey.Get()) == ERROR_SUCCESS;
}

void CloseRegistryKey(HKEY key)
{
    if (key != _null)
        RegCloseKey(key);
}

} // namespace Tavro
