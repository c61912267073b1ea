// Config blocks ("LUC1" buffers): each block is loaded into native memory,
// kept by the manager, handed to the scripts as a light pointer under the
// key "<name>_host" of the table at index 1 of the globals' metatable, and
// turned into a script value by the scripts' own converter __luaconf.
//
// Blocks come from files: every count is checked against the bytes that are
// left, nesting is bounded, and the name (pasted into script text) must be
// an identifier.
#include <lua.hpp>
#include <stdio.h>
#include <string.h>

#include "Common/Log.h"
#include "Common/MemBuffer.h"
#include "Common/Memory.h"
#include "Platform/File.h"
#include "Platform/FileSystem.h"
#include "Script/ConfigBlock.h"
#include "Script/LuaScriptManager.h"

namespace Tavro
{

namespace
{

// The smallest array element (a type byte and 8 value bytes).
const _dword _MIN_ELEMENT_BYTES = 1 + _CONFIG_VALUE_BYTES;

// Reads inside [data, data + size) only.
struct ConfigReader
{
    const _byte* mData;
    _dword       mSize;
    _dword       mPosition;

    _dword Remaining() const { return mSize - mPosition; }

    const _byte* Take(_dword count)
    {
        if (count > Remaining())
            return _null;
        const _byte* bytes = mData + mPosition;
        mPosition += count;
        return bytes;
    }

    bool Dword(_dword& value)
    {
        const _byte* bytes = Take(4);
        if (bytes == _null)
            return _false;
        value = (_dword) bytes[0] | ((_dword) bytes[1] << 8) | ((_dword) bytes[2] << 16) | ((_dword) bytes[3] << 24);
        return _true;
    }

    bool Copy(void* target, _dword count)
    {
        const _byte* bytes = Take(count);
        if (bytes != _null)
            memcpy(target, bytes, count);
        return bytes != _null;
    }

    bool AtMagic() const
    {
        ConfigReader peek = *this;
        _dword magic = 0;
        return peek.Dword(magic) && magic == _CONFIG_MAGIC;
    }
};

// A growing block of output bytes.
class ConfigWriter
{
public:
    ConfigWriter() : mData(_null), mSize(0), mCapacity(0), mFailed(_false) {}
    ~ConfigWriter() { Memory::Free(mData); }

    void Put(const void* bytes, _dword count)
    {
        if (mFailed || count == 0)
            return;
        if (count > mCapacity - mSize && !Grow(count))
        {
            mFailed = _true;
            return;
        }
        memcpy(mData + mSize, bytes, count);
        mSize += count;
    }

    void Dword(_dword value)
    {
        _byte bytes[4] = {(_byte) value, (_byte) (value >> 8), (_byte) (value >> 16), (_byte) (value >> 24)};
        Put(bytes, 4);
    }

    void Zeros(_dword count)
    {
        static const _byte zeros[16] = {0};
        while (count > 0)
        {
            _dword part = count < sizeof(zeros) ? count : (_dword) sizeof(zeros);
            Put(zeros, part);
            count -= part;
        }
    }

    const _byte* GetData() const { return mData; }
    _dword GetSize() const { return mSize; }
    bool Failed() const { return mFailed; }

private:
    ConfigWriter(const ConfigWriter&) = delete;
    ConfigWriter& operator=(const ConfigWriter&) = delete;

    bool Grow(_dword count)
    {
        _qword capacity = mCapacity == 0 ? 4096 : (_qword) mCapacity * 2;
        while (capacity < (_qword) mSize + count)
            capacity *= 2;
        if (capacity >= Memory::_SIZE_LIMIT)
            return _false;
        _byte* data = static_cast<_byte*>(Memory::Allocate((size_t) capacity));
        if (data == _null)
            return _false;
        if (mSize > 0)
            memcpy(data, mData, mSize);
        Memory::Free(mData);
        mData     = data;
        mCapacity = (_dword) capacity;
        return _true;
    }

