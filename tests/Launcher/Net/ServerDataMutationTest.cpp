// Hostile input for the launcher's readers of what servers and pages send:
// the three server-data layouts, the page address's loading size, host and
// cookie values, texts behind a sent message's pointer, and the list of
// refused loader libraries. Valid inputs built here
// are mutated under a fixed seed; the checks hold for any input: no fault
// (texts end right before an inaccessible page), bounded work, and results
// that the input can hold.
//
// TAVRO_MUTATION_ROUNDS (a multiple of the rounds) and TAVRO_MUTATION_SEED
// widen a hunting run; the defaults keep the program short.
#include <gtest/gtest.h>
#include <windows.h>

#include <random>
#include <string>
#include <vector>

#include "Launcher/Loader/LoaderHost.h"
#include "Launcher/Net/NetworkJobs.h"
#include "Launcher/Browser/PageSize.h"
#include "Launcher/Window/SentMessage.h"
#include "Support/GuardedBytes.h"
#include "Support/LogCapture.h"
#include "Support/MutationKnobs.h"
#include "Support/TextMutator.h"
#include "Launcher/TestServerDataLabels.h"

using namespace Tavro;

namespace
{

using Guarded = TavroTest::GuardedBytes;

// Longest time one reader may take on one small input.
const ULONGLONG _SLOW_MILLISECONDS = 2000;

// Mutations of a text with the readers' own punctuation and edge numbers.
TavroTest::TextMutator Mutator()
{
    return TavroTest::TextMutator(TavroTest::MutationSeed(), {
        "{", "}", "[", "]", ",", ":", "\"", "\\", ",{", "\\u", "\\ud800", "\\u00", "&", "?", "=", "#",
        "0", "-1", "2147483647", "4294967296", "-2147483649", "99999999999999999999", "\xFF", "\x80",
        "{\"name\":\"N\",\"url\":\"U\"}", "\"default\":", "w=", "h=", "sid=", "\"ret\":\"0\"",
    });
}

// The text's bytes as characters (each byte its own character, 0 ends it)
// placed right before an inaccessible page.
class GuardedWide
{
public:
    explicit GuardedWide(const std::string& text) : mBytes((text.size() + 1) * sizeof(wchar_t))
    {
        wchar_t* chars = Get();
        for (size_t i = 0; i < text.size(); i++)
            chars[i] = (wchar_t) (unsigned char) text[i];
        chars[text.size()] = 0;
    }
    wchar_t* Get() const { return reinterpret_cast<wchar_t*>(mBytes.Data()); }

private:
    Guarded mBytes;
};

ServerDataLabels Labels()
{
    return TavroTest::TestServerDataLabels();
}

// One record of the refused-library list: the digest, the message's length
// in characters, the message.
void AppendRecord(std::string& list, const Hash128& digest, const std::wstring& message)
{
    list.append(reinterpret_cast<const char*>(&digest), sizeof(digest));
    _dword count = (_dword) message.size();
    list.append(reinterpret_cast<const char*>(&count), sizeof(count));
    for (wchar_t c : message)
        list.append(reinterpret_cast<const char*>(&c), sizeof(c));
}

size_t CountOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        count++;
    return count;
}

// Parses the body in the layout and checks what holds for any body.
void CheckLayout(const std::string& body, char layout, bool flagLabel, const std::string& label)
{
    NetworkJobs jobs;
    ServerDataLabels labels = Labels();
    if (!flagLabel)
        labels.mIMFlagLabel = String();
    jobs.mJobBuffer.Append(body.data(), (_dword) body.size());
    ULONGLONG start = GetTickCount64();
    if (layout == 'A')
        jobs.ParseServerDataA(labels);
    else if (layout == 'B')
        jobs.ParseServerDataB(labels);
    else
        jobs.ParseServerDataC(labels);
    EXPECT_LT(GetTickCount64() - start, _SLOW_MILLISECONDS) << label;

    // A decoded or unescaped value is never longer than the body.
    const String* values[] = {&jobs.mStatus, &jobs.mUserName, &jobs.mIMFlag, &jobs.mIMUrl, &jobs.mCurrentServer,
                              &jobs.mLogoffURL};
    for (const String* value : values)
        EXPECT_LE(value->Length(), body.size()) << label;

    if (!StringPtr(jobs.mStatus).Equals(StringPtr(labels.mExpectedStatus)))
    {
        // Another status keeps nothing but itself, and drops the body.
        EXPECT_TRUE(jobs.mIMUrl.IsEmpty()) << label;
        EXPECT_TRUE(jobs.mUserName.IsEmpty()) << label;
        EXPECT_TRUE(jobs.mCurrentServer.IsEmpty()) << label;
        EXPECT_EQ(jobs.mServerNames.GetLength(), 0u) << label;
        EXPECT_EQ(jobs.mJobBuffer.GetSize(), 0u) << label;
        return;
    }

    ASSERT_EQ(jobs.mServerNames.GetLength(), jobs.mServerURLs.GetLength()) << label;
    if (layout == 'C')
    {
        EXPECT_EQ(jobs.mServerNames.GetLength(), 0u) << label;
        return;
    }
    // One server a listed object, and the current one when it is not listed.
    EXPECT_LE(jobs.mServerNames.GetLength(), CountOf(body, ",{") + 2) << label;
    bool currentListed = jobs.mCurrentServer.IsEmpty();
    for (_dword i = 0; i < jobs.mServerNames.GetLength(); i++)
    {
        EXPECT_FALSE(jobs.mServerNames[i].IsEmpty()) << label;
        EXPECT_FALSE(jobs.mServerURLs[i].IsEmpty()) << label;
        currentListed = currentListed || StringPtr(jobs.mServerNames[i]).Equals(StringPtr(jobs.mCurrentServer));
    }
    EXPECT_TRUE(currentListed) << label;
}

} // namespace

