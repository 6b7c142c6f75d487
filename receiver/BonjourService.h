#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace jucey
{

// One DNS-SD service registration, withdrawn when the object goes.
class BonjourService
{
public:
    // Told the outcome of the registration, on the service's processing thread.
    using RegistrationCallback = std::function<void (const BonjourService&, const juce::Result&)>;

    BonjourService (const juce::String& type, const juce::String& name, const juce::String& domain);

    // Stops the processing thread (which ends the registration) before anything else goes.
    ~BonjourService();

    // Registers the service on every interface with an empty TXT record. Only when the daemon
    // accepted it does a processing thread start to pump the daemon's replies.
    juce::Result registerService (RegistrationCallback callback, juce::uint16 portInNetworkByteOrder);

    // The names as the daemon last reported them (a conflict can rename the service).
    juce::String getType() const;
    juce::String getName() const;
    juce::String getDomain() const;

private:
    struct Pimpl;
    friend struct Pimpl;

    juce::CriticalSection namesLock;
    juce::String type, name, domain;   // [namesLock]
    std::unique_ptr<Pimpl> pimpl;

    JUCE_DECLARE_NON_COPYABLE (BonjourService)
};

// DNS-SD error code to result: ok for 0, otherwise a failure with the code's text.
juce::Result bonjourErrorToResult (int errorCode);

} // namespace jucey
