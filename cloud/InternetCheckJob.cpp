#include "cloud/InternetCheckJob.h"

#include "core/KelvoroAudioProcessor.h"

InternetCheckJob::InternetCheckJob (KelvoroAudioProcessor& p)
    : juce::ThreadPoolJob (jobName), processor (&p)
{
}

juce::ThreadPoolJob::JobStatus InternetCheckJob::runJob()
{
    try
    {
        ApiRequest request;
        {
            const juce::ScopedLock sl (processor->stateLock);
            request = processor->baseRequest.createGetRequest (juce::String::fromUTF8 (makeUrl ("/").c_str()));
        }

        const auto response = request.execute();

        if (shouldExit())
            return jobHasFinished;

        {
            const juce::ScopedLock sl (processor->stateLock);
            processor->appState["status"]["internet"] = (response.statusCode == 200);
        }

        processor->triggerChange();
    }
    catch (const std::exception& e)
    {
        juce::Logger::writeToLog (juce::String ("Error checking the internet connection: ") + e.what());
    }
    catch (...)
    {
        juce::Logger::writeToLog ("Error checking the internet connection");
    }

    return jobHasFinished;
}
