#include "editor/KelvoroAudioProcessorEditor.h"

#include "core/JsonText.h"
#include "core/KelvoroAudioProcessor.h"
#include "core/PictureFiles.h"
#include "editor/ExternalOpener.h"
#include "editor/NativeFunctions.h"
#include "editor/PageEventScript.h"
#include "editor/PageJson.h"
#include "editor/WebViewChildGuard.h"
#include "webui/WebResourceProvider.h"

namespace
{
constexpr int defaultWidth = 850;
constexpr int defaultHeight = 650;
constexpr int minimumWidth = 600;
constexpr int minimumHeight = 500;

// Without a display neither the browser nor the full-screen viewer is shown, but the editor can
// still be constructed.
bool displayReachable()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

// Every emitter: the text is made (under the lock where it reads shared data) and sent after;
// whatever throws on the way drops that event and nothing else.
template <typename Send>
void dropOnFailure (Send&& send)
{
    try
    {
        send();
    }
    catch (...)
    {
    }
}

// An initialisation entry that cannot be made starts the page as if there were nothing yet.
template <typename Make>
juce::String entryOr (const char* fallback, Make&& make)
{
    try
    {
        return make();
    }
    catch (...)
    {
        return fallback;
    }
}

} // namespace

// Runs before the browser exists, when sendEvent would drop everything, so the page's first data
// has to travel inside the options.
juce::WebBrowserComponent::Options KelvoroAudioProcessorEditor::browserOptions()
{
        auto& owner = processorRef;

    auto options = juce::WebBrowserComponent::Options{}
                       .withBackend (juce::WebBrowserComponent::Options::Backend::defaultBackend);

   #if JUCE_WINDOWS
    // WebView2 keeps its profile in the user data folder. Its default place is beside the host's
    // executable, which is often not writable, so the temp folder is named instead.
    options = options.withBackend (juce::WebBrowserComponent::Options::Backend::webview2)
                     .withWinWebView2Options (juce::WebBrowserComponent::Options::WinWebView2{}
                                                  .withUserDataFolder (juce::File::getSpecialLocation (juce::File::tempDirectory)));
   #endif

    options = options.withNativeIntegrationEnabled();

    const auto appProperties = entryOr ("{}", [&] {
        return PageJson::propertiesToJson (owner.appProperties.userValues());
    });
    // Each snapshot takes the lock for itself, so writers can get in between and the entries may
    // date from slightly different moments.
    const auto status = entryOr ("null", [&] {
        const juce::ScopedLock sl (owner.stateLock);
        return PageJson::compact (owner.appState);
    });
    const auto parameters = entryOr ("{}", [&] {
        const juce::ScopedLock sl (owner.stateLock);
        return PageJson::valueTreeToJson (owner.valueTreeState.state);
    });
    const auto projects = entryOr ("null", [&] {
        const juce::ScopedLock sl (owner.stateLock);
        return PageJson::compact (owner.projectsDocument);
    });
    const auto cachedPictures = entryOr ("{}", [&] { return getCachedPicturesJson(); });
    const auto localPictures = entryOr ("null", [&] { return PageJson::compact (owner.getLocalPicturesJson()); });

    options = options.withInitialisationData ("appProperties", appProperties)
                     .withInitialisationData ("status", status)
                     .withInitialisationData ("parameters", parameters)
                     .withInitialisationData ("projects", projects)
                     .withInitialisationData ("cachedPictures", cachedPictures)
                     .withInitialisationData ("localPictures", localPictures);

    // The with... calls return a changed copy of the options, so a result that is not assigned
    // back is lost.
    for (auto& function : makeNativeFunctions (*this))
        options = options.withNativeFunction (function.name, std::move (function.function));

    std::optional<juce::String> allowedOrigin;
   #if JUCE_DEBUG
    // An origin is scheme, host and port without a trailing slash, so a slash at the end of the
    // URL would keep it from matching. Builds without JUCE_DEBUG pass no extra origin.
    allowedOrigin = devServerUrl.trimCharactersAtEnd ("/");
   #endif

    return options.withResourceProvider ([] (const juce::String& path) { return provideResource (path); }, allowedOrigin);
}

