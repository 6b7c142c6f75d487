#pragma once

#include <juce_core/juce_core.h>
#include <map>
#include <set>
#include <string>

#include "core/DataUrlMap.h"

//==============================================================================
// The data URLs that the page's script context holds, so that each one crosses to the web view
// once. An event for a picture map then carries only the data URLs the context does not hold
// yet, and the script builds the map's whole text there and hands it to the page's listeners
// as the event would: the page receives the same complete document. What crosses is small even
// when the map holds gigabytes of pictures: JUCE 8.0.6's Linux web view writes every character
// of a script through its JSON encoder, which takes seconds for a map of full-size pictures.
//
// A data URL is known by its text buffer: the store's strings are never changed in place, and
// this record holds a copy of each one it names, so no buffer can be freed and reused while it
// is recorded. Message thread only.
class WebViewDataUrls
{
public:
    enum Document { thumbnails, fullSize, documentCount };

    struct Prepared
    {
        juce::String script;
        Document document = thumbnails;
        std::map<const char*, std::pair<int, juce::String>> added;   // buffer -> key, pinned text
        std::set<int> used, released;
    };

    // The script that sends `entries` (the map's whole compact text) as `event`.
    Prepared prepare (const juce::Identifier& event, const DataUrlMap::Entries& entries, Document document) const;

    // The script was handed to the page: its context now holds what it set.
    void commit (Prepared prepared);

    // The page (re)loaded: its context holds nothing.
    void forget();

    size_t heldCount() const noexcept { return held.size(); }

private:
    std::map<const char*, std::pair<int, juce::String>> held;   // buffer -> key, pinned text
    std::set<int> usedBy[documentCount];
    int nextKey = 1;
};
