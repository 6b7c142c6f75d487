#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>
#include <optional>

// The property tree as the host state block carries it, in both directions. JUCE's own
// ValueTree::fromXml recurses once per level of the document; this walks it with a stack.
namespace SavedTreeXml
{
    // The tree of an element read from outside, properties and child trees as
    // juce::ValueTree::fromXml makes them (an attribute named "base64:NAME" whose value decodes
    // becomes binary NAME; text is dropped). None when two attributes of one element would name
    // the same property: the tree would run with one of them and save the other.
    std::optional<juce::ValueTree> toTree (const juce::XmlElement& xml);

    // The element to save, with every text made of characters the reader takes back.
    std::unique_ptr<juce::XmlElement> toXml (const juce::ValueTree& tree);
}
