/*
 * Passes audio through unchanged while tying an instance to its settings, saved state, web-service
 * login and background jobs. The constructor prepares settings and state and then joins the list
 * of live instances; the first prepareToPlay starts local mode and project syncing. The destructor
 * leaves that list first, then marks the instance as dead and waits for its jobs before the
 * members go. The state tree is read and changed under stateLock once the instance is running,
 * while the audio callback only stores two atomic transport flags.
 */
#include "core/KelvoroAudioProcessor.h"

#include "core/AppState.h"
#include "core/LiveInstances.h"
#include "editor/KelvoroAudioProcessorEditor.h"

namespace
{
// Built on the first call and shared by all instances; C++ makes that first construction
// thread-safe.
const juce::Identifier& savedParamsType()
{
    static const juce::Identifier type { "savedParams" };
    return type;
}

// The platform the page reports to the web service when it asks for the latest version.
constexpr const char* platformName()
{
   #if JUCE_WINDOWS
    return "windows";
   #elif JUCE_MAC
    return "macos";
   #else
    // Every target other than Windows and macOS reports this name.
    return "linux";
   #endif
}
} // namespace

//==============================================================================
KelvoroAudioProcessor::KelvoroAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      valueTreeState (*this, nullptr)
{
    // No lock is taken here: no other thread can see this instance before the login below.
    appProperties.setStorageParameters (getPropertiesFileOptions());
    baseRequest.withHeader ("Content-Type", "application/json");
    // Must come before the setProperty calls below: the two-argument constructor leaves the state
    // tree invalid, and an invalid tree holds no properties.
    valueTreeState.state = juce::ValueTree (savedParamsType());
    appState = makeInitialAppState();
    startTimer (30000);

    valueTreeState.state.setProperty ("instanceId", juce::Uuid().toString(), nullptr);
    // Mode 2 is the value prepareToPlay tests for before it enables local mode.
    valueTreeState.state.setProperty ("mode", 2, nullptr);

    if (const auto token = getUserToken(); token.isNotEmpty())
        loginWithToken (token);
    else
        baseRequest.withHeader ("Authorization", {});

    auto* settings = appProperties.getUserSettings();
    // These four values are rewritten at each construction, unlike the defaults further down,
    // which give way to what is already stored.
    settings->setValue ("platform", platformName());
    settings->setValue ("versionNumber", 3);
    settings->setValue ("versionText", "v0.3");
    settings->setValue ("baseUrl", juce::String (getBaseUrl()));

    const std::pair<const char*, const char*> defaults[] = {
        { "resize", "1" },
        { "resizeMaxDimensionLocal", "2268" },
        { "resizeMaxDimensionCloud", "1134" },
        { "localSave", "0" },
        { "localSaveFolder", "" },
    };

    // Only missing keys are filled, so a stored choice survives: "resize" saved as "0" stays "0".
    for (const auto& [key, value] : defaults)
        if (! settings->containsKey (key))
            settings->setValue (key, value);

    // Writes the file only if a value changed, and does so before this instance starts listening
    // to the settings folder.
    appProperties.saveIfNeeded();

    const auto settingsFolder = getPropertiesFileOptions().getDefaultFile().getParentDirectory();

    if (! settingsWatcher.getWatchedFolders().contains (settingsFolder))
        settingsWatcher.addFolder (settingsFolder);

    settingsWatcher.addListener (this);
    // Comes last, so code that reaches this instance through the list finds its settings and state
    // set up.
    LiveInstances::add (*this);
}

KelvoroAudioProcessor::~KelvoroAudioProcessor()
{
    LiveInstances::remove (*this);

    {
        // Taking the lock waits for whoever holds it, so code that checks the flag under the same
        // lock either finishes first or sees false. The inner scope releases it before the waits
        // below, where a job needing it could otherwise never end.
        const juce::ScopedLock sl (lifetimeGuard->lock);
        lifetimeGuard->alive = false;
    }

    stopTimer();

    // Queued jobs are dropped; interrupting a running one cancels its web-service request, which
    // otherwise ends at its time-out at the latest, so waiting without a limit is bounded.
    syncPool.removeAllJobs (true, -1);
    downloadPool.removeAllJobs (true, -1);
    disableLocal();
    settingsWatcher.removeListener (this);
}

