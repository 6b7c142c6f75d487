#include "receiver/ServiceName.h"

juce::String makeServiceName (juce::uint16 instanceNumber, const juce::String& trackTitle)
{
    const auto prefix = juce::String (instanceNumber) + "-";
    // No character is shorter than a byte: nothing past the first 63 can fit.
    auto title = trackTitle.substring (0, maxServiceNameBytes);

    while (title.isNotEmpty() && (int) (prefix + title).getNumBytesAsUTF8() > maxServiceNameBytes)
        title = title.dropLastCharacters (1);

    return prefix + title;
}
