/*
 * Takes pictures into the store and empties it again. addPicture checks the data URL, has it
 * decoded and scaled, writes the received bytes to a file when saving is on, and last puts the
 * scaled copy and its record into the maps. The full-size maps are filled here only when saving is
 * on. A failed save leads to a toast, not a refusal, so the picture is still kept in memory.
 * addLocalPicture wraps this for callers that also want the outcome shown.
 */
#include "core/KelvoroAudioProcessor.h"

#include "core/DataUrlText.h"
#include "core/pictures/PictureCodec.h"
#include "core/PictureFiles.h"
#include "core/pictures/PictureIntake.h"
#include "core/SettingNumber.h"

// The picture store: pictures received from the network or added from the editor.
// addPicture runs on the HTTP server thread or the message thread; the slow work (decoding,
// writing, scaling, encoding) happens outside stateLock.

namespace
{
// "png", "gif" or "jpeg" as the bytes say; "jpg" when no reader claims them.
juce::String formatNameOf (const juce::MemoryBlock& bytes)
{
    // The stream reads the block in place without a copy, so the block must outlive it.
    juce::MemoryInputStream stream (bytes, false);

    if (auto* format = juce::ImageFileFormat::findImageFormatForStream (stream))
        return format->getFormatName().toLowerCase();

    return "jpg";
}

// Anything but png and gif counts as JPEG, the fallback name "jpg" included.
const char* mimeTypeOf (const juce::String& formatName)
{
    if (formatName == "png") return "image/png";
    if (formatName == "gif") return "image/gif";
    return "image/jpeg";
}
} // namespace

// A refusal returns false before the maps are touched, with the reason in refusal unless that is
// null. Success is not announced here; that is left to the caller.
bool KelvoroAudioProcessor::addPicture (const juce::String& id, const juce::String& dataUrl, nlohmann::json body, juce::String* refusal)
{
    const auto refuse = [refusal] (const juce::String& why)
    {
        if (refusal != nullptr)
            *refusal = why;

        return false;
    };

    if (dataUrl.isEmpty())
        return refuse ("the data URL is empty");

    std::optional<juce::String> description;

    // A body that is no object, or a missing or null member, leaves the picture without a
    // description.
    if (body.is_object())
        if (const auto member = body.find ("description"); member != body.end() && ! member->is_null())
            description = juce::String::fromUTF8 (member->get_ref<const std::string&>().c_str());

    // Checked before the payload is copied and decoded, so an oversized text costs no further
    // work.
    if ((size_t) dataUrl.getNumBytesAsUTF8() > PictureCodec::maxDataUrlLength)
        return refuse (describeRefusal (PictureRefusal::dataUrlTooLong));

    auto* settings = appProperties.getUserSettings();
    const auto saveFolder = settings->getValue ("localSaveFolder");
    const bool saveFile = settings->getValue ("localSave", "1") == "1" && saveFolder.isNotEmpty();
    // With "resize" off the limit is 0, which fromPayload takes as no scaling.
    const int limit = settings->getValue ("resize", "1") == "1"
                          ? parseSettingNumber (settings->getValue ("resizeMaxDimensionLocal", "2268")) : 0;

    // The payload is read once; the full-size copy keeps it, as received, in its data URL.
    const auto payload = dataUrlPayload (dataUrl.toStdString());
    const auto picture = PictureIntake::fromPayload (payload, limit);

    if (! picture.isValid())
        return refuse (describeRefusal (picture.refusal));

    if (saveFile)
    {
        bool saved = false;

        try
        {
            const auto& bytes = picture.received.getBytes();
            const auto formatName = formatNameOf (bytes);
            // Another reader's format name never becomes an extension; it turns into "jpg".
            const auto extension = (formatName == "png" || formatName == "gif" || formatName == "jpeg") ? formatName : juce::String ("jpg");
            const auto fullDataUrl = makeDataUrl (mimeTypeOf (formatName), payload);

            juce::String instanceId;
            {
                const juce::ScopedLock sl (stateLock);
                pictureDataUrlsHD[id] = fullDataUrl;
                pictureImagesHD[id] = picture.received;

                instanceId = valueTreeState.state.getProperty ("instanceId").toString();

                // Tested and set under one lock, so two threads adding the first pictures at once
                // agree on a single id. The Uuid text is 32 hexadecimal digits without dashes, the
                // form that instanceFolder requires.
                if (instanceId.isEmpty())
                {
                    instanceId = juce::Uuid().toString();
                    valueTreeState.state.setProperty ("instanceId", instanceId, nullptr);
                }
            }

            const auto folder = PictureFiles::instanceFolder (saveFolder, instanceId);

            // An id that is no plain name part never gets into a path. Then saved stays false and
            // the toast appears, but the picture is still added below.
            if (folder.has_value() && PictureFiles::isPlainPictureId (id))
            {
                // The result is not needed: without the folder, writeChecked fails and reports it.
                folder->createDirectory();
                const auto file = folder->getChildFile (PictureFiles::fileName (juce::Time::getCurrentTime(), id, extension));
                saved = PictureFiles::writeChecked (file, bytes.getData(), bytes.getSize());
            }
        }
        catch (const std::exception&)
        {
            saved = false;
        }

        if (! saved)
        {
            pushToast ("error", "An error occured while saving the picture locally");
            triggerChange ("toasts");
        }
    }

    const juce::ScopedLock sl (stateLock);
    pictureDataUrls[id] = picture.storedDataUrl;
    pictureImages[id] = picture.stored;
    // Counted before the new record goes in: with three records, a new id gets position 3, the end
    // of the list.
    const auto position = (int) localPictureInfos.size();
    localPictureInfos[id] = LocalPictureInfo { juce::String (nowIso8601()), "picture", description, position };
    return true;
}

bool KelvoroAudioProcessor::addLocalPicture (const juce::String& id, const juce::String& dataUrl)
{
    // No refusal text is asked for, so the user sees the same general message whatever the reason.
    const bool ok = addPicture (id, dataUrl, nullptr);

    if (ok)
    {
        pushToast ("success", "A new picture has been added");
        appProperties.saveIfNeeded();
    }
    else
    {
        pushToast ("error", "An error occured");
    }

    triggerChange();
    triggerChange ("toasts");
    return ok;
}

// Empties the store in memory; files on disk and the "instanceId" property stay, so later pictures
// go to the same folder.
void KelvoroAudioProcessor::clearPictures()
{
    {
        const juce::ScopedLock sl (stateLock);
        auto& tree = valueTreeState.state;
        tree.setProperty ("imageIndex", 0, nullptr);
        tree.removeProperty ("pictures", nullptr);
        tree.removeProperty ("metadata", nullptr);

        // Cleared under one lock, so no other holder of stateLock finds an id in one map and
        // misses it in another.
        localPictureInfos.clear();
        pictureImages.clear();
        pictureImagesHD.clear();
        pictureDataUrls.clear();
        pictureDataUrlsHD.clear();
    }

    triggerChange();
    triggerChange ("pictures");
}

// Works on the tree it is given and leaves the picture maps alone. The null undo manager keeps
// these edits out of any undo history.
void KelvoroAudioProcessor::removeLegacyPictureKeys (juce::ValueTree& tree)
{
    const juce::ScopedLock sl (stateLock);
    tree.setProperty ("imageIndex", 0, nullptr);
    tree.removeProperty ("pictures", nullptr);
    tree.removeProperty ("positions", nullptr);
}
