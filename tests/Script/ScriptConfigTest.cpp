// Config blocks: running "LUC1" buffers through the scripts' converter,
// saving loaded trees, round trips, and blocks from damaged or hostile files.
#include <stdint.h>

#include <string>
#include <vector>

#include "Common/MemBuffer.h"
#include "Platform/FileSystem.h"
#include "Platform/ScratchFolder.h"
#include "Script/ConfigBlock.h"
#include "Script/ScriptFixture.h"
#include "Support/LogCapture.h"
#include "Support/OwnName.h"

using namespace Tavro;

int CountedObject::sLive = 0;

namespace
{

// -- the file layout, written by hand

std::string U32(uint32_t value)
{
    // Bytes go least significant first, so U32(0x00401000) gives 00 10 40 00; every count, length
    // and marker in the layout is written this way.
    std::string bytes(4, 0);
    for (int i = 0; i < 4; i++)
        bytes[i] = (char) (value >> (8 * i));
    return bytes;
}

// A node: counts, the reserved words (filled as a 32-bit writer left them),
// then the elements and entries as given.
std::string Node(int arrayCount, int hashCount, const std::string& parts, uint32_t reserved = 0)
{
    // The node header is six words, 24 bytes: array count, hash count, then four copies of the
    // reserved word. Negative counts pass through the cast as their two's-complement words, which
    // the damaged-block cases rely on.
    return U32((uint32_t) arrayCount) + U32((uint32_t) hashCount) + U32(reserved) + U32(reserved) + U32(reserved) +
           U32(reserved) + parts;
}

std::string Element(uint8_t type, uint64_t value)
{
    // An element is 9 bytes: the type byte, then the value least significant first. For example,
    // Element(1, 0x1122334455667788) stores 88 77 66 55 44 33 22 11, which the node test reads
    // back through Hex.
    std::string bytes(1, (char) type);
    for (int i = 0; i < 8; i++)
        bytes += (char) (value >> (8 * i));
    return bytes;
}

std::string NestedElement(const std::string& node)
{
    // A nested element has no value bytes: the type byte is followed directly by the whole child
    // node.
    return std::string(1, (char) _CONFIG_NESTED) + node;
}

// A hash entry of 24 bytes with type byte 21; a nested entry is followed by
// its node, and its first word holds what a 32-bit writer left there.
std::string Entry(uint8_t type, uint8_t fill, const std::string& node = std::string(), uint32_t pointer = 0)
{
    std::string bytes(24, (char) fill);
    bytes[21] = (char) type;
    // Only a nested entry gets a pointer word in its first four bytes; the rest of the 24 bytes
    // keep the fill, and its child node is appended after the entry.
    if (type == _CONFIG_NESTED)
        bytes.replace(0, 4, U32(pointer));
    return bytes + node;
}

std::string Block(const std::string& name, const std::vector<std::string>& pool, const std::string& root)
{
    // The name is stored by its length alone, with no terminator. Each pool string is
    // length-prefixed the same way, and the end marker separates the pool from the root node.
    std::string bytes = U32(_CONFIG_MAGIC) + U32((uint32_t) name.size()) + name;
    for (const std::string& text : pool)
        bytes += U32((uint32_t) text.size()) + text;
    return bytes + U32(_CONFIG_POOL_END) + root;
}

// A tree of every kind of part, with the reserved and pointer words as a
// 32-bit writer leaves them (reserved != 0) or as saving writes them (0).
std::string SampleRoot(uint32_t reserved)
{
    std::string leaf = Node(1, 0, Element(2, 0x0102030405060708ull), reserved);
    std::string inner = Node(0, 1, Entry(3, 0x55), reserved);
    // The root has 3 elements (a plain value, the one-element leaf, a zero) and 2 entries (type 5
    // filled with 0xAA, and a nested one filled with 0x33 that owns the one-entry inner node).
    return Node(3, 2,
                Element(1, 0x1122334455667788ull) + NestedElement(leaf) + Element(0, 0) + Entry(5, 0xAA) +
                    Entry(_CONFIG_NESTED, 0x33, inner, reserved),
                reserved);
}

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes)
    {
        // Each byte becomes two lowercase digits, high nibble first, so byte 0x88 gives "88".
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

// The converter the scripts provide: boxes the light pointer as it is and
// records the order of the boxed names.
const wchar_t* const _CONVERTER =
    L"hosts = {} boxed = {}\n"
    L"setmetatable(_G, {[1] = hosts, __index = hosts})\n"
    L"__luaconf = {box = function(p) boxed[#boxed + 1] = p return p end}\n";

} // namespace