KelvoroAudioProcessorEditor::KelvoroAudioProcessorEditor (KelvoroAudioProcessor& p)
    : juce::AudioProcessorEditor (p), processorRef (p)
{
    juce::ignoreUnused (webViewChildGuardLinked);

    if (displayReachable())
    {
        browser = std::make_unique<SinglePageBrowser> (browserOptions());
        browser->onPageFinishedLoading = [this] { pageLoaded(); };
    }

    fullScreenWindow = std::make_unique<FullScreenImageWindow>();

    // Host threads write the tree (and replace it on a restore) under the lock.
    {
        const juce::ScopedLock sl (processorRef.stateLock);
        processorRef.valueTreeState.state.addListener (this);
    }

    if (browser != nullptr)
    {
        addAndMakeVisible (*browser);
        browser->goToURL (juce::WebBrowserComponent::getResourceProviderRoot());
    }

    int width = defaultWidth, height = defaultHeight;
    {
        const juce::ScopedLock sl (processorRef.stateLock);
        const auto& tree = processorRef.valueTreeState.state;
        height = (int) tree.getProperty ("height", defaultHeight);
        width = (int) tree.getProperty ("width", defaultWidth);
    }

    setSize (width, height);
    setResizable (true, true);
    setResizeLimits (minimumWidth, minimumHeight, std::numeric_limits<int>::max(), std::numeric_limits<int>::max());
}

KelvoroAudioProcessorEditor::~KelvoroAudioProcessorEditor()
{
    {
        // Writers notify listeners while holding this lock, so taking it waits for a callback
        // already in progress on another thread.
        const juce::ScopedLock sl (processorRef.stateLock);
        processorRef.valueTreeState.state.removeListener (this);
    }

    // Comes after the listener is removed, so that no new trigger can queue another update. An
    // update left pending would call into a destroyed editor.
    cancelPendingUpdate();
}

void KelvoroAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void KelvoroAudioProcessorEditor::resized()
{
    {
        const juce::ScopedLock sl (processorRef.stateLock);
        auto& tree = processorRef.valueTreeState.state;
        // A changed value calls valueTreePropertyChanged on this thread with the lock still held;
        // it returns at once there because the property is not "trigger".
        tree.setProperty ("width", getWidth(), nullptr);
        tree.setProperty ("height", getHeight(), nullptr);
    }

    if (browser != nullptr)
        browser->setBounds (getLocalBounds());
}

//==============================================================================
// The trigger is written inside stateLock, and a write to the web view can block on Linux: the
// value is taken now and answered from the message loop, once the writer has let go.
void KelvoroAudioProcessorEditor::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (property.toString() != "trigger")
        return;

    juce::String value;
    {
        // The writing thread usually holds this lock already. A juce::CriticalSection can be
        // entered again by its owner, so this does not deadlock.
        const juce::ScopedLock sl (processorRef.stateLock);
        value = tree.getProperty ("trigger").toString();
    }

    // The text "null" asks for nothing. A ValueTree reports only real changes, so writing
    // "projects" twice in a row notifies once; writing "null" in between makes the second request
    // count.
    if (value == "null")
        return;

    pendingTriggers.push_back (value);
    // Several calls before the message loop runs lead to a single handleAsyncUpdate, which is why
    // the values are kept in a list.
    triggerAsyncUpdate();
}

void KelvoroAudioProcessorEditor::handleAsyncUpdate()
{
    // The list is emptied before answering, so a trigger raised by an answer waits for the next
    // update and does not disturb this loop.
    auto triggers = std::exchange (pendingTriggers, {});

    for (const auto& value : triggers)
        answerTrigger (value);
}

