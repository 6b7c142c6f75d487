/*
 * Builds the table that connects names the page calls to work done by the editor or directly by
 * the processor. Each entry is an action wrapped by completingOnce, which runs it, swallows
 * exceptions and hands the result back to the page. Actions without a result of their own pass
 * through done first, so they complete with true. Arguments are read by position inside each
 * action, at the time of the call.
 */
#include "editor/NativeFunctions.h"

#include "core/KelvoroAudioProcessor.h"
#include "editor/KelvoroAudioProcessorEditor.h"
#include "editor/NativeArguments.h"

#include <functional>

namespace
{
using Arguments = juce::Array<juce::var>;
using Action = std::function<juce::var (const Arguments&)>;

// Completes once with what the action returned, or with the given value when it threw.
juce::WebBrowserComponent::NativeFunction completingOnce (Action action, juce::var valueOnFailure)
{
    // The action and its fallback are moved or copied into the closure, which therefore depends on
    // nothing local to the function that built it.
    return [action = std::move (action), valueOnFailure] (const Arguments& arguments,
                                                          juce::WebBrowserComponent::NativeFunctionCompletion complete)
    {
        // Starting from the fallback means a throwing action leaves it in place, because the
        // assignment below never happens.
        auto result = valueOnFailure;

        try
        {
            result = action (arguments);
        }
        catch (...)
        {
        }

        // Completing after the try block gives success and failure one shared path, so neither can
        // answer twice. An empty completion is skipped.
        if (complete)
            complete (result);
    };
}

// An action whose completion is true.
template <typename Run>
Action done (Run run)
{
    // True tells the page that the call has finished, not that it had an effect.
    return [run = std::move (run)] (const Arguments& arguments) -> juce::var
    {
        run (arguments);
        return true;
    };
}
} // namespace

bool isPageEditableSetting (const juce::String& key)
{
    // The comparison is exact and case-sensitive, so "Resize" is refused.
    return key == "resize" || key == "resizeMaxDimensionCloud" || key == "resizeMaxDimensionLocal"
        || key == "localSave" || key == "localSaveFolder";
}

std::vector<NativeFunctionEntry> makeNativeFunctions (KelvoroAudioProcessorEditor& editor)
{
    using namespace NativeArguments;
    auto& processor = editor.getProcessor();
    // The lambdas copy these pointers, so the editor and the processor must outlive the returned
    // functions.
    auto* e = &editor;
    auto* p = &processor;

    std::vector<NativeFunctionEntry> functions;

    // The fallback is true unless an entry says otherwise, so a done action that throws still
    // completes with true.
    const auto add = [&functions] (const char* name, Action action, bool valueOnFailure = true)
    {
        functions.push_back ({ name, completingOnce (std::move (action), valueOnFailure) });
    };

    add ("sendAppProperties", done ([e] (const Arguments&) { e->sendAppProperties(); }));
    add ("sendStatus", done ([e] (const Arguments&) { e->sendStatus(); }));
    add ("sendParameters", done ([e] (const Arguments&) { e->sendParameters(); }));
    add ("sendProjects", done ([e] (const Arguments&) { e->sendProjects(); }));
    add ("syncProjects", done ([e] (const Arguments&) { e->syncProjects(); }));
    add ("sendLocalPictures", done ([e] (const Arguments&) { e->sendLocalPictures(); }));
    add ("loginWithToken", done ([p] (const Arguments& a) { p->loginWithToken (text (a, 0)); }));
    add ("logout", done ([p] (const Arguments&) { p->logout(); }));
    add ("toggleMode", done ([p] (const Arguments& a) { p->setMode (number (a, 0)); }));
    // A refused key changes nothing, yet the page still receives true.
    add ("editAppProperty", done ([p] (const Arguments& a) {
        // Only the page's own settings: a script must not reach the token or the service address.
        if (const auto key = text (a, 0); isPageEditableSetting (key))
            p->editAppProperty (key, text (a, 1));
    }));
    // For the three selections a null or missing argument arrives as no value, which stays
    // distinct from an empty text.
    add ("setSelectedProjectId", done ([e] (const Arguments& a) { e->setSelectedProjectId (optionalText (a, 0)); }));
    add ("setSelectedVersionId", done ([e] (const Arguments& a) { e->setSelectedVersionId (optionalText (a, 0)); }));
    add ("setSelectedTrackId", done ([e] (const Arguments& a) { e->setSelectedTrackId (optionalText (a, 0)); }));
    // Entries that return the processor's own answer bypass done and fall back to false, so the
    // page can tell an exception from a finished call.
    add ("createProject", [p] (const Arguments& a) -> juce::var { return p->createProject (text (a, 0)); }, false);
    add ("createTrack", [p] (const Arguments& a) -> juce::var { return p->createTrack (text (a, 0)); }, false);
    add ("editPictureDescription", done ([p] (const Arguments& a) { p->editPictureDescription (text (a, 0), text (a, 1)); }));
    add ("setLocalTrackTitle", done ([p] (const Arguments& a) { p->setLocalTrackTitle (text (a, 0)); }));
    add ("editLocalDescription", done ([p] (const Arguments& a) { p->editLocalDescription (text (a, 0), text (a, 1)); }));
    add ("deleteLocalPicture", done ([p] (const Arguments& a) { p->deleteLocalPicture (text (a, 0)); }));
    add ("moveLocalPictureToPosition", done ([p] (const Arguments& a) { p->moveLocalPictureToPosition (text (a, 0), number (a, 1)); }));
    add ("addLocalPicture", [p] (const Arguments& a) -> juce::var { return p->addLocalPicture (text (a, 0), text (a, 1)); }, false);
    add ("downloadPicture", done ([p] (const Arguments& a) { p->downloadPicture (text (a, 0)); }));
    add ("openInFullscreen", done ([e] (const Arguments& a) { e->openInFullscreen (text (a, 0)); }));
    add ("closeFullscreen", done ([e] (const Arguments&) { e->closeFullscreen(); }));
    add ("openToExternal", done ([e] (const Arguments& a) { e->openToExternal (text (a, 0)); }));

    return functions;
}
