// The reader of outside XML: what it takes, what it refuses, and the tree it builds.
#include "core/StrictXml.h"

#include <gtest/gtest.h>

namespace
{
// A refused text comes back as null, which is what the tests check for. Taking a std::string lets
// a text hold a NUL.
std::unique_ptr<juce::XmlElement> parse (const std::string& text)
{
    // A heap copy of exactly the text's size, so that a sanitizer sees any over-read.
    std::unique_ptr<char[]> exact (new char[text.size() + 1]);
    std::memcpy (exact.get(), text.data(), text.size());
    return StrictXml::parse (exact.get(), text.size());
}

// Every level is an <a>, the outermost included: nested (2) is <a><a></a></a>.
std::string nested (int levels)
{
    std::string text;

    for (int i = 0; i < levels; ++i)
        text += "<a>";

    for (int i = 0; i < levels; ++i)
        text += "</a>";

    return text;
}

// The names are numbered and all differ, so a refusal can only be due to their count and not to a
// repeated name.
std::string attributes (int count)
{
    std::string text = "<a";

    for (int i = 0; i < count; ++i)
        text += " n" + std::to_string (i) + "=\"\"";

    return text + "/>";
}
} // namespace

TEST (StrictXml, RefusesWhatTheStandardRefuses)
{
    // E5 needs two continuation bytes and 01 is none, C0 AF is "/" in two bytes instead of one,
    // and ED A0 80 would be U+D800. The 1025 attributes are one more than the limit test below
    // accepts.
    const std::pair<const char*, std::string> refused[] = {
        { "bytes that are not UTF-8", "<a b=\"\xE5\x01\x7E\"/>" },
        { "a cut-off UTF-8 sequence", "<a b=\"\xE5" },
        { "an overlong form", "<a b=\"\xC0\xAF\"/>" },
        { "an encoded surrogate", "<a b=\"\xED\xA0\x80\"/>" },
        { "a processing instruction followed by text, unclosed", "<savedParams mode=\"2\"><?x?>a" },
        { "a declaration that is not first", "<a/><?xml version=\"1.0\"?>" },
        { "a repeated attribute", "<a mode=\"2\" mode=\"1\"/>" },
        { "a document type", "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>" },
        { "an undeclared entity", "<a>&e;</a>" },
        { "a reference to a control character", "<a b=\"&#1;\"/>" },
        { "mismatched tags", "<a></b>" },
        { "two document elements", "<a/><b/>" },
        { "nothing but a declaration", "<?xml version=\"1.0\"?>" },
        { "nesting one level too deep", nested (StrictXml::maxNesting + 1) },
        { "10000 levels of nesting", nested (10000) },
        { "too many attributes", attributes (1025) },
        { "an empty text", "" },
    };

    for (const auto& [name, text] : refused)
        EXPECT_EQ (parse (text), nullptr) << name;
}

TEST (StrictXml, BuildsTheTreeJuceWouldBuild)
{
    const auto xml = parse ("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                            "<root a=\"caf\xC3\xA9\" b=\"&lt;&amp;&quot;&#10;\">\n  <first x=\"1\"/>\n"
                            "  text &amp; more<?pi data?><!-- note --><second><third/></second>\n</root>");
    // Stops here on null, since the lines below dereference the result.
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "root");
    EXPECT_EQ (xml->getStringAttribute ("a"), juce::String::fromUTF8 ("caf\xC3\xA9"));   // read as UTF-8 whatever the declaration says
    // The newline survives because it is given as &#10;; a raw one in an attribute would be read
    // as a space.
    EXPECT_EQ (xml->getStringAttribute ("b"), "<&\"\n");
    // The three are <first>, the text and <second>. White space alone, the processing instruction
    // and the comment add no child. Asserted because a missing child would be dereferenced below.
    ASSERT_EQ (xml->getNumChildElements(), 3);
    EXPECT_EQ (xml->getChildElement (0)->getTagName(), "first");
    EXPECT_TRUE (xml->getChildElement (1)->isTextElement());
    // Trimmed because the text starts with the line break and indent after <first>.
    EXPECT_EQ (xml->getChildElement (1)->getText().trim(), "text & more");
    EXPECT_EQ (xml->getChildElement (2)->getChildElement (0)->getTagName(), "third");

    // JUCE's own writer reads back to the same text.
    EXPECT_EQ (parse (xml->toString().toStdString())->toString(), xml->toString());
}

TEST (StrictXml, ReadsToTheDepthAndWidthLimitsAndStopsAtNul)
{
    EXPECT_NE (parse (nested (StrictXml::maxNesting)), nullptr);
    EXPECT_NE (parse (attributes (1024)), nullptr);

    // 100000 siblings are only two levels deep, so this shows that the limit counts depth and not
    // elements.
    std::string siblings = "<a>";
    for (int i = 0; i < 100000; ++i)
        siblings += "<b/>";
    const auto wide = parse (siblings + "</a>");
    ASSERT_NE (wide, nullptr);
    EXPECT_EQ (wide->getNumChildElements(), 100000);

    // Ten bytes are passed, but reading ends at the fifth, the NUL. Otherwise the unfinished
    // "<junk" would have the text refused.
    const auto cut = parse (std::string ("<a/>") + '\0' + "<junk");
    ASSERT_NE (cut, nullptr);
    EXPECT_EQ (cut->getTagName(), "a");
}

TEST (StrictXml, Utf8CheckFollowsTheStandard)
{
    // F4 8F BF BF is U+10FFFF, the last code point, and F4 90 80 80 would be the one after it.
    // "a\0b" needs its length of 3, or the string would end at the NUL, which is valid UTF-8.
    const std::pair<std::string, bool> cases[] = {
        { "", true }, { "plain", true }, { "caf\xC3\xA9", true }, { "\xE2\x82\xAC", true },
        { "\xF0\x9F\x98\x80", true }, { "\xF4\x8F\xBF\xBF", true }, { std::string ("a\0b", 3), true },
        { "\xE5\x01\x7E", false }, { "\xE0\x96", false }, { "\xE0\x97", false }, { "\xC0\xAF", false },
        { "\xC1\xBF", false }, { "\xE0\x80\xAF", false }, { "\xED\xA0\x80", false }, { "\xF4\x90\x80\x80", false },
        { "\xF5\x80\x80\x80", false }, { "\x80", false }, { "\xFF", false }, { "\xC3", false },
    };

    for (const auto& [bytes, valid] : cases)
        EXPECT_EQ (StrictXml::isValidUtf8 (bytes.data(), bytes.size()), valid) << juce::String::toHexString (bytes.data(), (int) bytes.size());
}

TEST (StrictXml, LegalTextReplacesOnlyWhatXmlCannotCarry)
{
    // Tab, line feed and carriage return are the only characters below U+0020 that XML 1.0 allows.
    EXPECT_EQ (StrictXml::legalText ("tab\tline\nreturn\r"), "tab\tline\nreturn\r");
    EXPECT_EQ (StrictXml::legalText (juce::String::fromUTF8 ("caf\xC3\xA9")), juce::String::fromUTF8 ("caf\xC3\xA9"));
    // U+0001 and U+FFFE each turn into one U+FFFD. The expected literal is split before the "b",
    // which would otherwise be read as another digit of \xBD.
    EXPECT_EQ (StrictXml::legalText (juce::String ("a") + juce::String::charToString (1) + "b" + juce::String::charToString (0xfffe)),
               juce::String::fromUTF8 ("a\xEF\xBF\xBD" "b\xEF\xBF\xBD"));
}
