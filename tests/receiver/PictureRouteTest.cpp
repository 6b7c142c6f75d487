// POST /picture on a listening processor, through curl: the reply bytes for each kind of body,
// what is stored, the toasts and the page refreshes.
#include "tests/receiver/ReceiverTestSupport.h"
#include "tests/support/PictureFixtures.h"

using namespace receivertest;

namespace
{
// Each test gets its own listening processor and a recorder of the triggers that processor sends.
// Tests post through curl and then look at four things: the raw reply bytes, the stored pictures,
// the pending toasts and the recorded triggers.
struct PictureRoute : ProcessorTest
{
    // A failed port check returns before the recorder exists. GoogleTest then skips the test body
    // but still runs TearDown, where resetting the null recorder does nothing.
    void SetUp() override
    {
        ProcessorTest::SetUp();
        processor = makeListeningProcessor();
        ASSERT_NE (processor->localPort, 0);
        recorder = std::make_unique<TriggerRecorder> (*processor);
    }

    void TearDown() override
    {
        // The recorder was built on *processor, so it has to go while the processor is still
        // there.
        recorder.reset();
        processor.reset();
    }

    // Returns only once the message thread has been drained, so a test can read the recorder and
    // the toasts straight afterwards. Tests that call curl() directly don't get this.
    CurlResult postPicture (const std::string& body, const juce::String& host = "127.0.0.1", juce::StringArray extra = {})
    {
        auto result = post (urlOf (host, processor->localPort), body, extra);
        TestEnvironment::drainMessageThread();   // the triggers the handler posted
        return result;
    }

    bool isStored (const std::string& id)
    {
        // The map belongs to the running processor, so it is read under the processor's own lock,
        // held until the result has been computed.
        const juce::ScopedLock sl (processor->stateLock);
        return processor->pictureDataUrls.count (juce::String (id)) != 0;
    }

    size_t storedCount()
    {
        const juce::ScopedLock sl (processor->stateLock);
        return processor->pictureDataUrls.size();
    }

    // Gives each toast as "type: message". Call it once per request: the looping tests compare it
    // with the toasts of the latest request alone, so they rely on a call using up what it
    // returns.
    std::vector<std::string> toastMessages()
    {
        std::vector<std::string> messages;

        for (const auto& toast : processor->takePendingToasts())
            messages.push_back (toast.at ("type").get<std::string>() + ": " + toast.at ("message").get<std::string>());

        return messages;
    }

    // "null", a number, "null", "toasts": a full refresh, then the toasts.
    bool sawBothRefreshes()
    {
        // The size is tested first, so the indexes after it can't run past the end. Because it
        // must be exactly 4, the recorder has to be fresh for the request being checked: two
        // accepted pictures on one recorder would fail.
        const auto values = recorder->values();
        return values.size() == 4 && values[1].isInt64() && values[3].toString() == "toasts";
    }

    ProcessorPtr processor;
    // Declared after the processor, so it is also destroyed before it if the members are still set
    // when the fixture goes.
    std::unique_ptr<TriggerRecorder> recorder;
};
} // namespace

TEST_F (PictureRoute, StoresValidPicturesAndAnswersExactlyOK)
{
    const std::pair<const char*, std::string> pictures[] = {
        { "jpeg-1", jpegDataUrl() }, { "png-1", pngDataUrl() }, { "gif-1", gifDataUrl() },
    };

    for (const auto& [id, dataUrl] : pictures)
    {
        // One of the three goes over IPv6, so the test also fails if the server listens on the
        // IPv4 loopback alone.
        const auto host = std::string (id) == "png-1" ? "[::1]" : "127.0.0.1";
        const auto result = postPicture (pictureBody (id, dataUrl), host);

        EXPECT_EQ (result.output, okReply()) << id;
        // The comparison above would follow any change to okReply(); this fixed number doesn't.
        // "HTTP/1.1 200 OK" and "Content-Length: 2" with their line ends (17 + 19), the blank line
        // (2) and "OK" (2) add up to 40.
        EXPECT_EQ (result.output.size(), 40u);
        EXPECT_TRUE (isStored (id)) << id;
        EXPECT_EQ (toastMessages(), std::vector<std::string> { "success: A new picture has been received" }) << id;
        EXPECT_TRUE (sawBothRefreshes()) << id;
        // Starts the next picture with no recorded values, as sawBothRefreshes() wants exactly
        // four.
        recorder = std::make_unique<TriggerRecorder> (*processor);
    }
}

