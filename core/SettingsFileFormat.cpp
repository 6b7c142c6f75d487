#include "core/SettingsFileFormat.h"

#include "core/PictureFiles.h"
#include "core/StrictXml.h"

namespace
{
constexpr const char* fileTag = "PROPERTIES";
constexpr const char* valueTag = "VALUE";
constexpr const char* nameAttribute = "name";
constexpr const char* valueAttribute = "val";

// As juce::PropertiesFile lays it out, every value as text.
std::unique_ptr<juce::XmlElement> documentOf (const juce::StringPairArray& values)
{
    auto document = std::make_unique<juce::XmlElement> (fileTag);
    const auto& keys = values.getAllKeys();
    const auto& texts = values.getAllValues();

    for (int i = 0; i < keys.size(); ++i)
    {
        auto* value = document->createNewChildElement (valueTag);
        value->setAttribute (nameAttribute, StrictXml::legalText (keys[i]));
        value->setAttribute (valueAttribute, StrictXml::legalText (texts[i]));
    }

    return document;
}

// JUCE's single-line writer indents an element that follows text as if it were multi-line, and
// then writes its null line break: an element after text anywhere in a value would crash it.
bool singleLineWriterCanWrite (const juce::XmlElement& top)
{
    std::vector<const juce::XmlElement*> pending { &top };

    while (! pending.empty())
    {
        const auto* element = pending.back();
        pending.pop_back();
        bool afterText = false;

        for (auto* child : element->getChildIterator())
        {
            if (child->isTextElement())
            {
                afterText = true;
                continue;
            }

            if (afterText)
                return false;

            pending.push_back (child);
        }
    }

    return true;
}

// An element value, as juce::PropertiesFile read it: the element's XML on one line. Mixed content
// that JUCE's writer cannot write keeps its text only.
juce::String elementValueText (const juce::XmlElement& element)
{
    if (! singleLineWriterCanWrite (element))
        return element.getAllSubText();

    return element.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
}
} // namespace

namespace SettingsFileFormat
{
Contents readText (const void* data, size_t size, bool ignoreCaseOfKeys)
{
    Contents contents;
    contents.values = juce::StringPairArray (ignoreCaseOfKeys);

    if (size == 0)
        return contents;

    contents.status = Contents::Status::damaged;
    const auto xml = StrictXml::parse (static_cast<const char*> (data), size);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (fileTag))
        return contents;

    for (auto* value : xml->getChildIterator())
    {
        if (value->isTextElement() || ! value->getTagName().equalsIgnoreCase (valueTag))
            continue;

        const auto name = value->getStringAttribute (nameAttribute);

        if (name.isEmpty())
            continue;

        const auto* element = value->getFirstChildElement();
        contents.values.set (name, element != nullptr ? elementValueText (*element)
                                                      : value->getStringAttribute (valueAttribute));
    }

    contents.status = Contents::Status::read;
    return contents;
}

Contents read (const juce::File& file, bool ignoreCaseOfKeys)
{
    juce::MemoryBlock bytes;

    if (! file.existsAsFile() || ! file.loadFileAsData (bytes))
    {
        Contents missing;
        missing.values = juce::StringPairArray (ignoreCaseOfKeys);

        // A file that is there but cannot be opened is not to be written over either.
        if (file.existsAsFile() && file.getSize() > 0)
            missing.status = Contents::Status::damaged;

        return missing;
    }

    return readText (bytes.getData(), bytes.getSize(), ignoreCaseOfKeys);
}

juce::String toText (const juce::StringPairArray& values)
{
    return documentOf (values)->toString();
}

bool write (const juce::File& file, const juce::StringPairArray& values)
{
    if (file == juce::File() || file.isDirectory() || ! file.getParentDirectory().createDirectory())
        return false;

    // The store's checked writer rather than XmlElement::writeTo: its descriptor is close-on-exec,
    // so a program the host starts during a save never holds the settings file, and a short write
    // leaves the old file in place.
    const auto text = documentOf (values)->toString ({});
    return PictureFiles::writeChecked (file, text.toRawUTF8(), text.getNumBytesAsUTF8());
}
} // namespace SettingsFileFormat
