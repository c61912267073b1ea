// The resource manifest: the binary "TOC1" reader, the text reader and
// writer, groups, the name mapping, and hostile files.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Common/Kernel.h"
#include "Common/TextReader.h"
#include "Platform/ScratchFolder.h"
#include "Storage/ResourceManifest.h"
#include "Storage/TestArchive.h"
#include "Storage/TestResourceManager.h"
#include "Support/GrowthTiming.h"
#include "Support/LogCapture.h"
#include "Support/OldHashCollisions.h"

using namespace Tavro;
using namespace TavroTest;

namespace
{

// Builds a binary manifest independently of the reader.
class Toc
{
public:
    // A binary manifest is "TOC1", then the entry count and the version as 32-bit words, then the
    // entries.
    Toc(uint32_t count, uint32_t version) : mBytes("TOC1")
    {
        Put(count);
        Put(version);
    }
    // Appends the four bytes of the value in host order.
    void Put(uint32_t value) { mBytes.append((const char*) &value, 4); }
    // Appends each wchar_t as two bytes, which matches a 16-bit wchar_t as on Windows.
    void Text(const std::wstring& text)
    {
        for (wchar_t c : text)
            mBytes.append((const char*) &c, 2);
    }
    // An entry is the name's length in units and the name, four digest words of which only the
    // first is set, the length, the offset, and the group's length and text.
    Toc& Entry(const std::wstring& name, uint32_t length, uint32_t offset, const std::wstring& group,
               uint32_t digestWord = 0)
    {
        Put((uint32_t) name.size());
        Text(name);
        Put(digestWord);
        // Digest words 1 to 3 are always 0, so the tests only check mWords[0].
        Put(0);
        Put(0);
        Put(0);
        Put(length);
        Put(offset);
        // A group length of 0 writes no text.
        Put((uint32_t) group.size());
        Text(group);
        return *this;
    }
    std::string mBytes;
};

// Owns one manifest and releases it when the test leaves scope.
struct Manifest
{
    Manifest() : mManifest(new ResourceManifest()) {}
    ~Manifest() { mManifest->Release(); }
    ResourceManifest* operator->() { return mManifest; }
    ResourceManifest* mManifest;
};

// Loads the bytes with the binary or the text reader; the reader is attached to the string's
// bytes, which must outlive the call.
bool LoadBytes(ResourceManifest* manifest, const std::string& bytes, bool binary)
{
    TextReader reader;
    reader.Attach((void*) bytes.data(), (_dword) bytes.size(), true);
    return binary ? manifest->LoadBinary(reader) : manifest->LoadText(reader);
}

// A new manifest takes the kernel's slot and becomes current; releasing it clears the slot.
TEST(ResourceManifestTest, KernelPointsAtTheLivingManifest)
{
    ResourceManifest* manifest = new ResourceManifest();
    EXPECT_EQ(Kernel::GetInstance()->mResourceManifest, manifest);
    EXPECT_EQ(ResourceManifest::GetCurrent(), manifest);
    manifest->Release();
    EXPECT_EQ(Kernel::GetInstance()->mResourceManifest, nullptr);
}

TEST(ResourceManifestTest, BinaryEntriesGroupsAndTotalSize)
{
    Manifest manifest;
    Toc toc(4, 12);
    // b.png's offset and d.png's length are 0xFFFFFFFF, which keeps those entries out of the total
    // size.
    toc.Entry(L"Data\\A.png", 10, 100, L"base", 0x11)
        .Entry(L"data\\b.png", 5, 0xFFFFFFFF, L"")
        .Entry(L"ui\\c.png", 30, 200, L"ui")
        .Entry(L"ui\\d.png", 0xFFFFFFFF, 500, L"");
    ASSERT_TRUE(LoadBytes(manifest.mManifest, toc.mBytes, true));
    EXPECT_EQ(manifest->GetEntryCount(), 4u);
    // The version word 12 becomes the manifest's name "12".
    EXPECT_STREQ(manifest->GetName().Get(), L"12");
    // 230 is the end of ui\\c.png, 200 + 30, the furthest end among entries whose offset and
    // length are both set; A.png ends at 110.
    EXPECT_EQ(manifest->GetTotalSize(), 230u);
    // The empty groups of b.png and d.png are not listed, leaving base and ui.
    ASSERT_EQ(manifest->GetGroupCount(), 2u);
    EXPECT_STREQ(manifest->GetGroup(0).Get(), L"base");
    EXPECT_STREQ(manifest->GetGroup(1).Get(), L"ui");
    // An index past the end gives an empty string.
    EXPECT_STREQ(manifest->GetGroup(2).Get(), L"");

    _dword length = 0, offset = 0;
    Hash128 digest;
    String group;
    // The lookup ignores case and treats "/" as "\\".
    ASSERT_TRUE(manifest->GetEntry(L"DATA/a.png", length, offset, digest, group));
    EXPECT_EQ(length, 10u);
    EXPECT_EQ(offset, 100u);
    EXPECT_EQ(digest.mWords[0], 0x11u);
    // A group length of 0 repeats the group of the entry before.
    ASSERT_TRUE(manifest->GetEntry(L"data\\b.png", length, offset, digest, group));
    // b.png's empty group inherits "base" from A.png before it.
    EXPECT_STREQ(group.Get(), L"base");
    EXPECT_EQ(offset, 0xFFFFFFFFu);
    EXPECT_TRUE(manifest->HasEntry(L"ui\\d.png"));
    EXPECT_FALSE(manifest->HasEntry(L"ui\\e.png"));
}

TEST(ResourceManifestTest, BinaryListEndsAtAZeroNameLength)
{
    Manifest manifest;
    Toc toc(3, 1);
    // The empty second name stops reading, so c.txt is never loaded though the count says 3.
    toc.Entry(L"a.txt", 1, 0, L"").Entry(L"", 1, 0, L"").Entry(L"c.txt", 1, 0, L"");
    ASSERT_TRUE(LoadBytes(manifest.mManifest, toc.mBytes, true));
    EXPECT_EQ(manifest->GetEntryCount(), 1u);
}

// Hostile or broken files stop reading without a failure, keeping every entry read before the
// fault.
TEST(ResourceManifestTest, HostileBinaryFilesEndReadingCleanly)
{
    struct Case
    {
        const char* mWhat;
        std::string mBytes;
        _dword      mEntries;
    };
    // A count of 0xFFFFFFFF over two entries: reading stops at the data's end with both kept.
    Toc huge(0xFFFFFFFF, 1);
    huge.Entry(L"a", 1, 0, L"").Entry(L"b", 1, 0, L"");
    Toc truncated(2, 1);
    truncated.Entry(L"a", 1, 0, L"").Entry(L"b", 1, 0, L"g");
    // Three bytes cut from the end fall inside b's group text, so only a is kept.
    truncated.mBytes.resize(truncated.mBytes.size() - 3);
    // A 1024-unit name is cut rather than refused, so all three entries load and "c" is found.
    Toc longName(3, 1);
    longName.Entry(L"a", 1, 0, L"").Entry(std::wstring(1024, L'x'), 1, 0, L"").Entry(L"c", 1, 0, L"");
    // A 5000-unit group is cut as well, so both entries load.
    Toc longGroup(2, 1);
    longGroup.Entry(L"a", 1, 0, L"").Entry(L"b", 1, 0, std::wstring(5000, L'g'));
    Toc bigLength(2, 1);
    bigLength.Entry(L"a", 1, 0, L"");
    // After one entry, a name length of 0x7FFFFFFF points far beyond the data, and reading stops
    // with one entry.
    bigLength.Put(0x7FFFFFFF);
    const Case cases[] = {
        {"count far above the entries", huge.mBytes, 2},
        {"cut inside the last entry", truncated.mBytes, 1},
        {"name over 1023 units", longName.mBytes, 3},
        {"group over 1023 units", longGroup.mBytes, 2},
        {"name length beyond the data", bigLength.mBytes, 1},
        {"header only", std::string("TOC1\x05\0\0", 7), 0},
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        Manifest manifest;
        // The result is not checked; some of these cases load their entries and others stop early.
        LoadBytes(manifest.mManifest, c.mBytes, true);
        EXPECT_EQ(manifest->GetEntryCount(), c.mEntries) << c.mWhat;
        // "c" is found only in the case that reads all three entries.
        EXPECT_EQ(manifest->HasEntry(L"c"), c.mEntries == 3) << c.mWhat;
    }
}

// A name or group over 1023 units is cut to 1023, with a trace line for the name, and the entries
// after it still load.
TEST(ResourceManifestTest, BinaryNamesOverTheLimitAreCutAndReadingGoesOn)
{
    Toc toc(3, 1);
    // The second entry has a 1500-unit name, a 1030-unit group and digest word 7.
    toc.Entry(L"a", 1, 0, L"g").Entry(std::wstring(1500, L'x'), 2, 10, std::wstring(1030, L'h'), 7)
        .Entry(L"c", 3, 20, L"");
    LogCapture log;
    Manifest manifest;
    ASSERT_TRUE(LoadBytes(manifest.mManifest, toc.mBytes, true));
    EXPECT_TRUE(log.TraceContains(L"[RM] Manifest name of 1500 units cut to 1023"));
    ASSERT_EQ(manifest->GetEntryCount(), 3u);
    _dword length = 0, offset = 0;
    Hash128 digest;
    String group;
    // The cut name is found by its first 1023 units.
    ASSERT_TRUE(manifest->GetEntry(std::wstring(1023, L'x').c_str(), length, offset, digest, group));
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(offset, 10u);
    EXPECT_EQ(digest.mWords[0], 7u);
    // The group is cut to 1023 units too.
    EXPECT_EQ(std::wstring(group.Get()), std::wstring(1023, L'h'));
    ASSERT_TRUE(manifest->GetEntry(L"c", length, offset, digest, group));
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(std::wstring(group.Get()), std::wstring(1023, L'h'));   // the group before it
}

// A binary load whose header is not "TOC1" returns false and leaves the entries loaded before.
TEST(ResourceManifestTest, BinaryLoadWithoutMagicChangesNothing)
{
    Manifest manifest;
    Toc toc(1, 5);
    toc.Entry(L"a", 1, 0, L"");
    ASSERT_TRUE(LoadBytes(manifest.mManifest, toc.mBytes, true));
    // A wrong magic fails without clearing the entry already held.
    EXPECT_FALSE(LoadBytes(manifest.mManifest, "TOC2xxxxxxxx", true));
    // Two bytes are too few for the magic, and that fails too.
    EXPECT_FALSE(LoadBytes(manifest.mManifest, "TO", true));
    EXPECT_EQ(manifest->GetEntryCount(), 1u);
    // The text loader reads a binary buffer too.
    Manifest other;
    // The text loader accepts the binary bytes and gives the same single entry.
    EXPECT_TRUE(LoadBytes(other.mManifest, toc.mBytes, false));
    EXPECT_EQ(other->GetEntryCount(), 1u);
}

// In this text form, "p|$" sets the path; "v...|#" sets the name; "tex|[]" makes "tex" the folder
// of the following entries until "*|[]" returns to the top; an entry is name, 32 hex digits of
// digest, "#offset" if given, length and group.
const char kText[] =
    "p|$\r\n"
    "v3000000000|#\r\n"
    "tex|[]\r\n"
    "a.dds|000000000000000000000000000000a1|#0|10|g1\r\n"
    "b.dds|000000000000000000000000000000b2|5\r\n"
    "*|[]\r\n"
    "top.txt|000000000000000000000000000000c3|#10|3|g2\r\n"
    "ui|[]\r\n"
    "x.png|000000000000000000000000000000d4|4|g1\r\n";

// Gives the manifest tests a scratch folder for the files they save.
class ManifestFileTest : public ScratchTest
{
};

TEST_F(ManifestFileTest, TextRoundTripsThroughSave)
{
    Manifest manifest;
    ASSERT_TRUE(LoadBytes(manifest.mManifest, kText, false));
    EXPECT_EQ(manifest->GetEntryCount(), 4u);
    // The name keeps the decimal text, 3000000000, though it is over the signed 32-bit range.
    EXPECT_STREQ(manifest->GetName().Get(), L"3000000000");
    EXPECT_STREQ(manifest->GetPath().Get(), L"p");
    // The largest end is top.txt's, 10 + 3 = 13; b.dds and x.png have no offset.
    EXPECT_EQ(manifest->GetTotalSize(), 13u);
    // g1, the empty group of tex\b.dds, g2.
    ASSERT_EQ(manifest->GetGroupCount(), 3u);
    // The empty group is listed once, in load order between g1 and g2.
    EXPECT_STREQ(manifest->GetGroup(1).Get(), L"");

    _dword length = 0, offset = 0;
    Hash128 digest;
    String group;
    ASSERT_TRUE(manifest->GetEntry(L"tex\\b.dds", length, offset, digest, group));
    // An entry with no "#" field gets the offset 0xFFFFFFFF.
    EXPECT_EQ(offset, 0xFFFFFFFFu);
    EXPECT_EQ(length, 5u);
    EXPECT_STREQ(group.Get(), L"");
    ASSERT_TRUE(manifest->GetEntry(L"top.txt", length, offset, digest, group));
    // The last two hex digits give mWords[0]: c3 for top.txt.
    EXPECT_EQ(digest.mWords[0], 0xc3u);
    EXPECT_STREQ(group.Get(), L"g2");

    // Saved over a longer file, the file holds the new lines alone.
    WriteBytes(At(L"out.toc"), std::string(4000, 'z'));
    // The save overwrites the 4000 filler bytes and leaves the file as long as its new text.
    ASSERT_TRUE(manifest->SaveText(At(L"out.toc").c_str()));
    std::string expected(kText);
    // 3000000000 written as a signed int is 3000000000 − 4294967296 = −1294967296.
    expected.replace(expected.find("v3000000000"), 11, "v-1294967296");   // written "v%d"
    EXPECT_EQ(ReadBytes(At(L"out.toc")), expected);

    Manifest again;
    std::string saved = ReadBytes(At(L"out.toc"));
    ASSERT_TRUE(LoadBytes(again.mManifest, saved, false));
    EXPECT_EQ(again->GetEntryCount(), 4u);
    // The reload turns −1294967296 back into the name "3000000000", so the round trip keeps the
    // name.
    EXPECT_STREQ(again->GetName().Get(), L"3000000000");
}

TEST_F(ManifestFileTest, SaveNeedsAnExistingFile)
{
    Manifest manifest;
    ASSERT_TRUE(LoadBytes(manifest.mManifest, kText, false));
    // The save opens an existing file only: it fails and creates nothing.
    EXPECT_FALSE(manifest->SaveText(At(L"missing.toc").c_str()));
    EXPECT_FALSE(PathExists(At(L"missing.toc")));
}

// Lengths and offsets are decimals in the signed 32-bit range, stored as their unsigned 32-bit
// words; other text rejects the line with a trace.
TEST(ResourceManifestTest, TextNumbersAreSignedDecimalsAndOthersAreRefused)
{
    const char text[] =
        "good.txt|00000000000000000000000000000001|7\r\n"
        "neg.txt|00000000000000000000000000000002|-1\r\n"
        "negoff.txt|00000000000000000000000000000003|#-5|+2\r\n"
        "big.txt|00000000000000000000000000000004|4294967296\r\n"
        "low.txt|00000000000000000000000000000008|-2147483649\r\n"
        "word.txt|00000000000000000000000000000005|ten\r\n"
        "sign.txt|00000000000000000000000000000009|-\r\n"
        "lonely\r\n"
        "nolength.txt|00000000000000000000000000000006|#4\r\n"
        "v-3|#\r\n"
        "||||\r\n"
        "last.txt|00000000000000000000000000000007|||8\r\n";
    LogCapture log;
    Manifest manifest;
    ASSERT_TRUE(LoadBytes(manifest.mManifest, text, false));
    // good, neg, negoff and last load; big, low, word and sign are rejected, "lonely" and "||||"
    // give nothing, and nolength has only an offset.
    EXPECT_EQ(manifest->GetEntryCount(), 4u);
    _dword length = 0, offset = 0;
    Hash128 digest;
    String group;
    ASSERT_TRUE(manifest->GetEntry(L"neg.txt", length, offset, digest, group));
    // "−1" gives 0xFFFFFFFF, and an entry without "#" has the same offset.
    EXPECT_EQ(length, 0xFFFFFFFFu);
    EXPECT_EQ(offset, 0xFFFFFFFFu);
    ASSERT_TRUE(manifest->GetEntry(L"negoff.txt", length, offset, digest, group));
    // "#−5" gives 2^32 − 5 = 0xFFFFFFFB, and "+2" is accepted as 2.
    EXPECT_EQ(offset, 0xFFFFFFFBu);
    EXPECT_EQ(length, 2u);
    EXPECT_TRUE(manifest->HasEntry(L"good.txt"));
    EXPECT_TRUE(manifest->HasEntry(L"last.txt"));
    // "v−3" gives 2^32 − 3 = 4294967293 as the name.
    EXPECT_STREQ(manifest->GetName().Get(), L"4294967293");
    // 4294967296 is above 32 bits and −2147483649 is below the signed range; both are rejected
    // like the lone "−".
    EXPECT_TRUE(log.TraceContains(L"[RM] Manifest length refused: big.txt"));
    EXPECT_TRUE(log.TraceContains(L"[RM] Manifest length refused: low.txt"));
    EXPECT_TRUE(log.TraceContains(L"[RM] Manifest length refused: sign.txt"));
}

// An empty group counts once in the text reader, however many entries use it, and never in the
// binary reader.
TEST(ResourceManifestTest, EmptyTextGroupIsListedOnceAndBinaryNeverLists)
{
    const char text[] =
        "a.txt|00000000000000000000000000000001|1\r\n"
        "b.txt|00000000000000000000000000000002|2|g\r\n"
        "c.txt|00000000000000000000000000000003|3\r\n";
    Manifest manifest;
    ASSERT_TRUE(LoadBytes(manifest.mManifest, text, false));
    ASSERT_EQ(manifest->GetGroupCount(), 2u);
    EXPECT_STREQ(manifest->GetGroup(0).Get(), L"");
    EXPECT_STREQ(manifest->GetGroup(1).Get(), L"g");
    EXPECT_TRUE(manifest->HasGroup(L""));

    Manifest binary;
    Toc toc(2, 1);
    toc.Entry(L"a", 1, 0, L"").Entry(L"b", 1, 0, L"g");
    ASSERT_TRUE(LoadBytes(binary.mManifest, toc.mBytes, true));
    // The binary reader lists "g" alone; a's empty group is not listed.
    ASSERT_EQ(binary->GetGroupCount(), 1u);
    EXPECT_STREQ(binary->GetGroup(0).Get(), L"g");
}

TEST(ResourceManifestTest, DuplicatesStayAndTheFirstIsFound)
{
    Manifest manifest;
    Toc toc(2, 1);
    // The two names differ only in case, so the lookup matches both.
    toc.Entry(L"a.txt", 1, 0, L"").Entry(L"A.TXT", 2, 0, L"");
    ASSERT_TRUE(LoadBytes(manifest.mManifest, toc.mBytes, true));
    EXPECT_EQ(manifest->GetEntryCount(), 2u);
    _dword length = 0;
    // Both entries are kept, and the first one loaded, with length 1, is found.
    ASSERT_TRUE(manifest->GetEntryLength(L"a.txt", length));
    EXPECT_EQ(length, 1u);
}

// The mapping turns a bare file name into the full name of the first entry that had it; removal
// only drops a mapping that points at that full name.
TEST(ResourceManifestTest, MappingKeepsTheFirstNameAndRemovesOnlyItsOwn)
{
    Manifest manifest;
    Toc toc(2, 1);
    toc.Entry(L"data\\x.png", 1, 0, L"").Entry(L"ui\\x.png", 1, 0, L"");
    ASSERT_TRUE(LoadBytes(manifest.mManifest, toc.mBytes, true));
    EXPECT_STREQ(manifest->GetMappedName(L"x.png").Get(), L"data\\x.png");
    // The folder of the query is ignored; only the file name is matched.
    EXPECT_STREQ(manifest->GetMappedName(L"other\\x.png").Get(), L"data\\x.png");

    // ui\\x.png was never the mapped name, so removing it changes nothing.
    manifest->RemoveMapping(L"ui\\x.png");
    EXPECT_STREQ(manifest->GetMappedName(L"x.png").Get(), L"data\\x.png");
    manifest->RemoveMapping(L"data\\x.png");
    EXPECT_STREQ(manifest->GetMappedName(L"x.png").Get(), L"");

    manifest->AddMapping(L"ui\\x.png");
    EXPECT_STREQ(manifest->GetMappedName(L"x.png").Get(), L"ui\\x.png");
    // While disabled every lookup gives an empty string.
    manifest->SetEnabled(false);
    EXPECT_STREQ(manifest->GetMappedName(L"x.png").Get(), L"");
    // An add made while disabled is dropped: after enabling again, y.png still maps to nothing.
    manifest->AddMapping(L"ui\\y.png");
    manifest->SetEnabled(true);
    EXPECT_STREQ(manifest->GetMappedName(L"y.png").Get(), L"");

    // Clear empties the entries, the mapping and the name.
    manifest->Clear();
    EXPECT_STREQ(manifest->GetMappedName(L"x.png").Get(), L"");
    EXPECT_EQ(manifest->GetEntryCount(), 0u);
    EXPECT_STREQ(manifest->GetName().Get(), L"");
}

TEST(ResourceManifestTest, NameDropsLeadingVs)
{
    Manifest manifest;
    // Only lowercase leading v's are dropped, however many: "vv12v" becomes "12v".
    manifest->SetName(L"vv12v");
    EXPECT_STREQ(manifest->GetName().Get(), L"12v");
    // An uppercase V is kept.
    manifest->SetName(L"V1");
    EXPECT_STREQ(manifest->GetName().Get(), L"V1");
}

// Appends each entry's name and a ";" to the std::wstring passed as the first user pointer;
// returning false still lets the enumeration visit all four entries below.
bool CountEntry(StringPtr name, _dword, _dword, const Hash128&, StringPtr, void* a, void*)
{
    static_cast<std::wstring*>(a)->append(name.Get()).append(L";");
    return false;
}

TEST(ResourceManifestTest, EnumerationInLoadOrderAndFromAResource)
{
    TestResourceManager manager;
    // The test archive uses the test manager's lock and stream list, so streams it opens are
    // counted by the manager.
    TestArchive* archive = new TestArchive(manager.GetLock(), manager.GetStreams(), L"");
    archive->Put(L"game.toc", kText);
    manager.AddArchive(archive);

    Manifest manifest;
    // The manifest reads its text through the resource manager; a name that no archive holds
    // fails.
    ASSERT_TRUE(manifest->LoadFromResource(L"game.toc"));
    EXPECT_FALSE(manifest->LoadFromResource(L"missing.toc"));
    std::wstring names;
    EXPECT_EQ(manifest->EnumerateEntries(&CountEntry, &names, nullptr), 4u);
    // Entries come back in load order, each with its full name under the "tex" or "ui" folder.
    EXPECT_EQ(names, L"tex\\a.dds;tex\\b.dds;top.txt;ui\\x.png;");
    // With no callback, the call still returns the entry count.
    EXPECT_EQ(manifest->EnumerateEntries(nullptr, nullptr, nullptr), 4u);
    // The stream that LoadFromResource opened was released.
    EXPECT_EQ(manager.GetLiveStreams(), 0u);
}

// count entries, each in a group of its own, in the binary or the text
// form; one name for all of them, or a name each.
std::string ManyEntries(uint32_t count, bool binary, bool oneName)
{
    // Either the binary or the text form is built; the other stays unused.
    Toc toc(count, 1);
    std::string text;
    for (uint32_t i = 0; i < count; i++)
    {
        wchar_t name[32], group[32];
        // With oneName every entry is d0\\f0.dat; otherwise entry i is f i in folder d (i mod
        // 100).
        swprintf(name, 32, L"d%u\\f%u.dat", oneName ? 0 : i % 100, oneName ? 0 : i);
        swprintf(group, 32, L"g%u", i);
        if (binary)
        {
            toc.Entry(name, 10, i * 10, group, i);
            continue;
        }
        char line[128];
        // "%.32x" zero-pads i to the 32 hex digits of a digest, and "#" marks i × 10 as the
        // offset.
        snprintf(line, sizeof(line), "%ls|%.32x|#%u|10|%ls\r\n", name, i, i * 10, group);
        text.append(line);
    }
    return binary ? toc.mBytes : text;
}

// Loading must scale about linearly: ten times the entries, each with a group of its own, may take
// at most kTenfoldLimit times as long.
TEST(ResourceManifestTest, LoadingGrowsWithTheEntriesAndGroups)
{
    struct Case
    {
        const char* mWhat;
        bool        mBinary, mOneName;
    };
    const Case cases[] = {
        {"binary, one name, a group each", true, true},
        {"text, a name and a group each", false, false},
    };
    for (const Case& c : cases)
    {
        // 10000 and 100000 entries give the tenfold step that TenfoldGrowth measures.
        const std::string small = ManyEntries(10000, c.mBinary, c.mOneName);
        const std::string large = ManyEntries(100000, c.mBinary, c.mOneName);
        Manifest manifest;
        bool loaded = false;
        // The first lambda loads the small or the large text; the second checks the load and
        // clears the manifest between runs.
        Growth growth = TenfoldGrowth(
            1, [&](bool big) { loaded = LoadBytes(manifest.mManifest, big ? large : small, c.mBinary); },
            [&] {
                EXPECT_TRUE(loaded) << c.mWhat;
                manifest->Clear();
            });
        RecordProperty(std::string("load_ms_10k_") + c.mWhat, (int) growth.mSmall);
        RecordProperty(std::string("load_ms_100k_") + c.mWhat, (int) growth.mLarge);
        EXPECT_LE(growth.Ratio(), kTenfoldLimit)
            << c.mWhat << ": 10k " << growth.mSmall << " ms, 100k " << growth.mLarge << " ms";

        // What the large manifest holds.
        ASSERT_TRUE(LoadBytes(manifest.mManifest, large, c.mBinary)) << c.mWhat;
        // Every entry has a group of its own, so the group count equals the entry count.
        ASSERT_EQ(manifest->GetEntryCount(), 100000u) << c.mWhat;
        ASSERT_EQ(manifest->GetGroupCount(), 100000u) << c.mWhat;
        EXPECT_TRUE(manifest->HasGroup(L"g99999")) << c.mWhat;
        EXPECT_FALSE(manifest->HasGroup(L"g")) << c.mWhat;
        _dword length = 0, offset = 0;
        Hash128 digest;
        String group;
        // With one name the first duplicate is found; otherwise d99\\f9999.dat is entry 9999,
        // since 9999 mod 100 is 99.
        ASSERT_TRUE(manifest->GetEntry(c.mOneName ? L"d0\\f0.dat" : L"d99\\f9999.dat", length, offset, digest, group))
            << c.mWhat;
        // Entry 9999's offset is 9999 × 10 = 99990.
        EXPECT_EQ(offset, c.mOneName ? 0u : 99990u) << c.mWhat;
        EXPECT_STREQ(group.Get(), c.mOneName ? L"g0" : L"g9999") << c.mWhat;
    }
}

} // namespace

