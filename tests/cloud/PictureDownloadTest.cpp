// The pictures of the selected cloud track: one download per picture, what is stored, which
// addresses are fetched, and how the caches follow the track.
#include "cloud/PictureDownloaderJob.h"
#include "core/pictures/PictureCodec.h"
#include "tests/cloud/CloudFixture.h"
#include "tests/support/PictureFixtures.h"

#include <algorithm>

namespace
{
using json = nlohmann::json;

// The keys announced, without the "null" that clears the property before each one.
std::vector<juce::String> announced (TriggerRecorder& triggers)
{
    std::vector<juce::String> keys;

    for (const auto& value : triggers.values())
        if (value.toString() != "null")
            keys.push_back (value.toString());

    return keys;
}

std::string bytesOf (const juce::MemoryBlock& block)
{
    return { static_cast<const char*> (block.getData()), block.getSize() };
}

struct PictureDownload : CloudTest
{
    void SetUp() override
    {
        CloudTest::SetUp();
        processor = makeProcessor();
        setStateProperty ("mode", 1);
        setStateProperty ("selectedProjectId", "p");
        setStateProperty ("selectedVersionId", "v");
        setStateProperty ("selectedTrackId", "t");
    }

    std::string pictureUrl (const std::string& id) { return service.baseUrl() + "/files/" + id + ".png"; }

    static json pictureItem (const std::string& id, const std::string& url, const char* type = "picture")
    {
        return { { "id", id }, { "type", type }, { "url", { { "full", url } } } };
    }

    void setItems (const json& items)
    {
        const juce::ScopedLock sl (processor->stateLock);
        processor->projectsDocument = { { "projects", { { "p", { { "versions", { { "v", { { "tracks", { { "t", { { "items", items } } } } } } } } } } } } } };
    }

    // The track lists these pictures, each served at its own address.
    void listPictures (const std::vector<std::string>& ids)
    {
        json items = json::object();

        for (const auto& id : ids)
            items[id] = pictureItem (id, pictureUrl (id));

        setItems (items);
    }

    void download (const juce::String& id)
    {
        onMessageThread ([&] (auto& p) { p.downloadPicture (id); });
    }

    bool waitForDownloads()
    {
        const bool idle = TestEnvironment::waitUntil ([this] { return processor->downloadPool.getNumJobs() == 0; });
        TestEnvironment::drainMessageThread();
        return idle;
    }

    template <typename Map>
    std::set<juce::String> keysOf (const Map& map)
    {
        const juce::ScopedLock sl (processor->stateLock);
        std::set<juce::String> keys;

        for (const auto& entry : map)
            keys.insert (entry.first);

        return keys;
    }

    void cache (const juce::String& id, bool thumbnail, bool full)
    {
        const juce::ScopedLock sl (processor->stateLock);
        const auto image = StoredPicture::ofImage (juce::Image (juce::Image::RGB, 3, 2, true));

        if (thumbnail)
        {
            processor->pictureImages[id] = image;
            processor->pictureDataUrls[id] = "data:image/jpeg;base64,AA==";
        }

        if (full)
        {
            processor->pictureImagesHD[id] = image;
            processor->pictureDataUrlsHD[id] = "data:image/jpeg;base64,AA==";
        }
    }
};
} // namespace

TEST_F (PictureDownload, TenCallsForOneIdMakeOneRequest)
{
    listPictures ({ "a" });
    service.on ("GET", "/files/a.png", FakeWebService::Reply (200, bytesOf (PictureFixtures::png (20, 10)), "image/png").held());

    for (int i = 0; i < 10; ++i)
        download ("a");

    EXPECT_EQ (processor->downloadPool.getNamesOfAllJobs (false), juce::StringArray ("a"));
    ASSERT_TRUE (service.waitForHeld (1));
    service.release();
    ASSERT_TRUE (waitForDownloads());
    EXPECT_EQ (service.requestLines(), std::vector<std::string> { "GET /files/a.png" });

    // Once the full-size copy is cached, a new job ends without a request.
    download ("a");
    ASSERT_TRUE (waitForDownloads());
    EXPECT_EQ (service.requests().size(), 1u);
}

