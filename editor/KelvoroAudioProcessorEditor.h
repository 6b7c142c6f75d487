#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class KelvoroAudioProcessor;

// The plug-in's window: hosts the web page that shows and manages the pictures.
class KelvoroAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit KelvoroAudioProcessorEditor (KelvoroAudioProcessor& p);
    ~KelvoroAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;

private:
    KelvoroAudioProcessor& processorRef;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KelvoroAudioProcessorEditor)
};
