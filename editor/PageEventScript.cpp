#include "editor/PageEventScript.h"

namespace
{
// The payload travels as a JSON string literal (the page's bridge parses it back to the text)
// inside a single-quoted JavaScript string, so each of its own escapes is escaped once more.
void appendUnicodeEscape (std::string& out, juce::uint32 codeUnit)
{
    static constexpr char hex[] = "0123456789abcdef";
    const char escaped[] = { '\\', '\\', 'u', hex[(codeUnit >> 12) & 15], hex[(codeUnit >> 8) & 15],
                             hex[(codeUnit >> 4) & 15], hex[codeUnit & 15] };
    out.append (escaped, sizeof (escaped));
}

void appendCodePoint (std::string& out, juce::uint32 codePoint)
{
    if (codePoint < 0x10000)
    {
        appendUnicodeEscape (out, codePoint);
        return;
    }

    codePoint -= 0x10000;
    appendUnicodeEscape (out, 0xd800 + (codePoint >> 10));
    appendUnicodeEscape (out, 0xdc00 + (codePoint & 0x3ff));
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
    size_t i = 0;

    while (i < json.size())
    {
        auto runEnd = i;

        while (runEnd < json.size() && isPlainChar ((unsigned char) json[runEnd]))
            ++runEnd;

        script.append (json.substr (i, runEnd - i));
        i = runEnd;

        if (i == json.size())
            break;

        const auto c = (unsigned char) json[i];

        switch (c)
        {
            case '"':  script.append ("\\\\\"");   ++i; break;
            case '\\': script.append ("\\\\\\\\"); ++i; break;
            case '\'': script.append ("\\'");      ++i; break;
            case '\b': script.append ("\\\\b");    ++i; break;
            case '\f': script.append ("\\\\f");    ++i; break;
            case '\t': script.append ("\\\\t");    ++i; break;
            case '\r': script.append ("\\\\r");    ++i; break;
            case '\n': script.append ("\\\\n");    ++i; break;
            case 0x7f: script.push_back ((char) c); ++i; break;

            default:
                if (c < 0x20)
                {
                    appendUnicodeEscape (script, c);
                    ++i;
                }
                else
                {
                    appendCodePoint (script, readCodePoint (json, i));
                }
                break;
        }
    }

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