// A refused picture is not reported as received: 400 with the store's reason, the error toast
// and both refreshes (so the editor shows the toast). Every other 400 changes nothing.
TEST_F (PictureRoute, AnswersEachKindOfBody)
{
    struct Case
    {
        // errorText must not be empty, since the loop reads its last character. A trailing space
        // marks it as a prefix: the reply must then go on with some reason after it.
        std::string name, body;
        std::string errorText;            // the 400 reply's body
        std::vector<std::string> toasts;  // any: both refreshes follow
    };

    const std::string refused = "error: An error occured";
    // The cases also pin the order of the checks. A NUL refuses even a body that starts with a
    // complete picture, and a null id is reported although the picture is missing too. NULs are
    // added as std::string (1, '\0') because a literal converted from const char* would end there.
    // Parser columns count from 1: in {"id":null} x the brace closes at column 11 and the x stands
    // at 13.
    const Case cases[] = {
        { "array", "[1,2]", "the document has no \"id\"", {} },
        { "no id", R"({"picture":{"dataUrl":"x"}})", "the document has no \"id\"", {} },
        { "null id", R"({"id":null})", "the document has no \"id\"", {} },
        { "string", R"("text")", "the document has no \"id\"", {} },
        { "payload no image", pictureBody ("junk", "data:image/jpeg;base64,aGVsbG8gd29ybGQ="), "picture not kept: ", { refused } },
        { "payload no base64", pictureBody ("junk", "data:image/jpeg;base64,a b"), "picture not kept: ", { refused } },
        { "empty data url", pictureBody ("empty", ""), "picture not kept: the data URL is empty", { refused } },
        { "not json", "{not json", "[json.exception.parse_error.101] parse error at line 1, column 3: syntax error while parsing object key - invalid literal; last read: '{no'; expected string literal", {} },
        { "empty", "", "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal", {} },
        { "trailing", R"({"id":null} x)", R"([json.exception.parse_error.101] parse error at line 1, column 13: syntax error while parsing value - invalid literal; last read: '"id":null} x'; expected end of input)", {} },
        { "nul after the document", pictureBody ("nul", jpegDataUrl()) + std::string (1, '\0') + "anything", "picture document holds a NUL byte", {} },
        { "nul inside a string", R"({"id":"a)" + std::string (1, '\0') + R"(b","picture":{"dataUrl":"x"}})", "picture document holds a NUL byte", {} },
        { "no picture", R"({"id":"a"})", "[json.exception.out_of_range.403] key 'picture' not found", {} },
        { "number id", R"({"id":5,"picture":{"dataUrl":"x"}})", "[json.exception.type_error.302] type must be string, but is number", {} },
        { "null picture", R"({"id":"a","picture":null})", "[json.exception.type_error.304] cannot use at() with null", {} },
        { "picture not object", R"({"id":"a","picture":"x"})", "[json.exception.type_error.304] cannot use at() with string", {} },
        { "no data url", R"({"id":"a","picture":{}})", "[json.exception.out_of_range.403] key 'dataUrl' not found", {} },
        { "null data url", R"({"id":"a","picture":{"dataUrl":null}})", "[json.exception.type_error.302] type must be string, but is null", {} },
        { "number data url", R"({"id":"a","picture":{"dataUrl":7}})", "[json.exception.type_error.302] type must be string, but is number", {} },
    };

    for (const auto& c : cases)
    {
        recorder = std::make_unique<TriggerRecorder> (*processor);
        const auto result = postPicture (c.body);
        // The body starts after the first blank line, 4 bytes further on. A reply without one
        // gives an empty text, which then fails against every errorText.
        const auto separator = result.output.find ("\r\n\r\n");
        const auto text = separator == std::string::npos ? std::string() : result.output.substr (separator + 4);

        // The store's reasons are its own; here only that one is given.
        if (c.errorText.back() == ' ')
            EXPECT_TRUE (text.rfind (c.errorText, 0) == 0 && text.size() > c.errorText.size()) << c.name << ": " << text;
        else
            EXPECT_EQ (text, c.errorText) << c.name;

        // Rebuilds the whole reply from the text just cut out, so the status line and headers are
        // checked even where only a prefix of the reason is known.
        EXPECT_EQ (result.output, badRequestReply (text)) << c.name;
        EXPECT_EQ (toastMessages(), c.toasts) << c.name;
        EXPECT_EQ (sawBothRefreshes(), ! c.toasts.empty()) << c.name;
        // Together with the line above this leaves two outcomes: both refreshes, or no trigger at
        // all. A partial refresh fails one of them.
        EXPECT_EQ (recorder->values().empty(), c.toasts.empty()) << c.name;
        // Nothing is cleared between cases, so a picture kept by mistake would fail its own case
        // and those after it.
        EXPECT_EQ (storedCount(), 0u) << c.name;
    }
}

