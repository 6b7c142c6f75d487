/*
 * Keeps the picture maps, the records with their positions, and the files on disk in step when a
 * picture is moved, described, deleted or listed. The maps are keyed by picture id and guarded by
 * stateLock, while folder and file work runs on copies of the ids outside the lock. A picture may
 * have a data URL but no record, so code here has to cope with a missing one. Edits announce their
 * change after the lock is released.
 */
#include "core/KelvoroAudioProcessor.h"

#include "core/LiveInstances.h"
#include "core/ParallelFor.h"
#include "core/pictures/PictureCodec.h"
#include "core/PictureFiles.h"

// Editing and listing the local pictures. Message thread, except loadLocalPicturesHD, which
// runs on the thread on which the host restores the state.

namespace
{
// The record of a picture, made with the listing's defaults for a picture that has none (for
// example one restored without it), so that it can still be moved and described. It goes after
// the recorded ones: a second picture at 0 would leave a gap once either of them moves.
LocalPictureInfo* findOrMakeRecord (KelvoroAudioProcessor& p, const juce::String& id)
{
    // The caller must hold stateLock for as long as it uses the returned pointer.
    if (auto found = p.localPictureInfos.find (id); found != p.localPictureInfos.end())
        return &found->second;

    // An id without a data URL is unknown, so no record is made for it.
    if (p.pictureDataUrls.find (id) == p.pictureDataUrls.end())
        return nullptr;

    // Taken before the insertion: with records at 0, 1 and 2 the new one gets 3.
    const auto last = (int) p.localPictureInfos.size();
    return &p.localPictureInfos.emplace (id, LocalPictureInfo { {}, {}, std::nullopt, last }).first->second;
}
} // namespace

// Moves one picture and shifts those between its old and new place by one, so that positions stay
// without gaps or duplicates for a target within the list.
void KelvoroAudioProcessor::moveLocalPictureToPosition (const juce::String& id, int position)
{
    {
        const juce::ScopedLock sl (stateLock);
        auto* record = findOrMakeRecord (*this, id);

        if (record == nullptr || record->position == position)
            return;

        const int old = record->position;

        // With A, B, C, D at 0 to 3, moving A to 2 puts B at 0 and C at 1 and leaves D alone.
        // Moving D to 1 instead puts B at 2 and C at 3.
        for (auto& [otherId, other] : localPictureInfos)
        {
            if (otherId == id)
                continue;

            if (old < position && other.position > old && other.position <= position)
                --other.position;
            else if (old > position && other.position >= position && other.position < old)
                ++other.position;
        }

        record->position = position;
    }

    triggerChange ("pictures");
}

void KelvoroAudioProcessor::editLocalDescription (const juce::String& id, const juce::String& text)
{
    {
        const juce::ScopedLock sl (stateLock);
        auto* record = findOrMakeRecord (*this, id);

        if (record == nullptr)
            return;

        // Empty text removes the description, and the listing then leaves the member out instead
        // of sending an empty one.
        record->description = text.isEmpty() ? std::nullopt : std::optional<juce::String> (text);
    }

    triggerChange ("pictures");
}

// Removes the picture from memory first, then its files if local saving is on. An unknown id
// touches neither and announces nothing.
void KelvoroAudioProcessor::deleteLocalPicture (const juce::String& id)
{
    juce::String instanceId;
    {
        const juce::ScopedLock sl (stateLock);
        const auto record = localPictureInfos.find (id);
        const bool listed = pictureDataUrls.find (id) != pictureDataUrls.end();

        if (record == localPictureInfos.end() && ! listed)
            return;

        if (record != localPictureInfos.end())
        {
            // Read before the erase, which ends the iterator's life. The records behind it then
            // close the gap: deleting 1 from 0, 1, 2, 3 leaves 0, 1, 2.
            const int old = record->second.position;
            localPictureInfos.erase (record);

            for (auto& entry : localPictureInfos)
                if (entry.second.position > old)
                    --entry.second.position;
        }

        pictureDataUrls.erase (id);
        pictureImages.erase (id);
        pictureImagesHD.erase (id);
        pictureDataUrlsHD.erase (id);
        // Copied while the lock is held, because the file work below runs without it.
        instanceId = valueTreeState.state.getProperty ("instanceId").toString();
    }

    auto* settings = appProperties.getUserSettings();

    // A duplicated track's instance shares the folder: its pictures' files stay.
    if (settings->getValue ("localSave", "1") == "1" && settings->getValue ("localSaveFolder").isNotEmpty()
        && ! LiveInstances::anotherListsPicture (*this, instanceId, id))
    {
        // An exception from the file work is logged and goes no further; the picture stays deleted
        // in memory and the change is still announced.
        try
        {
            const auto folder = PictureFiles::instanceFolder (settings->getValue ("localSaveFolder"), instanceId);

            if (folder.has_value() && folder->isDirectory())
            {
                // There can be several files: the name holds the time of saving, so the same id
                // saved again later gets another file.
                for (const auto& file : PictureFiles::Listing (*folder).filesOf (id))
                    file.deleteFile();

                PictureFiles::removeIfEmpty (*folder);
            }
        }
        catch (const std::exception& e)
        {
            juce::Logger::writeToLog ("Error deleting local picture file: " + juce::String (e.what()));
        }
    }

    triggerChange ("pictures");
}