TEST_F (PictureDownload, AtMostTwoDownloadsAreInFlight)
{
    listPictures ({ "a", "b", "c", "d" });

    for (const std::string id : { "a", "b", "c", "d" })
        service.on ("GET", "/files/" + id + ".png", FakeWebService::Reply (200, bytesOf (PictureFixtures::png (8, 8)), "image/png").held());

    for (const auto* id : { "a", "b", "c", "d" })
        download (id);

    // Two downloads wait in their requests; the other two wait in the pool without running.
    ASSERT_TRUE (service.waitForHeld (2));
    EXPECT_EQ (processor->downloadPool.getNumJobs(), 4);
    EXPECT_EQ (processor->downloadPool.getNamesOfAllJobs (true).size(), 2);
    EXPECT_EQ (service.requests().size(), 2u);

    service.release();
    ASSERT_TRUE (service.waitForRequests (4));
    service.release();
    ASSERT_TRUE (waitForDownloads());
    EXPECT_EQ (keysOf (processor->pictureImagesHD), (std::set<juce::String> { "a", "b", "c", "d" }));
}

TEST_F (PictureDownload, PngBytesAreKeptBehindTheJpegPrefixWithoutTheLoginHeader)
{
    onMessageThread ([] (auto& p) { p.loginWithToken ("secret-token"); });
    ASSERT_TRUE (waitForSyncIdle());
    ASSERT_TRUE (templateAuthorization().isNotEmpty());
    service.clearRequests();

    const auto png = PictureFixtures::png (40, 30, true);
    service.servePicture ("/files/a.png", bytesOf (png));
    listPictures ({ "a" });
    setStateProperty ("selectedTrackId", "t");

    TriggerRecorder triggers (*processor);
    download ("a");
    ASSERT_TRUE (waitForDownloads());

    const auto requests = service.requests();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_FALSE (requests[0].header ("Authorization").has_value());

    const juce::ScopedLock sl (processor->stateLock);
    EXPECT_EQ (processor->pictureDataUrlsHD["a"], "data:image/jpeg;base64," + PictureFixtures::base64 (png));
    EXPECT_EQ (processor->pictureImagesHD["a"].getWidth(), 40);
    ASSERT_TRUE (processor->pictureDataUrls["a"].startsWith ("data:image/jpeg;base64,"));

    juce::MemoryBlock thumbnail;
    ASSERT_TRUE (PictureCodec::decodeBase64 (dataUrlPayload (processor->pictureDataUrls["a"].toStdString()), thumbnail));
    juce::MemoryInputStream stream (thumbnail, false);
    juce::JPEGImageFormat jpeg;
    EXPECT_TRUE (jpeg.canUnderstand (stream));

    EXPECT_EQ (announced (triggers), (std::vector<juce::String> { "pictures", "picturesHD" }));
}

TEST_F (PictureDownload, ThumbnailSizeFollowsTheCloudSetting)
{
    struct Case { const char* setting; int width, height, expectedWidth, expectedHeight; };
    const auto [w1134, h1134] = PictureCodec::fittedSize (4000, 3000, 1134);
    const Case cases[] = {
        { "800", 4000, 3000, 800, 600 },
        { "800", 600, 400, 600, 400 },
        { nullptr, 4000, 3000, w1134, h1134 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.setting == nullptr ? "missing" : c.setting);
        onMessageThread ([&] (auto& p)
        {
            auto* settings = p.appProperties.getUserSettings();

            if (c.setting == nullptr)
                settings->removeValue ("resizeMaxDimensionCloud");
            else
                settings->setValue ("resizeMaxDimensionCloud", c.setting);
        });

        {
            const juce::ScopedLock sl (processor->stateLock);
            processor->pictureImages.clear();
            processor->pictureImagesHD.clear();
        }

        service.servePicture ("/files/a.png", bytesOf (PictureFixtures::jpeg (c.width, c.height)), "image/jpeg");
        listPictures ({ "a" });
        download ("a");
        ASSERT_TRUE (waitForDownloads());

        const juce::ScopedLock sl (processor->stateLock);
        EXPECT_EQ (processor->pictureImages["a"].getWidth(), c.expectedWidth);
        EXPECT_EQ (processor->pictureImages["a"].getHeight(), c.expectedHeight);
    }
}

