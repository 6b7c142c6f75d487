// The JSON text forms the page receives, the argument conversions of the native functions and
// the web view's navigation guard.
#include "editor/NativeArguments.h"
#include "editor/PageJson.h"
#include "editor/SinglePageBrowser.h"

#include <gtest/gtest.h>

namespace
{
// Walks whole characters, not bytes. The limit also rejects 0x7f, while control characters such as
// the CR and LF of the multi-line form pass.
bool isAscii (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p > 0x7e)
            return false;
    return true;
}

// "é 日本 📷": two-, three- and four-byte UTF-8.
const auto nonAscii = juce::String::fromUTF8 ("\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x93\xb7");
} // namespace

TEST (PageJson, CompactFormIsSortedSpacelessAndAscii)
{
    // The input has b before a and z before y, so the expected text can only come from sorting at
    // both levels.
    const auto json = nlohmann::json::parse (R"({"b":[1,2.5,null,true],"a":{"z":"x","y":""}})");
    EXPECT_EQ (PageJson::compact (json), R"({"a":{"y":"","z":"x"},"b":[1,2.5,null,true]})");
    EXPECT_EQ (PageJson::compact (nlohmann::json()), "null");

    const auto text = PageJson::compact (nlohmann::json { { "d", nonAscii.toStdString() } });
    EXPECT_EQ (text, R"({"d":"\u00e9 \u65e5\u672c \ud83d\udcf7"})");
    EXPECT_EQ (nlohmann::json::parse (text.toStdString())["d"], nonAscii.toStdString());
}

TEST (PageJson, MultiLineFormKeepsOrderAndUsesCrLf)
{
    juce::ValueTree tree ("savedParams");
    // Set in an order that is not alphabetical, so that sorting would show: this form keeps the
    // order of insertion.
    tree.setProperty ("mode", 2, nullptr);
    tree.setProperty ("title", nonAscii, nullptr);
    tree.setProperty ("ratio", 0.5, nullptr);

    const auto text = PageJson::valueTreeToJson (tree);
    EXPECT_EQ (text, "{\r\n  \"mode\": 2,\r\n  \"title\": \"\\u00e9 \\u65e5\\u672c \\ud83d\\udcf7\",\r\n  \"ratio\": 0.5\r\n}");
    EXPECT_TRUE (isAscii (text));
    EXPECT_EQ (juce::JSON::parse (text)["title"].toString(), nonAscii);
    // Without properties there is no blank line between the braces. The tree's type name does not
    // appear in the output.
    EXPECT_EQ (PageJson::valueTreeToJson (juce::ValueTree ("savedParams")), "{\r\n}");
}

TEST (PageJson, ChildrenFollowPropertiesAndTheLastOfATypeWins)
{
    juce::ValueTree tree ("savedParams");
    // The property shares its name with the children's type and claims the first place in the
    // output. Each later child replaces the value but not the position: n is 1, then 2, and the
    // member stays ahead of other, although the second child was appended after it.
    tree.setProperty ("child", "a property", nullptr);
    juce::ValueTree first ("child"), second ("child"), other ("other");
    first.setProperty ("n", 1, nullptr);
    second.setProperty ("n", 2, nullptr);
    tree.appendChild (first, nullptr);
    tree.appendChild (other, nullptr);
    tree.appendChild (second, nullptr);

    EXPECT_EQ (PageJson::valueTreeToJson (tree),
               "{\r\n  \"child\": {\r\n    \"n\": 2\r\n  },\r\n  \"other\": {\r\n  }\r\n}");
}

TEST (PageJson, SettingsAreTextMembersWithoutTheToken)
{
    juce::StringPairArray settings;
    settings.set ("versionNumber", "3");
    // Placed between other settings, so the expected text also shows that leaving it out disturbs
    // neither the commas nor the order.
    settings.set ("userToken", "secret");
    settings.set ("resize", "1");
    settings.set ("localSaveFolder", nonAscii);

    const auto text = PageJson::propertiesToJson (settings);
    EXPECT_EQ (text, "{\r\n  \"versionNumber\": \"3\",\r\n  \"resize\": \"1\",\r\n  \"localSaveFolder\": \"\\u00e9 \\u65e5\\u672c \\ud83d\\udcf7\"\r\n}");
    EXPECT_FALSE (text.contains ("secret"));
}

TEST (NativeArguments, Conversions)
{
    juce::Array<juce::var> args { juce::var ("text"), juce::var (42), juce::var (true), juce::var (false), juce::var(),
                                  juce::var (-3.9), juce::var ("12abc"), juce::var ("abc"), juce::var ((juce::int64) 1500),
                                  juce::var (1.0e300) };

    // The position is the index into args, and the last two rows lie outside it. Text without a
    // leading number gives 0, and 1.0e300 is clamped to the largest int instead of overflowing.
    const struct { int position; const char* text; int number; bool hasOptional; } cases[] = {
        { 0, "text", 0, true },
        { 1, "42", 42, true },
        { 2, "1", 1, true },
        { 3, "0", 0, true },
        { 4, "", 0, false },            // null
        { 5, "-3.9", -3, true },        // truncated toward zero
        { 6, "12abc", 12, true },       // leading integer
        { 7, "abc", 0, true },
        { 8, "1500", 1500, true },
        { 9, "1.0e300", std::numeric_limits<int>::max(), true },
        { 10, "", 0, false },           // beyond the end
        { -1, "", 0, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.position);
        EXPECT_EQ (NativeArguments::text (args, c.position), c.text);
        EXPECT_EQ (NativeArguments::number (args, c.position), c.number);
        // Unlike text(), which returns an empty string for null and for a missing argument, this
        // form lets the caller tell "not given" from a value that was given.
        const auto optional = NativeArguments::optionalText (args, c.position);
        // An assertion, so that a wrong presence ends the test before the value is compared.
        ASSERT_EQ (optional.has_value(), c.hasOptional);
        if (optional)
        {
            EXPECT_EQ (*optional, c.text);
        }
    }
}

TEST (SinglePageBrowser, LoadsOnlyThePage)
{
    const auto root = juce::WebBrowserComponent::getResourceProviderRoot();
   #if JUCE_DEBUG
    // Only debug builds may load the page from the development server, so the expectation for that
    // row depends on the build.
    const bool devServerAllowed = true;
   #else
    const bool devServerAllowed = false;
   #endif

    // The comparison is exact: a missing final slash, different case or an added file name is
    // enough to refuse an address that otherwise matches.
    const struct { juce::String address; bool allowed; } cases[] = {
        { root, true },
        { devServerUrl, devServerAllowed },
        { devServerUrl.dropLastCharacters (1), false },
        { devServerUrl.toUpperCase(), false },
        { root + "index.html", false },
        { root.toUpperCase(), false },
        { "https://example.invalid/", false },
        { "", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (SinglePageBrowser::isPageAddress (c.address), c.allowed) << c.address;

    // The row that drops the last character relies on this form, since it is meant to remove only
    // the final slash.
    EXPECT_TRUE (devServerUrl.startsWith ("http://localhost:") && devServerUrl.endsWith ("/")) << devServerUrl;
}
