#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <nlohmann/json.hpp>

#include <string>

#include "core/DataUrlMap.h"

// The two JSON text forms the page receives. Both are plain ASCII (non-ASCII written as \uXXXX
// escapes, which the page reads as the same text): the Linux web view counts characters where
// it should count bytes, so any other byte would cut the message short.
namespace PageJson
{
    // One line, no spaces, object members in key order.
    juce::String compact (const nlohmann::json& value);

    // juce::JSON's multi-line form: two-space indents, CR LF line breaks, members in the order
    // they were set.
    juce::String multiLine (const juce::var& value);

    // The tree as an object: its properties in order, then one member per child type holding
    // that child's object (the last child of a type wins, and a child replaces a property of
    // the same name). The tree's own type is not written.
    juce::var valueTreeToDynamicObject (const juce::ValueTree& tree);

    // valueTreeToDynamicObject written multi-line.
    juce::String valueTreeToJson (const juce::ValueTree& tree);

    // Every setting as a text member, in key order, without the login token.
    juce::String propertiesToJson (const juce::StringPairArray& properties);

    // A picture map as the compact object id -> data URL, in key order, "{}" when empty: the
    // text compact() makes of it, written in one pass. A data URL that needs no escaping (a
    // base64 one never does) is copied as it is.
    std::string dataUrlsJson (const DataUrlMap::Entries& dataUrls);
}