TEST(ServerDataMutation, MutatedAnswersInEveryLayout)
{
    const std::string valid[] = {
        "{\"ret\":\"0\",\"imflag\":\"1\",\"im\":\"http://im/\",\"user\":\"\\u5f20\",\"logoff\":\"http://o/\","
        "\"cur\":\"S9\",\"list\":[{\"name\":\"S1\",\"url\":\"http://g/s1?sid=1\"},"
        "{\"name\":\"S2\",\"url\":\"http://g/play?sid=2&x=1\"}]}",
        "{\"ret\":\"0\",\"data\":{\"im\":\"http://im/\",\"user\":\"bob\",\"cur\":\"Z\"},"
        "\"l\":[{\"name\":\"A\",\"url\":\"u\"},{\"name\":\"B\",\"url\":\"v\"}]}",
        "{\"ret\":\"0\",\"x\":{\"im\":\"http://im/c\"},\"user\":\"u\"}",
    };
    LogCapture quiet;
    // Every cut of the valid answers first, then mutations.
    for (const std::string& body : valid)
        for (size_t length = 0; length <= body.size(); length++)
            for (char layout : {'A', 'B', 'C'})
                CheckLayout(body.substr(0, length), layout, true, "cut at " + std::to_string(length));

    TavroTest::TextMutator mutator = Mutator();
    const unsigned rounds = TavroTest::MutationRounds(5000);
    for (unsigned round = 0; round < rounds; round++)
    {
        std::string body = mutator.Mutate(valid[round % 3]);
        std::string label = "round " + std::to_string(round);
        CheckLayout(body, "ABC"[round % 3], round % 2 == 0, label);
        if (::testing::Test::HasFailure())
        {
            ADD_FAILURE() << "body: " << body;
            return;
        }
    }
}

TEST(ServerDataMutation, MutatedPageAddresses)
{
    const std::string valid[] = {
        "http://g/play?w=800&h=600&sid=42#top",
        "http://g/play?x=1&zone=7&h=2147483647&w=-5",
    };
    TavroTest::TextMutator mutator = Mutator();
    const unsigned rounds = TavroTest::MutationRounds(1500);
    for (unsigned round = 0; round < rounds; round++)
    {
        std::string text = mutator.Mutate(valid[round % 2]);
        GuardedWide url(text);
        int width = -1, height = -1;
        PageSize::Read(StringPtr(url.Get()), width, height);
        if (wcschr(url.Get(), L'?') == nullptr)
        {
            EXPECT_EQ(width, 0) << text;
            EXPECT_EQ(height, 0) << text;
        }

        // A cookie value is a run of word characters right after its name.
        String value = ExtractCookieValue(StringPtr(url.Get()), StringPtr(L"sid"), StringPtr(L"zone"));
        if (!value.IsEmpty())
        {
            std::wstring whole(url.Get());
            EXPECT_TRUE(whole.find(L"sid=" + std::wstring(value.Get())) != std::wstring::npos ||
                        whole.find(L"zone=" + std::wstring(value.Get())) != std::wstring::npos)
                << text;
        }
        UrlHost(StringPtr(url.Get()));
        // The loader's host is a part of the address between its separators.
        String host = LoaderHost::ExtractUrlHost(StringPtr(url.Get()));
        EXPECT_TRUE(host.IsEmpty() || std::wstring(url.Get()).find(host.Get()) != std::wstring::npos) << text;
    }
}

