#include "core/StrictXml.h"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{
// Attributes one element may carry. JUCE looks attributes and properties up one by one, so an
// element with very many of them costs time by the square of their number when it is built; the
// program writes about twenty.
constexpr int maxAttributes = 1024;

bool isXmlWhiteSpace (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Expat reports the document as events; the tree is put together here with an explicit stack.
// An element's children are kept aside until it ends and then prepended last to first, which
// costs one step each (appending walks the list of siblings).
class TreeBuilder
{
public:
    explicit TreeBuilder (XML_Parser p) : parser (p) {}

    std::unique_ptr<juce::XmlElement> takeRoot() { return std::move (root); }
    bool hasFailed() const noexcept { return failed; }

    static void XMLCALL onStart (void* self, const XML_Char* name, const XML_Char** attributes)
    {
        static_cast<TreeBuilder*> (self)->start (name, attributes);
    }

    static void XMLCALL onEnd (void* self, const XML_Char*)
    {
        static_cast<TreeBuilder*> (self)->end();
    }

    static void XMLCALL onText (void* self, const XML_Char* text, int length)
    {
        static_cast<TreeBuilder*> (self)->pendingText.append (text, (size_t) length);
    }

    // A document type declaration could declare entities: refused before any is read.
    static void XMLCALL onDoctype (void* self, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        static_cast<TreeBuilder*> (self)->fail();
    }

private:
    struct Open
    {
        std::unique_ptr<juce::XmlElement> element;
        std::vector<std::unique_ptr<juce::XmlElement>> children;
    };

    void fail()
    {
        failed = true;
        XML_StopParser (parser, XML_FALSE);
    }

    void start (const XML_Char* name, const XML_Char** attributes)
    {
        if (failed)
            return;

        flushText();

        if ((int) open.size() >= StrictXml::maxNesting)
            return fail();

        auto element = std::make_unique<juce::XmlElement> (juce::String::fromUTF8 (name));
        int count = 0;

        for (auto** a = attributes; *a != nullptr; a += 2)
        {
            if (++count > maxAttributes)
                return fail();

            element->setAttribute (juce::Identifier (juce::String::fromUTF8 (a[0])), juce::String::fromUTF8 (a[1]));
        }

        open.push_back ({ std::move (element), {} });
    }

    void end()
    {
        if (failed || open.empty())
            return;

        flushText();
        auto finished = std::move (open.back());
        open.pop_back();

        for (auto i = finished.children.rbegin(); i != finished.children.rend(); ++i)
            finished.element->prependChildElement (i->release());

        if (open.empty())
            root = std::move (finished.element);
        else
            open.back().children.push_back (std::move (finished.element));
    }

    // Text between two tags becomes one text element, unless it is only white space.
    void flushText()
    {
        if (pendingText.empty())
            return;

        const bool onlySpace = std::all_of (pendingText.begin(), pendingText.end(), isXmlWhiteSpace);

        if (! onlySpace && ! open.empty())
            open.back().children.push_back (std::unique_ptr<juce::XmlElement> (
                juce::XmlElement::createTextElement (juce::String::fromUTF8 (pendingText.data(), (int) pendingText.size()))));

        pendingText.clear();
    }

    XML_Parser parser;
    std::vector<Open> open;
    std::unique_ptr<juce::XmlElement> root;
    std::string pendingText;
    bool failed = false;
};

struct ParserDeleter
{
    void operator() (XML_Parser parser) const { XML_ParserFree (parser); }
};
} // namespace

namespace StrictXml
{
std::unique_ptr<juce::XmlElement> parse (const char* text, size_t length)
{
    if (text == nullptr)
        return nullptr;

    if (const auto* nul = static_cast<const char*> (std::memchr (text, 0, length)))
        length = (size_t) (nul - text);

    if (length == 0 || length > (size_t) std::numeric_limits<int>::max())
        return nullptr;

    // UTF-8 whatever the declaration names: both programs that write these files write UTF-8.
    const std::unique_ptr<XML_ParserStruct, ParserDeleter> parser (XML_ParserCreate ("UTF-8"));

    if (parser == nullptr)
        return nullptr;

    TreeBuilder builder (parser.get());
    XML_SetUserData (parser.get(), &builder);
    XML_SetElementHandler (parser.get(), TreeBuilder::onStart, TreeBuilder::onEnd);
    XML_SetCharacterDataHandler (parser.get(), TreeBuilder::onText);
    XML_SetStartDoctypeDeclHandler (parser.get(), TreeBuilder::onDoctype);
    XML_SetParamEntityParsing (parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

    const auto status = XML_Parse (parser.get(), text, (int) length, XML_TRUE);

    if (status != XML_STATUS_OK || builder.hasFailed())
        return nullptr;

    return builder.takeRoot();
}

bool isValidUtf8 (const char* bytes, size_t length) noexcept
{
    const auto* p = reinterpret_cast<const unsigned char*> (bytes);
    const auto* end = p + length;

    while (p < end)
    {
        const auto lead = *p++;

        if (lead < 0x80)
            continue;

        int more = 0;
        unsigned char low = 0x80, high = 0xbf;   // allowed range of the first continuation byte

        if (lead >= 0xc2 && lead <= 0xdf)      { more = 1; }
        else if (lead == 0xe0)                 { more = 2; low = 0xa0; }
        else if (lead == 0xed)                 { more = 2; high = 0x9f; }   // no surrogates
        else if (lead >= 0xe1 && lead <= 0xef) { more = 2; }
        else if (lead == 0xf0)                 { more = 3; low = 0x90; }
        else if (lead >= 0xf1 && lead <= 0xf3) { more = 3; }
        else if (lead == 0xf4)                 { more = 3; high = 0x8f; }   // up to U+10FFFF
        else                                   return false;

        if (end - p < more)
            return false;

        if (*p < low || *p > high)
            return false;

        for (int i = 1; i < more; ++i)
            if ((p[i] & 0xc0) != 0x80)
                return false;

        p += more;
    }

    return true;
}

juce::String legalText (const juce::String& text)
{
    const auto isLegal = [] (juce::juce_wchar c)
    {
        return c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c != 0xfffe && c != 0xffff);
    };

    auto t = text.getCharPointer();
    bool allLegal = true;

    for (auto c = t.getAndAdvance(); c != 0; c = t.getAndAdvance())
        if (! isLegal (c))
            allLegal = false;

    if (allLegal)
        return text;

    juce::String result;
    result.preallocateBytes (text.getNumBytesAsUTF8() + 8);

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        result += juce::String::charToString (isLegal (c) ? c : (juce::juce_wchar) 0xfffd);
    }

    return result;
}
} // namespace StrictXml