//==============================================================================
const juce::String KelvoroAudioProcessor::getName() const { return "Kelvoro"; }

void KelvoroAudioProcessor::prepareToPlay (double, int)
{
    // Hosts may prepare again, for instance on a new sample rate; a number other than 0 means the
    // start-up work below has been done.
    if (instanceNumber.load() != 0)
        return;

    // Only the first call goes on, also when the host prepares on two threads at once.
    juce::uint16 unset = 0;
    // The end of the range is excluded, so this gives 10000 to 49999: it fits 16 bits and never
    // equals the 0 that stands for unset.
    const auto number = (juce::uint16) juce::Random::getSystemRandom().nextInt (juce::Range<int> (10000, 50000));

    if (! instanceNumber.compare_exchange_strong (unset, number))
        return;

    bool localMode = false;
    {
        // The mode is copied out so that enableLocal runs without stateLock held.
        const juce::ScopedLock sl (stateLock);
        localMode = (int) valueTreeState.state.getProperty ("mode") == 2;
    }

    if (localMode)
        enableLocal();

    triggerChange();
    triggerChange ("toasts");
    triggerChange ("pictures");
    syncProjects();
}

// The pass-through holds no buffers to free. The instance number stays, so preparing again does
// not repeat the start-up work.
void KelvoroAudioProcessor::releaseResources() {}

// Audio thread: no lock, no allocation, nothing but the pass-through and the transport flags.
void KelvoroAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    // Output channels without an input may hold leftover data. With the equal layouts accepted
    // below, such as 2 in and 2 out, the loop has nothing to do.
    for (auto channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());

    // Both fall back to false when the host gives no play head or position, so an earlier true
    // does not linger.
    bool playing = false, recording = false;

    if (auto* head = getPlayHead())
    {
        if (const auto position = head->getPosition())
        {
            playing = position->getIsPlaying();
            recording = position->getIsRecording();
        }
    }

    // Relaxed order is enough because no other data is published through these flags; a reader may
    // see them from two different blocks.
    hostPlaying.store (playing, std::memory_order_relaxed);
    hostRecording.store (recording, std::memory_order_relaxed);
}

double KelvoroAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool KelvoroAudioProcessor::acceptsMidi() const { return false; }
bool KelvoroAudioProcessor::producesMidi() const { return false; }
bool KelvoroAudioProcessor::isMidiEffect() const { return false; }

// Nothing may escape into the host: an editor that cannot be made is no editor.
juce::AudioProcessorEditor* KelvoroAudioProcessor::createEditor()
{
    try
    {
        return new KelvoroAudioProcessorEditor (*this);
    }
    catch (...)
    {
        return nullptr;
    }
}

bool KelvoroAudioProcessor::hasEditor() const { return true; }

// JUCE asks for at least one program, as some hosts cope badly with 0.
int KelvoroAudioProcessor::getNumPrograms() { return 1; }
int KelvoroAudioProcessor::getCurrentProgram() { return 0; }
void KelvoroAudioProcessor::setCurrentProgram (int) {}
const juce::String KelvoroAudioProcessor::getProgramName (int) { return {}; }
void KelvoroAudioProcessor::changeProgramName (int, const juce::String&) {}

void KelvoroAudioProcessor::updateTrackProperties (const TrackProperties& properties)
{
    trackProperties = properties;

    const juce::ScopedLock sl (stateLock);
    auto& tree = valueTreeState.state;

    // Only an empty title is filled, so later host names do not replace it: "Bass" followed by
    // "Lead" leaves "Bass". Without a name it becomes "Track", which is then kept in the same way.
    if (tree.getProperty ("localTrackTitle").toString().isEmpty())
        tree.setProperty ("localTrackTitle",
                          properties.name.has_value() && properties.name->isNotEmpty() ? *properties.name : juce::String ("Track"),
                          nullptr);
}

bool KelvoroAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    // Mono to mono and stereo to stereo pass; mono to stereo is refused, so processBlock never has
    // to convert between channel counts.
    return layouts.getMainInputChannelSet() == output;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // JUCE's plug-in wrapper calls this for each new instance and takes ownership of the result.
    return new KelvoroAudioProcessor();
}