TEST(ServerDataMutation, SentTextsEndWithinTheirPages)
{
    // A text whose end is missing before an inaccessible page is refused; one
    // that ends is taken, wherever its end lies.
    std::mt19937 random(TavroTest::MutationSeed());
    const unsigned rounds = TavroTest::MutationRounds(300);
    for (unsigned round = 0; round < rounds; round++)
    {
        size_t chars = 1 + random() % 5000;
        Guarded bytes(chars * sizeof(wchar_t));
        wchar_t* text = reinterpret_cast<wchar_t*>(bytes.Data());
        for (size_t i = 0; i < chars; i++)
            text[i] = (wchar_t) (1 + random() % 0xFFFE);
        EXPECT_FALSE(SentMessage::IsReadableText(text, 65536)) << chars;
        size_t end = random() % chars;
        text[end] = 0;
        EXPECT_TRUE(SentMessage::IsReadableText(text, 65536)) << chars << " " << end;
        EXPECT_TRUE(SentMessage::IsReadableText(text, end)) << end;
        if (end > 0)
        {
            EXPECT_FALSE(SentMessage::IsReadableText(text, end - 1)) << end;
        }
        EXPECT_TRUE(SentMessage::IsReadable(text, chars * sizeof(wchar_t)));
        EXPECT_FALSE(SentMessage::IsReadable(text, chars * sizeof(wchar_t) + 1));
    }
}

TEST(ServerDataMutation, CutAndMutatedRefusedLibraryLists)
{
    const Hash128 digests[] = {Hash128::ConstructFromWords(1, 2, 3, 4), Hash128::ConstructFromWords(5, 6, 7, 8),
                               Hash128::ConstructFromWords(9, 9, 9, 9)};
    const std::wstring messages[] = {L"old build", L"", L"unsafe, contact support"};
    std::string valid;
    std::vector<size_t> ends;
    for (int i = 0; i < 3; i++)
    {
        AppendRecord(valid, digests[i], messages[i]);
        ends.push_back(valid.size());
    }
    const Hash128 unlisted = Hash128::ConstructFromWords(7, 7, 7, 7);

    // A cut list still finds every record that lies wholly before the cut.
    for (size_t length = 0; length <= valid.size(); length++)
    {
        Guarded bytes(valid.data(), length);
        for (int i = 0; i < 3; i++)
        {
            String message(L"unchanged");
            bool listed = LoaderHost::FindBlacklistRecord(bytes.Data(), (_dword) length, digests[i], message);
            if (ends[i] <= length)
            {
                EXPECT_TRUE(listed) << length << " " << i;
                EXPECT_EQ(std::wstring(message.Get()), messages[i]) << length << " " << i;
            }
        }
        String message;
        EXPECT_FALSE(LoaderHost::FindBlacklistRecord(bytes.Data(), (_dword) length, unlisted, message)) << length;
    }

    // Mutated lists: counts set to edge values, bytes flipped, stretches
    // cut and repeated. A message found is never longer than the list holds.
    std::mt19937 random(TavroTest::MutationSeed());
    const _dword edges[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, (_dword) valid.size() / 2,
                            (_dword) valid.size() / 2 + 1};
    const unsigned rounds = TavroTest::MutationRounds(2000);
    for (unsigned round = 0; round < rounds && !::testing::Test::HasFailure(); round++)
    {
        std::string list = valid;
        const unsigned count = 1 + random() % 4;
        for (unsigned i = 0; i < count; i++)
        {
            size_t at = list.empty() ? 0 : random() % list.size();
            switch (random() % 5)
            {
            case 0:
                if (at + 4 <= list.size())
                {
                    _dword edge = edges[random() % (sizeof(edges) / sizeof(edges[0]))];
                    memcpy(&list[at], &edge, 4);
                }
                break;
            case 1:
                if (!list.empty())
                    list[at] ^= (char) (1 << (random() % 8));
                break;
            case 2:
                list.resize(at);
                break;
            case 3:
                list.erase(at, random() % 24);
                break;
            default:
                list.insert(random() % (list.size() + 1), list.substr(at, random() % 40));
                break;
            }
        }
        Guarded bytes(list.data(), list.size());
        for (const Hash128& digest : digests)
        {
            String message;
            ULONGLONG start = GetTickCount64();
            if (LoaderHost::FindBlacklistRecord(bytes.Data(), (_dword) list.size(), digest, message))
            {
                EXPECT_LE(message.Length() * sizeof(wchar_t) + sizeof(Hash128), list.size()) << round;
            }
            EXPECT_LT(GetTickCount64() - start, _SLOW_MILLISECONDS) << round;
        }
    }
}