void KelvoroAudioProcessorEditor::answerTrigger (const juce::String& value)
{
    if (value == "toasts")
    {
        for (auto& toast : processorRef.takePendingToasts())
            displayToast (std::move (toast));
    }
    else if (value == "projects")
    {
        sendProjects();
    }
    else if (value == "pictures")
    {
        if (currentMode() == 2)
            sendLocalPictures (Unchanged::skip);
        else
            sendDataUrls ("cachedPicturesUpdate", processorRef.pictureDataUrls, heldThumbnailsVersion, Unchanged::skip);
    }
    else if (value == "picturesHD")
    {
        sendDataUrls ("cachedPicturesHDUpdate", processorRef.pictureDataUrlsHD, heldFullSizeVersion, Unchanged::skip);
    }
    else
    {
        // A refresh of anything, which the 30 s tick also raises: the small documents are sent,
        // the picture maps only when they changed since the page was last handed them.
        sendAppProperties();
        sendParameters();
        sendStatus();

        if (currentMode() == 2)
            sendLocalPictures (Unchanged::skip);
        else
            sendProjects();
    }
}

int KelvoroAudioProcessorEditor::currentMode()
{
    const juce::ScopedLock sl (processorRef.stateLock);
    // A missing property converts to 0, which callers treat like any mode other than 2.
    return (int) processorRef.valueTreeState.state.getProperty ("mode");
}

//==============================================================================
bool KelvoroAudioProcessorEditor::deliverScript (const juce::String& script, std::function<void (bool)> whenRun)
{
    // What emitEventIfBrowserIsVisible does, with a script made without its copies.
    if (browser == nullptr || ! browser->isVisible())
        return false;

    if (whenRun == nullptr)
    {
        browser->evaluateJavascript (script, nullptr);
        return true;
    }

    // The browser keeps the callback and calls it on the message thread while it exists; the
    // browser is the editor's.
    browser->evaluateJavascript (script, [whenRun = std::move (whenRun)] (juce::WebBrowserComponent::EvaluationResult result) {
        const auto* value = result.getResult();
        whenRun (value != nullptr && value->isBool() && ! (bool) *value);
    });
    return true;
}

bool KelvoroAudioProcessorEditor::sendEvent (const juce::Identifier& event, std::string_view json)
{
    return deliverScript (PageEventScript::of (event, json));
}

void KelvoroAudioProcessorEditor::pageLoaded()
{
    webViewDataUrls.forget();
    heldThumbnailsVersion = 0;
    heldFullSizeVersion = 0;
    heldLocalPictures.reset();
}

void KelvoroAudioProcessorEditor::sendAppProperties()
{
    dropOnFailure ([&] {
        const auto json = PageJson::propertiesToJson (processorRef.appProperties.userValues());
        sendEvent ("appPropertiesUpdate", PageEventScript::utf8Of (json));
    });
}

// Builds the text while holding the state lock and sends it after: writing to the web view can
// block, and the audio and network threads must not wait for it.
template <typename Build>
void KelvoroAudioProcessorEditor::sendBuiltUnderStateLock (const juce::Identifier& event, Build&& build)
{
    dropOnFailure ([&] {
        juce::String json;
        {
            const juce::ScopedLock sl (processorRef.stateLock);
            json = build();
        }
        sendEvent (event, PageEventScript::utf8Of (json));
    });
}

void KelvoroAudioProcessorEditor::sendStatus()
{
    sendBuiltUnderStateLock ("statusUpdate", [this] { return PageJson::compact (processorRef.appState); });
}

void KelvoroAudioProcessorEditor::sendParameters()
{
    sendBuiltUnderStateLock ("parametersUpdate", [this] { return PageJson::valueTreeToJson (processorRef.valueTreeState.state); });
}

void KelvoroAudioProcessorEditor::sendProjects()
{
    sendBuiltUnderStateLock ("projectsUpdate", [this] { return PageJson::compact (processorRef.projectsDocument); });
}

void KelvoroAudioProcessorEditor::sendLocalPictures()
{
    sendLocalPictures (Unchanged::send);
}

