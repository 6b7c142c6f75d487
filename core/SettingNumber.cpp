/*
 * Walks the text once, past white space and sign, then gathers digits.
 */
#include "core/SettingNumber.h"

#include <limits>

int parseSettingNumber (const juce::String& text)
{
    auto p = text.getCharPointer();

    while (! p.isEmpty() && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
        ++p;

    bool negative = false;

    if (*p == '+' || *p == '-')
        negative = (p.getAndAdvance() == '-');

    juce::int64 value = 0;
    // One above the largest int, so "-2147483648" keeps its value. Capping at each digit stops
    // long input from overflowing.
    constexpr juce::int64 limit = (juce::int64) std::numeric_limits<int>::max() + 1;

    while (*p >= '0' && *p <= '9')
    {
        value = std::min (limit, value * 10 + (juce::int64) (p.getAndAdvance() - '0'));
    }

    if (negative)
        value = -value;

    return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(), (juce::int64) std::numeric_limits<int>::max(), value);
}
