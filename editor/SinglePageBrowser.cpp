#include "editor/SinglePageBrowser.h"

#ifndef KELVORO_DEV_SERVER_URL
 #define KELVORO_DEV_SERVER_URL "http://localhost:5173/"
#endif

const juce::String devServerUrl { KELVORO_DEV_SERVER_URL };

bool SinglePageBrowser::pageAboutToLoad (const juce::String& newURL)
{
    return isPageAddress (newURL);
}

void SinglePageBrowser::pageFinishedLoading (const juce::String&)
{
    if (onPageFinishedLoading != nullptr)
        onPageFinishedLoading();
}

bool SinglePageBrowser::isPageAddress (const juce::String& address)
{
    if (address == juce::WebBrowserComponent::getResourceProviderRoot())
        return true;

    // A shipped plug-in never loads from a local port: whatever listens there would get the
    // page's native functions.
   #if JUCE_DEBUG
    return address == devServerUrl;
   #else
    return false;
   #endif
}
