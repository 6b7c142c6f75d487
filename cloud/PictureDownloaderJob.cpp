/*
 * Fetches one picture's full-size file in three phases: read the address under the state lock,
 * download and decode with the lock free, then lock again and store. The selection and the
 * document can change while the lock is free, so the last phase checks both again before it
 * writes. The address helpers at the top decide which hosts may be contacted, and fetch applies
 * them to the first address and to each redirect target.
 */
#include "cloud/PictureDownloaderJob.h"

#include "cloud/CancelOnJobExit.h"
#include "cloud/LogFailures.h"
#include "cloud/TrackItems.h"
#include "core/KelvoroAudioProcessor.h"
#include "core/pictures/PictureIntake.h"

namespace
{
constexpr int maxRedirects = 5;

// "scheme://host[:port]" in lower case, empty when the address has no host part.
juce::String originOf (const juce::String& address)
{
    const auto schemeEnd = address.indexOf ("://");

    // Refuses both a missing separator (-1) and an empty scheme (0).
    if (schemeEnd <= 0)
        return {};

    const auto rest = address.substring (schemeEnd + 3);
    const auto hostEnd = rest.indexOfAnyOf ("/?#");
    const auto host = hostEnd < 0 ? rest : rest.substring (0, hostEnd);

    // Text before an '@' is user information and not the host, so such an address gets no origin
    // and is refused.
    if (host.isEmpty() || host.containsChar ('@'))
        return {};

    return (address.substring (0, schemeEnd) + "://" + host).toLowerCase();
}

// A redirect target: absolute, or a path on the same origin.
juce::String resolveLocation (const juce::String& from, const juce::String& location)
{
    // "/b.jpg" is joined to the origin of the address that sent it. "//host/b.jpg" and "b.jpg"
    // come back unchanged; they have no scheme, so the next isAllowedAddress call refuses them.
    if (location.startsWith ("/") && ! location.startsWith ("//"))
        return originOf (from) + location;

    return location;
}

bool hasNoControlCharacters (const juce::String& text)
{
    // The bound 0x21 takes in the space (0x20) as well, so an address with a blank is refused too.
    for (auto c : text)
        if (c < 0x21 || c == 0x7f)
            return false;

    return true;
}
} // namespace

PictureDownloaderJob::PictureDownloaderJob (KelvoroAudioProcessor& p, const juce::String& id, int limit)
    : juce::ThreadPoolJob (id), processor (&p), pictureId (id), maxDimension (limit)
{
}

PictureDownloaderJob::~PictureDownloaderJob() = default;

bool PictureDownloaderJob::isAllowedAddress (const juce::String& address)
{
    if (! hasNoControlCharacters (address))
        return false;

    const auto origin = originOf (address);

    if (origin.isEmpty())
        return false;

    // The second test compares whole origins, so it matches only if the configured base URL is a
    // bare origin without a path or a closing slash.
    return origin.startsWith ("https://") || origin == juce::String (getBaseUrl()).toLowerCase();
}

juce::ThreadPoolJob::JobStatus PictureDownloaderJob::runJob()
{
    logFailures ("Error downloading a picture", [this] { download(); });

    return jobHasFinished;
}

