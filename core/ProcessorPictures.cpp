#include "core/KelvoroAudioProcessor.h"

// The picture store: pictures received or added in local mode, and their editing.

bool KelvoroAudioProcessor::addPicture (const juce::String&, const juce::String&, nlohmann::json)
{
    return false;
}

bool KelvoroAudioProcessor::addLocalPicture (const juce::String&, const juce::String&)
{
    return false;
}

void KelvoroAudioProcessor::clearPictures()
{
}

void KelvoroAudioProcessor::removeLegacyPictureKeys (juce::ValueTree&)
{
}

void KelvoroAudioProcessor::moveLocalPictureToPosition (const juce::String&, int)
{
}

void KelvoroAudioProcessor::editLocalDescription (const juce::String&, const juce::String&)
{
}

void KelvoroAudioProcessor::deleteLocalPicture (const juce::String&)
{
}

void KelvoroAudioProcessor::loadLocalPicturesHD()
{
}

nlohmann::json KelvoroAudioProcessor::getLocalPicturesJson()
{
    return nullptr;
}
