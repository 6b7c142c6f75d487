#include "cloud/InternetCheckJob.h"

#include "cloud/LogFailures.h"
#include "core/KelvoroAudioProcessor.h"

InternetCheckJob::InternetCheckJob (KelvoroAudioProcessor& p)
    : juce::ThreadPoolJob (jobName), processor (&p)
{
}

juce::ThreadPoolJob::JobStatus InternetCheckJob::runJob()
{
    logFailures ("Error checking the internet connection", [this] {
        ApiRequest request;
        {
            const juce::ScopedLock sl (processor->stateLock);
            request = processor->baseRequest.createGetRequest (juce::String::fromUTF8 (makeUrl ("/").c_str()));
        }

        // A redirect from the root is not the service answering (a captive portal sends one to
        // its login page): it reads as offline, with or without a login token.
        request.followRedirects = false;

        const auto response = request.execute();

        if (shouldExit())
            return;

        {
            const juce::ScopedLock sl (processor->stateLock);
            processor->appState["status"]["internet"] = (response.statusCode == 200);
        }

        processor->triggerChange();
    });

    return jobHasFinished;
}
