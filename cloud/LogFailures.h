#pragma once

#include <juce_core/juce_core.h>

#include <exception>

// Runs a background job's work so that nothing it throws leaves the thread pool: a failure is
// logged as "<what>: <reason>" (or just "<what>" when the reason is unknown) and the job ends.
template <typename Work>
void logFailures (const char* what, Work&& work) noexcept
{
    try
    {
        work();
    }
    catch (const std::exception& e)
    {
        juce::Logger::writeToLog (juce::String (what) + ": " + e.what());
    }
    catch (...)
    {
        juce::Logger::writeToLog (what);
    }
}
