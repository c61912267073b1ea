// Test helper: opening an archive image and looking up each of its names,
// timed at n and 10 n names (Support/GrowthTiming.h), for names that a table
// could be made to chain together beside ordinary names of the same count.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Storage/ArchiveReading.h"
#include "Storage/TestResourceManager.h"
#include "Support/GrowthTiming.h"

namespace TavroTest
{

struct ArchiveNames
{
    const char*               mWhat;
    std::vector<std::wstring> mNames;   // 10 n of them
};

// For each set of names (the first ordinary: the measure of the others), an
// archive of type A opened by open(archive, image) on imageOf(names, count)
// with the first n or all names, then a lookup of each: the growth from n
// to 10 n must be that of the ordinary names, and the large archive must
// list them all and serve the last one's bytes, std::to_string of its index.
template <typename A, typename ImageOf, typename Open>
void ExpectLookupsGrowAsForOrdinaryNames(TestResourceManager& manager, const std::vector<ArchiveNames>& sets,
                                         size_t small, ImageOf imageOf, Open open)
{
    Growth ordinary = {0, 0};
    for (const ArchiveNames& set : sets)
    {
        const std::string smallImage = imageOf(set.mNames, small), largeImage = imageOf(set.mNames, 10 * small);
        A* archive   = nullptr;
        size_t found = 0;
        Growth growth = TenfoldGrowth(
            3,
            [&](bool large) {
                archive = new A(manager.GetLock(), manager.GetStreams(), L"", L"");
                found   = 0;
                if (!open(*archive, large ? largeImage : smallImage))
                    return;
                for (size_t i = 0; i < (large ? 10 * small : small); i++)
                    found += archive->HasResource(set.mNames[i].c_str()) ? 1 : 0;
            },
            [&] {
                EXPECT_EQ(found, archive->EnumerateResources(nullptr, nullptr, nullptr)) << set.mWhat;
                delete archive;
            });
        ::testing::Test::RecordProperty(std::string("open_and_find_ms_small_") + set.mWhat, (int) growth.mSmall);
        ::testing::Test::RecordProperty(std::string("open_and_find_ms_large_") + set.mWhat, (int) growth.mLarge);
        if (&set == &sets[0])
            ordinary = growth;
        EXPECT_TRUE(GrowsLikeOrdinaryInput(growth, ordinary))
            << set.mWhat << ": " << small << " names " << growth.mSmall << " ms, ten times as many "
            << growth.mLarge << " ms; ordinary names: " << ordinary.mSmall << " ms, " << ordinary.mLarge << " ms";

        A whole(manager.GetLock(), manager.GetStreams(), L"", L"");
        ASSERT_TRUE(open(whole, largeImage)) << set.mWhat;
        EXPECT_EQ(whole.EnumerateResources(nullptr, nullptr, nullptr), 10 * small) << set.mWhat;
        EXPECT_EQ(Read(&whole, set.mNames.back().c_str()), std::to_string(10 * small - 1)) << set.mWhat;
    }
}

} // namespace TavroTest
