#pragma once

#include <juce_core/juce_core.h>

// Ties a web stream to the thread-pool job that runs it: when the job is asked to stop (the
// processor's destructor interrupts its pools), the stream is cancelled, so the job's blocking
// request returns at once instead of at the end of its time-out. Outside a pool job it does
// nothing. Created and destroyed on the job's own thread, around the stream's whole use.
class CancelOnJobExit : private juce::Thread::Listener
{
public:
    explicit CancelOnJobExit (juce::WebInputStream& stream);
    ~CancelOnJobExit() override;

    // The job was asked to stop before or while the stream was in use.
    bool exitRequested() const;

private:
    // Called on the thread that interrupts the job.
    void exitSignalSent() override;

    juce::WebInputStream& stream;
    juce::ThreadPoolJob* const job;

    JUCE_DECLARE_NON_COPYABLE (CancelOnJobExit)
};
