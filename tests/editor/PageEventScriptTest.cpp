// The script that hands an event to the page: what JUCE's own event call would make of the
// text, written in one pass, and plain ASCII for the Linux web view's pipe.
#include "editor/PageEventScript.h"
#include "editor/PageJson.h"
#include "tests/editor/EditorFixture.h"

#include <gtest/gtest.h>

namespace
{
// What emitEventIfBrowserIsVisible evaluates for a var holding the text (JUCE 8.0.6).
juce::String juceEventScript (const juce::Identifier& event, const juce::String& text)
{
    const auto objectAsString = juce::JSON::toString (juce::var (text), true);
    const auto escaped = objectAsString.replace ("\\", "\\\\").replace ("'", "\\'");
    return "window.__JUCE__.backend.emitByBackend(" + event.toString().quoted() + ", " + escaped.quoted ('\'') + ");";
}

bool isAscii (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p >= 0x80)
            return false;
    return true;
}

juce::String fromUtf8 (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}
} // namespace

TEST (PageEventScript, IsTheScriptOfJucesOwnEventCall)
{
    const std::string payloads[] = {
        "", "null", "{}", R"({"a":"b"})", R"({"q":"say \"hi\"","b":"back\\slash","s":"a/b"})",
        "{\"it's\":\"'quoted'\"}", "{\r\n  \"mode\": 2\r\n}", "tab\there", std::string ("\x01\x1f\x7f", 3),
        "\\u00e9 \\ud83d\\udcf7", R"({"p1":"data:image/jpeg;base64,/9j/4AAQ+abc=="})",
    };

    for (const auto& payload : payloads)
    {
        SCOPED_TRACE (payload);
        const auto script = PageEventScript::of ("cachedPicturesUpdate", payload);
        EXPECT_EQ (script, juceEventScript ("cachedPicturesUpdate", fromUtf8 (payload)));

        const auto read = RecordingEditor::readScript (script.toStdString());
        EXPECT_EQ (read.name, "cachedPicturesUpdate");
        EXPECT_EQ (read.json, payload);
    }
}

// Where JUCE's call would pass non-ASCII through (and the Linux pipe would then cut the message
// short), the script carries \u escapes that the page reads as the same text.
TEST (PageEventScript, NonAsciiAndMalformedTextBecomeEscapes)
{
    const struct { std::string text; std::string readBack; } cases[] = {
        { "\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x93\xb7", "\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x93\xb7" },
        { "\xe2\x80\xa8 line separator", "\xe2\x80\xa8 line separator" },
        { "cut \xe6\x97", "cut \xef\xbf\xbd\xef\xbf\xbd" },              // a sequence cut short
        { "lone \x80 byte", "lone \xef\xbf\xbd byte" },
        { "overlong \xc0\xaf", "overlong \xef\xbf\xbd\xef\xbf\xbd" },
        { "surrogate \xed\xa0\x80", "surrogate \xef\xbf\xbd" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto script = PageEventScript::of ("displayToast", c.text);
        EXPECT_TRUE (isAscii (script)) << script;
        EXPECT_EQ (RecordingEditor::readScript (script.toStdString()).json, c.readBack);
    }
}

TEST (PageJson, PicturesMapTextIsTheCompactForm)
{
    const auto nonAscii = std::string ("\xc3\xa9\xf0\x9f\x93\xb7");
    const DataUrlMap::Entries maps[] = {
        {},
        { { "p1", "data:image/jpeg;base64,/9j/4AAQ+abc==" } },
        { { "b", "data:image/png;base64,iVBO" }, { "a", "data:image/gif;base64,R0lG" }, { "c", "" } },
        { { "quote\"back\\slash'apostrophe", "data:image/jpeg;base64,AAAA" } },
        { { fromUtf8 (nonAscii), "data:image/jpeg;base64,AAAA" } },
        { { "odd", "data:text/plain,it's \"not\" base64\r\n" + fromUtf8 (nonAscii) } },
    };

    for (const auto& map : maps)
    {
        nlohmann::json object;
        for (const auto& [id, url] : map)
            object[id.toStdString()] = url.toStdString();
        const auto expected = map.empty() ? std::string ("{}") : PageJson::compact (object).toStdString();

        SCOPED_TRACE (expected);
        EXPECT_EQ (PageJson::dataUrlsJson (map), expected);
    }
}