class Config : public ScriptTest
{
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        // The converter must exist before any block runs; without its hosts table and __luaconf,
        // blocks publish nothing, as the last reading test shows.
        ASSERT_TRUE(Run(_CONVERTER));
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        mFolder = std::wstring(temp) + TavroTest::OwnName(L"tavro-config");
        // Leftovers from an earlier run are removed first, since CreateDirectoryW fails on an
        // existing folder and the assertion would stop the test.
        TavroTest::RemoveTree(mFolder);
        ASSERT_TRUE(CreateDirectoryW(mFolder.c_str(), nullptr));
    }
    void TearDown() override
    {
        ScriptTest::TearDown();
        TavroTest::RemoveTree(mFolder);
    }

    void RunBlocks(const std::string& bytes)
    {
        MemBuffer buffer;
        // An empty input leaves the buffer unattached, so cut 0 of the damaged-block test runs a
        // buffer with no data.
        if (!bytes.empty())
            buffer.Attach(const_cast<char*>(bytes.data()), (_dword) bytes.size(), true);
        buffer.SetName(StringPtr(L"config.lua"));
        Variable result = mManager->RunBuffer(buffer, _RESULT_VARIABLE);
        // Running config blocks never yields a script value, whether they load or are refused.
        EXPECT_EQ(result.mType, Variable::sNull.mType);
    }

    // The root published for a block name, or null.
    ConfigNode* Root(const char* name)
    {
        lua_getglobal(L, name);
        ConfigNode* root = lua_islightuserdata(L, -1) ? static_cast<ConfigNode*>(lua_touserdata(L, -1)) : nullptr;
        // The pop keeps L's stack as it was; one test checks that its height is 0 afterwards.
        lua_pop(L, 1);
        return root;
    }

    std::wstring Path(const wchar_t* name) { return mFolder + L"\\" + name; }

    std::string Save(ConfigNode* root, const char* name, const wchar_t* file)
    {
        mManager->SaveConfig(root, name, StringPtr(Path(file).c_str()));
        // The saved file comes back as raw bytes; the refusal test expects "<missing>" when
        // nothing was written.
        return TavroTest::ReadBytes(Path(file));
    }

    std::wstring mFolder;
};

TEST_F(Config, BlocksRunInOrderThroughTheConverter)
{
    // The second block has an empty pool and an empty root, so both the full sample and the
    // smallest block are boxed in one buffer.
    RunBlocks(Block("cfg", {"a"}, SampleRoot(0)) + Block("ui", {}, Node(0, 0, "")));
    EXPECT_EQ(EvalText(L"#boxed"), L"2");
    EXPECT_EQ(EvalText(L"boxed[1] == cfg and boxed[2] == ui"), L"true");
    EXPECT_EQ(EvalText(L"hosts.cfg_host == cfg"), L"true");
    ASSERT_NE(Root("cfg"), nullptr);
    ASSERT_NE(Root("ui"), nullptr);
    EXPECT_NE(Root("cfg"), Root("ui"));
}

