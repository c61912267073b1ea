// An open registry key and the access used for every subkey opened or
// created through it.
#pragma once

#include "Common/String.h"
#include "Common/Types.h"

struct HKEY__;
typedef struct HKEY__* HKEY;

namespace Tavro
{

struct RegistryKey
{
    HKEY   mKey;      // filled by the owner, who closes the handles it ends up with
    _dword mAccess;   // access mask (REGSAM) for subkeys

    // True when the subkey opens with the access mask (it is closed again).
    bool Exists(StringPtr subkey) const;

    // Opens the subkey with the access mask and makes it the record's key;
    // the previous handle is left to the owner, and nothing changes on
    // failure.
    bool Open(StringPtr subkey);

    // Creates or opens the subkey (non-volatile) and makes it the record's
    // key; the previous handle is left to the owner, and nothing changes on
    // failure.
    bool Create(StringPtr subkey);

    // Writes a value of the given type (REG_SZ, REG_DWORD, ...) to the
    // record's key; size in bytes, a text's terminator included.
    bool SetValue(StringPtr name, _dword type, const void* data, _dword size) const;

    // Deletes the subkey of the record's key, which must have no subkeys of
    // its own.
    bool DeleteSubkey(StringPtr subkey) const;
};

// Closes a key handle that an owner ended up with; null does nothing.
void CloseRegistryKey(HKEY key);

} // namespace Tavro
