// Hostile input for the loader's reading of the publisher's server data and
// of the names a package gives its files: valid inputs built here are
// mutated under a fixed seed. Whatever the answer, the reading ends in
// bounded time, reads nothing past the text's end (which lies right before an
// inaccessible page) and hands on only values the answer holds; a name that
// is accepted names a file right inside the data folder, as it is.
//
// TAVRO_MUTATION_ROUNDS (a multiple of the rounds) and TAVRO_MUTATION_SEED
// widen a hunting run; the defaults keep the program short.
#include <gtest/gtest.h>
#include <windows.h>

#include <random>
#include <string>
#include <vector>

#include "LoadingScreen/Package/PackageEntryName.h"
#include "LoadingScreen/Stages/Tavro3DLoader.h"
#include "Support/GuardedBytes.h"
#include "Support/LogCapture.h"
#include "Support/MutationKnobs.h"
#include "Support/TextMutator.h"

using namespace Tavro;

namespace
{

const ULONGLONG _SLOW_MILLISECONDS = 2000;

// A loader that keeps the settings the server data hands on instead of
// acting on them (no download starts).
class RecordingLoader : public Tavro3DLoader
{
public:
    RecordingLoader() : Tavro3DLoader(1, nullptr) {}
    ~RecordingLoader() override { ReleaseScreen(); }
    void ReleaseScreen() override {}
    void Setup(StringPtr key, StringPtr value) override
    {
        mKeys.push_back(key.Get());
        mValues.push_back(value.Get());
    }
    std::vector<std::wstring> mKeys;
    std::vector<std::wstring> mValues;
};

// Mutations of an answer with its own punctuation and edge numbers.
TavroTest::TextMutator Mutator()
{
    return TavroTest::TextMutator(TavroTest::MutationSeed(), {
        "\"default\":", "\"12\":[", "[", "]", ",", "\"", "\\", ":", "0", "99999999999999999999", "4294967296",
        "-1", "\r\n", " ", "|", "\xFF",
    });
}

// Reads the text as the loader reads a fetched answer and checks what holds
// for any answer.
void CheckServerData(RecordingLoader& loader, const std::string& text)
{
    TavroTest::GuardedBytes bytes((text.size() + 1) * sizeof(wchar_t));
    wchar_t* wide = reinterpret_cast<wchar_t*>(bytes.Data());
    for (size_t i = 0; i < text.size(); i++)
        wide[i] = (wchar_t) (unsigned char) text[i];
    wide[text.size()] = 0;
    const std::wstring whole(wide);

    loader.mKeys.clear();
    loader.mValues.clear();
    ULONGLONG start = GetTickCount64();
    loader.ParseServerData(StringPtr(wide));
    EXPECT_LT(GetTickCount64() - start, _SLOW_MILLISECONDS) << text;

    for (size_t i = 0; i < loader.mKeys.size(); i++)
    {
        const std::wstring& value = loader.mValues[i];
        if (loader.mKeys[i] == L"toaurl")
            EXPECT_NE(whole.find(value), std::wstring::npos) << text;
        else
        {
            ASSERT_EQ(loader.mKeys[i], L"toaparam") << text;
            ASSERT_EQ(value.compare(0, 5, L"host|"), 0) << text;
            // "host|<host>:<port>", both taken from the answer (either may
            // hold a colon itself).
            bool split = false;
            for (size_t colon = value.find(L':', 5); colon != std::wstring::npos && !split;
                 colon = value.find(L':', colon + 1))
                split = whole.find(value.substr(5, colon - 5)) != std::wstring::npos &&
                        whole.find(value.substr(colon + 1)) != std::wstring::npos;
            EXPECT_TRUE(split) << text;
        }
    }
}

} // namespace

TEST(LoaderServerDataMutation, CutAndMutatedAnswers)
{
    const std::string valid[] = {
        "{\"list\":1,\"default\":12,\"12\":[\"s\",1,2,3,4,\"http://127.0.0.1:1/a.toa|http://127.0.0.1:1/b.toa\","
        "8001,\"game.host\"]}",
        "{\"default\":3,\"3\":[0,0,0,0,0,\"http://h/a.toa\",9000,\"h\",\"extra\"],\"4\":[1,2]}",
    };
    LogCapture quiet;
    RecordingLoader loader;
    for (const std::string& text : valid)
        for (size_t length = 0; length <= text.size(); length++)
            CheckServerData(loader, text.substr(0, length));

    TavroTest::TextMutator mutator = Mutator();
    const unsigned rounds = TavroTest::MutationRounds(1000);
    for (unsigned round = 0; round < rounds && !::testing::Test::HasFatalFailure(); round++)
        CheckServerData(loader, mutator.Mutate(valid[round % 2]));
}

TEST(LoaderServerDataMutation, AcceptedEntryNamesStayInTheirFolder)
{
    // Pieces that change what a path names: separators, dots and blanks the
    // system drops, stream marks, device names, short-name marks and wide
    // look-alikes.
    static const wchar_t* const pieces[] = {
        L"..", L".", L" ", L"\\", L"/", L":", L"::$DATA", L"~1", L"CON", L"nul", L"COM1", L"LPT9", L"CONIN$",
        L"\x7F", L"\x01", L"*", L"?", L"\"", L"<", L">", L"|", L"\xFF0E", L"\xFF0F", L"\x2215", L"\x00A0",
        L"\x3000", L".bat", L".exe", L".tob", L"mc.cfg", L"\\\\?\\", L"C:", L"\x00B9", L"\x00B2",
    };
    const std::wstring valid[] = {L"game.tob", L"world data.tod", L"engine.dll"};
    const std::wstring folder = L"C:\\tavro-data\\";
    std::mt19937 random(TavroTest::MutationSeed());
    const unsigned rounds = TavroTest::MutationRounds(3000);
    unsigned accepted = 0;
    for (unsigned round = 0; round < rounds && !::testing::Test::HasFailure(); round++)
    {
        std::wstring name = valid[round % 3];
        const unsigned count = 1 + random() % 3;
        for (unsigned i = 0; i < count; i++)
        {
            size_t at = random() % (name.size() + 1);
            switch (random() % 3)
            {
            case 0:
                name.insert(at, pieces[random() % (sizeof(pieces) / sizeof(pieces[0]))]);
                break;
            case 1:
                name.erase(at, random() % 4);
                break;
            default:
                name.insert(at, 1, (wchar_t) (1 + random() % 0x2FFF));
                break;
            }
        }
        if (!IsAcceptedEntryName(StringPtr(name.c_str()), StringPtr(L"MyGame.exe")))
            continue;
        accepted++;
        std::wstring path = folder + name;
        wchar_t full[MAX_PATH * 2];
        DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH * 2, full, nullptr);
        ASSERT_GT(length, 0u) << round;
        EXPECT_EQ(std::wstring(full, length), path) << round << " " << name;
    }
    // The pieces spoil most names, but not so many that nothing is tried.
    EXPECT_GT(accepted, rounds / 10);
}