    _byte* mData;
    _dword mSize;
    _dword mCapacity;
    bool   mFailed;
};

// A zeroed part of count items of size bytes; true also for count 0 (null).
template <typename T>
bool AllocateParts(T*& part, int count, size_t size)
{
    part = _null;
    if (count == 0)
        return _true;
    part = static_cast<T*>(Memory::Allocate((size_t) count * size));
    if (part != _null)
        memset(part, 0, (size_t) count * size);
    return part != _null;
}

ConfigNode* NewConfigNode(int arrayCount, int hashCount, lua_State* owner)
{
    ConfigNode* node = static_cast<ConfigNode*>(Memory::Allocate(sizeof(ConfigNode)));
    if (node == _null)
        return _null;
    memset(node, 0, sizeof(ConfigNode));
    node->mOwner = owner;
    bool made = AllocateParts(node->mArrayTypes, arrayCount, 1) &&
                AllocateParts(node->mArrayValues, arrayCount, _CONFIG_VALUE_BYTES) &&
                AllocateParts(node->mArrayNodes, arrayCount, sizeof(ConfigNode*)) &&
                AllocateParts(node->mHashEntries, hashCount, _CONFIG_ENTRY_BYTES) &&
                AllocateParts(node->mHashNodes, hashCount, sizeof(ConfigNode*));
    // The counts cover only what was allocated.
    node->mArrayCount = arrayCount;
    node->mHashCount  = hashCount;
    if (!made)
    {
        FreeConfigNode(node);
        return _null;
    }
    return node;
}

bool ReadConfigParts(ConfigReader& reader, ConfigNode* node, int depth);

// Reads a node and its nested nodes; null when the data are incomplete,
// inconsistent or nested too deep.
ConfigNode* ReadConfigNode(ConfigReader& reader, lua_State* owner, int depth)
{
    _dword arrayCount = 0, hashCount = 0;
    if (depth > _MAX_CONFIG_DEPTH || !reader.Dword(arrayCount) || !reader.Dword(hashCount) ||
        reader.Take(_CONFIG_NODE_HEAD - 8) == _null)
        return _null;
    if ((int) arrayCount < 0 || (int) hashCount < 0 ||
        (_qword) arrayCount * _MIN_ELEMENT_BYTES + (_qword) hashCount * _CONFIG_ENTRY_BYTES > reader.Remaining())
        return _null;
    ConfigNode* node = NewConfigNode((int) arrayCount, (int) hashCount, owner);
    if (node != _null && !ReadConfigParts(reader, node, depth))
    {
        FreeConfigNode(node);
        node = _null;
    }
    return node;
}

// The elements and entries of a node whose parts are allocated.
bool ReadConfigParts(ConfigReader& reader, ConfigNode* node, int depth)
{
    for (int i = 0; i < node->mArrayCount; i++)
    {
        _byte& type = node->mArrayTypes[i];
        if (!reader.Copy(&type, 1))
            return _false;
        if (type != _CONFIG_NESTED)
        {
            if (!reader.Copy(node->mArrayValues + i * _CONFIG_VALUE_BYTES, _CONFIG_VALUE_BYTES))
                return _false;
            continue;
        }
        node->mArrayNodes[i] = ReadConfigNode(reader, node->mOwner, depth + 1);
        if (node->mArrayNodes[i] == _null)
            return _false;
    }
    for (int i = 0; i < node->mHashCount; i++)
    {
        _byte* entry = node->mHashEntries + i * _CONFIG_ENTRY_BYTES;
        if (!reader.Copy(entry, _CONFIG_ENTRY_BYTES))
            return _false;
        if (entry[_CONFIG_ENTRY_TYPE] != _CONFIG_NESTED)
            continue;
        memset(entry, 0, 4);  // where a 32-bit writer kept the node's address
        node->mHashNodes[i] = ReadConfigNode(reader, node->mOwner, depth + 1);
        if (node->mHashNodes[i] == _null)
            return _false;
    }
    return _true;
}

// Writes a node and its nested nodes; false for a tree that the reader would
// refuse (negative counts, missing nested nodes, nesting too deep).
bool WriteConfigNode(ConfigWriter& writer, const ConfigNode* node, int depth)
{
    if (node == _null || depth > _MAX_CONFIG_DEPTH || node->mArrayCount < 0 || node->mHashCount < 0)
        return _false;
    writer.Dword((_dword) node->mArrayCount);
    writer.Dword((_dword) node->mHashCount);
    writer.Zeros(_CONFIG_NODE_HEAD - 8);
    for (int i = 0; i < node->mArrayCount; i++)
    {
        _byte type = node->mArrayTypes[i];
        writer.Put(&type, 1);
        if (type != _CONFIG_NESTED)
            writer.Put(node->mArrayValues + i * _CONFIG_VALUE_BYTES, _CONFIG_VALUE_BYTES);
        else if (node->mArrayNodes == _null || !WriteConfigNode(writer, node->mArrayNodes[i], depth + 1))
            return _false;
    }
    for (int i = 0; i < node->mHashCount; i++)
    {
        const _byte* entry = node->mHashEntries + i * _CONFIG_ENTRY_BYTES;
        if (entry[_CONFIG_ENTRY_TYPE] != _CONFIG_NESTED)
        {
            writer.Put(entry, _CONFIG_ENTRY_BYTES);
            continue;
        }
        writer.Zeros(4);
        writer.Put(entry + 4, _CONFIG_ENTRY_BYTES - 4);
        if (node->mHashNodes == _null || !WriteConfigNode(writer, node->mHashNodes[i], depth + 1))
            return _false;
    }
    return _true;
}

// The pool of the block's state: the strings at slots 2, 3, ... up to the
// first slot that holds no string.
void WriteConfigPool(ConfigWriter& writer, lua_State* owner)
{
    for (int slot = 2; owner != _null && slot <= lua_gettop(owner) && lua_type(owner, slot) == LUA_TSTRING; slot++)
    {
        size_t length = 0;
        const char* text = lua_tolstring(owner, slot, &length);
        writer.Dword((_dword) length);
        writer.Put(text, (_dword) length);
    }
    writer.Dword(_CONFIG_POOL_END);
}

// Counts the strings of the pool at the reader; false when it does not end
// inside the data.
bool CountConfigPool(ConfigReader reader, _dword& count)
{
    count = 0;
    for (;;)
    {
        _dword length = 0;
        if (!reader.Dword(length))
            return _false;
        if (length == _CONFIG_POOL_END)
            return _true;
        if (reader.Take(length) == _null)
            return _false;
        count++;
    }
}

// Pushes the pool onto the block's state: the head at slot 1, then each
// string seen for the first time. False when the stack cannot take them.
bool PushConfigPool(lua_State* B, ConfigReader& reader)
{
    _dword count = 0;
    if (!CountConfigPool(reader, count) || count > 0x7FFFFFF0u || !lua_checkstack(B, (int) count + 4))
        return _false;
    ConfigBlockHead* head = static_cast<ConfigBlockHead*>(lua_newuserdata(B, sizeof(ConfigBlockHead)));
    memset(head, 0, sizeof(ConfigBlockHead));
    lua_newtable(B);  // strings seen so far, removed below
    for (;;)
    {
        _dword length = 0;
        reader.Dword(length);
        if (length == _CONFIG_POOL_END)
            break;
        const _byte* text = reader.Take(length);
        lua_pushlstring(B, reinterpret_cast<const char*>(text), length);
        lua_pushvalue(B, -1);
        lua_rawget(B, 2);
        bool seen = !lua_isnil(B, -1);
        lua_pop(B, seen ? 2 : 1);
        if (!seen)
        {
            lua_pushvalue(B, -1);
            lua_pushboolean(B, 1);
            lua_rawset(B, 2);
        }
    }
    lua_remove(B, 2);
    return _true;
}

// Copies name without its "_G." parts into buffer; false unless the rest
// is a block name.
bool CleanConfigName(const char* name, char (&buffer)[_MAX_CONFIG_NAME + 1], _dword& length)
{
    length = 0;
    for (const char* at = name; *at != 0;)
    {
        if (at[0] == '_' && at[1] == 'G' && at[2] == '.')
        {
            at += 3;
            continue;
        }
        if (length == _MAX_CONFIG_NAME)
            return _false;
        buffer[length++] = *at++;
    }
    buffer[length] = 0;
    return IsConfigBlockName(buffer, length);
}

} // namespace

bool IsConfigBlockName(const char* name, _dword length)
{
    if (name == _null || length == 0 || length > _MAX_CONFIG_NAME || (name[0] >= '0' && name[0] <= '9'))
        return _false;
    for (_dword i = 0; i < length; i++)
    {
        char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return _false;
    }
    return _true;
}

void FreeConfigNode(ConfigNode* node)
{
    if (node == _null)
        return;
    for (int i = 0; node->mArrayNodes != _null && i < node->mArrayCount; i++)
        FreeConfigNode(node->mArrayNodes[i]);
    for (int i = 0; node->mHashNodes != _null && i < node->mHashCount; i++)
        FreeConfigNode(node->mHashNodes[i]);
    Memory::Free(node->mArrayTypes);
    Memory::Free(node->mArrayValues);
    Memory::Free(node->mArrayNodes);
    Memory::Free(node->mHashEntries);
    Memory::Free(node->mHashNodes);
    Memory::Free(node);
}

// ---------------------------------------------------------------- loading

ConfigBlock* LuaScriptManager::LoadConfigBlock(const _byte* data, _dword size, _dword& position, const char* hostKey)
{
    lua_State* B = luaL_newstate();
    if (B == _null)
    {
        LogTrace(L"[LS] Can't open new lua state");
        return _null;
    }
    ConfigReader reader = {data, size, position};
    ConfigNode* root = _null;
    ConfigBlock* block = _null;
    if (PushConfigPool(B, reader))
        root = ReadConfigNode(reader, B, 0);
    if (root != _null)
        block = static_cast<ConfigBlock*>(Memory::Allocate(sizeof(ConfigBlock)));
    if (block == _null)
    {
        FreeConfigNode(root);
        lua_close(B);
        LogTrace(L"[LS] Load config nodes failed");
        return _null;
    }
    block->mRoot  = root;
    block->mState = B;
    static_cast<ConfigBlockHead*>(lua_touserdata(B, 1))->mRoot = root;
    lua_gc(B, LUA_GCCOLLECT, 0);
    position = reader.mPosition;
    if (mConfigBlocks.Add(block) == (_dword) -1)
    {
        DestroyConfigBlock(block);
        return _null;
    }

    // The converter finds the root under the host key.
    lua_State* L = mLuaState;
    int top = lua_gettop(L);
    if (lua_getmetatable(L, LUA_GLOBALSINDEX))
    {
        lua_rawgeti(L, -1, 1);
        if (lua_istable(L, -1))
        {
            lua_pushstring(L, hostKey);
            lua_pushlightuserdata(L, root);
            lua_rawset(L, -3);
        }
    }
    lua_settop(L, top);
    return block;
}

void LuaScriptManager::RunConfigBlocks(const MemBuffer& buffer)
{
    ConfigReader reader = {buffer.GetData(), buffer.GetSize(), 0};
    while (reader.AtMagic())
    {
        reader.Take(4);
        _dword length = 0;
        const _byte* name = _null;
        if (!reader.Dword(length) || (name = reader.Take(length)) == _null ||
            !IsConfigBlockName(reinterpret_cast<const char*>(name), length))
        {
            LogTrace(L"[LS] Config block without a valid name");
            return;
        }
        char text[2 * _MAX_CONFIG_NAME + 64];
        char hostKey[_MAX_CONFIG_NAME + 8];
        int n = (int) length;
        snprintf(text, sizeof(text), "_G.%.*s = __luaconf.box(_G.%.*s_host)\n", n, name, n, name);
        snprintf(hostKey, sizeof(hostKey), "%.*s_host", n, name);

        ConfigBlock* block = LoadConfigBlock(reader.mData, reader.mSize, reader.mPosition, hostKey);

        // The outcome of the line is not reported.
        int status = Load(text, strlen(text), "");
        if (status == 0)
            ProtectedCall(0);
        lua_pop(mLuaState, 1);

        // Without the block's end the rest cannot be found: a block is
        // refused when it is cut or inconsistent (or memory ran out), and
        // reading on from a guessed position would run garbage as blocks.
        if (block == _null)
            return;
    }
}

void LuaScriptManager::DestroyConfigBlock(ConfigBlock* block)
{
    lua_close(block->mState);
    FreeConfigNode(block->mRoot);
    Memory::Free(block);
}

void LuaScriptManager::DestroyConfigBlocks()
{
    for (_dword i = 0; i < mConfigBlocks.GetLength(); i++)
        DestroyConfigBlock(mConfigBlocks[i]);
    mConfigBlocks.FreeData();
}

// ---------------------------------------------------------------- saving

void LuaScriptManager::SaveConfig(ConfigNode* root, const char* name, StringPtr path)
{
    if (root == _null)
    {
        LogTrace(L"[LS] Convert config needs a conf object");
        return;
    }
    char clean[_MAX_CONFIG_NAME + 1];
    _dword length = 0;
    if (name == _null || !CleanConfigName(name, clean, length))
    {
        LogTrace(L"[LS] Config block without a valid name");
        return;
    }
    ConfigWriter writer;
    writer.Dword(_CONFIG_MAGIC);
    writer.Dword(length);
    writer.Put(clean, length);
    WriteConfigPool(writer, root->mOwner);
    if (!WriteConfigNode(writer, root, 0) || writer.Failed())
    {
        LogTrace(L"[LS] Can't convert config nodes for saving");
        return;
    }

    File file;
    if (FileExists(path))
    {
        if (!file.OpenReadWrite(path) || !file.SeekFromEnd(0))
        {
            LogTrace(L"[LS] Can't open file for saving config");
            return;
        }
    }
    else if (!file.Create(path))
    {
        LogTrace(L"[LS] Can't create file for saving config");
        return;
    }
    if (!file.Write(writer.GetData(), writer.GetSize()))
        LogTrace(L"[LS] Can't write config to file");
}

} // namespace Tavro
