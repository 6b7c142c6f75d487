#include "editor/PageJson.h"

#include "core/JsonText.h"
#include "editor/PageEventScript.h"

namespace
{
size_t dataUrlBytes (const DataUrlMap::Entries& dataUrls)
{
    size_t bytes = 2;

    for (const auto& [id, dataUrl] : dataUrls)
        bytes += (size_t) id.getNumBytesAsUTF8() + (size_t) dataUrl.getNumBytesAsUTF8() + 6;

    return bytes;
}

// The object's text in pieces, in order: `write (piece, plain)`, where plain pieces hold only
// characters that need no escaping anywhere (PageEventScript::isPlain).
template <typename Write>
void writeDataUrls (const DataUrlMap::Entries& dataUrls, Write&& write)
{
    if (dataUrls.empty())
    {
        write ("{}", false);
        return;
    }

    bool first = true;

    for (const auto& [id, dataUrl] : dataUrls)
    {
        write (first ? "{" : ",", false);
        first = false;

        // Ids are short and may hold anything: the JSON library escapes them.
        write (toCompactJson (nlohmann::json (id.toStdString())), false);
        write (":", false);

        if (const auto url = PageEventScript::utf8Of (dataUrl); PageEventScript::isPlain (url))
        {
            write ("\"", false);
            write (url, true);
            write ("\"", false);
        }
        else
        {
            write (toCompactJson (nlohmann::json (dataUrl.toStdString())), false);
        }
    }

    write ("}", false);
}
} // namespace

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
    auto object = juce::DynamicObject::Ptr (new juce::DynamicObject());

    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);
        object->setProperty (name, tree.getProperty (name));
    }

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

    for (int i = 0; i < keys.size(); ++i)
        if (keys[i] != "userToken" && keys[i].isNotEmpty())
            object->setProperty (juce::Identifier (keys[i]), values[i]);

    return multiLine (juce::var (object.get()));
}

std::string dataUrlsJson (const DataUrlMap::Entries& dataUrls)
{
    std::string text;
    text.reserve (dataUrlBytes (dataUrls));
    writeDataUrls (dataUrls, [&] (std::string_view piece, bool) { text.append (piece); });
    return text;
}

juce::String dataUrlsEventScript (const juce::Identifier& event, const DataUrlMap::Entries& dataUrls)
{
    PageEventScript script (event, dataUrlBytes (dataUrls));
    writeDataUrls (dataUrls, [&] (std::string_view piece, bool plain) {
        if (plain)
            script.appendPlain (piece);
        else
            script.append (piece);
    });
    return script.finish();
}

} // namespace PageJson
