/*
 * Keeps the local copy of the cloud projects, the selection and the cached pictures in step. A new
 * document or track selection leads to refreshTrackPictures, which compares the track's list with
 * the caches, drops what is no longer listed and queues a download for each full-size picture it
 * lacks. Selecting a project also picks its latest version and clears the track. State is read and
 * changed under the state lock, while clearing pictures, starting downloads and sending notices
 * happen after it is released.
 */
#include "core/KelvoroAudioProcessor.h"

#include "cloud/PictureDownloaderJob.h"
#include "cloud/ProjectsSyncJob.h"
#include "cloud/TrackItems.h"
#include "core/SettingNumber.h"

#include <set>

// The cloud projects: sync, selection and the pictures of the selected track.

namespace
{
// Greater as texts of bytes: compared over the shorter length, then the longer is greater.
bool isLaterText (const std::string& text, const std::string& than)
{
    // "2024-01-10" is later than "2024-01-09", and "2024-01-10T08" is later than "2024-01-10".
    return text.compare (than) > 0;
}
} // namespace

void KelvoroAudioProcessor::syncProjects()
{
    syncPool.addJob (new ProjectsSyncJob (*this), true);
}

void KelvoroAudioProcessor::setProjects (nlohmann::json document)
{
    {
        // The document and its sync time change under one hold, so a reader holding the lock sees
        // a matching pair.
        const juce::ScopedLock sl (stateLock);
        projectsDocument = std::move (document);
        appState["status"]["lastSync"] = juce::Time::getCurrentTime().toISO8601 (true).toStdString();
    }

    triggerChange();
    // The new document may list other pictures for the selected track.
    refreshTrackPictures();
}

// Gives no value when a level of the document is missing or has the wrong type, or when no version
// carries a text "inserted_at".
std::optional<juce::String> KelvoroAudioProcessor::findLatestVersionId (juce::String projectId)
{
    const juce::ScopedLock sl (stateLock);
    const auto& document = std::as_const (projectsDocument);

    if (! document.is_object())
        return std::nullopt;

    const auto projects = document.find ("projects");

    if (projects == document.end() || ! projects->is_object())
        return std::nullopt;

    const auto project = projects->find (projectId.toStdString());

    if (project == projects->end() || ! project->is_object())
        return std::nullopt;

    const auto versions = project->find ("versions");

    if (versions == project->end() || ! (versions->is_object() || versions->is_array()) || versions->empty())
        return std::nullopt;

    std::optional<std::string> bestKey;
    std::string bestTime;
    size_t index = 0;

    // nlohmann's objects keep their members in ascending key order.
    for (auto it = versions->begin(); it != versions->end(); ++it, ++index)
    {
        // Versions in an array are named by position, so the third one is "2". The index also
        // advances past skipped entries, which keeps it equal to the position.
        const auto key = versions->is_object() ? it.key() : std::to_string (index);
        const auto& version = it.value();

        if (! version.is_object())
            continue;

        const auto inserted = version.find ("inserted_at");

        if (inserted == version.end() || ! inserted->is_string())
            continue;

        const auto& time = inserted->get_ref<const std::string&>();

        // Equal times keep the version met first. An empty time can become the best one, but the
        // next version with a text time replaces it.
        if (! bestKey.has_value() || bestTime.empty() || isLaterText (time, bestTime))
        {
            bestKey = key;
            bestTime = time;
        }
    }

    if (! bestKey.has_value() || bestKey->empty())
        return std::nullopt;

    return juce::String::fromUTF8 (bestKey->c_str());
}

void KelvoroAudioProcessor::setSelectedTrackId (juce::String trackId)
{
    {
        const juce::ScopedLock sl (stateLock);

        // Choosing the same track again must not drop its pictures and load them anew.
        if (valueTreeState.state.getProperty ("selectedTrackId", "").toString() == trackId)
            return;
    }

    clearPictures();

    {
        const juce::ScopedLock sl (stateLock);
        auto& tree = valueTreeState.state;
        tree.setProperty ("selectedTrackId", trackId, nullptr);

        // Stays empty when no account is known. updateAccountStatus compares this id with the
        // logged-in account to tell whether the selection belongs to another one.
        juce::String accountId;
        const auto& state = std::as_const (appState);

        if (const auto status = state.find ("status"); status != state.end() && status->is_object())
            if (const auto account = status->find ("userAccountId"); account != status->end() && account->is_string())
                accountId = juce::String::fromUTF8 (account->get_ref<const std::string&>().c_str());

        tree.setProperty ("selectedUserAccountId", accountId, nullptr);
    }

    if (trackId.isNotEmpty())
        refreshTrackPictures();

    triggerChange();
}

