/*
 * Packs the processor's state into one block for the host and restores it from there: the property
 * tree as XML, a JSON part and the stored pictures. The tree's mode decides what the JSON holds:
 * the selected project's subtree in mode 1, the picture records in mode 2. Saving takes copies
 * under stateLock and builds the block from them. Restoring puts the tree in place first, because
 * the mode and selected ids read back from it tell how to take the JSON; pictures and records are
 * then swapped in together, before the change triggers run.
 */
#include "core/KelvoroAudioProcessor.h"

#include "cloud/JsonNesting.h"
#include "core/HostStateBlock.h"
#include "core/JsonText.h"
#include "core/ParallelFor.h"
#include "core/SavedTreeXml.h"

#include <algorithm>
#include <climits>
#include <cmath>

// The state block the host saves with its project. The host may call from any thread; nothing
// may escape into it, so both entry points swallow every exception.

namespace
{
// A tree without the property counts as mode 1. After a restore the property is text from an XML
// attribute, and the cast reads it as a number: "2" gives 2.
int treeMode (const juce::ValueTree& tree)
{
    return (int) tree.getProperty ("mode", 1);
}

nlohmann::json recordsJson (const std::map<juce::String, LocalPictureInfo>& records)
{
    // Starts as an object so that an empty map gives {} and not null, which the save takes as no
    // JSON at all.
    auto object = nlohmann::json::object();

    for (const auto& [id, info] : records)
        object[id.toStdString()] = {
            { "description", info.description.has_value() ? nlohmann::json (info.description->toStdString()) : nlohmann::json() },
            { "inserted_at", info.insertedAt.toStdString() },
            { "position", info.position },
            { "type", info.type.toStdString() }
        };

    return object;
}

// Any number a project may carry becomes a valid display position: fractions dropped,
// negative values 0, values beyond int the largest int.
std::optional<int> positionFrom (const nlohmann::json& value)
{
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;

    // Must come before the signed test, which is also true for unsigned numbers.
    // 18446744073709551615 becomes INT_MAX here; read as int64 it would turn into -1 and end up as
    // 0.
    if (value.is_number_unsigned())
        return (int) std::min<std::uint64_t> (value.get<std::uint64_t>(), (std::uint64_t) INT_MAX);

    if (value.is_number_integer())
        return (int) std::clamp<std::int64_t> (value.get<std::int64_t>(), 0, INT_MAX);

    if (value.is_number_float())
    {
        const auto number = value.get<double>();

        // Written as a negation so that NaN, for which every comparison is false, also gives 0.
        if (! (number > 0.0))
            return 0;

        // The bound is tested before the cast, since casting a double beyond int's range is
        // undefined. 2.9 gives 2, 3e9 gives INT_MAX.
        return number >= (double) INT_MAX ? INT_MAX : (int) number;
    }

    // Text, null, arrays and objects give no number, and recordsFrom then skips the whole record.
    return std::nullopt;
}

// The records of a local block; members that are not well-formed records are skipped.
std::map<juce::String, LocalPictureInfo> recordsFrom (const nlohmann::json& object)
{
    std::map<juce::String, LocalPictureInfo> records;

    if (! object.is_object())
        return records;

    for (const auto& [id, record] : object.items())
    {
        if (! record.is_object())
            continue;

        const auto insertedAt = record.find ("inserted_at");
        const auto type = record.find ("type");
        const auto description = record.find ("description");
        const auto position = record.find ("position");

        if (insertedAt == record.end() || ! insertedAt->is_string() || type == record.end() || ! type->is_string())
            continue;

        // A description may be absent or null, and both leave the field unset. Any other type that
        // is not text drops the record.
        if (description != record.end() && ! description->is_string() && ! description->is_null())
            continue;

        // A missing position is treated like an unusable one: the record is skipped, not placed at
        // 0.
        const auto number = position != record.end() ? positionFrom (*position) : std::nullopt;

        if (! number.has_value())
            continue;

        LocalPictureInfo info;
        info.insertedAt = juce::String::fromUTF8 (insertedAt->get_ref<const std::string&>().c_str());
        info.type = juce::String::fromUTF8 (type->get_ref<const std::string&>().c_str());

        if (description != record.end() && description->is_string())
            info.description = juce::String::fromUTF8 (description->get_ref<const std::string&>().c_str());

        info.position = *number;

        // A string ends at a NUL: such an id could never name a picture, and cut there it could
        // take another record's place.
        if (id.find ('\0') != std::string::npos)
            continue;

        records[juce::String::fromUTF8 (id.data(), (int) id.size())] = info;
    }

    return records;
}

// Walks projects, project, versions, version, tracks, track, and gives null at the first level
// that is missing or not an object. The result points into the document, so it holds only while
// the document is unchanged; for the shared projectsDocument that means under stateLock.
const nlohmann::json* findTrackPath (const nlohmann::json& document, const std::string& project,
                                     const std::string& version, const std::string& track)
{
    const nlohmann::json* node = &document;

    for (const auto* key : { "projects", project.c_str(), "versions", version.c_str(), "tracks", track.c_str() })
    {
        if (! node->is_object())
            return nullptr;

        const auto found = node->find (key);

        if (found == node->end())
            return nullptr;

        node = &*found;
    }

    return node;
}
} // namespace

void KelvoroAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    try
    {
        juce::ValueTree copy;
        int mode = 1;
        juce::String trackId, projectId, versionId;
        {
            // One hold for the copy and the values read beside it, so that mode, ids and saved
            // tree describe the same moment.
            const juce::ScopedLock sl (stateLock);
            copy = valueTreeState.copyState();
            const auto& tree = valueTreeState.state;
            mode = treeMode (tree);
            trackId = tree.getProperty ("selectedTrackId", "").toString();
            projectId = tree.getProperty ("selectedProjectId", "").toString();
            versionId = tree.getProperty ("selectedVersionId", "").toString();
        }

        nlohmann::json document;   // null: no JSON in the block

        if (mode == 1)
        {
            if (trackId.isEmpty())
            {
                clearSelection (copy);
                clearPictures();
            }
            else
            {
                const auto project = projectId.toStdString();
                const juce::ScopedLock sl (stateLock);

                // The lookup comes first because operator[] on a non-const document would add
                // missing keys or throw on a value of another type. The whole project is then
                // copied, not just the track, so the copy can be used after the lock is released.
                if (findTrackPath (projectsDocument, project, versionId.toStdString(), trackId.toStdString()) != nullptr)
                    document = projectsDocument["projects"][project];
            }
        }
        else if (mode == 2)
        {
            clearSelection (valueTreeState.state);
        }

        // Records and pictures in one hold, so a picture arriving meanwhile is saved with its
        // record or not at all.
        std::map<juce::String, LocalPictureInfo> records;
        std::vector<std::pair<juce::String, StoredPicture>> images;
        {
            const juce::ScopedLock sl (stateLock);

            // Records are saved only along with pictures. In mode 2 with three records and no
            // picture, both lists stay empty and the block gets no JSON.
            if (mode == 2 && ! pictureImages.empty())
                records = localPictureInfos;

            images.assign (pictureImages.begin(), pictureImages.end());
        }

        if (mode == 2 && ! images.empty())
            document = recordsJson (records);

        if (images.empty())
            removeLegacyPictureKeys (valueTreeState.state);

        // These edits touch the copy alone: the live tree keeps its own dummy and trigger
        // properties.
        copy.setProperty ("pluginVersion", 3, nullptr);
        copy.removeProperty ("dummy", nullptr);
        copy.removeProperty ("trigger", nullptr);

        const auto xml = SavedTreeXml::toXml (copy);
        const auto xmlBlock = xml != nullptr ? HostStateBlock::xmlToBinary (*xml) : juce::MemoryBlock();
        const auto json = document.is_null() ? std::string() : toCompactJson (document);

        std::vector<HostStateBlock::Picture> pictures;
        pictures.reserve (images.size());

        // The stored JPEG bytes as they are: encoding again on every save would cost time and
        // lose quality each time the project is saved.
        for (const auto& [id, picture] : images)
            pictures.push_back ({ id, picture.getBytes() });

        // destData is first touched here, once every part has been built.
        HostStateBlock::write (destData, xmlBlock, json, pictures);
    }
    catch (...)
    {
        // A half-written block must not reach the host's project.
        destData.reset();
    }
}

void KelvoroAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    try
    {
        // Too short to be a block, such as the empty one a failed save leaves: the present state
        // stays as it is.
        if (data == nullptr || sizeInBytes < 4)
            return;

        // Read before anything is changed, so a block that does not read leaves the instance as it
        // was.
        auto contents = HostStateBlock::read (data, (size_t) sizeInBytes);

        if (! contents.has_value())
            return;

        if (contents->picturesWithBadIds > 0)
            juce::Logger::writeToLog ("Project state: skipped " + juce::String (contents->picturesWithBadIds)
                                      + " picture(s) whose id is not UTF-8 text");

        std::optional<juce::ValueTree> restored;

        // Without a usable tree the restore still goes on: JSON and pictures are then taken under
        // the mode and selection already in force.
        if (contents->xml != nullptr && contents->xml->getTagName().equalsIgnoreCase ("savedParams"))
            restored = SavedTreeXml::toTree (*contents->xml);

        if (restored.has_value())
        {
            int restoredMode = 1;
            {
                const juce::ScopedLock sl (stateLock);
                valueTreeState.replaceState (*restored);
                // Any mode but 2 becomes 1 and is written back as a number: a saved "7" runs as
                // mode 1 and is saved as 1 next time.
                restoredMode = treeMode (valueTreeState.state) == 2 ? 2 : 1;
                valueTreeState.state.setProperty ("mode", restoredMode, nullptr);
            }

            if (restoredMode == 2)
            {
                enableLocal();
            }
            else
            {
                disableLocal();
                updateAccountStatus();
            }
        }

        // Read from the live tree and not from the restored one, which may be absent. For the same
        // reason the mode can still be something other than 1 or 2 here.
        int mode = 1;
        juce::String projectId, versionId, trackId;
        {
            const juce::ScopedLock sl (stateLock);
            const auto& tree = valueTreeState.state;
            mode = treeMode (tree);
            projectId = tree.getProperty ("selectedProjectId", "").toString();
            versionId = tree.getProperty ("selectedVersionId", "").toString();
            trackId = tree.getProperty ("selectedTrackId", "").toString();
        }

        // Stays empty unless mode 2 brings records, so the swap below also clears old records in
        // mode 1.
        std::map<juce::String, LocalPictureInfo> records;

        if (contents->json.has_value() && (mode == 1 || mode == 2))
        {
            auto parsed = parseBoundedJson (*contents->json);

            // JSON that does not parse is left out, but the pictures are still restored.
            if (! parsed.is_discarded())
            {
                if (mode == 2)
                {
                    records = recordsFrom (parsed);
                }
                else if (projectId.isNotEmpty() && versionId.isNotEmpty() && trackId.isNotEmpty())
                {
                    // The saved JSON is the project's content without its id, so it goes back
                    // under the selected project id from the tree. It replaces that project whole
                    // and leaves other projects alone.
                    const juce::ScopedLock sl (stateLock);

                    if (projectsDocument.is_null())
                        projectsDocument = nlohmann::json::object();

                    // A document or projects member of another type is left untouched, since
                    // indexing it by key would throw.
                    if (projectsDocument.is_object())
                    {
                        auto& projects = projectsDocument["projects"];

                        if (projects.is_null())
                            projects = nlohmann::json::object();

                        if (projects.is_object())
                            projects[projectId.toStdString()] = std::move (parsed);
                    }
                }
            }
        }

        // The stored bytes are kept as they are; checking that they decode runs side by side on
        // a few threads, outside the lock. The store is then swapped whole, so no picture,
        // record or full-size copy from before the restore survives it.
        auto& entries = contents->pictures;
        // Sized up front so that each index writes only its own elements and the threads need no
        // lock among themselves.
        std::vector<StoredPicture> checked (entries.size());
        std::vector<juce::String> checkedUrls (entries.size());

        parallelFor (entries.size(), pictureDecodeThreads, [&] (size_t i)
        {
            // Only the bytes are moved out; the entry's id is still needed by the loop below.
            checked[i] = StoredPicture::ofSavedBytes (std::move (entries[i].bytes));

            if (checked[i].isValid())
                checkedUrls[i] = checked[i].toJpegDataUrl();
        });

        std::map<juce::String, StoredPicture> images;
        std::map<juce::String, juce::String> dataUrls;

        for (size_t i = 0; i < entries.size(); ++i)
        {
            if (! checked[i].isValid())
                continue;

            // Both maps are filled under the same id. If an id occurs twice, the later valid
            // picture wins; an invalid one is skipped and replaces nothing.
            images[entries[i].id] = std::move (checked[i]);
            dataUrls[entries[i].id] = std::move (checkedUrls[i]);
        }

        {
            const juce::ScopedLock sl (stateLock);
            pictureImages = std::move (images);
            pictureDataUrls = std::move (dataUrls);
            pictureImagesHD.clear();
            pictureDataUrlsHD.clear();
            localPictureInfos = std::move (records);
        }

        // Triggered after the lock is released and the swap is done, so whoever reacts finds the
        // new pictures and records.
        triggerChange();
        triggerChange ("pictures");

        // Has to follow the swap, which empties the full-size maps.
        if (mode == 2)
            loadLocalPicturesHD();
    }
    catch (...)
    {
        // The project loads without this instance's state rather than taking the host down.
    }
}
