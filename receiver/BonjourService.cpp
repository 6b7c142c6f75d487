#include "receiver/BonjourService.h"

namespace jucey
{

BonjourService::BonjourService (const juce::String& type, const juce::String& name, const juce::String& domain)
    : serviceType (type), serviceName (name), serviceDomain (domain)
{
}

BonjourService::~BonjourService() = default;

} // namespace jucey