void PictureDownloaderJob::download()
{
    auto& p = *processor;
    const auto id = pictureId.toStdString();

    TrackItems::Selection selection;
    juce::String address;
    {
        const juce::ScopedLock sl (p.stateLock);
        // Kept for the whole job: the storing step compares the then current selection with this
        // one.
        selection = TrackItems::readSelection (p.valueTreeState.state);

        if (! selection.isComplete() || p.pictureImagesHD.count (pictureId) != 0)
            return;

        const auto* items = TrackItems::findItems (std::as_const (p.projectsDocument), selection);
        const auto* item = items != nullptr ? TrackItems::findPicture (*items, id) : nullptr;

        if (item == nullptr)
            return;

        const auto url = item->find ("url");

        if (url == item->end() || ! url->is_object())
            return;

        const auto full = url->find ("full");

        if (full == url->end() || ! full->is_string())
            return;

        // Copied out as a string because the item pointers lead into the document and hold only
        // while the lock does.
        address = juce::String::fromUTF8 (full->get_ref<const std::string&>().c_str());
    }

    // No lock is held during the transfer, so a slow host does not block the threads that need the
    // state.
    const auto bytes = fetch (address);

    if (! bytes.has_value() || shouldExit())
        return;

    bool hasThumbnail = false;
    {
        // Looked up after the download, since a thumbnail may have been stored in the meantime.
        // The decoding that depends on it then runs without the lock.
        const juce::ScopedLock sl (p.stateLock);
        hasThumbnail = p.pictureImages.count (pictureId) != 0;
    }

    // The downloaded bytes are the full-size copy as they came. A missing thumbnail is made
    // by decoding them once, scaled; otherwise they are only checked.
    StoredPicture full, thumbnail;
    juce::String thumbnailDataUrl;

    if (hasThumbnail)
    {
        full = StoredPicture::ofBytes (std::move (*bytes));
    }
    else
    {
        auto picture = PictureIntake::fromBytes (std::move (*bytes), maxDimension);
        full = std::move (picture.received);
        thumbnail = std::move (picture.stored);
        thumbnailDataUrl = std::move (picture.storedDataUrl);
    }

    if (! full.isValid())
        return;

    // Encoding tens of megabytes as text takes time, so it is done before the lock is taken.
    const auto fullDataUrl = full.toJpegDataUrl();
    const bool storeThumbnail = thumbnail.isValid();
    {
        // The checks and the writes share one hold of the lock; released in between, the selection
        // could change after it was approved.
        const juce::ScopedLock sl (p.stateLock);

        // The user moved on (another track, no selection, local mode) or the track no longer
        // lists the picture: it would be a stray entry, which in local mode would even block
        // the switch back.
        if ((int) p.valueTreeState.state.getProperty ("mode", 2) != 1
            || TrackItems::readSelection (p.valueTreeState.state) != selection)
            return;

        // Searched again because a sync may have replaced the document, which would leave the
        // earlier pointers dangling.
        const auto* items = TrackItems::findItems (std::as_const (p.projectsDocument), selection);

        if (items == nullptr || TrackItems::findPicture (*items, id) == nullptr)
            return;

        // A thumbnail that was already cached is left as it is; only the full-size copy is added
        // then.
        if (storeThumbnail)
        {
            p.pictureImages[pictureId] = thumbnail;
            p.pictureDataUrls[pictureId] = thumbnailDataUrl;
        }

        p.pictureImagesHD[pictureId] = full;
        p.pictureDataUrlsHD[pictureId] = fullDataUrl;
    }

    // Changes are announced after the lock is released, with the thumbnail first and only if one
    // was made.
    if (storeThumbnail)
        p.triggerChange ("pictures");

    p.triggerChange ("picturesHD");
}

// A plain GET without any header of the processor's request template: the picture host is
// not the service and never sees the login token. Redirects are followed here, one at a time,
// so that each target is checked like the first address.
std::optional<juce::MemoryBlock> PictureDownloaderJob::fetch (juce::String address)
{
    // Counts from 0 to 5 inclusive, so at most six requests go out: the first address and five
    // redirects.
    for (int redirects = 0; redirects <= maxRedirects; ++redirects)
    {
        if (! isAllowedAddress (address))
            return std::nullopt;

        juce::WebInputStream stream (juce::URL (address), false);
        stream.withConnectionTimeout (getRequestTimeoutMs());
        // With 0 the stream hands back the redirect itself, so its target passes the address check
        // before anything is sent there.
        stream.withNumRedirectsToFollow (0);

        const CancelOnJobExit cancelOnExit (stream);

        if (cancelOnExit.exitRequested() || ! stream.connect (nullptr))
            return std::nullopt;

        const auto status = stream.getStatusCode();

        if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308)
        {
            const auto location = stream.getResponseHeaders()["Location"];

            if (location.isEmpty())
                return std::nullopt;

            // Resolved against the current address, which after an earlier redirect is no longer
            // the first one.
            address = resolveLocation (address, location.trim());
            continue;
        }

        if (status != 200 || stream.isError())
            return std::nullopt;

        const auto declared = stream.getTotalLength();

        // Only an early way out: an unknown length is -1 and passes, and the loop below enforces
        // the limit on the bytes that really arrive.
        if (declared > (juce::int64) maxDownloadBytes)
            return std::nullopt;

        juce::MemoryOutputStream bytes;
        char buffer[65536];

        for (;;)
        {
            const auto read = stream.read (buffer, (int) sizeof (buffer));

            if (read < 0 || stream.isError() || cancelOnExit.exitRequested())
                return std::nullopt;

            if (read == 0)
                break;

            // Tested before writing, so the buffer never holds more than the limit; a file of
            // exactly 47 MiB still passes.
            if (bytes.getDataSize() + (size_t) read > maxDownloadBytes)
                return std::nullopt;

            bytes.write (buffer, (size_t) read);
        }

        // A read of 0 can also follow a broken or cancelled transfer, so both are ruled out before
        // the bytes count as a whole file.
        if (stream.isError() || cancelOnExit.exitRequested() || bytes.getDataSize() == 0)
            return std::nullopt;

        return bytes.getMemoryBlock();
    }

    // Reached only when the sixth answer is still a redirect, which also ends a redirect loop.
    return std::nullopt;
}
