/*
 * Walks the projects document down to the selected track's items and finds a picture there by its
 * id. The lookups return pointers into the document they were given, so a result is valid only
 * while that document is neither changed nor destroyed.
 */
#include "cloud/TrackItems.h"

namespace
{
const nlohmann::json* member (const nlohmann::json* parent, const char* key)
{
    // Accepting a null parent lets findItems() nest its calls: one missing step passes nullptr
    // through all the later ones.
    if (parent == nullptr || ! parent->is_object())
        return nullptr;

    const auto found = parent->find (key);
    return found != parent->end() ? &*found : nullptr;
}

const nlohmann::json* member (const nlohmann::json* parent, const juce::String& key)
{
    return member (parent, key.toRawUTF8());
}
} // namespace

namespace TrackItems
{
bool Selection::operator== (const Selection& other) const
{
    return projectId == other.projectId && versionId == other.versionId && trackId == other.trackId;
}

Selection readSelection (const juce::ValueTree& state)
{
    return { state.getProperty ("selectedProjectId", "").toString(),
             state.getProperty ("selectedVersionId", "").toString(),
             state.getProperty ("selectedTrackId", "").toString() };
}

const nlohmann::json* findItems (const nlohmann::json& document, const Selection& selection)
{
    // Read from the innermost call outwards.
    const auto* items = member (member (member (member (member (member (member (&document, "projects"),
                                                                        selection.projectId), "versions"),
                                                        selection.versionId), "tracks"),
                                        selection.trackId), "items");

    // A JSON null is a found member, so it needs its own test to count as missing.
    return items != nullptr && ! items->is_null() ? items : nullptr;
}

std::optional<std::string> pictureIdOf (const nlohmann::json& item)
{
    if (! item.is_object())
        return std::nullopt;

    const auto type = item.find ("type");
    const auto id = item.find ("id");

    // A "type" that is not a text, such as 5, compares unequal to "picture" and is refused without
    // throwing.
    if (type == item.end() || *type != "picture" || id == item.end() || ! id->is_string())
        return std::nullopt;

    return id->get<std::string>();
}

const nlohmann::json* findPicture (const nlohmann::json& items, const std::string& pictureId)
{
    if (! items.is_object() && ! items.is_array())
        return nullptr;

    // Iterating an object visits its values, so its keys play no part in the match. Entries that
    // are not pictures give nullopt, which equals no id; the first match wins.
    for (const auto& item : items)
        if (pictureIdOf (item) == pictureId)
            return &item;

    return nullptr;
}
} // namespace TrackItems
