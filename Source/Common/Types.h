// Basic type names shared by every source of the system.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The sources spell null, false and true so.
#define _null nullptr
#define _false false
#define _true true

namespace Tavro
{

typedef uint8_t  _byte;
typedef uint16_t _word;
typedef uint32_t _dword;
typedef uint64_t _qword;

} // namespace Tavro
