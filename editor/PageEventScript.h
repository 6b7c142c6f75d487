#pragma once

#include <juce_core/juce_core.h>
#include <string>
#include <string_view>

//==============================================================================
// The script that delivers one page event: the call JUCE's emitEventIfBrowserIsVisible makes
// for a var holding the JSON text, written straight from the text in one pass. JUCE's own call
// escapes the payload character by character into new strings four times over, which for a
// map of full-size pictures (tens of megabytes) keeps the message thread for seconds.
//
// The page's listeners receive exactly the text appended here. Every script is plain ASCII:
// anything else is written as \u escapes, which the page reads as the same characters.
class PageEventScript
{
public:
    explicit PageEventScript (const juce::Identifier& event, size_t expectedJsonBytes = 0);

    // Any JSON text; escaped where it must be (quotes, backslashes, apostrophes, control and
    // non-ASCII characters).
    PageEventScript& append (std::string_view json);

    // Text that holds only characters needing no escape (isPlain): copied as it is.
    PageEventScript& appendPlain (std::string_view plainJson);

    // The whole script; the builder is empty afterwards.
    juce::String finish();

    // True when every character is printable ASCII other than the quote, the backslash and the
    // apostrophe: base64 data URLs are.
    static bool isPlain (std::string_view text) noexcept;

    // The script for a whole JSON text.
    static juce::String of (const juce::Identifier& event, std::string_view json);

    // Appends the text as a single-quoted JavaScript string literal, plain ASCII.
    static void appendJavaScriptString (std::string& script, std::string_view text);

    // The text's UTF-8 bytes, without a copy; valid while the string is.
    static std::string_view utf8Of (const juce::String& text) noexcept
    {
        return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
    }

private:
    std::string script;
};