namespace
{

// A binary manifest with an entry for each name, used as the entry's group
// (its file name plain) or as its file name (in one of 100 folders, without
// a group).
std::string ManifestOfNames(const std::vector<std::wstring>& names, bool asGroups)
{
    // Entry i lives in folder d (i mod 100), has length 10, offset i × 10, and digest word i.
    Toc toc((uint32_t) names.size(), 1);
    for (size_t i = 0; i < names.size(); i++)
    {
        std::wstring folder = L"d" + std::to_wstring(i % 100) + L"\\";
        if (asGroups)
            toc.Entry(folder + L"f" + std::to_wstring(i) + L".dat", 10, (uint32_t) i * 10, names[i], (uint32_t) i);
        else
            toc.Entry(folder + names[i], 10, (uint32_t) i * 10, L"", (uint32_t) i);
    }
    return toc.mBytes;
}

} // namespace

// Group names differing only in case, and file names made to share one hash, must load about as
// fast as ordinary names of the same count.
TEST(ResourceManifestTest, NamesThatShareTheOldNameHashLoadInLinearTime)
{
    // Group names that differ only in case, and file names computed to
    // share the old fixed name hash, each beside ordinary names in the same
    // place: the group list's lookups and the name mapping keep each name in
    // a chain of its own.
    const size_t small = 5000;
    // 50000 ordinary names of each kind, the baseline for the colliding cases.
    std::vector<std::wstring> plainGroups, plainFiles;
    for (size_t i = 0; i < 10 * small; i++)
    {
        plainGroups.push_back(L"group" + std::to_wstring(i));
        plainFiles.push_back(L"file" + std::to_wstring(i) + L".dat");
    }
    struct Case
    {
        const char*               mWhat;
        std::vector<std::wstring> mNames;
        bool                      mAsGroups;
        bool                      mOrdinary;   // the measure for the cases after it
    };
    // Each ordinary case comes right before the case it measures, so its growth is in place when
    // that case is compared.
    const Case cases[] = {
        {"ordinary groups", plainGroups, true, true},
        {"case variants as groups", CaseVariants(10 * small, L"publishergroupname"), true, false},
        {"ordinary file names", plainFiles, false, true},
        {"colliding file names", NamesSharingTheOldHash(10 * small, L""), false, false},
    };
    // Replaced by the first case, which is ordinary, before any comparison uses it.
    Growth ordinary = {0, 0};
    for (const Case& c : cases)
    {
        const std::string smallToc =
            ManifestOfNames(std::vector<std::wstring>(c.mNames.begin(), c.mNames.begin() + small), c.mAsGroups);
        const std::string largeToc = ManifestOfNames(c.mNames, c.mAsGroups);
        Manifest manifest;
        bool loaded   = false;
        // Each size is loaded and cleared through the same manifest.
        Growth growth = TenfoldGrowth(
            2, [&](bool big) { loaded = LoadBytes(manifest.mManifest, big ? largeToc : smallToc, true); },
            [&] {
                EXPECT_TRUE(loaded) << c.mWhat;
                manifest->Clear();
            });
        RecordProperty(std::string("load_ms_5k_") + c.mWhat, (int) growth.mSmall);
        RecordProperty(std::string("load_ms_50k_") + c.mWhat, (int) growth.mLarge);
        if (c.mOrdinary)
            ordinary = growth;
        // Each case is compared with the last ordinary growth; an ordinary case is compared with
        // itself.
        EXPECT_TRUE(GrowsLikeOrdinaryInput(growth, ordinary))
            << c.mWhat << ": 5k " << growth.mSmall << " ms, 50k " << growth.mLarge << " ms; ordinary names: 5k "
            << ordinary.mSmall << " ms, 50k " << ordinary.mLarge << " ms";

        ASSERT_TRUE(LoadBytes(manifest.mManifest, largeToc, true)) << c.mWhat;
        ASSERT_EQ(manifest->GetEntryCount(), 10 * small) << c.mWhat;
        const std::wstring& last = c.mNames.back();
        if (c.mAsGroups)
        {
            EXPECT_EQ(manifest->GetGroupCount(), 10 * small) << c.mWhat;
            EXPECT_TRUE(manifest->HasGroup(last.c_str())) << c.mWhat;
            EXPECT_STREQ(manifest->GetGroup((_dword) (10 * small - 1)).Get(), last.c_str()) << c.mWhat;
        }
        else
        {
            // The last name, number 49999, sits in folder d99, since 49999 mod 100 is 99, and its
            // bare name must map to that full path.
            std::wstring full = L"d" + std::to_wstring((10 * small - 1) % 100) + L"\\" + last;
            EXPECT_STREQ(manifest->GetMappedName(last.c_str()).Get(), full.c_str()) << c.mWhat;
        }
    }
}