// Only the top-level "id", "picture" / "dataUrl" and "description" count, as the last of
// duplicate keys; what lies elsewhere is read past. Nesting deeper than any picture document
// needs is refused.
TEST_F (PictureRoute, AnswersByTheKeysItReadsWhereverTheyStand)
{
    // Here reply is the complete HTTP reply, not just its body as in the errorText of the test
    // above.
    struct Case
    {
        std::string name, body, reply;
        std::string storedId;   // empty: nothing stored
    };

    const auto url = jpegDataUrl();
    // A bare member without outer braces, so a case can put it before or after other keys, or
    // inside an array.
    const auto picture = R"("picture":{"dataUrl":")" + url + R"("})";
    // nested (2) gives "[[]]".
    const auto nested = [] (int levels) { return std::string ((size_t) levels, '[') + std::string ((size_t) levels, ']'); };
    const auto typeError302 = [] (const char* type) { return badRequestReply (std::string ("[json.exception.type_error.302] type must be string, but is ") + type); };
    // A wrong description fails with a different parser error (303) than a wrong id or data URL
    // (302), so the two helpers can't be swapped.
    const auto typeError303 = [] (const char* type) { return badRequestReply (std::string ("[json.exception.type_error.303] incompatible ReferenceType for get_ref, actual type is ") + type); };
    const std::string tooDeep = badRequestReply ("picture document nested deeper than 64 levels");

    // The document's own braces count as a level: nested (61) makes 62 and is taken, nested (64)
    // makes 65 and is refused. The 100000 open brackets never close, yet get the depth reply
    // rather than a syntax error, so depth has to be checked while reading. In "last picture
    // counts" the later empty object replaces the complete picture, hence the missing dataUrl.
    const Case cases[] = {
        { "keys inside other keys", R"({"meta":{"id":5,"picture":{"dataUrl":7}},"id":"inner-keys",)" + picture + "}", okReply(), "inner-keys" },
        { "last id counts", R"({"id":5,"id":"last-id",)" + picture + "}", okReply(), "last-id" },
        { "last picture counts", R"({"id":"a",)" + picture + R"(,"picture":{}})", badRequestReply ("[json.exception.out_of_range.403] key 'dataUrl' not found"), "" },
        { "extra keys beside the data URL", R"({"id":"extras","picture":{"meta":{"dataUrl":5},"size":[1,2],"dataUrl":")" + url + R"("},"other":[{"a":{"b":null}}],"n":1.5})", okReply(), "extras" },
        { "id object", R"({"id":{"x":1},)" + picture + "}", typeError302 ("object"), "" },
        { "id array", R"({"id":[1],)" + picture + "}", typeError302 ("array"), "" },
        { "id boolean", R"({"id":true,)" + picture + "}", typeError302 ("boolean"), "" },
        { "picture array", R"({"id":"a","picture":[{"dataUrl":")" + url + R"("}]})", badRequestReply ("[json.exception.type_error.304] cannot use at() with array"), "" },
        { "data url object", R"({"id":"a","picture":{"dataUrl":{"a":[1]}}})", typeError302 ("object"), "" },
        { "data url array", R"({"id":"a","picture":{"dataUrl":[]}})", typeError302 ("array"), "" },
        { "data url beside picture", R"({"id":"a","dataUrl":")" + url + R"("})", badRequestReply ("[json.exception.out_of_range.403] key 'picture' not found"), "" },
        { "description object", R"({"id":"a",)" + picture + R"(,"description":{"a":1}})", typeError303 ("object"), "" },
        { "description array", R"({"id":"a",)" + picture + R"(,"description":[1]})", typeError303 ("array"), "" },
        { "description boolean", R"({"id":"a",)" + picture + R"(,"description":false})", typeError303 ("boolean"), "" },
        { "description number", R"({"id":"a",)" + picture + R"(,"description":5.5})", typeError303 ("number"), "" },
        { "number overflow", R"({"id":"a","x":1e500})", badRequestReply ("[json.exception.out_of_range.406] number overflow parsing '1e500'"), "" },
        { "bad escape elsewhere", R"({"id":"a","x":"\q"})", badRequestReply (R"([json.exception.parse_error.101] parse error at line 1, column 17: syntax error while parsing value - invalid string: forbidden character after backslash; last read: '"\q')"), "" },
        { "comment", R"({"id":null} // c)", badRequestReply ("[json.exception.parse_error.101] parse error at line 1, column 13: syntax error while parsing value - invalid literal; last read: '\"id\":null} /'; expected end of input"), "" },
        { "picture in an array", R"([{"id":"a",)" + picture + "}]", noIdReply(), "" },
        { "62 levels", R"({"id":"deep",)" + picture + R"(,"extra":)" + nested (61) + "}", okReply(), "deep" },
        { "65 levels", R"({"id":"a",)" + picture + R"(,"extra":)" + nested (64) + "}", tooDeep, "" },
        { "unterminated nesting", std::string (100000, '['), tooDeep, "" },
    };

    for (const auto& c : cases)
    {
        recorder = std::make_unique<TriggerRecorder> (*processor);
        const auto result = postPicture (c.body);
        const bool ok = c.reply == okReply();

        EXPECT_EQ (result.output, c.reply) << c.name;
        // Exactly 1 works only because each stored picture is cleared at the end of its round.
        EXPECT_EQ (storedCount(), c.storedId.empty() ? 0u : 1u) << c.name;
        EXPECT_EQ (toastMessages(), c.storedId.empty() ? std::vector<std::string>()
                                                       : std::vector<std::string> { "success: A new picture has been received" }) << c.name;
        EXPECT_EQ (sawBothRefreshes(), ok) << c.name;

        if (! c.storedId.empty())
        {
            EXPECT_TRUE (isStored (c.storedId)) << c.name;
            // Empties the store for the next case, on the message thread rather than the test's
            // own.
            TestEnvironment::runOnMessageThread ([this] { processor->clearPictures(); });
        }
    }
}

TEST_F (PictureRoute, AWrongDescriptionIsRefusedBeforeAnythingIsStored)
{
    // Starts from a body that would be accepted, so the description is the only reason for the
    // refusal.
    auto document = nlohmann::json::parse (pictureBody ("described", jpegDataUrl()));
    document["description"] = 42;
    const auto result = postPicture (document.dump());

    // rfind with position 0 can match only at the start, so this is a "starts with" test; the
    // length is left open because it depends on the error text.
    EXPECT_EQ (result.output.rfind ("HTTP/1.1 400 Bad Request\r\nContent-Length: ", 0), 0u) << result.output;
    EXPECT_NE (result.output.find ("\r\n\r\n[json.exception.type_error."), std::string::npos) << result.output;
    EXPECT_FALSE (isStored ("described"));
    EXPECT_TRUE (toastMessages().empty());
    // These checks must stay ahead of the accepted posts below, which bring toasts and triggers of
    // their own.
    EXPECT_TRUE (recorder->values().empty());

    // A string or null description is taken.
    document["description"] = "On the desk";
    EXPECT_EQ (postPicture (document.dump()).output, okReply());
    // A new id keeps the two accepted pictures apart, so both can be looked up at the end.
    document["id"] = "undescribed";
    document["description"] = nullptr;
    EXPECT_EQ (postPicture (document.dump()).output, okReply());
    EXPECT_TRUE (isStored ("described"));
    EXPECT_TRUE (isStored ("undescribed"));
}

TEST_F (PictureRoute, RefusesRequestsFromWebPages)
{
    // Browsers send an Origin header with cross-origin posts. The body is a valid picture, so the
    // header alone must cause the 403.
    const auto result = postPicture (pictureBody ("from-page", jpegDataUrl()), "127.0.0.1",
                                     { "--header", "Origin: http://example.com" });

    EXPECT_EQ (result.output, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    EXPECT_FALSE (isStored ("from-page"));
    EXPECT_TRUE (toastMessages().empty());
    EXPECT_TRUE (recorder->values().empty());
}

TEST_F (PictureRoute, TakesSeveralPicturesOnOneConnection)
{
    const auto url = urlOf ("127.0.0.1", processor->localPort);
    const auto first = TestEnvironment::home().getChildFile ("tmp/first.json");
    const auto second = TestEnvironment::home().getChildFile ("tmp/second.json");
    first.replaceWithText (pictureBody ("one", jpegDataUrl()));
    second.replaceWithText (pictureBody ("two", jpegDataUrl()));

    // --next starts a new set of per-transfer options, so they are repeated for the second
    // picture. The empty "Expect:" stops curl from asking for "100 Continue", which would add an
    // interim reply to the output. --write-out belongs to the second transfer alone.
    const auto result = curl ({ "--data-binary", "@" + first.getFullPathName(), url,
                                "--next", "--silent", "--include", "--http1.1", "--header", "Expect:",
                                "--data-binary", "@" + second.getFullPathName(),
                                "--write-out", "connects=%{num_connects}", url });

    // connects=0 means the second transfer opened no new connection, so it reused the first one's.
    EXPECT_EQ (result.output, okReply() + okReply() + "connects=0");
    EXPECT_TRUE (isStored ("one"));
    EXPECT_TRUE (isStored ("two"));
}

TEST_F (PictureRoute, ServesOthersWhileAHeaderTricklesAndCutsItAfterFiveSeconds)
{
    // Timed from before the connection, since the server's clock starts when it accepts.
    const auto started = std::chrono::steady_clock::now();
    RawClient slow ("127.0.0.1", processor->localPort);
    // The header has no closing blank line, so the server is left waiting for the rest.
    ASSERT_TRUE (slow.send ("POST /picture HTTP/1.1\r\nHost: kelvoro"));

    EXPECT_EQ (postPicture (pictureBody ("meanwhile", jpegDataUrl())).output, okReply());

    // The 30 seconds only limit the wait; closed tells a cut by the server from a timeout here.
    const auto received = slow.receiveUntilClosed (30000);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE (received.closed);
    EXPECT_EQ (received.bytes, "");
    // Half a second below the five, to allow for timer tolerance, yet enough to fail a server that
    // cuts the connection at once.
    EXPECT_GE (elapsed, std::chrono::milliseconds (4500));
}

TEST_F (PictureRoute, RefusesABodyLargerThanAnyPicture)
{
    RawClient client ("127.0.0.1", processor->localPort);
    // Announces 1 GiB (1024 * 1024 * 1024) but sends 11 bytes of body, so the 413 can come only
    // from the announced length, not from counting what arrived.
    ASSERT_TRUE (client.send ("POST /picture HTTP/1.1\r\nHost: kelvoro\r\nContent-Length: 1073741824\r\n\r\n{\"id\":\"big\""));
    const auto received = client.receiveUntilClosed (10000);

    EXPECT_EQ (received.bytes, "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE (received.closed);
    EXPECT_EQ (storedCount(), 0u);
}

// Heads that announce bodies and then send nothing hold no memory: the phone's picture goes
// through beside them, with and without waiting for "100 Continue".
TEST_F (PictureRoute, TakesThePhonesPictureWhileAnnouncedBodiesHang)
{
    const auto announce = [] (size_t length)
    {
        return "POST /picture HTTP/1.1\r\nHost: kelvoro\r\nContent-Length: " + std::to_string (length) + "\r\n\r\n{\"id\":";
    };

    // Keeps the clients alive to the end of the test, so their connections stay open while the
    // real pictures are posted.
    std::vector<std::unique_ptr<RawClient>> hanging;

    // Twelve heads announce 16 MiB each and the last 2 MiB, 194 MiB in all, while each sends just
    // the 6 bytes {"id": of its body.
    for (int i = 0; i < 13; ++i)
    {
        hanging.push_back (std::make_unique<RawClient> ("127.0.0.1", processor->localPort));
        ASSERT_TRUE (hanging.back()->send (announce (i < 12 ? (size_t) 16 << 20 : (size_t) 2 << 20))) << i;
    }

    const auto large = TestEnvironment::home().getChildFile ("tmp/large.json");
    large.replaceWithText (pictureBody ("large", dataUrlOf ("image/jpeg", PictureFixtures::noisyJpeg (300 * 1000))));

    EXPECT_EQ (postPicture (pictureBody ("phone", jpegDataUrl())).output, okReply());
    EXPECT_TRUE (isStored ("phone"));

    // curl asks before sending a body of this size.
    const auto asked = curl ({ "--header", "Expect: 100-continue", "--data-binary", "@" + large.getFullPathName(),
                               urlOf ("127.0.0.1", processor->localPort) });
    // Guards the test's own premise: with a smaller file, the exchange below would no longer stand
    // for a large picture.
    EXPECT_GT (large.getSize(), 300 * 1000);
    EXPECT_EQ (asked.output, "HTTP/1.1 100 Continue\r\n\r\n" + okReply());
    // "phone" and "large"; the thirteen unfinished bodies add nothing.
    EXPECT_EQ (storedCount(), 2u);
}

TEST_F (PictureRoute, OtherMethodsAndPathsGetNoReply)
{
    // Each request misses POST /picture by its method or its path alone. The last two paths begin
    // with "/picture", so a prefix match in the server would be caught.
    const std::pair<const char*, const char*> requests[] = {
        { "GET", "/picture" }, { "PUT", "/picture" }, { "POST", "/pictures" }, { "POST", "/picture/1" },
    };

    for (const auto& [method, path] : requests)
    {
        const auto result = curl ({ "--request", method, "--data-binary", pictureBody ("elsewhere", jpegDataUrl()),
                                    urlOf ("127.0.0.1", processor->localPort, path) });
        EXPECT_EQ (result.exitCode, 52) << method << " " << path;   // curl: empty reply from server
        EXPECT_EQ (result.output, "") << method << " " << path;
    }

    // These requests went through curl() directly, so the drain is done here; otherwise a trigger
    // still waiting on the message thread could slip past the last check.
    TestEnvironment::drainMessageThread();
    EXPECT_EQ (storedCount(), 0u);
    EXPECT_TRUE (recorder->values().empty());
}
