// kelvoro-host: loads the installed Kelvoro VST3 like a host does, prints what it reports and
// checks that audio passes through unchanged. When a display is reachable it then puts the
// plug-in in local mode, opens its editor in a window and runs until the window is closed.
//
//   kelvoro-host [--control] [BUNDLE]
//
// --control reads commands from standard input, one per line, and answers each on standard
// output (for the end-to-end test):
//   save-state PATH   writes the plug-in's state block (what its processor's getStateInformation
//                     wrote, without the layers of JUCE's VST3 hosting) to PATH; answers "saved"
//                     (or "error: ...")
//   probe             answers "probe MS": the longest the message thread kept a question asked
//                     every 50 ms waiting since the last "probe" (a block of B shows as B - 50 ms
//                     to B); with --probe only
//   quit              closes the window and exits, as does the end of the input
//
// --probe starts that question (tools/host/measure-editor-scale.sh uses it).
//
// It is a JUCE GUI application because only those get JUCE's X error handlers: a bare X server
// (Xvfb without a window manager) makes a console program die on the first BadAtom.
#include "tools/host/PluginHosting.h"
#include "tools/host/ResponsivenessProbe.h"

#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_LINUX
 #include <poll.h>
 #include <unistd.h>
#endif

#include <csignal>
#include <cstdlib>
#include <algorithm>
#include <iostream>
#include <vector>

namespace
{
void say (const juce::String& line)
{
    std::cout << line << std::endl;
}

bool displayReachable()
{
    const auto* display = std::getenv ("DISPLAY");
    return display != nullptr && *display != 0
        && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

// The identity and the pass-through check of every run: false when audio came out changed.
bool printIdentityAndCheck (const juce::File& bundle, const PluginHosting::LoadedPlugin& loaded)
{
    const auto& d = loaded.description;
    std::cout << "Loaded " << bundle.getFullPathName() << "\n"
              << "  name:         " << d.name << "\n"
              << "  manufacturer: " << d.manufacturerName << "\n"
              << "  version:      " << d.version << "\n"
              << "  category:     " << d.category << "\n"
              << "  editor:       " << (loaded.instance->hasEditor() ? "yes" : "no") << "\n"
              << "  MIDI in/out:  " << (loaded.instance->acceptsMidi() ? "yes" : "no") << "/"
                                    << (loaded.instance->producesMidi() ? "yes" : "no") << "\n";

    bool allUnchanged = true;

    for (const auto& layout : { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono() })
    {
        const bool unchanged = PluginHosting::passesThroughUnchanged (*loaded.instance, layout);
        allUnchanged = allUnchanged && unchanged;
        std::cout << "  " << layout.getDescription() << " pass-through: " << (unchanged ? "bit for bit" : "CHANGED") << "\n";
    }

    std::cout << std::flush;
    return allUnchanged;
}

class EditorWindow : public juce::DocumentWindow
{
public:
    EditorWindow (const juce::String& name, juce::Component& editor)
        : DocumentWindow (name, juce::Colours::black, DocumentWindow::closeButton | DocumentWindow::minimiseButton)
    {
        setUsingNativeTitleBar (true);
        setContentNonOwned (&editor, true);
        setResizable (true, false);
        centreWithSize (getWidth(), getHeight());
        setVisible (true);
    }

    void closeButtonPressed() override
    {
        juce::JUCEApplication::getInstance()->systemRequestedQuit();
    }
};

// Reads standard input on a thread of its own and hands each line to the message thread.
class CommandReader : private juce::Thread
{
public:
    explicit CommandReader (std::function<void (juce::String)> handlerToUse)
        : Thread ("kelvoro-host stdin"), handler (std::move (handlerToUse))
    {
        startThread();
    }

    ~CommandReader() override
    {
        stopThread (2000);
    }

private:
    void run() override
    {
       #if ! JUCE_LINUX
        // Without poll the thread blocks on the input until a line or its end comes.
        for (std::string line; ! threadShouldExit() && std::getline (std::cin, line);)
            post (juce::String::fromUTF8 (line.data(), (int) line.size()).trim());

        post ("quit");
       #else
        std::string pending;

        while (! threadShouldExit())
        {
            pollfd input { STDIN_FILENO, POLLIN, 0 };

            if (::poll (&input, 1, 100) <= 0)
                continue;

            char buffer[4096];
            const auto n = ::read (STDIN_FILENO, buffer, sizeof (buffer));

            if (n <= 0)
            {
                // The controller went away: the same as "quit".
                post ("quit");
                return;
            }

            pending.append (buffer, (size_t) n);

            for (auto end = pending.find ('\n'); end != std::string::npos; end = pending.find ('\n'))
            {
                post (juce::String::fromUTF8 (pending.data(), (int) end).trim());
                pending.erase (0, end + 1);
            }
        }
       #endif
    }

    void post (const juce::String& line)
    {
        juce::MessageManager::callAsync ([safeHandler = handler, line] { safeHandler (line); });
    }

    std::function<void (juce::String)> handler;
};

class KelvoroHostApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "kelvoro-host"; }
    const juce::String getApplicationVersion() override { return "0.3"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
       #ifdef SIGPIPE
        std::signal (SIGPIPE, SIG_IGN);
       #endif

        auto arguments = getCommandLineParameterArray();
        const bool control = arguments.contains ("--control");
        const bool probing = arguments.contains ("--probe");
        arguments.removeString ("--control");
        arguments.removeString ("--probe");
        const auto bundle = arguments.isEmpty() ? juce::File ("~/.vst3/Kelvoro.vst3")
                                                : juce::File::getCurrentWorkingDirectory().getChildFile (arguments[0]);

        // This program listens on nothing of its own: a port that is new after loading is the plug-in's.
        portsBeforeLoading = PluginHosting::listeningTcpPorts();
        loaded = PluginHosting::loadVst3 (bundle);

        if (loaded.instance == nullptr)
        {
            std::cerr << "Could not load " << bundle.getFullPathName() << ": " << loaded.error << std::endl;
            return finish (1);
        }

        if (! printIdentityAndCheck (bundle, loaded))
            return finish (1);

        if (! displayReachable())
            return finish (0);

        openEditor();

        if (probing)
            probe = std::make_unique<ResponsivenessProbe>();

        if (control)
        {
            auto* self = this;
            commands = std::make_unique<CommandReader> ([self] (juce::String line) { self->runCommand (line); });
        }
    }

