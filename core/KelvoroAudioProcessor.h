#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cloud/ApiRequest.h"
#include "core/DataUrlMap.h"
#include "core/FileSystemWatcher.h"
#include "core/LifetimeGuard.h"
#include "core/LocalPictureInfo.h"
#include "core/SharedSettings.h"
#include "core/pictures/StoredPicture.h"
#include "receiver/BonjourService.h"
#include "receiver/HttpServer.h"

// The plug-in instance a host creates: answers the host's callbacks, owns every piece of
// per-instance state and carries the operations of the editor, the receiver and the cloud client.
// Its implementation lives beside the subsystem each operation belongs to (core/, receiver/, cloud/).
//
// Threads: the audio thread only runs processBlock. Everything guarded by stateLock (see the
// member list) is touched under it on every thread, and only for work in memory.
class KelvoroAudioProcessor : public juce::AudioProcessor,
                              public FileSystemWatcher::Listener,
                              public juce::Timer
{
public:
    KelvoroAudioProcessor();
    ~KelvoroAudioProcessor() override;

    //==============================================================================
    // Host callbacks
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    void updateTrackProperties (const TrackProperties& properties) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    // Settings, token store and toasts (message thread unless noted)
    void fileChanged (const juce::File& file, FileSystemWatcher::FileSystemEvent event) override;
    void editAppProperty (const juce::String& key, const juce::String& value);
    juce::String getUserToken();                           // any thread
    void setUserToken (const juce::String& token);
    void pushToast (const std::string& type, const std::string& message);   // any thread
    std::vector<nlohmann::json> takePendingToasts();                         // any thread
    juce::PropertiesFile::Options getPropertiesFileOptions() const;

    //==============================================================================
    // Change notification (any thread)
    void triggerChange();
    void triggerChange (const std::string& key);
    void postToMessageThread (std::function<void()> work);

    //==============================================================================
    // Picture store (any thread; the editing operations on the message thread)
    // False when the picture was not kept; then `refusal`, if given, tells why in a few words.
    bool addPicture (const juce::String& id, const juce::String& dataUrl, nlohmann::json body, juce::String* refusal = nullptr);
    bool addLocalPicture (const juce::String& id, const juce::String& dataUrl);
    void clearPictures();
    void removeLegacyPictureKeys (juce::ValueTree& tree);
    void moveLocalPictureToPosition (const juce::String& id, int position);
    void editLocalDescription (const juce::String& id, const juce::String& text);
    void deleteLocalPicture (const juce::String& id);
    void loadLocalPicturesHD();
    nlohmann::json getLocalPicturesJson();

    //==============================================================================
    // Local receiver (caller's thread)
    void enableLocal();
    void disableLocal();
    void setLocalTrackTitle (const juce::String& title);
    void enableBonjour (juce::uint16 port);

    //==============================================================================
    // Cloud client: account and sync tick
    void timerCallback() override;
    bool isHostPlaying() const;
    void loginWithToken (const juce::String& token);
    void logout();
    void clearUserInfo (juce::ValueTree& tree);
    void clearSelection (juce::ValueTree& tree);
    void updateAccountStatus();
    void resetAccountStatus();
    void syncUser (const juce::String& token);

    // Cloud client: projects, selection, edits, pictures, mode (message thread unless noted)
    void syncProjects();                                                      // any thread
    void setProjects (nlohmann::json document);
    std::optional<juce::String> findLatestVersionId (juce::String projectId);
    void setSelectedTrackId (juce::String trackId);
    void selectProject (juce::String projectId);
    bool createProject (juce::String title);
    bool createTrack (juce::String title);
    void editPictureDescription (juce::String pictureId, juce::String description);
    void downloadPicture (juce::String pictureId);
    void refreshTrackPictures();
    bool canSwitchMode();
    void setMode (int mode);

    //==============================================================================
    // Members, in construction order. Those marked [stateLock] are only touched under stateLock.
    std::shared_ptr<LifetimeGuard> lifetimeGuard = std::make_shared<LifetimeGuard>();
    TrackProperties trackProperties;
    ApiRequest baseRequest;                                   // [stateLock] its headers
    juce::AudioProcessorValueTreeState valueTreeState;        // [stateLock] its state tree
    SharedSettings appProperties;
    nlohmann::json appState;                                  // [stateLock]
    std::vector<nlohmann::json> pendingToasts;                // [stateLock]
    nlohmann::json userInfo;                                  // [stateLock]
    nlohmann::json projectsDocument;                          // [stateLock]
    std::map<juce::String, StoredPicture> pictureImages;      // [stateLock] encoded; pixels only in the viewer
    std::map<juce::String, StoredPicture> pictureImagesHD;    // [stateLock] encoded; pixels only in the viewer
    DataUrlMap pictureDataUrls;                               // [stateLock]
    DataUrlMap pictureDataUrlsHD;                             // [stateLock]
    std::map<juce::String, LocalPictureInfo> localPictureInfos; // [stateLock]
    std::atomic<juce::uint16> instanceNumber { 0 };            // 0 until the first prepareToPlay
    FileSystemWatcher settingsWatcher;
    juce::ThreadPool syncPool { 1 };
    juce::ThreadPool downloadPool { 2 };
    juce::CriticalSection stateLock;
    std::optional<jucey::BonjourService> bonjourService;
    std::optional<HttpServer> httpServer;
    std::optional<std::thread> serverThread;
    juce::uint16 localPort = 0;
    juce::CriticalSection localReceiverLock;   // keeps the receiver's start, stop and renaming apart
    std::atomic<bool> hostPlaying { false };
    std::atomic<bool> hostRecording { false };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KelvoroAudioProcessor)
};