// Fills the full-size maps from the files on disk, for pictures already in pictureImages. It works
// in three steps: copy the ids under the lock, read the files without it, then store the results
// under it.
void KelvoroAudioProcessor::loadLocalPicturesHD()
{
    auto* settings = appProperties.getUserSettings();

    if (settings->getValue ("localSave", "1") == "0" || settings->getValue ("localSaveFolder").isEmpty())
        return;

    juce::String instanceId;
    std::vector<juce::String> ids;
    {
        const juce::ScopedLock sl (stateLock);
        instanceId = valueTreeState.state.getProperty ("instanceId").toString();
    }

    const auto folder = PictureFiles::instanceFolder (settings->getValue ("localSaveFolder"), instanceId);

    if (! folder.has_value() || ! folder->isDirectory())
        return;

    {
        const juce::ScopedLock sl (stateLock);

        for (const auto& entry : pictureImages)
            ids.push_back (entry.first);
    }

    // Each picture's first file, read and checked side by side on a few threads. A JPEG file's
    // bytes are the full-size copy and its data URL as they are; any other format is decoded
    // to make the JPEG of its data URL.
    const PictureFiles::Listing listing (*folder);
    // Sized up front so that each worker writes just the elements of its own index, which needs no
    // lock and never moves the vectors' storage.
    std::vector<StoredPicture> pictures (ids.size());
    std::vector<juce::String> dataUrls (ids.size());

    parallelFor (ids.size(), pictureDecodeThreads, [&] (size_t i)
    {
        // Names begin with the local time, so the first in name order is the oldest save by its
        // name.
        const auto files = listing.filesOf (ids[i]);
        juce::MemoryBlock bytes;

        // A missing or unreadable file leaves the slot invalid, and the loop at the end skips it.
        if (files.empty() || ! files.front().loadFileAsData (bytes))
            return;

        if (PictureCodec::isJpeg (bytes.getData(), bytes.getSize()))
        {
            pictures[i] = StoredPicture::ofBytes (std::move (bytes));

            if (pictures[i].isValid())
                dataUrls[i] = pictures[i].toJpegDataUrl();

            return;
        }

        const auto decoded = PictureCodec::decodePicture (bytes.getData(), bytes.getSize(), DecodeRequest::withinBudget());

        // Without a data URL the slot stays invalid too, so the two maps never get half of such a
        // picture.
        if (decoded.isValid())
            if (auto dataUrl = PictureCodec::toStoredDataUrl (decoded.image); dataUrl.isNotEmpty())
            {
                dataUrls[i] = std::move (dataUrl);
                pictures[i] = StoredPicture (std::move (bytes), decoded.fullWidth, decoded.fullHeight);
            }
    });

    for (size_t i = 0; i < ids.size(); ++i)
    {
        if (! pictures[i].isValid())
            continue;

        const juce::ScopedLock sl (stateLock);

        // Looked up again because the picture may have been deleted while its file was read;
        // storing it regardless would bring back full-size data for an id that is gone.
        if (pictureImages.find (ids[i]) != pictureImages.end())
        {
            pictureImagesHD[ids[i]] = std::move (pictures[i]);
            pictureDataUrlsHD[ids[i]] = std::move (dataUrls[i]);
        }
    }

    triggerChange ("picturesHD");
}

// Builds an object keyed by picture id, or JSON null when there are no pictures or "mode" is 1,
// which is also the value assumed when the property is missing.
nlohmann::json KelvoroAudioProcessor::getLocalPicturesJson()
{
    nlohmann::json list;
    std::vector<juce::String> ids;
    juce::String instanceId;
    {
        const juce::ScopedLock sl (stateLock);

        if ((int) valueTreeState.state.getProperty ("mode", 1) == 1)
            return nullptr;

        for (const auto& entry : pictureDataUrls)
        {
            const auto& id = entry.first;
            // These defaults stand when the picture has no record.
            nlohmann::json member = { { "id", id.toStdString() }, { "inserted_at", "" }, { "type", "" }, { "position", 0 } };

            if (const auto record = localPictureInfos.find (id); record != localPictureInfos.end())
            {
                member["inserted_at"] = record->second.insertedAt.toStdString();
                member["type"] = record->second.type.toStdString();
                member["position"] = record->second.position;

                if (record->second.description.has_value())
                    member["description"] = record->second.description->toStdString();
            }

            list[id.toStdString()] = std::move (member);
            ids.push_back (id);
        }

        instanceId = valueTreeState.state.getProperty ("instanceId").toString();
    }

    if (ids.empty())
        return nullptr;

    const auto saveFolder = appProperties.getUserSettings()->getValue ("localSaveFolder");

    // The "localSave" switch is not consulted, so files written earlier keep their path in the
    // listing after saving is turned off.
    if (saveFolder.isNotEmpty())
    {
        const auto folder = PictureFiles::instanceFolder (saveFolder, instanceId);

        if (folder.has_value() && folder->isDirectory())
        {
            // One listing serves all the ids, so the folder is not read again for each picture.
            const PictureFiles::Listing listing (*folder);

            for (const auto& id : ids)
                if (const auto files = listing.filesOf (id); ! files.empty())
                    list[id.toStdString()]["local_path"] = files.front().getFullPathName().toStdString();
        }
    }

    return list;
}
