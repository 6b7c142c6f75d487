#pragma once

#include <juce_core/juce_core.h>
#include <map>

//==============================================================================
// Picture id -> data URL, the form in which the page receives pictures. Reads work as on a
// std::map; every write goes through the members below and counts as a change, so that an
// editor can tell whether the page already holds this map by comparing a number instead of
// megabytes of text. Guarded like the map it holds (the processor's stateLock).
class DataUrlMap
{
public:
    using Entries = std::map<juce::String, juce::String>;
    using value_type = Entries::value_type;
    using const_iterator = Entries::const_iterator;
    using iterator = const_iterator;   // entries change only through the writes below

    DataUrlMap() = default;
    DataUrlMap (const DataUrlMap&) = default;
    DataUrlMap& operator= (const DataUrlMap& other);
    DataUrlMap& operator= (Entries replacement);

    // The entry of the id, made empty when missing: a write, so it counts as a change.
    juce::String& operator[] (const juce::String& id);
    size_t erase (const juce::String& id);
    void clear();

    const Entries& entries() const noexcept                  { return map; }
    const_iterator begin() const noexcept                    { return map.begin(); }
    const_iterator end() const noexcept                      { return map.end(); }
    const_iterator find (const juce::String& id) const       { return map.find (id); }
    const juce::String& at (const juce::String& id) const    { return map.at (id); }
    size_t count (const juce::String& id) const              { return map.count (id); }
    bool empty() const noexcept                              { return map.empty(); }
    size_t size() const noexcept                             { return map.size(); }

    bool operator== (const DataUrlMap& other) const          { return map == other.map; }
    bool operator!= (const DataUrlMap& other) const          { return map != other.map; }

    // Changes with every write and never comes back to an earlier value, also across clear().
    // Never 0, which a reader can keep for "not seen yet".
    juce::uint64 getVersion() const noexcept                 { return version; }

private:
    void changed() noexcept;

    Entries map;
    juce::uint64 version = 1;
};
