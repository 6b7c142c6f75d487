#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <optional>
#include <nlohmann/json.hpp>

// Where the pictures of a track are listed in the projects document:
// "projects" / project / "versions" / version / "tracks" / track / "items". The lookups never
// insert into the document (a const one), so a reader under the state lock leaves it as it was.
namespace TrackItems
{
    struct Selection
    {
        juce::String projectId, versionId, trackId;

        bool isComplete() const { return projectId.isNotEmpty() && versionId.isNotEmpty() && trackId.isNotEmpty(); }
        bool operator== (const Selection& other) const;
        bool operator!= (const Selection& other) const { return ! operator== (other); }
    };

    // The selection ids of the state tree; the caller holds the state lock.
    Selection readSelection (const juce::ValueTree& state);

    // The track's "items" member, or nullptr when any step of the path is missing.
    const nlohmann::json* findItems (const nlohmann::json& document, const Selection& selection);

    // The id of a listed picture: an object whose "type" is "picture" and whose "id" is a text.
    std::optional<std::string> pictureIdOf (const nlohmann::json& item);

    // The listed picture with that id, whether "items" is an object or an array; nullptr when
    // there is none.
    const nlohmann::json* findPicture (const nlohmann::json& items, const std::string& pictureId);
}
