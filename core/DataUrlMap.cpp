#include "core/DataUrlMap.h"

#include <atomic>

namespace
{
// Versions are drawn from one counter for every map, so that a map replaced by a copy of
// another (a state restore) can never show a version that a reader already saw on it.
juce::uint64 nextVersion() noexcept
{
    static std::atomic<juce::uint64> counter { 1 };
    return ++counter;
}
} // namespace

DataUrlMap& DataUrlMap::operator= (const DataUrlMap& other)
{
    map = other.map;
    changed();
    return *this;
}

DataUrlMap& DataUrlMap::operator= (Entries replacement)
{
    map = std::move (replacement);
    changed();
    return *this;
}

juce::String& DataUrlMap::operator[] (const juce::String& id)
{
    changed();
    return map[id];
}

size_t DataUrlMap::erase (const juce::String& id)
{
    const auto erased = map.erase (id);

    if (erased != 0)
        changed();

    return erased;
}

void DataUrlMap::clear()
{
    if (! map.empty())
        changed();

    map.clear();
}

void DataUrlMap::changed() noexcept
{
    version = nextVersion();
}
