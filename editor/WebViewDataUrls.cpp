#include "editor/WebViewDataUrls.h"

#include "core/JsonText.h"
#include "editor/PageEventScript.h"

#include <nlohmann/json.hpp>

namespace
{
constexpr std::string_view scriptStart =
    "(function () {\n"
    "var c = window.__kelvoroDataUrls || (window.__kelvoroDataUrls = new Map());\n";

// A context that lost what the editor had set (a page that reloaded, a script that failed)
// sends nothing and answers false: the editor then sends everything again. The text goes to
// the listeners as emitByBackend hands it on, without its round trip through a JSON string,
// which for the full-size map would make two more copies of it in the page's memory.
constexpr std::string_view scriptEnd =
    "for (var i = 0; i < e.length; ++i) if (! c.has (e[i][1])) return false;\n"
    "var t = '{' + e.map (function (x) { return x[0] + ':' + JSON.stringify (c.get (x[1])); }).join (',') + '}';\n"
    "var b = window.__JUCE__.backend;\n";
} // namespace

WebViewDataUrls::Prepared WebViewDataUrls::prepare (const juce::Identifier& event, const DataUrlMap::Entries& entries,
                                                    Document document) const
{
    Prepared prepared;
    prepared.document = document;

    std::string script (scriptStart);
    std::string list = "var e = [";
    int key = nextKey;

    for (const auto& [id, dataUrl] : entries)
    {
        const auto* buffer = dataUrl.toRawUTF8();
        int entryKey = 0;

        if (const auto found = held.find (buffer); found != held.end())
        {
            entryKey = found->second.first;
        }
        else if (const auto added = prepared.added.find (buffer); added != prepared.added.end())
        {
            entryKey = added->second.first;
        }
        else
        {
            entryKey = key++;
            prepared.added.emplace (buffer, std::make_pair (entryKey, dataUrl));
            script += "c.set (" + std::to_string (entryKey) + ", ";
            PageEventScript::appendJavaScriptString (script, PageEventScript::utf8Of (dataUrl));
            script += ");\n";
        }

        prepared.used.insert (entryKey);

        if (list.size() > 9)
            list += ", ";

        // The id as the compact form writes it, so the text built in the page is that form.
        list += "[";
        PageEventScript::appendJavaScriptString (list, toCompactJson (nlohmann::json (id.toStdString())));
        list += ", " + std::to_string (entryKey) + "]";
    }

    // What no document uses any more leaves the context.
    for (const auto& [buffer, entry] : held)
    {
        const auto k = entry.first;
        bool stillUsed = prepared.used.count (k) != 0;

        for (int other = 0; other < documentCount; ++other)
            stillUsed = stillUsed || (other != document && usedBy[other].count (k) != 0);

        if (! stillUsed)
        {
            prepared.released.insert (k);
            script += "c.delete (" + std::to_string (k) + ");\n";
        }
    }

    script += list + "];\n";
    script += scriptEnd;
    const auto name = "\"" + event.toString().toStdString() + "\"";
    script += "if (b.listeners && typeof b.listeners.emitEvent === 'function') b.listeners.emitEvent (" + name + ", t);\n"
              "else b.emitByBackend (" + name + ", JSON.stringify (t));\n"
              "return true;\n})();";
    prepared.script = juce::String (juce::CharPointer_UTF8 (script.data()), juce::CharPointer_UTF8 (script.data() + script.size()));
    return prepared;
}

void WebViewDataUrls::commit (Prepared prepared)
{
    for (auto& [buffer, entry] : prepared.added)
    {
        nextKey = std::max (nextKey, entry.first + 1);
        held.emplace (buffer, std::move (entry));
    }

    for (auto it = held.begin(); it != held.end();)
        it = prepared.released.count (it->second.first) != 0 ? held.erase (it) : std::next (it);

    usedBy[prepared.document] = std::move (prepared.used);
}

void WebViewDataUrls::forget()
{
    held.clear();

    for (auto& used : usedBy)
        used.clear();
}