void KelvoroAudioProcessorEditor::sendLocalPictures (Unchanged unchanged)
{
    dropOnFailure ([&] {
        // A few kilobytes (no picture data): compared as text, which also covers what the
        // document takes from outside the maps (the mode, the files in the picture folder).
        auto json = toCompactJson (processorRef.getLocalPicturesJson());

        if (unchanged == Unchanged::send || json != heldLocalPictures)
        {
            heldLocalPictures.reset();

            if (sendEvent ("localPicturesUpdate", json))
                heldLocalPictures = std::move (json);
        }

        sendDataUrls ("cachedPicturesUpdate", processorRef.pictureDataUrls, heldThumbnailsVersion, unchanged);
        sendDataUrls ("cachedPicturesHDUpdate", processorRef.pictureDataUrlsHD, heldFullSizeVersion, unchanged);
    });
}

void KelvoroAudioProcessorEditor::sendCachedPictures()
{
    dropOnFailure ([&] {
        sendDataUrls ("cachedPicturesUpdate", processorRef.pictureDataUrls, heldThumbnailsVersion, Unchanged::send);
    });
}

void KelvoroAudioProcessorEditor::sendCachedPicturesHD()
{
    dropOnFailure ([&] {
        sendDataUrls ("cachedPicturesHDUpdate", processorRef.pictureDataUrlsHD, heldFullSizeVersion, Unchanged::send);
    });
}

// The map is copied under the lock (its strings are shared, not copied); the script carries
// only the data URLs the page's context does not hold yet (WebViewDataUrls). The full-size map
// is never sent empty: the page keeps the one it has.
void KelvoroAudioProcessorEditor::sendDataUrls (const juce::Identifier& event, const DataUrlMap& map,
                                                juce::uint64& heldVersion, Unchanged unchanged)
{
    const bool fullSize = event == juce::Identifier ("cachedPicturesHDUpdate");
    DataUrlMap::Entries entries;
    juce::uint64 version = 0;
    {
        const juce::ScopedLock sl (processorRef.stateLock);
        version = map.getVersion();

        if ((unchanged == Unchanged::skip && version == heldVersion) || (fullSize && map.empty()))
            return;

        entries = map.entries();
    }

    heldVersion = 0;
    auto prepared = webViewDataUrls.prepare (event, entries, fullSize ? WebViewDataUrls::fullSize : WebViewDataUrls::thumbnails);

    // A page context that no longer holds what it was given (a reload not seen yet) refuses the
    // event: then nothing counts as held, and the next trigger sends all. An error thrown by a
    // listener of the page is not a refusal: the data URLs were set before the event went out.
    const auto refused = [safeThis = juce::Component::SafePointer<KelvoroAudioProcessorEditor> (this)] (bool wasRefused) {
        if (wasRefused && safeThis != nullptr)
            safeThis->pageLoaded();
    };

    if (deliverScript (prepared.script, refused))
    {
        webViewDataUrls.commit (std::move (prepared));
        heldVersion = version;
    }
}

void KelvoroAudioProcessorEditor::displayToast (nlohmann::json toast)
{
    dropOnFailure ([&] {
        sendEvent ("displayToast", toCompactJson (toast));
    });
}

juce::String KelvoroAudioProcessorEditor::getCachedPicturesJson()
{
    DataUrlMap::Entries entries;
    {
        const juce::ScopedLock sl (processorRef.stateLock);
        entries = processorRef.pictureDataUrls.entries();
    }

    const auto json = PageJson::dataUrlsJson (entries);
    return juce::String (juce::CharPointer_UTF8 (json.data()), juce::CharPointer_UTF8 (json.data() + json.size()));
}

//==============================================================================
void KelvoroAudioProcessorEditor::writeSelection (const juce::Identifier& property, const juce::String& value)
{
    const juce::ScopedLock sl (processorRef.stateLock);
    processorRef.valueTreeState.state.setProperty (property, value, nullptr);
}

void KelvoroAudioProcessorEditor::emitSelectionEvents()
{
    sendStatus();
    sendParameters();
    sendProjects();
}

