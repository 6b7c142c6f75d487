#include "cloud/CancelOnJobExit.h"

CancelOnJobExit::CancelOnJobExit (juce::WebInputStream& s)
    : stream (s), job (juce::ThreadPoolJob::getCurrentThreadPoolJob())
{
    if (job != nullptr)
        job->addListener (this);
}

CancelOnJobExit::~CancelOnJobExit()
{
    // Once removed, no call of exitSignalSent is still running: the job's listener list calls
    // its listeners under the same lock.
    if (job != nullptr)
        job->removeListener (this);
}

bool CancelOnJobExit::exitRequested() const
{
    return job != nullptr && job->shouldExit();
}

void CancelOnJobExit::exitSignalSent()
{
    stream.cancel();
}
