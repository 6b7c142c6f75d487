// The picture maps' change count: what tells an editor whether the page already holds a map.
#include "core/DataUrlMap.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

TEST (DataUrlMap, EveryWriteChangesTheVersionAndNoReadDoes)
{
    const struct { const char* what; std::function<void (DataUrlMap&)> act; bool changes; } cases[] = {
        { "set an entry", [] (DataUrlMap& m) { m["b"] = "data:,b"; }, true },
        { "set an entry to the text it holds", [] (DataUrlMap& m) { m["a"] = "data:,a"; }, true },
        { "erase an entry", [] (DataUrlMap& m) { m.erase ("a"); }, true },
        { "erase a missing id", [] (DataUrlMap& m) { m.erase ("zz"); }, false },
        { "clear", [] (DataUrlMap& m) { m.clear(); }, true },
        { "replace whole", [] (DataUrlMap& m) { m = DataUrlMap::Entries { { "c", "data:,c" } }; }, true },
        { "replace by a copy of itself", [] (DataUrlMap& m) { const DataUrlMap copy (m); m = copy; }, true },
        { "reads", [] (DataUrlMap& m) {
              const auto& r = m;
              (void) r.find ("a"); (void) r.count ("a"); (void) r.at ("a"); (void) r.size(); (void) r.empty();
              for (const auto& entry : r) (void) entry;
          }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        DataUrlMap map;
        map["a"] = "data:,a";
        const auto before = map.getVersion();

        c.act (map);

        EXPECT_NE (before, 0u);
        EXPECT_EQ (map.getVersion() != before, c.changes);
    }
}

// Clearing an empty map changes nothing the page could hold; a cleared map refilled with the
// same entries still counts as changed, and no version ever comes back.
TEST (DataUrlMap, VersionsNeverComeBack)
{
    DataUrlMap map;
    const auto fresh = map.getVersion();
    map.clear();
    EXPECT_EQ (map.getVersion(), fresh);

    std::set<juce::uint64> seen { fresh };

    for (int i = 0; i < 3; ++i)
    {
        map["a"] = "data:,a";
        EXPECT_TRUE (seen.insert (map.getVersion()).second);
        map.clear();
        EXPECT_TRUE (seen.insert (map.getVersion()).second);
    }

    DataUrlMap other;
    other["a"] = "data:,a";
    map = other;
    EXPECT_TRUE (seen.insert (map.getVersion()).second);
    EXPECT_EQ (map, other);
}
