#include "tools/host/PluginHosting.h"

namespace PluginHosting
{

LoadedPlugin loadVst3 (const juce::File& bundle, double sampleRate, int blockSize)
{
    LoadedPlugin loaded;
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());

    if (found.isEmpty())
    {
        loaded.error = "no plug-in found in " + bundle.getFullPathName();
        return loaded;
    }

    loaded.description = *found.getFirst();
    loaded.instance = format.createInstanceFromDescription (loaded.description, sampleRate, blockSize, loaded.error);
    return loaded;
}

bool passesThroughUnchanged (juce::AudioPluginInstance& plugin, const juce::AudioChannelSet& layout, int blockSize)
{
    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add (layout);
    buses.outputBuses.add (layout);

    // Hosts change the layout only while the plug-in is not prepared.
    plugin.releaseResources();

    if (! plugin.setBusesLayout (buses))
        return false;

    plugin.prepareToPlay (48000.0, blockSize);

    const int channels = layout.size();
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::Random random (42);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);

    // Denormals and extremes must pass untouched too.
    buffer.setSample (0, 0, 1.0e-40f);
    buffer.setSample (0, 1, -1.0f);
    buffer.setSample (channels - 1, blockSize - 1, 1.0f);

    juce::AudioBuffer<float> original (buffer);
    juce::MidiBuffer midi;
    plugin.processBlock (buffer, midi);

    for (int c = 0; c < channels; ++c)
        if (std::memcmp (buffer.getReadPointer (c), original.getReadPointer (c), sizeof (float) * (size_t) blockSize) != 0)
            return false;

    return true;
}

} // namespace PluginHosting
