#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// The one reader of XML that comes from outside (a host project's saved tree, the settings file).
// Expat checks the text as the XML standard asks (UTF-8 only, whatever the declaration says;
// each attribute once; no document type declaration, so no entities of the document's own), and
// the element tree is built from its events with a stack of its own: nothing recurses as deep as
// the text nests. JUCE's own parser never sees these bytes.
namespace StrictXml
{
    // Deepest nesting of elements that is read. Building, copying, writing and deleting a tree
    // recurse once per level; the program itself writes at most two levels.
    constexpr int maxNesting = 256;

    // The document element, or none when the text is not well-formed XML, nests deeper than
    // maxNesting or holds a document type declaration. Text made only of white space between
    // elements is dropped, as JUCE's own parser does; comments and processing instructions are
    // skipped. Text ends at its first NUL byte, as JUCE's string of it would.
    std::unique_ptr<juce::XmlElement> parse (const char* text, size_t length);

    // True when the bytes are UTF-8 as the standard defines it: no overlong forms, no surrogates,
    // nothing beyond U+10FFFF, no cut-off sequence.
    bool isValidUtf8 (const char* bytes, size_t length) noexcept;

    // The text with every character that XML 1.0 cannot carry (control characters other than
    // tab, line feed and carriage return; U+FFFE, U+FFFF) replaced by U+FFFD. JUCE's writer would
    // write them as character references that no conforming reader takes back.
    juce::String legalText (const juce::String& text);
}