void KelvoroAudioProcessor::selectProject (juce::String projectId)
{
    {
        const juce::ScopedLock sl (stateLock);
        auto& tree = valueTreeState.state;

        if (tree.getProperty ("selectedProjectId", "").toString() == projectId)
            return;

        tree.setProperty ("selectedProjectId", projectId, nullptr);
        // findLatestVersionId takes the same lock again, which works because a JUCE critical
        // section is re-entrant. A project without a usable version gets an empty id.
        tree.setProperty ("selectedVersionId", findLatestVersionId (projectId).value_or (juce::String()), nullptr);
    }

    // The old track belongs to the previous project. If none was selected this call returns at
    // once without a notice, so the one below is still needed.
    setSelectedTrackId ({});
    triggerChange();
}

void KelvoroAudioProcessor::downloadPicture (juce::String pictureId)
{
    // Passing false includes waiting jobs, so a picture already queued is not queued twice.
    if (downloadPool.getNamesOfAllJobs (false).contains (pictureId))
        return;

    const auto maxDimension = parseSettingNumber (
        appProperties.getUserSettings()->getValue ("resizeMaxDimensionCloud", "1134"));

    // With true the pool owns the job and deletes it when it is done.
    downloadPool.addJob (new PictureDownloaderJob (*this, pictureId, maxDimension), true);
}

void KelvoroAudioProcessor::refreshTrackPictures()
{
    int mode = 2;
    TrackItems::Selection selection;
    {
        const juce::ScopedLock sl (stateLock);
        mode = (int) valueTreeState.state.getProperty ("mode", 2);
        selection = TrackItems::readSelection (valueTreeState.state);
    }

    // Mode 2 pictures do not come from the document, so it must not prune them.
    if (mode == 2)
        return;

    if (mode == 1 && ! selection.isComplete())
    {
        clearPictures();
        return;
    }

    std::vector<juce::String> toDownload;
    bool trackFound = false;
    {
        const juce::ScopedLock sl (stateLock);
        const auto* items = TrackItems::findItems (std::as_const (projectsDocument), selection);
        // An empty list still counts as found: the pruning below then removes all cached pictures.
        trackFound = items != nullptr && (items->is_object() || items->is_array());

        if (trackFound)
        {
            std::set<juce::String> listed;

            for (const auto& item : *items)
            {
                if (const auto id = TrackItems::pictureIdOf (item))
                {
                    const auto pictureId = juce::String::fromUTF8 (id->c_str());

                    // The insert fails for an id listed twice, so it is queued once. A picture
                    // with just a thumbnail is still downloaded.
                    if (listed.insert (pictureId).second && pictureImagesHD.count (pictureId) == 0)
                        toDownload.push_back (pictureId);
                }
            }

            // Every map is pruned, so no full-size copy outlives its picture in the track.
            std::set<juce::String> cached;

            for (const auto* map : { &pictureImages, &pictureImagesHD })
                for (const auto& entry : *map)
                    cached.insert (entry.first);

            for (const auto* map : { &pictureDataUrls, &pictureDataUrlsHD })
                for (const auto& entry : *map)
                    cached.insert (entry.first);

            // The ids were gathered first, so erasing does not disturb a map being walked. With a,
            // b and c cached and b and d listed, a and c are erased.
            for (const auto& id : cached)
            {
                if (listed.count (id) != 0)
                    continue;

                pictureImages.erase (id);
                pictureImagesHD.erase (id);
                pictureDataUrls.erase (id);
                pictureDataUrlsHD.erase (id);
            }
        }
    }

    // Outside the lock: clearPictures and the downloads trigger.
    if (! trackFound)
    {
        clearPictures();
        return;
    }

    for (const auto& id : toDownload)
        downloadPicture (id);

    // Pruned pictures must vanish from view now, without waiting for a download to finish.
    triggerChange ("pictures");
}
