#pragma once

#include <juce_core/juce_core.h>
#include <stdexcept>

// The sample phone picture (12 MP JPEG, 1.5 MB) of the benchmarks that hold many of them.
inline juce::MemoryBlock phonePicture()
{
    juce::MemoryBlock bytes;
    const auto file = juce::File (KELVORO_FIXTURES_DIR).getChildFile ("phone-4032x3024.jpg");

    if (! file.loadFileAsData (bytes))
        throw std::runtime_error ("missing fixture " + file.getFullPathName().toStdString());

    return bytes;
}
