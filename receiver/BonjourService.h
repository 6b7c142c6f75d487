#pragma once

#include <juce_core/juce_core.h>

namespace jucey
{

// One DNS-SD service registration, withdrawn when the object goes.
class BonjourService
{
public:
    BonjourService (const juce::String& type, const juce::String& name, const juce::String& domain);
    ~BonjourService();

private:
    juce::String serviceType, serviceName, serviceDomain;

    JUCE_DECLARE_NON_COPYABLE (BonjourService)
};

} // namespace jucey
