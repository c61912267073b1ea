// BucketKey: SipHash-2-4 against its published vectors, keys drawn fresh
// for each call of Draw and once for the process, and the bucket hash of text.
#include <gtest/gtest.h>

#include <cwchar>

#include "Common/BucketKey.h"

using namespace Tavro;

TEST(BucketKey, HashIsSipHash24)
{
    // The reference vectors: key 00 01 .. 0f, message 00 01 .. (n - 1).
    struct Case
    {
        size_t mBytes;
        _qword mHash;
    };
    const Case cases[] = {
        {0, 0x726FDB47DD0E0E31ull},  {1, 0x74F839C593DC67FDull},  {2, 0x0D6C8009D9A94F5Aull},
        {8, 0x93F5F5799A932462ull},  {10, 0x7A5DBBC594DDB9F3ull}, {15, 0xA129CA6149BE45E5ull},
        {63, 0x958A324CEB064572ull},
    };
    BucketKey key = {{0x0706050403020100ull, 0x0F0E0D0C0B0A0908ull}};
    _byte message[64];
    for (int i = 0; i < 64; i++)
        message[i] = (_byte) i;
    for (const Case& c : cases)
        EXPECT_EQ(key.Hash(message, c.mBytes), c.mHash) << c.mBytes << " bytes";
}

TEST(BucketKey, EachDrawIsNewAndTheProcessKeepsOne)
{
    BucketKey first = BucketKey::Draw(), second = BucketKey::Draw();
    EXPECT_TRUE(first.mWords[0] != second.mWords[0] || first.mWords[1] != second.mWords[1]);
    const char text[] = "data\\map.ini";
    EXPECT_NE(first.Hash(text, sizeof(text) - 1), second.Hash(text, sizeof(text) - 1));

    const BucketKey& process = BucketKey::OfProcess();
    EXPECT_EQ(&process, &BucketKey::OfProcess());
    BucketKey copy = process;
    BucketKey::Draw();
    EXPECT_EQ(BucketKey::OfProcess().mWords[0], copy.mWords[0]);
    EXPECT_EQ(BucketKey::OfProcess().mWords[1], copy.mWords[1]);
}

TEST(BucketKey, TextHashTakesEveryUnitUnderTheProcessKey)
{
    // Texts that the name hashes fold together, and texts that differ in
    // one unit anywhere: their bucket hashes differ.
    const wchar_t* groups[][3] = {
        {L"abc", L"ABC", L"aBc"},
        {L"data\\map.ini", L"Data\\Map.ini", L"DATA\\MAP.INI"},
        {L"x", L"y", L"\x0178"},
        {L"ab", L"ba", L"ab "},
    };
    for (int g = 0; g < 4; g++)
    {
        const wchar_t* const* group = groups[g];
        // The case variants that StringPtr::HashSeeded folds together.
        if (g < 2)
            EXPECT_EQ(StringPtr(group[0]).HashSeeded(), StringPtr(group[2]).HashSeeded()) << g;
        for (int i = 0; i < 3; i++)
            for (int j = i + 1; j < 3; j++)
                EXPECT_NE(TextBucketHash(group[i]), TextBucketHash(group[j])) << g << ": " << i << " / " << j;
    }
    // Equal texts hash alike in this process, from any holder.
    String owned(L"Data\\Map.ini");
    EXPECT_EQ(TextBucketHash(owned), TextBucketHash(L"Data\\Map.ini"));
    // It is the process key's SipHash of the units, folded to 32 bits; a
    // key drawn again gives other values.
    const wchar_t* names[] = {L"", L"a", L"abc", L"Data\\Map.ini", L"scripts\\main.lua", L"g99999"};
    int differing = 0;
    for (const wchar_t* name : names)
    {
        size_t bytes = wcslen(name) * sizeof(wchar_t);
        _qword own   = BucketKey::OfProcess().Hash(name, bytes);
        _qword other = BucketKey::Draw().Hash(name, bytes);
        EXPECT_EQ(TextBucketHash(name), (_dword) (own ^ (own >> 32))) << differing;
        differing += TextBucketHash(name) != (_dword) (other ^ (other >> 32));
    }
    EXPECT_EQ(differing, 6);
}
