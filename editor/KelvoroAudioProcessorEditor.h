#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/DataUrlMap.h"
#include "editor/FullScreenImageWindow.h"
#include "editor/SinglePageBrowser.h"
#include "editor/WebViewDataUrls.h"

class KelvoroAudioProcessor;

// The plug-in's window: one web view showing the page, which acts through the native functions
// and learns of every change through whole-document events.
//
// Message thread only. The processor's data is read under its stateLock, and the lock is never
// held while anything is handed to the web view.
class KelvoroAudioProcessorEditor : public juce::AudioProcessorEditor,
                                    public juce::ValueTree::Listener,
                                    private juce::AsyncUpdater
{
public:
    explicit KelvoroAudioProcessorEditor (KelvoroAudioProcessor& p);
    ~KelvoroAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    //==============================================================================
    // Page events: each sends one whole document. These are also what the page asks for
    // through native functions, so they always send; the trigger listener sends a picture
    // document only when the page does not hold it yet.
    void sendAppProperties();
    void sendStatus();
    void sendParameters();
    void sendProjects();
    void sendLocalPictures();
    void sendCachedPictures();
    void sendCachedPicturesHD();
    void displayToast (nlohmann::json toast);

    // The page (re)loaded: it holds its initialisation data again, and events sent before its
    // listeners existed are lost, so no picture document counts as held any more.
    void pageLoaded();

    // Picture id to thumbnail data URL, compact; "{}" when there is none. May throw.
    juce::String getCachedPicturesJson();

    //==============================================================================
    // What the native functions do beyond calling the processor.
    void setSelectedProjectId (std::optional<juce::String> projectId);
    void setSelectedVersionId (std::optional<juce::String> versionId);
    void setSelectedTrackId (std::optional<juce::String> trackId);
    void syncProjects();
    void openInFullscreen (const juce::String& pictureId);
    juce::Image pictureForFullscreen (const juce::String& pictureId);   // full size first, else the thumbnail
    void showInFullscreen (const juce::Image& image);
    void closeFullscreen();
    void openToExternal (const juce::String& address);

    // The web view's set-up: the six initialisation entries (a snapshot of the processor now),
    // the native functions and the resource provider.
    juce::WebBrowserComponent::Options browserOptions();

    KelvoroAudioProcessor& getProcessor() const noexcept { return processorRef; }
    FullScreenImageWindow& getFullScreenWindow() const noexcept { return *fullScreenWindow; }

    // The web view, or nullptr when no display was reachable when the editor opened (a web view
    // child started then would die, and the host with it on the next write).
    SinglePageBrowser* getBrowser() const noexcept { return browser.get(); }

protected:
    // Hands one event's script (PageEventScript) to the page: false when there is no page to
    // take it (no web view, or a hidden one), which then holds nothing new. Not called with
    // stateLock held by this editor.
    // whenRun, when given, learns later (on the message thread) whether the script answered
    // false (true) or anything else, an error included (false).
    virtual bool deliverScript (const juce::String& script, std::function<void (bool)> whenRun = nullptr);

private:
    enum class Unchanged { send, skip };

    void handleAsyncUpdate() override;
    void answerTrigger (const juce::String& value);
    bool sendEvent (const juce::Identifier& event, std::string_view json);
    void sendLocalPictures (Unchanged unchanged);
    void sendDataUrls (const juce::Identifier& event, const DataUrlMap& map, juce::uint64& heldVersion, Unchanged unchanged);
    int currentMode();
    void writeSelection (const juce::Identifier& property, const juce::String& value);
    void emitSelectionEvents();
    std::optional<juce::File> ownPictureFolder();
    template <typename Build>
    void sendBuiltUnderStateLock (const juce::Identifier& event, Build&& build);

    KelvoroAudioProcessor& processorRef;
    std::unique_ptr<SinglePageBrowser> browser;
    std::unique_ptr<FullScreenImageWindow> fullScreenWindow;

    // Trigger values heard while the writer held stateLock, answered from the message loop.
    std::vector<juce::String> pendingTriggers;

    // What the page holds of the picture documents, as far as this editor handed them over:
    // the version of each map and the local pictures text. 0 and none: not known, send.
    juce::uint64 heldThumbnailsVersion = 0;
    juce::uint64 heldFullSizeVersion = 0;
    std::optional<std::string> heldLocalPictures;
    WebViewDataUrls webViewDataUrls;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KelvoroAudioProcessorEditor)
};
