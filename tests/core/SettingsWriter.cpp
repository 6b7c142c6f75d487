// A second program on the same settings file: it saves its own keys one at a time while another
// copy of it does the same, then tells whether it sees every key of the other copy as well.
//   settings_writer <own prefix> <count> <folder> <other prefix>
// In <folder> it writes "<own prefix>.ready" once it is set up, starts when "go" appears, writes
// "<own prefix>.done" after its last save and re-reads the file once "<other prefix>.done" exists.
// Each wait has a deadline, so a copy whose partner died ends with a message instead of hanging.
#include "core/SharedSettings.h"

#include <juce_events/juce_events.h>

#include <iostream>

namespace
{
constexpr juce::uint32 deadlineMs = 100000;

bool waitFor (const juce::File& file)
{
    const auto end = juce::Time::getMillisecondCounter() + deadlineMs;

    while (! file.exists())
    {
        if (juce::Time::getMillisecondCounter() > end)
        {
            std::cout << file.getFileName() << " did not appear within " << deadlineMs << " ms" << std::endl;
            return false;
        }

        juce::Thread::sleep (1);
    }

    return true;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 5)
        return 2;

    juce::ScopedJuceInitialiser_GUI juce;
    const juce::String ownPrefix (argv[1]), otherPrefix (argv[4]);
    const int count = juce::String (argv[2]).getIntValue();
    const juce::File folder (juce::String::fromUTF8 (argv[3]));

    juce::PropertiesFile::Options options;
    options.applicationName = "Kelvoro";
    options.filenameSuffix = ".ini";
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;

    SharedSettings settings;
    settings.setStorageParameters (options);
    auto* user = settings.getUserSettings();

    folder.getChildFile (ownPrefix + ".ready").create();
    if (! waitFor (folder.getChildFile ("go")))
        return 4;

    for (int i = 0; i < count; ++i)
    {
        user->setValue (ownPrefix + juce::String (i), "set");

        if (! settings.saveIfNeeded())
            return 3;
    }

    folder.getChildFile (ownPrefix + ".done").create();
    if (! waitFor (folder.getChildFile (otherPrefix + ".done")))
        return 4;

    settings.reloadFromDisk();

    int missing = 0;

    for (const auto& prefix : { ownPrefix, otherPrefix })
        for (int i = 0; i < count; ++i)
            if (user->getValue (prefix + juce::String (i)) != "set")
                ++missing;

    std::cout << missing << " keys missing" << std::endl;
    return missing == 0 ? 0 : 1;
}
