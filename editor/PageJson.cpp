#include "editor/PageJson.h"

#include "core/JsonText.h"
#include "editor/PageEventScript.h"

namespace PageJson
{

juce::String compact (const nlohmann::json& value)
{
    return juce::String (toCompactJson (value));
}

juce::String multiLine (const juce::var& value)
{
    juce::MemoryOutputStream out;
    juce::JSON::writeToStream (out, value, juce::JSON::FormatOptions{}.withEncoding (juce::JSON::Encoding::ascii));
    return out.toString();
}

juce::var valueTreeToDynamicObject (const juce::ValueTree& tree)
{
    // The counted pointer keeps the object alive until the returned var takes its own share.
    auto object = juce::DynamicObject::Ptr (new juce::DynamicObject());

    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);
        object->setProperty (name, tree.getProperty (name));
    }

    // Children come after the properties because setProperty overwrites: a property and a child
    // both named "a" leave the child's object.
    for (const auto& child : tree)
        object->setProperty (child.getType(), valueTreeToDynamicObject (child));

    return juce::var (object.get());
}

juce::String valueTreeToJson (const juce::ValueTree& tree)
{
    return multiLine (valueTreeToDynamicObject (tree));
}

juce::String propertiesToJson (const juce::StringPairArray& properties)
{
    auto object = juce::DynamicObject::Ptr (new juce::DynamicObject());
    const auto& keys = properties.getAllKeys();
    const auto& values = properties.getAllValues();

    // An empty key is skipped because a juce::Identifier needs a non-empty name. Values stay
    // texts, so 1920 is written as "1920".
    for (int i = 0; i < keys.size(); ++i)
        if (keys[i] != "userToken" && keys[i].isNotEmpty())
            object->setProperty (juce::Identifier (keys[i]), values[i]);

    return multiLine (juce::var (object.get()));
}

std::string dataUrlsJson (const DataUrlMap::Entries& dataUrls)
{
    if (dataUrls.empty())
        return "{}";

    size_t bytes = 2;

    for (const auto& [id, dataUrl] : dataUrls)
        bytes += (size_t) id.getNumBytesAsUTF8() + (size_t) dataUrl.getNumBytesAsUTF8() + 6;

    std::string text;
    text.reserve (bytes);

    for (const auto& [id, dataUrl] : dataUrls)
    {
        text += text.empty() ? "{" : ",";

        // Ids are short and may hold anything: the JSON library escapes them, and any data URL
        // that is not plain base64.
        text += toCompactJson (nlohmann::json (id.toStdString()));
        text += ":";

        if (const auto url = PageEventScript::utf8Of (dataUrl); PageEventScript::isPlain (url))
            text.append ("\"").append (url).append ("\"");
        else
            text += toCompactJson (nlohmann::json (dataUrl.toStdString()));
    }

    return text + "}";
}

} // namespace PageJson