TEST_F (PictureDownload, ARestoredThumbnailStaysAndOnlyTheFullSizeCopyIsStored)
{
    service.servePicture ("/files/a.png", bytesOf (PictureFixtures::png (50, 50)));
    listPictures ({ "a" });
    cache ("a", true, false);

    TriggerRecorder triggers (*processor);
    download ("a");
    ASSERT_TRUE (waitForDownloads());

    const juce::ScopedLock sl (processor->stateLock);
    EXPECT_EQ (processor->pictureImages["a"].getWidth(), 3);
    EXPECT_EQ (processor->pictureDataUrls["a"], "data:image/jpeg;base64,AA==");
    EXPECT_EQ (processor->pictureImagesHD["a"].getWidth(), 50);

    EXPECT_EQ (announced (triggers), std::vector<juce::String> { "picturesHD" });
}

TEST_F (PictureDownload, RefreshPrunesAllFourMapsAndQueuesTheMissingPictures)
{
    for (const bool asArray : { false, true })
    {
        SCOPED_TRACE (asArray ? "items as an array" : "items as an object");
        const json a = pictureItem ("a", pictureUrl ("a"));
        const json b = pictureItem ("b", pictureUrl ("b"), "audio");
        const json c = pictureItem ("c", pictureUrl ("c"));
        setItems (asArray ? json::array ({ a, b, c }) : json { { "a", a }, { "b", b }, { "c", c } });

        for (const std::string id : { "a", "c" })
            service.on ("GET", "/files/" + id + ".png", FakeWebService::Reply (200, bytesOf (PictureFixtures::png (8, 8)), "image/png").held());

        cache ("a", true, false);
        cache ("b", true, true);
        cache ("d", true, true);
        cache ("e", false, true);     // a full-size copy without its thumbnail

        TriggerRecorder triggers (*processor);
        onMessageThread ([] (auto& p) { p.refreshTrackPictures(); });

        const std::set<juce::String> left { "a" };
        EXPECT_EQ (keysOf (processor->pictureImages), left);
        EXPECT_EQ (keysOf (processor->pictureDataUrls), left);
        EXPECT_TRUE (keysOf (processor->pictureImagesHD).empty());
        EXPECT_TRUE (keysOf (processor->pictureDataUrlsHD).empty());
        EXPECT_EQ (processor->downloadPool.getNamesOfAllJobs (false), juce::StringArray ("a", "c"));
        ASSERT_FALSE (triggers.values().empty());
        EXPECT_EQ (triggers.values().back().toString(), "pictures");

        service.release();
        ASSERT_TRUE (service.waitForRequests (2));
        service.release();
        ASSERT_TRUE (waitForDownloads());
        EXPECT_EQ (keysOf (processor->pictureImagesHD), (std::set<juce::String> { "a", "c" }));

        const juce::ScopedLock sl (processor->stateLock);
        processor->pictureImages.clear();
        processor->pictureImagesHD.clear();
        processor->pictureDataUrls.clear();
        processor->pictureDataUrlsHD.clear();
        service.clearRequests();
    }
}

TEST_F (PictureDownload, RefreshInLocalModeChangesNothing)
{
    setStateProperty ("mode", 2);
    listPictures ({ "a" });
    cache ("z", true, true);

    TriggerRecorder triggers (*processor);
    onMessageThread ([] (auto& p) { p.refreshTrackPictures(); });
    TestEnvironment::drainMessageThread();

    EXPECT_EQ (keysOf (processor->pictureImages), std::set<juce::String> { "z" });
    EXPECT_EQ (processor->downloadPool.getNumJobs(), 0);
    EXPECT_TRUE (triggers.values().empty());
}