TEST_F(Config, NodesCarryTheirBytesAndNestedNodes)
{
    // Nonzero reserved and pointer words must not change what is loaded.
    RunBlocks(Block("cfg", {"a"}, SampleRoot(0xDEADBEEF)));
    ConfigNode* root = Root("cfg");
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->mArrayCount, 3);
    ASSERT_EQ(root->mHashCount, 2);
    EXPECT_EQ(root->mArrayTypes[0], 1);
    EXPECT_EQ(Hex(std::string((char*) root->mArrayValues, 8)), "8877665544332211");
    EXPECT_EQ(root->mArrayNodes[0], nullptr);
    ASSERT_NE(root->mArrayNodes[1], nullptr);
    EXPECT_EQ(root->mArrayNodes[1]->mArrayCount, 1);
    EXPECT_EQ(root->mArrayNodes[1]->mArrayTypes[0], 2);
    EXPECT_EQ(root->mArrayNodes[1]->mOwner, root->mOwner);
    EXPECT_EQ(root->mHashEntries[21], 5);
    EXPECT_EQ(root->mHashEntries[0], 0xAA);
    EXPECT_EQ(root->mHashNodes[0], nullptr);
    const _byte* nested = root->mHashEntries + 24;
    EXPECT_EQ(Hex(std::string((const char*) nested, 8)), "0000000033333333");  // the old pointer word is gone
    ASSERT_NE(root->mHashNodes[1], nullptr);
    EXPECT_EQ(root->mHashNodes[1]->mHashCount, 1);
    EXPECT_EQ(root->mHashNodes[1]->mHashEntries[21], 3);
}

TEST_F(Config, StringPoolGivesEachDistinctStringOneId)
{
    // Six pool texts with two repeats give four distinct strings.
    RunBlocks(Block("cfg", {"a", "b", "a", "", "c", "b"}, Node(0, 0, "")));
    ConfigNode* root = Root("cfg");
    ASSERT_NE(root, nullptr);
    lua_State* B = root->mOwner;
    ASSERT_NE(B, nullptr);
    // Slot 1 of the owner's stack holds the block head, and slots 2 to 5 hold "a", "b", "" and "c"
    // in first-seen order.
    ASSERT_EQ(lua_gettop(B), 5);
    ASSERT_EQ(lua_type(B, 1), LUA_TUSERDATA);
    EXPECT_EQ(static_cast<ConfigBlockHead*>(lua_touserdata(B, 1))->mRoot, root);
    const char* expected[] = {"a", "b", "", "c"};
    for (int id = 2; id <= 5; id++)
        EXPECT_STREQ(lua_tostring(B, id), expected[id - 2]) << id;
}

TEST_F(Config, SavingCreatesAppendsAndDropsTheGlobalPrefix)
{
    std::string block = Block("settings", {"x", "yy"}, SampleRoot(0));
    RunBlocks(block);
    ConfigNode* root = Root("settings");
    ASSERT_NE(root, nullptr);
    // The "_G." prefix is dropped, so the file holds the block exactly as it was read.
    EXPECT_EQ(Save(root, "_G.settings", L"saved.cfg"), block);
    // The same file is extended, not replaced: the second save leaves two copies of the block.
    EXPECT_EQ(Save(root, "settings", L"saved.cfg"), block + block);
}

TEST_F(Config, RoundTripGivesTheSameBytes)
{
    // Written by a 32-bit writer: its pointer words are dropped once.
    RunBlocks(Block("cfg", {"k", "v"}, SampleRoot(0x00401000)));
    // Saving writes zeros where the 32-bit writer left 0x00401000, so the first save already
    // equals a block built with SampleRoot(0).
    std::string first = Save(Root("cfg"), "cfg", L"first.cfg");
    EXPECT_EQ(first, Block("cfg", {"k", "v"}, SampleRoot(0)));

    MemBuffer buffer;
    ASSERT_TRUE(LoadFile(StringPtr(Path(L"first.cfg").c_str()), buffer));
    mManager->RunBuffer(buffer, _RESULT_DISCARD);
    std::string second = Save(Root("cfg"), "cfg", L"second.cfg");
    // Reloading replaces the global cfg, and saving that tree gives the same bytes again.
    EXPECT_EQ(second, first);

    // A name of 20 bytes stays the same 20 bytes.
    std::string name = "abcdefghij_123456789";
    RunBlocks(Block(name, {}, Node(0, 0, "")));
    EXPECT_EQ(Save(Root(name.c_str()), name.c_str(), L"long.cfg"), Block(name, {}, Node(0, 0, "")));
}

