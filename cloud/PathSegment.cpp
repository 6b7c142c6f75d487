/*
 * Builds the encoded id byte by byte, so multi-byte UTF-8 characters become several escapes.
 */
#include "cloud/PathSegment.h"

#include <algorithm>

namespace
{
bool isUnreserved (unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
        || c == '-' || c == '.' || c == '_' || c == '~';
}
} // namespace

std::string encodePathSegment (const std::string& id)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    // ".." becomes "%2E%2E", while "a.b" keeps its dot.
    const bool onlyDots = ! id.empty() && std::all_of (id.begin(), id.end(), [] (char c) { return c == '.'; });

    std::string encoded;
    encoded.reserve (id.size());

    for (const char character : id)
    {
        // A negative char would give a negative index into hex; byte 0xC3 gives "%C3".
        const auto c = static_cast<unsigned char> (character);

        if (isUnreserved (c) && ! onlyDots)
        {
            encoded += character;
        }
        else
        {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 0x0f];
        }
    }

    return encoded;
}