TEST_F (PictureDownload, RefreshWithoutAUsableTrackEmptiesTheCaches)
{
    const char* cases[] = { "no track selected", "track missing", "track without items" };

    for (const auto* c : cases)
    {
        SCOPED_TRACE (c);
        listPictures ({ "a" });
        setStateProperty ("selectedTrackId", "t");

        if (c == cases[0])
            setStateProperty ("selectedTrackId", "");
        else if (c == cases[1])
            setStateProperty ("selectedTrackId", "gone");
        else
        {
            const juce::ScopedLock sl (processor->stateLock);
            processor->projectsDocument["projects"]["p"]["versions"]["v"]["tracks"]["t"].erase ("items");
        }

        cache ("a", true, true);
        const auto before = [this] { const juce::ScopedLock sl (processor->stateLock); return processor->projectsDocument; }();
        onMessageThread ([] (auto& p) { p.refreshTrackPictures(); });

        EXPECT_TRUE (keysOf (processor->pictureImages).empty());
        EXPECT_TRUE (keysOf (processor->pictureImagesHD).empty());
        EXPECT_EQ (processor->downloadPool.getNumJobs(), 0);

        const juce::ScopedLock sl (processor->stateLock);
        EXPECT_EQ (processor->projectsDocument, before);
    }
}

TEST_F (PictureDownload, ADownloadFinishingAfterTheTrackOrTheModeChangedIsNotStored)
{
    const char* changes[] = { "another track", "no selection", "local mode" };

    for (const auto* change : changes)
    {
        SCOPED_TRACE (change);
        setStateProperty ("mode", 1);
        setStateProperty ("selectedTrackId", "t");
        listPictures ({ "a" });
        service.on ("GET", "/files/a.png", FakeWebService::Reply (200, bytesOf (PictureFixtures::png (8, 8)), "image/png").held(), 1);

        download ("a");
        ASSERT_TRUE (service.waitForHeld (1));

        if (change == changes[0])
            setStateProperty ("selectedTrackId", "t2");
        else if (change == changes[1])
            setStateProperty ("selectedProjectId", "");
        else
            setStateProperty ("mode", 2);

        service.release();
        ASSERT_TRUE (waitForDownloads());

        EXPECT_TRUE (keysOf (processor->pictureImages).empty());
        EXPECT_TRUE (keysOf (processor->pictureImagesHD).empty());
        setStateProperty ("selectedProjectId", "p");
    }
}

