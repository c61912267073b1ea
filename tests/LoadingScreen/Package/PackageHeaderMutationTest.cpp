// Hostile engine-package headers: file forms built here are cut at every
// length and mutated under a fixed seed, then read as the loader reads them.
// TAVRO_MUTATION_ROUNDS and TAVRO_MUTATION_SEED widen a hunting run.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Common/MemBuffer.h"
#include "Common/Path.h"
#include "LoadingScreen/Package/PackageEntryName.h"
#include "LoadingScreen/Package/ToaHeader.h"
#include "Support/GuardedBytes.h"
#include "Support/MutationKnobs.h"

using namespace Tavro;

namespace
{

typedef std::vector<_byte> Bytes;

// A header with every field in use, in its file form.
Bytes FileForm(_dword version)
{
    ToaHeader header;
    header.mVersion = version;
    std::wcscpy(header.mTitle, L"Title");
    std::wcscpy(header.mDataName, L"data.bin");
    header.mValue = 7;
    header.mKey = Hash128::ConstructFromWords(0xA0A1A2A3, 0xA4A5A6A7, 0xA8A9AAAB, 0xACADAEAF);
    const wchar_t* const names[] = {L"game.tob", L"world.tod", L"@skip", L"", L"Engine.DLL", L"a", L"b.c", L"x"};
    for (_dword i = 0; i < ToaHeader::_FILE_COUNT; i++)
    {
        std::wcscpy(header.mFiles[i].mName, names[i]);
        header.mFiles[i].mOffset = 1132 + i * 100;
        header.mFiles[i].mSize = 100;
        header.mFiles[i].mDigest = Hash128::ConstructFromWords(i, i, i, i);
    }
    for (ToaBlockEntry& block : header.mBlocks)
    {
        std::wcscpy(block.mName, L"block");
        block.mSize = 0x100000040ull;
        block.mValueA = 1;
        block.mValueB = 2;
    }
    std::wcscpy(header.mTrailer, L"end");
    Bytes form(ToaHeader::_SIZE);
    form.resize(header.Write(form.data()));
    return form;
}

// Reads the bytes into a header whose every byte starts as fill.
ToaHeader ReadFilled(const Bytes& form, _byte fill)
{
    TavroTest::GuardedBytes copy(form.data(), form.size());
    MemBuffer buffer;
    buffer.Attach(copy.Data(), (_dword) form.size(), _false);
    ToaHeader header;
    std::memset(static_cast<void*>(&header), fill, sizeof(header));
    header.Read(buffer);
    return header;
}

TEST(PackageHeaderMutation, ACutHeaderTakesOnlyTheFieldsThatFitWhole)
{
    for (_dword version : {1u, 2u})
    {
        const Bytes form = FileForm(version);
        ASSERT_EQ(form.size(), version == 1 ? 1116u : 1132u);
        const ToaHeader whole = ReadFilled(form, 0xAB);
        const _byte* wholeBytes = (const _byte*) &whole;
        // Once the version is read, the cut and the whole header share their
        // layout: a byte either came from the file as in the whole header,
        // or kept its fill (read twice with two fills to tell them apart).
        for (_dword cut = 8; cut <= form.size(); cut++)
        {
            SCOPED_TRACE(testing::Message() << "version " << version << ", cut at " << cut);
            const ToaHeader first = ReadFilled(Bytes(form.begin(), form.begin() + cut), 0xAB);
            const ToaHeader second = ReadFilled(Bytes(form.begin(), form.begin() + cut), 0xCD);
            const _byte* a = (const _byte*) &first;
            const _byte* b = (const _byte*) &second;
            _dword taken = 0;
            for (_dword i = 0; i < sizeof(ToaHeader); i++)
            {
                if (a[i] == b[i])
                {
                    ASSERT_EQ(a[i], wholeBytes[i]) << "byte " << i << " read from the wrong place";
                    taken++;
                }
                else
                {
                    ASSERT_EQ(a[i], 0xAB) << "byte " << i << " neither read nor kept";
                    ASSERT_EQ(b[i], 0xCD) << "byte " << i << " neither read nor kept";
                }
            }
            // Fields are 2, 4, 8 and 16 bytes: no more than a field's worth
            // of the bytes that were there is left unread.
            ASSERT_LE(taken, cut);
            ASSERT_GE(taken + 16, cut);
        }
        const ToaHeader longer = ReadFilled([&] { Bytes b = form; b.resize(b.size() + 40, 0x55); return b; }(), 0xAB);
        EXPECT_EQ(0, std::memcmp(&longer, &whole, sizeof(ToaHeader))) << "bytes past the header are not read";
    }
}

// A name the loader accepts for an entry stays a plain file of the folder.
void CheckEntryName(const wchar_t* name)
{
    if (!IsAcceptedEntryName(name, L"MyGame.exe"))
        return;
    wchar_t path[300];
    const wchar_t* joined = Path::CombinePathConfined(path, 300, L"c:\\data", name);
    ASSERT_NE(joined, nullptr) << "an accepted name leaves the folder";
    std::wstring expected = L"c:\\data\\";
    for (const wchar_t* p = name; *p != 0; p++)
        expected += (*p >= L'A' && *p <= L'Z') ? (wchar_t) (*p - L'A' + L'a') : *p;
    EXPECT_EQ(std::wstring(joined), expected);
}

TEST(PackageHeaderMutation, MutatedHeadersReadWithinTheirBytes)
{
    std::mt19937 random(TavroTest::MutationSeed());
    auto below = [&](_dword bound) { return bound == 0 ? 0 : (_dword) (random() % bound); };
    const Bytes forms[] = {FileForm(1), FileForm(2)};
    // Offsets of the version, the entries' offsets and sizes and the blocks'
    // sizes in the version 2 form.
    std::vector<_dword> fields = {4};
    for (_dword i = 0; i < ToaHeader::_FILE_COUNT; i++)
    {
        fields.push_back(156 + i * 88 + 80);
        fields.push_back(156 + i * 88 + 84);
    }
    fields.push_back(860 + 72);
    fields.push_back(860 + 104 + 72);
    const wchar_t characters[] = {L'.', L' ', L'\\', L'/', L':', L'~', L'*', 0, 1, 0x7F, L'A', L'$', 0xB9, 0xD800};

    const _dword rounds = TavroTest::MutationRounds(250 * 8);
    for (_dword round = 0; round < rounds; round++)
    {
        Bytes form = forms[round % 2];
        for (_dword count = 1 + below(6); count > 0; count--)
        {
            const _dword size = (_dword) form.size();
            switch (below(5))
            {
            case 0:
                if (size > 0)
                    form[below(size)] ^= (_byte) (1 << below(8));
                break;
            case 1: // a character of some text: an entry name's mostly
            {
                _dword at = below(2) != 0 ? 156 + below(8) * 88 + below(32) * 2 : below(size / 2) * 2;
                if (at + 1 < size)
                {
                    const wchar_t c = characters[below(sizeof(characters) / sizeof(characters[0]))];
                    form[at] = (_byte) c;
                    form[at + 1] = (_byte) (c >> 8);
                }
                break;
            }
            case 2:
            {
                const _dword at = fields[below((_dword) fields.size())];
                const _dword values[] = {0, 1, 2, 3, 0x7FFFFFFF, 0xFFFFFFFF, 0x80000000, 1132};
                const _dword value = values[below(8)];
                if (at + 4 <= size)
                    std::memcpy(&form[at], &value, 4);
                break;
            }
            case 3:
                form.resize(below(size + 1));
                break;
            default: // an entry copied over another
            {
                const _dword from = 156 + below(8) * 88, to = 156 + below(8) * 88;
                if (from + 88 <= size && to + 88 <= size)
                    std::memmove(&form[to], &form[from], 88);
                break;
            }
            }
        }
        SCOPED_TRACE(testing::Message() << "round " << round << ", " << form.size() << " bytes");

        ToaHeader header = ReadFilled(form, 0);
        header.CutEntryNames();
        header.TerminateTexts();
        for (_dword i = 0; i < ToaHeader::_FILE_COUNT; i++)
            ASSERT_NO_FATAL_FAILURE(CheckEntryName(header.mFiles[i].mName)) << "entry " << i;
        EXPECT_GE(header.ExpectedPackageLength(), header.TotalFileSize());
    }
}

} // namespace
