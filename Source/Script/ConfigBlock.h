// Config blocks: compact snapshots of a script table tree ("LUC1" blocks),
// loaded into native memory by IScriptManager::RunBuffer and written by
// IScriptManager::SaveConfig.
//
// File layout of one block (every integer 32-bit little-endian):
//   "LUC1"; N; N name bytes (identifier characters, no terminator);
//   the string pool: {length L, L bytes} in id order, ended by 0xFFFFFFFF;
//   the root node.
// Node: A (array count, signed); H (hash count, signed); 16 reserved bytes
// (written as 0, ignored when read); A elements: a type byte, then a nested
// node when the type is 4, else 8 value bytes; H hash entries of 24 bytes,
// each followed by a nested node when its byte 21 is 4 (its first 4 bytes,
// where the node's address was once kept, are written as 0).
//
// Type codes other than 4, value bytes and the other entry bytes belong to the
// script-side converter (__luaconf); the native side carries them unchanged.
#pragma once

#include "Common/Types.h"

struct lua_State;

namespace Tavro
{

const _dword _CONFIG_MAGIC       = 0x3143554C;  // "LUC1"
const _dword _CONFIG_POOL_END    = 0xFFFFFFFF;
const _byte  _CONFIG_NESTED      = 4;           // type code of a nested node
const _dword _CONFIG_VALUE_BYTES = 8;           // value bytes of an array element
const _dword _CONFIG_ENTRY_BYTES = 24;          // bytes of a hash entry
const _dword _CONFIG_ENTRY_TYPE  = 21;          // offset of a hash entry's type byte
const _dword _CONFIG_NODE_HEAD   = 24;          // counts and reserved words of a node
const _dword _MAX_CONFIG_NAME    = 255;         // bytes of a block name
const int    _MAX_CONFIG_DEPTH   = 100;         // nesting of nodes below the root

// One node of a block tree. Every part is a Memory::Allocate block (null when
// its count is 0), freed with the node.
struct ConfigNode
{
    int          mArrayCount;
    int          mHashCount;
    _byte*       mArrayTypes;    // a type code per element
    _byte*       mArrayValues;   // 8 bytes per element (zero for nested nodes)
    _byte*       mHashEntries;   // 24 bytes per entry (bytes 0-3 zero for nested nodes)
    ConfigNode** mArrayNodes;    // the nested node of each element of type 4, else null
    ConfigNode** mHashNodes;     // the nested node of each entry of type 4, else null
    lua_State*   mOwner;         // the block's state, which holds its string pool
};

// The first stack slot of a block's state.
struct ConfigBlockHead
{
    _dword      mReserved[2];
    ConfigNode* mRoot;
};

// A loaded block: its tree and its own engine state, whose stack holds the
// head at slot 1 and the string with id k at slot k (from 2).
struct ConfigBlock
{
    ConfigNode* mRoot;
    lua_State*  mState;
};

// True for a block name the reader accepts: 1 to _MAX_CONFIG_NAME bytes of
// letters, digits and underscores, not starting with a digit.
bool IsConfigBlockName(const char* name, _dword length);

// Frees a node, its parts and its nested nodes; null is ignored.
void FreeConfigNode(ConfigNode* node);

} // namespace Tavro
