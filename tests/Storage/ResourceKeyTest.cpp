// Keys of resource names: canonical names share a key, written keys parse
// from their hex digits, and a key's name form reads back as the same key.
#include <gtest/gtest.h>

#include "Storage/ResourceKey.h"

using namespace Tavro;

namespace
{

TEST(ResourceKeyTest, NamesWithOneCanonicalFormShareOneKey)
{
    // Case, slash direction and '.' and '..' segments all disappear in the canonical form.
    const wchar_t* same[] = {L"Data/UI/../Main.lua", L"data\\main.lua", L"DATA\\MAIN.LUA", L"data/ui/./../main.lua"};
    ResourceKey expected(L"data\\main.lua");
    for (const wchar_t* name : same)
    {
        ResourceKey key(name);
        EXPECT_TRUE(key.Equals(expected));
        // Keys built from names leave the fourth word zero.
        EXPECT_EQ(key.mWords[3], 0u);
    }
    // Both the extension and the folder part feed into the key.
    EXPECT_FALSE(ResourceKey(L"data\\main.lub").Equals(expected));
    EXPECT_FALSE(ResourceKey(L"main.lua").Equals(expected));
}

TEST(ResourceKeyTest, WordsAreTheThreeNameHashes)
{
    // The name hashes of "abc" in either case, worked out by hand.
    ResourceKey key(L"ABC");
    EXPECT_EQ(key.mWords[0], 0x05DC025Au);
    EXPECT_EQ(key.mWords[1], 0xFC42u);
    EXPECT_EQ(key.mWords[2], 0x434241u);
    EXPECT_EQ(key.mWords[3], 0u);
}

TEST(ResourceKeyTest, FolderIsJoinedBeforeHashing)
{
    // The folder is joined to the name with a backslash and lowercased along with it.
    EXPECT_TRUE(ResourceKey(L"main.lua", L"Data").Equals(ResourceKey(L"data\\main.lua")));
}

TEST(ResourceKeyTest, WrittenKeysFillTheLowWordsFirst)
{
    struct Case
    {
        const wchar_t* mName;
        _dword mWords[4];
    };
    // After '<', the last eight hex digits fill word 0 and the eight before them fill word 1, and
    // so on. For example, '<fffffffff' gives word 0 = 0xffffffff and word 1 = 0xf.
    const Case cases[] = {
        {L"<00000000000000000000000000000001", {1, 0, 0, 0}},
        {L"<1234", {0x1234, 0, 0, 0}},
        {L"<000000010000000200000003abcdef09", {0xabcdef09, 3, 2, 1}},
        {L"<fffffffff", {0xffffffff, 0xf, 0, 0}},
        {L"<", {0, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        ResourceKey key(c.mName);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(key.mWords[i], c.mWords[i]) << "word " << i;
    }
}

TEST(ResourceKeyTest, NameFormReadsBackAsTheSameKey)
{
    ResourceKey key(L"ui\\button.png");
    String name = ResourceKey::ToName(key);
    // The name form is '<' and 32 hex digits with word 3 first, so a name key's zero fourth word
    // shows as eight leading zeros.
    ASSERT_EQ(name.Length(), 33u);
    EXPECT_EQ(name.Get()[0], L'<');
    EXPECT_EQ(std::wstring(name.Get()).substr(1, 8), L"00000000");
    EXPECT_TRUE(ResourceKey(name).Equals(key));

    Hash128 words = Hash128::ConstructFromWords(0x01020304, 0xa0b0c0d0, 0, 0xffffffff);
    // Words are printed from the highest index down, each as eight lowercase digits.
    EXPECT_STREQ(ResourceKey::ToName(words).Get(), L"<ffffffff00000000a0b0c0d001020304");
}

TEST(ResourceKeyTest, CanonicalFormOfNamesAndWrittenKeys)
{
    wchar_t buffer[ResourceKey::_NAME_CHARS];
    // MakeCanonical writes into the caller's buffer, resolves '..', lowercases and uses
    // backslashes. A written key passes through untouched, case included.
    EXPECT_STREQ(ResourceKey::MakeCanonical(buffer, ResourceKey::_NAME_CHARS, L"Tex/../UI/A.DDS", L"").Get(),
                 L"ui\\a.dds");
    EXPECT_STREQ(ResourceKey::MakeCanonical(buffer, ResourceKey::_NAME_CHARS, L"<ABC", L"").Get(), L"<ABC");
}

} // namespace
