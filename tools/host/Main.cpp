// kelvoro-host: loads the installed Kelvoro VST3 like a host does, prints what it reports and
// checks that audio passes through unchanged.
#include "tools/host/PluginHosting.h"

#include <csignal>
#include <iostream>

int main (int argc, char** argv)
{
    std::signal (SIGPIPE, SIG_IGN);
    juce::ScopedJuceInitialiser_GUI juce;

    const auto bundle = argc > 1 ? juce::File (juce::String (argv[1]))
                                 : juce::File ("~/.vst3/Kelvoro.vst3");

    auto loaded = PluginHosting::loadVst3 (bundle);

    if (loaded.instance == nullptr)
    {
        std::cerr << "Could not load " << bundle.getFullPathName() << ": " << loaded.error << "\n";
        return 1;
    }

    const auto& d = loaded.description;
    std::cout << "Loaded " << bundle.getFullPathName() << "\n"
              << "  name:         " << d.name << "\n"
              << "  manufacturer: " << d.manufacturerName << "\n"
              << "  version:      " << d.version << "\n"
              << "  category:     " << d.category << "\n"
              << "  editor:       " << (loaded.instance->hasEditor() ? "yes" : "no") << "\n"
              << "  MIDI in/out:  " << (loaded.instance->acceptsMidi() ? "yes" : "no") << "/"
                                    << (loaded.instance->producesMidi() ? "yes" : "no") << "\n";

    bool allUnchanged = true;

    for (const auto& layout : { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono() })
    {
        const bool unchanged = PluginHosting::passesThroughUnchanged (*loaded.instance, layout);
        allUnchanged = allUnchanged && unchanged;
        std::cout << "  " << layout.getDescription() << " pass-through: " << (unchanged ? "bit for bit" : "CHANGED") << "\n";
    }

    loaded.instance->releaseResources();
    loaded.instance.reset();
    return allUnchanged ? 0 : 1;
}
