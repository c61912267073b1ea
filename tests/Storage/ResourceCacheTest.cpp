// The resource cache: names in any spelling, bare names through the
// manifest's mapping or the manager's search paths, the counters, the
// disabled state and types out of range.
#include <gtest/gtest.h>

#include <cstdint>

#include "Common/Kernel.h"
#include "Storage/ResourceCache.h"
#include "Storage/ResourceManager.h"
#include "Storage/ResourceManifest.h"
#include "Support/LogCapture.h"

using namespace Tavro;

namespace
{

// Owns one cache for a test's scope. Constructing it makes it the kernel's cache, and the
// destructor hands it back through Release rather than delete.
struct Cache
{
    Cache() : mCache(new ResourceCache()) {}
    ~Cache() { mCache->Release(); }
    ResourceCache* operator->() { return mCache; }
    ResourceCache* mCache;
};

} // namespace

TEST(ResourceCacheTest, FullNamesInAnySpellingAndTheCounters)
{
    Cache cache;
    // Construction alone registers the cache with the kernel. A fresh cache with no requests
    // reports a hit rate of zero.
    EXPECT_EQ(Kernel::GetInstance()->mResourceCache, cache.mCache);
    EXPECT_EQ(cache->GetHitRate(), 0.0f);
    // A pointer-sized value survives whole.
    uintptr_t value = (uintptr_t) 0x123456789ABCDEF0ull;
    // Stored under a mixed-case name with backslashes, yet the lower-case lookup with slashes
    // below hits, so names are compared in one canonical form.
    cache->Add(2, L"Tex\\A.DDS", value);
    EXPECT_EQ(cache->Find(2, L"tex/a.dds"), value);
    EXPECT_EQ(cache->GetRequests(), 1u);
    EXPECT_EQ(cache->GetHits(), 1u);
    // A matching name under another type misses, and misses still count as requests.
    EXPECT_EQ(cache->Find(3, L"tex/a.dds"), 0u);
    EXPECT_EQ(cache->Find(2, L"tex\\missing.dds"), 0u);
    // One hit out of three requests, so the hit rate is 1 / 3 as a float.
    EXPECT_EQ(cache->GetHitRate(), 0.33333334f);

    // The dotted name resolves to tex\a.dds, so it replaces the first entry's value instead of
    // adding an entry, and the count stays 1.
    cache->Add(2, L"tex\\x\\..\\a.dds", 7);
    EXPECT_EQ(cache->Find(2, L"TEX\\A.dds"), 7u);
    EXPECT_EQ(cache->GetCount(), 1u);
    // Removal succeeds once; a second removal, or one under an unknown type and name, returns
    // false.
    EXPECT_TRUE(cache->Remove(2, L"tex/A.dds"));
    EXPECT_FALSE(cache->Remove(2, L"tex/A.dds"));
    EXPECT_FALSE(cache->Remove(5, L"never"));
    EXPECT_EQ(cache->GetCount(), 0u);
}

TEST(ResourceCacheTest, DisabledCacheNeitherFindsNorTakesNorCounts)
{
    Cache cache;
    cache->Add(1, L"a.png", 1);
    cache->SetEnabled(false);
    EXPECT_FALSE(cache->IsEnabled());
    EXPECT_EQ(cache->Find(1, L"a.png"), 0u);
    // Adds are dropped while disabled, as the lookup of b.png after re-enabling shows.
    cache->Add(1, L"b.png", 2);
    // The lookup made while disabled was not counted.
    EXPECT_EQ(cache->GetRequests(), 0u);
    // Removal works while disabled.
    EXPECT_TRUE(cache->Remove(1, L"a.png"));
    cache->SetEnabled(true);
    EXPECT_EQ(cache->Find(1, L"b.png"), 0u);
    EXPECT_EQ(cache->GetCount(), 0u);
}

TEST(ResourceCacheTest, BareNamesThroughTheManifestOrTheSearchPaths)
{
    Cache cache;
    cache->Add(0, L"data\\ui\\a.png", 10);
    cache->Add(0, L"data\\old\\a.png", 20);
    EXPECT_EQ(cache->Find(0, L"a.png"), 0u);   // no manager, no manifest

    ResourceManager* manager = new ResourceManager();
    manager->AddSearchPath(L"data\\old");
    manager->AddSearchPath(L"Data/UI");
    // With both folders registered, the Data/UI entry is the one found, though that path was added
    // second.
    EXPECT_EQ(cache->Find(0, L"a.png"), 10u);
    // The path is removed even though it is spelled differently from when it was added.
    manager->RemoveSearchPath(L"data\\ui");
    EXPECT_EQ(cache->Find(0, L"a.png"), 20u);

    ResourceManifest* manifest = new ResourceManifest();
    manifest->SetEnabled(true);
    manifest->AddMapping(L"data\\ui\\a.png");
    // With an enabled manifest only its mapping counts.
    EXPECT_EQ(cache->Find(0, L"A.png"), 10u);
    // A bare name without a mapping misses rather than falling back to the search paths.
    EXPECT_EQ(cache->Find(0, L"b.png"), 0u);
    manifest->SetEnabled(false);
    // Disabling the manifest sends bare-name lookups back to the search paths.
    EXPECT_EQ(cache->Find(0, L"a.png"), 20u);
    manifest->Release();
    manager->Release();
    // The four successful bare-name lookups count as hits; the two misses do not.
    EXPECT_EQ(cache->GetHits(), 4u);
}

TEST(ResourceCacheTest, TypesOutOfRangeAreReported)
{
    Cache cache;
    LogCapture log;
    // Type 16 is outside the cache's range, so Add, Find and Remove each log an assertion error
    // naming their own source location and change nothing.
    cache->Add(16, L"a", 1);
    EXPECT_EQ(cache->Find(16, L"a"), 0u);
    EXPECT_FALSE(cache->Remove(16, L"a"));
    EXPECT_TRUE(log.ErrorContains(L"restype < _MAX_RESCACHE"));
    EXPECT_TRUE(log.ErrorContains(L"Source\\Storage\\ResourceCache:41"));
    EXPECT_TRUE(log.ErrorContains(L"Source\\Storage\\ResourceCache:108"));
    EXPECT_TRUE(log.ErrorContains(L"Source\\Storage\\ResourceCache:132"));
    EXPECT_EQ(cache->GetCount(), 0u);
    // The out-of-range Find is not counted as a request.
    EXPECT_EQ(cache->GetRequests(), 0u);
}

TEST(ResourceCacheTest, ReleaseClearsTheKernel)
{
    ResourceCache* cache = new ResourceCache();
    cache->Add(0, L"x", 1);
    // Release clears the kernel's pointer even while entries remain.
    cache->Release();
    EXPECT_EQ(Kernel::GetInstance()->mResourceCache, nullptr);
}
