// The main of the benchmark programs that make processors: JUCE's message thread, and a home
// folder of their own, so the settings file they write stays out of the user's.
#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>
#include <cstdlib>

int main (int argc, char** argv)
{
    // The processor writes its settings file; keep it out of the user's home.
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("kelvoro-bench", "");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    home.deleteRecursively();
    return 0;
}