// Choosing a project also selects its latest version, or the empty id when none is found, and
// clears the track. Passing none clears all three.
void KelvoroAudioProcessorEditor::setSelectedProjectId (std::optional<juce::String> projectId)
{
    if (projectId.has_value())
    {
        writeSelection ("selectedProjectId", *projectId);
        writeSelection ("selectedVersionId", processorRef.findLatestVersionId (*projectId).value_or (juce::String()));
    }
    else
    {
        // The property stays in the tree with empty text; it is not removed.
        writeSelection ("selectedProjectId", {});
        writeSelection ("selectedVersionId", {});
    }

    processorRef.setSelectedTrackId ({});
    // Sent last, so that the page sees project, version and track already changed.
    emitSelectionEvents();
}

void KelvoroAudioProcessorEditor::setSelectedVersionId (std::optional<juce::String> versionId)
{
    // Only the version and track change here; the selected project stays as it was.
    writeSelection ("selectedVersionId", versionId.value_or (juce::String()));
    processorRef.setSelectedTrackId ({});
    emitSelectionEvents();
}

void KelvoroAudioProcessorEditor::setSelectedTrackId (std::optional<juce::String> trackId)
{
    processorRef.setSelectedTrackId (trackId.value_or (juce::String()));
    emitSelectionEvents();
}

void KelvoroAudioProcessorEditor::syncProjects()
{
    processorRef.syncProjects();
}

juce::Image KelvoroAudioProcessorEditor::pictureForFullscreen (const juce::String& pictureId)
{
    // The store holds encoded pictures; the pixels are made here, outside the lock, and live
    // only as long as the viewer shows them.
    std::vector<StoredPicture> candidates;
    {
        const juce::ScopedLock sl (processorRef.stateLock);

        // The HD map is searched first, so its picture is preferred and the ordinary one is the
        // fallback when the HD bytes do not decode. The copies share ownership of their bytes, so
        // they stay usable if the maps change once the lock is released.
        for (const auto* map : { &processorRef.pictureImagesHD, &processorRef.pictureImages })
            if (const auto found = map->find (pictureId); found != map->end() && found->second.isValid())
                candidates.push_back (found->second);
    }

    for (const auto& candidate : candidates)
        if (auto image = candidate.decode(); image.isValid())
            return image;

    return {};
}

void KelvoroAudioProcessorEditor::openInFullscreen (const juce::String& pictureId)
{
    if (const auto image = pictureForFullscreen (pictureId); image.isValid())
        showInFullscreen (image);
}

void KelvoroAudioProcessorEditor::showInFullscreen (const juce::Image& image)
{
    // Without a display there is no screen to fill.
    if (! displayReachable())
        return;

    // Hiding a visible viewer drops the previous picture's pixels through visibilityChanged before
    // the new picture is copied in.
    fullScreenWindow->setVisible (false);
    fullScreenWindow->showImage (image);
}

void KelvoroAudioProcessorEditor::closeFullscreen()
{
    // Hiding is enough to free the picture, and it does nothing if the viewer was never shown.
    fullScreenWindow->setVisible (false);
}

std::optional<juce::File> KelvoroAudioProcessorEditor::ownPictureFolder()
{
    juce::String instanceId;
    {
        const juce::ScopedLock sl (processorRef.stateLock);
        // Copied out as text, so the lock is not held while the settings are read and the folder
        // is worked out.
        instanceId = processorRef.valueTreeState.state.getProperty ("instanceId").toString();
    }

    return PictureFiles::instanceFolder (processorRef.appProperties.getUserSettings()->getValue ("localSaveFolder"), instanceId);
}

void KelvoroAudioProcessorEditor::openToExternal (const juce::String& address)
{
    // The page's call completes either way; a handler that did not start is logged.
    if (const auto command = ExternalOpener::commandFor (address, ownPictureFolder()))
        if (const auto launched = ExternalOpener::launchDetached (*command); launched.failed())
            juce::Logger::writeToLog (launched.getErrorMessage());
}
