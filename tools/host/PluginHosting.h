#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <memory>

// Loads a VST3 module the way a host does, through JUCE's own VST3 hosting.
namespace PluginHosting
{
    struct LoadedPlugin
    {
        juce::PluginDescription description;
        std::unique_ptr<juce::AudioPluginInstance> instance;
        juce::String error;
    };

    // Must be called on the message thread.
    LoadedPlugin loadVst3 (const juce::File& bundle, double sampleRate = 48000.0, int blockSize = 512);

    // Runs one block of the given layout through the plug-in and tells whether every sample
    // came out exactly as it went in.
    bool passesThroughUnchanged (juce::AudioPluginInstance& plugin, const juce::AudioChannelSet& layout,
                                 int blockSize = 512);
}
