#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <memory>
#include <optional>
#include <vector>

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

    // The TCP ports on which this process listens, ascending: its sockets (the socket:[inode]
    // links in /proc/self/fd) matched against the rows in state LISTEN of /proc/net/tcp and
    // /proc/net/tcp6. A hosted plug-in's sockets are the host's, so this finds the port of its
    // receiver without guessing. Any thread.
    std::vector<int> listeningTcpPorts();

    // The state block that puts Kelvoro in local mode when its processor restores it: XML
    // length, the XML block of <savedParams mode="2"/> as copyXmlToBinary writes it, JSON
    // length 0, picture count 0 (32-bit little-endian). Hand it over with setProcessorState.
    juce::MemoryBlock localModeStateBlock();

    // A hosted VST3's state passes through two layers of JUCE: its VST3 hosting keeps the state as
    // XML (<VST3PluginState> with the component's state in <IComponent>), and its VST3 plug-in
    // wrapper appends private data (the bypass) to the block the processor wrote. These pass the
    // processor's own block through both, so a host or a test deals with exactly what
    // setStateInformation and getStateInformation of the plug-in's processor see.
    // Message thread, as VST3 wants for state calls.
    void setProcessorState (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& processorBlock);
    std::optional<juce::MemoryBlock> getProcessorState (juce::AudioPluginInstance& plugin);

    // The two conversions on their own: the processor's block as JUCE's VST3 hosting takes it,
    // and the processor's block inside what it gives (none when that is not such a state).
    juce::MemoryBlock toVst3HostState (const juce::MemoryBlock& processorBlock);
    std::optional<juce::MemoryBlock> fromVst3HostState (const juce::MemoryBlock& hostState);
}