TEST_F (PictureDownload, OnlyHttpsOrTheServiceItselfIsFetched)
{
    // Each address leads to something on this machine that would answer if it were fetched.
    FakeWebService foreign;
    foreign.servePicture ("/x.png", bytesOf (PictureFixtures::png (8, 8)));
    service.servePicture ("/files/a.png", bytesOf (PictureFixtures::png (8, 8)));
    service.on ("GET", "/files/moved.png", FakeWebService::Reply (302, "").withHeader ("Location", foreign.baseUrl() + "/x.png"));
    juce::StreamingSocket ftpListener;
    ASSERT_TRUE (ftpListener.createListener (0, "127.0.0.1"));
    const auto servicePort = std::to_string (service.port());

    struct Case { const char* name; std::string url; };
    const Case cases[] = {
        { "foreign plain http", foreign.baseUrl() + "/x.png" },
        { "redirect to plain http", service.baseUrl() + "/files/moved.png" },
        { "ftp", "ftp://127.0.0.1:" + std::to_string (ftpListener.getBoundPort()) + "/x.png" },
        { "user info", "http://user:pass@127.0.0.1:" + servicePort + "/files/a.png" },
        { "user name", "http://user@127.0.0.1:" + servicePort + "/files/a.png" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        setItems ({ { "a", pictureItem ("a", c.url) } });
        download ("a");
        ASSERT_TRUE (waitForDownloads());
        EXPECT_TRUE (keysOf (processor->pictureImagesHD).empty());

        // A picture wrongly taken must not keep the next case from being fetched.
        const juce::ScopedLock sl (processor->stateLock);
        processor->pictureImagesHD.clear();
        processor->pictureDataUrlsHD.clear();
    }

    EXPECT_TRUE (foreign.requests().empty());
    EXPECT_EQ (ftpListener.waitUntilReady (true, 0), 0);   // no connection waits to be taken
    const auto lines = service.requestLines();
    EXPECT_EQ (std::count (lines.begin(), lines.end(), "GET /files/a.png"), 0);

    // The rule itself, also for schemes whose answer would never be taken as a picture anyway.
    const std::pair<std::string, bool> addresses[] = {
        { "https://cdn.example.com/a.png", true },
        { "HTTPS://cdn.example.com/a.png", true },
        { "http://cdn.example.com/a.png", false },
        { "file:///etc/passwd", false },
        { "ftp://cdn.example.com/a.png", false },
        { "https://", false },
        { "https://cdn.example.com/a b.png", false },
        { "https://user:pass@cdn.example.com/a.png", false },
        { "https://user@cdn.example.com/a.png", false },
        { "javascript:alert(1)", false },
        { service.baseUrl() + "/files/a.png", true },
        { "http://user:pass@127.0.0.1:" + servicePort + "/files/a.png", false },
    };

    for (const auto& [address, allowed] : addresses)
        EXPECT_EQ (PictureDownloaderJob::isAllowedAddress (address), allowed) << address;
}

TEST_F (PictureDownload, RedirectsWithinAllowedAddressesAreFollowed)
{
    service.servePicture ("/files/a.png", bytesOf (PictureFixtures::png (8, 8)));
    service.on ("GET", "/files/absolute.png", FakeWebService::Reply (302, "").withHeader ("Location", service.baseUrl() + "/files/a.png"));
    service.on ("GET", "/files/relative.png", FakeWebService::Reply (301, "").withHeader ("Location", "/files/a.png"));

    for (const std::string path : { "/files/absolute.png", "/files/relative.png" })
    {
        SCOPED_TRACE (path);
        setItems ({ { "a", pictureItem ("a", service.baseUrl() + path) } });
        download ("a");
        ASSERT_TRUE (waitForDownloads());
        EXPECT_EQ (keysOf (processor->pictureImagesHD), std::set<juce::String> { "a" });

        const juce::ScopedLock sl (processor->stateLock);
        processor->pictureImages.clear();
        processor->pictureImagesHD.clear();
    }
}

TEST_F (PictureDownload, AnItemWithoutAFullAddressOrNotAPictureEndsTheJob)
{
    const json items[] = {
        { { "a", { { "id", "a" }, { "type", "picture" }, { "url", json::object() } } } },
        { { "a", { { "id", "a" }, { "type", "picture" }, { "url", { { "full", 3 } } } } } },
        { { "a", pictureItem ("a", pictureUrl ("a"), "audio") } },
        json::object(),
    };

    for (const auto& i : items)
    {
        SCOPED_TRACE (i.dump());
        setItems (i);
        const auto before = [this] { const juce::ScopedLock sl (processor->stateLock); return processor->projectsDocument; }();
        download ("a");
        ASSERT_TRUE (waitForDownloads());

        EXPECT_TRUE (service.requests().empty());
        const juce::ScopedLock sl (processor->stateLock);
        EXPECT_EQ (processor->projectsDocument, before);
        EXPECT_TRUE (processor->pictureImagesHD.empty());
    }
}

TEST_F (PictureDownload, BytesThatAreNoPictureStoreNothing)
{
    service.servePicture ("/files/a.png", "not a picture at all");
    listPictures ({ "a" });
    download ("a");
    ASSERT_TRUE (waitForDownloads());
    EXPECT_TRUE (keysOf (processor->pictureImagesHD).empty());
}

TEST_F (PictureDownload, AFileBeyondTheByteLimitIsNotTaken)
{
   #if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
    GTEST_SKIP() << "47 MB through the sanitizers' slowdown outlasts the request time-out";
   #endif

    for (const auto& [size, taken] : { std::pair { PictureDownloaderJob::maxDownloadBytes, true },
                                       { PictureDownloaderJob::maxDownloadBytes + 1, false } })
    {
        SCOPED_TRACE (size);
        auto bytes = bytesOf (PictureFixtures::png (8, 8));
        bytes.resize (size, '\0');
        service.servePicture ("/files/a.png", std::move (bytes));
        listPictures ({ "a" });
        download ("a");
        ASSERT_TRUE (waitForDownloads());
        EXPECT_EQ (keysOf (processor->pictureImagesHD).size(), taken ? 1u : 0u);

        const juce::ScopedLock sl (processor->stateLock);
        processor->pictureImages.clear();
        processor->pictureImagesHD.clear();
    }
}
