#include "core/SavedTreeXml.h"

#include "core/StrictXml.h"

#include <set>
#include <vector>

namespace
{
// The element's attributes as properties, or false when two of them name one property.
bool setProperties (juce::ValueTree& tree, const juce::XmlElement& xml)
{
    std::set<juce::String> names;

    for (int i = 0; i < xml.getNumAttributes(); ++i)
    {
        auto name = xml.getAttributeName (i);
        const auto& text = xml.getAttributeValue (i);
        juce::var value (text);

        if (name.startsWith ("base64:"))
        {
            juce::MemoryBlock bytes;

            if (bytes.fromBase64Encoding (text))
            {
                name = name.substring (7);
                value = juce::var (std::move (bytes));
            }
        }

        if (name.isEmpty() || ! names.insert (name).second)
            return false;

        tree.setProperty (juce::Identifier (name), value, nullptr);
    }

    return true;
}

// Live values may hold characters XML cannot carry (a track name from the host); the saved
// copy gets a stand-in character so that its tree still reads. Properties are flat, children
// were read from XML and so hold legal text already.
void makeTextLegal (juce::XmlElement& xml)
{
    for (int i = 0; i < xml.getNumAttributes(); ++i)
    {
        const auto& value = xml.getAttributeValue (i);
        const auto legal = StrictXml::legalText (value);

        if (legal != value)
            xml.setAttribute (juce::Identifier (xml.getAttributeName (i)), legal);
    }
}
} // namespace

namespace SavedTreeXml
{
std::optional<juce::ValueTree> toTree (const juce::XmlElement& xml)
{
    if (xml.isTextElement())
        return std::nullopt;

    juce::ValueTree root (xml.getTagName());
    std::vector<std::pair<const juce::XmlElement*, juce::ValueTree>> pending { { &xml, root } };

    while (! pending.empty())
    {
        auto [element, tree] = std::move (pending.back());
        pending.pop_back();

        if (! setProperties (tree, *element))
            return std::nullopt;

        for (auto* child : element->getChildIterator())
        {
            if (child->isTextElement())
                continue;

            juce::ValueTree childTree (child->getTagName());
            tree.appendChild (childTree, nullptr);
            pending.emplace_back (child, childTree);
        }
    }

    return root;
}

std::unique_ptr<juce::XmlElement> toXml (const juce::ValueTree& tree)
{
    auto xml = tree.createXml();

    if (xml != nullptr)
        makeTextLegal (*xml);

    return xml;
}
} // namespace SavedTreeXml
