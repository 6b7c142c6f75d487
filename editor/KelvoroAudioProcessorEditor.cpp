#include "editor/KelvoroAudioProcessorEditor.h"

#include "core/KelvoroAudioProcessor.h"

KelvoroAudioProcessorEditor::KelvoroAudioProcessorEditor (KelvoroAudioProcessor& p)
    : juce::AudioProcessorEditor (p), processorRef (p)
{
    setSize (850, 650);
}

KelvoroAudioProcessorEditor::~KelvoroAudioProcessorEditor() = default;

void KelvoroAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}