    void shutdown() override
    {
        commands.reset();
        probe.reset();
        window.reset();

        // The editor goes before its plug-in.
        editor.reset();

        if (loaded.instance != nullptr)
            loaded.instance->releaseResources();

        loaded.instance.reset();
    }

    void systemRequestedQuit() override
    {
        quit();
    }

private:
    void finish (int exitCode)
    {
        setApplicationReturnValue (exitCode);
        quit();
    }

    void openEditor()
    {
        auto& plugin = *loaded.instance;

        // Back to the default stereo layout after the checks, then local mode, then prepared.
        plugin.releaseResources();
        juce::AudioProcessor::BusesLayout stereo;
        stereo.inputBuses.add (juce::AudioChannelSet::stereo());
        stereo.outputBuses.add (juce::AudioChannelSet::stereo());
        plugin.setBusesLayout (stereo);

        PluginHosting::setProcessorState (plugin, PluginHosting::localModeStateBlock());
        plugin.prepareToPlay (48000.0, 512);

        editor.reset (plugin.createEditorIfNeeded());

        if (editor == nullptr)
        {
            std::cerr << "The plug-in made no editor" << std::endl;
            return finish (1);
        }

        window = std::make_unique<EditorWindow> (loaded.description.name, *editor);

        // The receiver runs in this process: its port is the one this process started to listen on.
        int port = 0;

        for (const auto p : PluginHosting::listeningTcpPorts())
            if (std::find (portsBeforeLoading.begin(), portsBeforeLoading.end(), p) == portsBeforeLoading.end())
            {
                port = p;
                break;
            }

        if (port != 0)
            say ("Receiver: http://127.0.0.1:" + juce::String (port) + "/picture");
        else
            std::cerr << "The plug-in's receiver is not listening" << std::endl;
    }

    void runCommand (const juce::String& line)
    {
        if (line.isEmpty() || quitting)
            return;

        const auto command = line.upToFirstOccurrenceOf (" ", false, false);
        const auto argument = line.fromFirstOccurrenceOf (" ", false, false).trim();

        if (command == "quit")
        {
            quitting = true;
            say ("bye");
            quit();
        }
        else if (command == "save-state" && argument.isNotEmpty())
        {
            // The plug-in's own block, as its processor wrote it (see PluginHosting).
            const auto state = PluginHosting::getProcessorState (*loaded.instance);
            const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (argument);

            if (! state.has_value())
                say ("error: the plug-in's state does not read");
            else if (! file.replaceWithData (state->getData(), state->getSize()))
                say ("error: cannot write " + file.getFullPathName());
            else
                say ("saved");
        }
        else if (command == "probe" && probe != nullptr)
        {
            say ("probe " + juce::String (probe->takeLongestLatencyMs(), 1));
        }
        else
        {
            say ("error: unknown command: " + line);
        }
    }

    std::vector<int> portsBeforeLoading;
    PluginHosting::LoadedPlugin loaded;
    bool quitting = false;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<EditorWindow> window;
    std::unique_ptr<CommandReader> commands;
    std::unique_ptr<ResponsivenessProbe> probe;
};
} // namespace

START_JUCE_APPLICATION (KelvoroHostApplication)