TEST_F(Config, BufferStopsAtTheFirstThingThatIsNoBlock)
{
    std::string cfg = Block("cfg", {}, Node(0, 0, ""));
    std::string ui = Block("ui", {}, Node(0, 0, ""));
    struct Case
    {
        std::string bytes;
        const wchar_t* boxed;
    } cases[] = {
        {cfg + "LUC1" + "junk" + ui, L"1"},
        {cfg + "LUC2" + ui, L"1"},
        {cfg + "LU", L"1"},
        {cfg + ui + ui, L"3"},
    };
    // The expected counts are 1, 1, 1 and 3: reading stops at junk after a magic word, at another
    // magic word and at a cut magic word, while a repeated name is boxed again.
    for (const Case& c : cases)
    {
        ASSERT_TRUE(Run(L"boxed = {} cfg = nil ui = nil"));
        RunBlocks(c.bytes);
        EXPECT_EQ(EvalText(L"#boxed"), c.boxed) << Hex(c.bytes);
    }
}

// Every cut of a valid buffer, and blocks whose counts, nesting, pool or name
// lie, are refused without reading outside the data.
TEST_F(Config, DamagedBlocksAreRefused)
{
    LogCapture log;
    std::string valid = Block("cfg", {"one", "two"}, SampleRoot(0)) + Block("ui", {"x"}, SampleRoot(0));
    size_t first = Block("cfg", {"one", "two"}, SampleRoot(0)).size();
    for (size_t cut = 0; cut < valid.size(); cut++)
    {
        // Globals are cleared on each pass so a root published by an earlier cut cannot satisfy
        // this one.
        ASSERT_TRUE(Run(L"boxed = {} hosts.cfg_host = nil hosts.ui_host = nil cfg = nil ui = nil"));
        std::string bytes = valid.substr(0, cut);
        RunBlocks(bytes);
        // For cfg to load, every byte of the first block must be present. ui never loads, because
        // the loop never reaches the full buffer.
        EXPECT_EQ(Root("cfg") != nullptr, cut >= first) << cut;
        EXPECT_EQ(Root("ui"), nullptr) << cut;
    }

    std::string deep = Node(0, 0, "");
    // Wrapping _MAX_CONFIG_DEPTH + 1 times puts the innermost node one level past the bound; the
    // allowed tree below wraps exactly _MAX_CONFIG_DEPTH times.
    for (int i = 0; i < _MAX_CONFIG_DEPTH + 1; i++)
        deep = Node(1, 0, NestedElement(deep));
    // The texts "0" to "8999" are all distinct, so the pool needs 9000 stack slots.
    std::vector<std::string> manyStrings(9000);
    for (size_t i = 0; i < manyStrings.size(); i++)
        manyStrings[i] = std::to_string(i);
    struct Case
    {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"negative array count", Block("cfg", {}, Node(-1, 0, ""))},
        {"negative hash count", Block("cfg", {}, Node(0, -5, ""))},
        {"array count beyond the data", Block("cfg", {}, Node(0x10000000, 0, Element(1, 1)))},
        {"hash count beyond the data", Block("cfg", {}, Node(0, 0x7FFFFFFF, Entry(1, 1)))},
        {"nested node missing", Block("cfg", {}, Node(1, 0, std::string(1, (char) _CONFIG_NESTED)))},
        {"nested too deep", Block("cfg", {}, deep)},
        {"pool entry beyond the data", Block("cfg", {}, "") .substr(0, 11) + U32(1000) + "abc"},
        {"pool without its end", U32(_CONFIG_MAGIC) + U32(3) + "cfg" + U32(1) + "a"},
        {"pool larger than the stack", Block("cfg", manyStrings, Node(0, 0, ""))},
        {"name with other characters", Block("a;b", {}, Node(0, 0, ""))},
        {"name of script text", Block("x=os", {}, Node(0, 0, ""))},
        {"name starting with a digit", Block("1a", {}, Node(0, 0, ""))},
        {"empty name", Block("", {}, Node(0, 0, ""))},
        {"name too long", Block(std::string(256, 'n'), {}, Node(0, 0, ""))},
        {"name beyond the data", U32(_CONFIG_MAGIC) + U32(0xFFFFFFF0u) + "cfg"},
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(Run(L"boxed = {} hosts.cfg_host = nil cfg = nil"));
        RunBlocks(c.bytes);
        EXPECT_EQ(Root("cfg"), nullptr) << c.what;
        // A refused block must register nothing in hosts, not even a partial entry.
        EXPECT_EQ(EvalText(L"next(hosts)"), L"nil") << c.what;
    }
    EXPECT_TRUE(log.TraceContains(L"[LS] Load config nodes failed"));
    // Deep but within the bound is fine.
    std::string allowed = Node(0, 0, "");
    for (int i = 0; i < _MAX_CONFIG_DEPTH; i++)
        allowed = Node(1, 0, NestedElement(allowed));
    RunBlocks(Block("cfg", {}, allowed));
    EXPECT_NE(Root("cfg"), nullptr);
}

