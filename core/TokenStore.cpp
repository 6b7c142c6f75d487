/*
 * Converts the login token between plain text and a marked base64 text, leaving the encryption to
 * the sealer. Both directions report failure as an empty string, which a caller cannot tell from
 * having no token.
 */
#include "core/TokenStore.h"

namespace TokenStore
{

juce::String toStoredForm (const juce::String& token, TokenSealer& sealer)
{
    if (token.isEmpty())
        return {};

    const auto utf8 = token.toUTF8();
    // sizeInBytes counts the terminating null, so "abc" measures 4 and 3 bytes are sealed.
    const auto sealed = sealer.seal (juce::MemoryBlock (utf8.getAddress(), utf8.sizeInBytes() - 1));

    if (! sealed.has_value())
    {
        juce::Logger::writeToLog ("Token store: the login token could not be sealed and is not kept");
        return {};
    }

    return marker + juce::Base64::toBase64 (sealed->getData(), sealed->getSize());
}

juce::String fromStoredForm (const juce::String& stored, TokenSealer& sealer)
{
    if (stored.isEmpty())
        return {};

    if (! stored.startsWith (marker))
        return stored;

    juce::MemoryOutputStream decoded;

    if (! juce::Base64::convertFromBase64 (decoded, stored.substring (marker.length())))
        return {};

    const auto plain = sealer.unseal (decoded.getMemoryBlock());

    if (! plain.has_value())
        return {};

    const auto* bytes = static_cast<const char*> (plain->getData());

    // fromUTF8 needs valid UTF-8, so the opened bytes are checked before they become text.
    if (! juce::CharPointer_UTF8::isValidString (bytes, (int) plain->getSize()))
        return {};

    return juce::String::fromUTF8 (bytes, (int) plain->getSize());
}

} // namespace TokenStore
