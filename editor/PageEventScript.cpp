#include "editor/PageEventScript.h"

namespace
{
// The payload travels as a JSON string literal (the page's bridge parses it back to the text)
// inside a single-quoted JavaScript string, so each of its own escapes is escaped once more.
// backslashes: 2 inside the JSON string literal that the script carries, 1 in a plain
// JavaScript string.
void appendUnicodeEscape (std::string& out, juce::uint32 codeUnit, int backslashes = 2)
{
    static constexpr char hex[] = "0123456789abcdef";
    out.append ((size_t) backslashes, '\\');
    const char escaped[] = { 'u', hex[(codeUnit >> 12) & 15], hex[(codeUnit >> 8) & 15], hex[(codeUnit >> 4) & 15], hex[codeUnit & 15] };
    out.append (escaped, sizeof (escaped));
}

void appendCodePoint (std::string& out, juce::uint32 codePoint, int backslashes = 2)
{
    if (codePoint < 0x10000)
    {
        appendUnicodeEscape (out, codePoint, backslashes);
        return;
    }

    codePoint -= 0x10000;
    appendUnicodeEscape (out, 0xd800 + (codePoint >> 10), backslashes);
    appendUnicodeEscape (out, 0xdc00 + (codePoint & 0x3ff), backslashes);
}

// One UTF-8 sequence at text[i]; a malformed one reads as U+FFFD and one byte.
juce::uint32 readCodePoint (std::string_view text, size_t& i)
{
    const auto lead = (unsigned char) text[i];
    const int length = lead >= 0xf0 && lead < 0xf5 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 && lead < 0xe0 ? 2 : 0;

    if (length == 0 || i + (size_t) length > text.size())
    {
        ++i;
        return 0xfffd;
    }

    juce::uint32 codePoint = lead & (0x7fu >> length);

    for (int k = 1; k < length; ++k)
    {
        const auto next = (unsigned char) text[i + (size_t) k];

        if ((next & 0xc0) != 0x80)
        {
            ++i;
            return 0xfffd;
        }

        codePoint = (codePoint << 6) | (next & 0x3fu);
    }

    static constexpr juce::uint32 smallest[] = { 0, 0, 0x80, 0x800, 0x10000 };
    i += (size_t) length;

    if (codePoint < smallest[length] || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint < 0xe000))
        return 0xfffd;

    return codePoint;
}

constexpr bool isPlainChar (unsigned char c) noexcept
{
    return c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '\'';
}

// Copies the runs of plain characters as they are and hands each other character (at i, which
// it advances) to escape.
template <typename Plain, typename Escape>
void appendEscaped (std::string& out, std::string_view text, Plain&& plain, Escape&& escape)
{
    for (size_t i = 0; i < text.size();)
    {
        auto runEnd = i;

        while (runEnd < text.size() && plain ((unsigned char) text[runEnd]))
            ++runEnd;

        out.append (text.substr (i, runEnd - i));
        i = runEnd;

        if (i < text.size())
            escape (out, text, i);
    }
}

constexpr std::string_view scriptStart = "window.__JUCE__.backend.emitByBackend(\"";
constexpr std::string_view payloadStart = "\", '\"";
constexpr std::string_view scriptEnd = "\"');";
} // namespace

PageEventScript::PageEventScript (const juce::Identifier& event, size_t expectedJsonBytes)
{
    const auto name = event.toString();
    script.reserve (scriptStart.size() + (size_t) name.getNumBytesAsUTF8() + payloadStart.size()
                    + expectedJsonBytes + expectedJsonBytes / 16 + scriptEnd.size());
    script.append (scriptStart);
    appendPlain (std::string_view (name.toRawUTF8(), name.getNumBytesAsUTF8()));   // an identifier
    script.append (payloadStart);
}

bool PageEventScript::isPlain (std::string_view text) noexcept
{
    // A branch-free reduction, which the compiler can run many bytes at a time: the check runs
    // over every byte of every data URL sent.
    bool plain = true;

    for (const auto c : text)
        plain &= isPlainChar ((unsigned char) c);

    return plain;
}

PageEventScript& PageEventScript::appendPlain (std::string_view plainJson)
{
    jassert (isPlain (plainJson));
    script.append (plainJson);
    return *this;
}

PageEventScript& PageEventScript::append (std::string_view json)
{
    appendEscaped (script, json, isPlainChar, [] (std::string& out, std::string_view text, size_t& i) {
        const auto c = (unsigned char) text[i];

        switch (c)
        {
            case '"':  out.append ("\\\\\"");   ++i; break;
            case '\\': out.append ("\\\\\\\\"); ++i; break;
            case '\'': out.append ("\\'");      ++i; break;
            case '\b': out.append ("\\\\b");    ++i; break;
            case '\f': out.append ("\\\\f");    ++i; break;
            case '\t': out.append ("\\\\t");    ++i; break;
            case '\r': out.append ("\\\\r");    ++i; break;
            case '\n': out.append ("\\\\n");    ++i; break;
            case 0x7f: out.push_back ((char) c); ++i; break;

            default:
                if (c >= 0x20)
                {
                    appendCodePoint (out, readCodePoint (text, i));
                    break;
                }

                appendUnicodeEscape (out, c);
                ++i;
                break;
        }
    });

    return *this;
}

juce::String PageEventScript::finish()
{
    script.append (scriptEnd);

    // Plain ASCII: copied as it is, without reading it a character at a time.
    auto text = juce::String (juce::CharPointer_UTF8 (script.data()), juce::CharPointer_UTF8 (script.data() + script.size()));
    script = {};
    return text;
}

juce::String PageEventScript::of (const juce::Identifier& event, std::string_view json)
{
    return PageEventScript (event, json.size()).append (json).finish();
}

void PageEventScript::appendJavaScriptString (std::string& script, std::string_view text)
{
    script.push_back ('\'');

    const auto plain = [] (unsigned char c) { return isPlainChar (c) || c == '"'; };
    appendEscaped (script, text, plain, [] (std::string& out, std::string_view t, size_t& i) {
        const auto c = (unsigned char) t[i];

        if (c >= 0x80)
        {
            appendCodePoint (out, readCodePoint (t, i), 1);
            return;
        }

        if (c == '\\' || c == '\'')
            out.append ({ '\\', (char) c });
        else
            appendUnicodeEscape (out, c, 1);   // control characters

        ++i;
    });

    script.push_back ('\'');
}
