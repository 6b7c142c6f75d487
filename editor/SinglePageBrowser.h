#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

// The address of the page's development server (Vite), set by the build.
extern const juce::String devServerUrl;

// The editor's web view. It loads the page and nothing else: every navigation away from the
// page is cancelled, and the page opens outside addresses through the plug-in instead.
class SinglePageBrowser : public juce::WebBrowserComponent
{
public:
    using juce::WebBrowserComponent::WebBrowserComponent;

    bool pageAboutToLoad (const juce::String& newURL) override;
    void pageFinishedLoading (const juce::String& url) override;

    // Message thread, after each load of a page (also a reload).
    std::function<void()> onPageFinishedLoading;

    // The page's own root; in debug builds also the development server's root. Whole-text,
    // case-sensitive comparison.
    static bool isPageAddress (const juce::String& address);
};