TEST_F(Config, GlobalsWithoutTheConvertersTablesRunNothing)
{
    std::string block = Block("cfg", {}, Node(0, 0, ""));
    // The three setups cover a missing metatable, a metatable without slot 1, and a slot 1 that is
    // no table together with a missing __luaconf.
    ASSERT_TRUE(Run(L"setmetatable(_G, nil)"));
    RunBlocks(block);
    ASSERT_TRUE(Run(L"setmetatable(_G, {})"));
    RunBlocks(block);
    ASSERT_TRUE(Run(L"setmetatable(_G, {[1] = 5}) __luaconf = nil"));
    RunBlocks(block);
    EXPECT_EQ(EvalText(L"cfg"), L"nil");
    // These blocks are skipped without an error and with L's stack unchanged.
    EXPECT_TRUE(LastError().empty());
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(Config, SavingRefusals)
{
    LogCapture log;
    mManager->SaveConfig(nullptr, "cfg", StringPtr(Path(L"none.cfg").c_str()));
    EXPECT_TRUE(log.TraceContains(L"[LS] Convert config needs a conf object"));

    RunBlocks(Block("cfg", {}, SampleRoot(0)));
    ConfigNode* root = Root("cfg");
    ASSERT_NE(root, nullptr);
    // Each name is refused: one has a space, one leaves nothing after "_G.", one has a dot inside,
    // one starts with a digit once the prefix is dropped.
    for (const char* name : {"a b", "_G.", "x.y", "_G.1"})
    {
        log.Clear();
        EXPECT_EQ(Save(root, name, L"bad.cfg"), "<missing>") << name;
        EXPECT_TRUE(log.TraceContains(L"[LS] Config block without a valid name")) << name;
    }
    // A folder with the file's name makes creating the file fail.
    ASSERT_TRUE(CreateDirectoryW(Path(L"folder.cfg").c_str(), nullptr));
    log.Clear();
    mManager->SaveConfig(root, "cfg", StringPtr(Path(L"folder.cfg").c_str()));
    EXPECT_TRUE(log.TraceContains(L"[LS] Can't create file for saving config"));

    // A tree that reading would refuse is not written.
    ConfigNode broken = {};
    // A count of -1 is one that reading refuses, so saving refuses it too.
    broken.mArrayCount = -1;
    log.Clear();
    EXPECT_EQ(Save(&broken, "cfg", L"broken.cfg"), "<missing>");
    EXPECT_TRUE(log.TraceContains(L"[LS] Can't convert config nodes for saving"));
}
