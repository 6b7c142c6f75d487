// The request value type, its text forms and the service addresses: no network.
#include "cloud/ApiRequest.h"
#include "cloud/JsonNesting.h"
#include "cloud/PathSegment.h"

#include <gtest/gtest.h>

namespace
{
// Authorization is present but empty, so a later login replaces a value in place and the header
// count stays at two.
ApiRequest makeTemplate()
{
    ApiRequest request;
    request.withHeader ("Content-Type", "application/json");
    request.withHeader ("Authorization", {});
    return request;
}
} // namespace

// Both calls work on a const template and return new requests that carry its headers. One template
// can therefore serve many requests.
TEST (ApiRequestValue, PostAndGetCopyLeaveTheTemplateUnchanged)
{
    const auto base = makeTemplate();

    const auto post = base.post ("https://example.test/a");
    const auto get = base.createGetRequest ("https://example.test/b");

    EXPECT_EQ (post.verb, "POST");
    EXPECT_EQ (post.url, "https://example.test/a");
    EXPECT_EQ (get.verb, "GET");
    EXPECT_EQ (get.url, "https://example.test/b");
    EXPECT_TRUE (base.verb.isEmpty());
    EXPECT_TRUE (base.url.isEmpty());
    EXPECT_EQ (post.headers.size(), 2);
}

TEST (ApiRequestValue, WithFieldAndWithHeaderChangeTheRequestItself)
{
    auto request = makeTemplate();
    // Only the first link changes request, which gains "title". "count" goes to the returned copy,
    // so request ends with one field and copy with two.
    const auto copy = request.withField ("title", "Song").withField ("count", 3);
    // Header names match without regard to case: the value is replaced, while the first spelling,
    // "Authorization", and its position stay.
    request.withHeader ("authorization", "Bearer abc");

    EXPECT_EQ (request.fields.getProperty ("title").toString(), "Song");
    EXPECT_EQ (copy.fields.getProperties().size(), 2);   // the chain goes on on copies
    EXPECT_FALSE (request.fields.hasProperty ("count"));
    EXPECT_EQ (request.headers.getAllKeys()[1], "Authorization");
    EXPECT_EQ (request.headers["Authorization"], "Bearer abc");
    EXPECT_EQ (request.headers.size(), 2);
}

// If a copy shared its fields object with the source, "Two" would show up in both requests.
TEST (ApiRequestValue, CopiesOwnTheirFields)
{
    auto request = makeTemplate().post ("https://example.test/");
    request.withField ("title", "One");
    auto copy = request;
    copy.withField ("title", "Two");

    EXPECT_EQ (request.fields.getProperty ("title").toString(), "One");
    EXPECT_EQ (copy.fields.getProperty ("title").toString(), "Two");
}

TEST (ApiRequestValue, HeaderTextHasOneLineFeedTerminatedLinePerHeader)
{
    EXPECT_EQ (headersToText ({}), "");
    // An empty value still gives a line, with the space after the colon kept.
    EXPECT_EQ (headersToText (makeTemplate().headers), "Content-Type: application/json\nAuthorization: \n");

    auto request = makeTemplate();
    request.withHeader ("Authorization", "Bearer t");
    EXPECT_EQ (headersToText (request.headers), "Content-Type: application/json\nAuthorization: Bearer t\n");
}

TEST (ApiRequestValue, AddressesAreBuiltOnTheBaseUrl)
{
    const auto base = getBaseUrl();

    EXPECT_EQ (makeUrl ("/"), base + "/");
    EXPECT_EQ (makeApiUrl ("/me"), base + "/api/v1/me");
    // Paths bring their own leading slash, so a base URL that ended in one would give "//".
    EXPECT_NE (base.back(), '/');
    EXPECT_GT (getRequestTimeoutMs(), 0);
}

TEST (ApiRequestValue, IdsBecomeOnePathSegment)
{
    // Escaping works on UTF-8 bytes, so one accented letter becomes two escapes. "." and ".." are
    // escaped when they are the whole id, because URL handling would take them as path steps;
    // inside "a..b" the dots stay.
    const std::pair<std::string, std::string> cases[] = {
        { "3f2a-b_c~d.e", "3f2a-b_c~d.e" },
        { "a/b", "a%2Fb" },
        { "a b", "a%20b" },
        { "x?y#z", "x%3Fy%23z" },
        { "100%", "100%25" },
        { "..", "%2E%2E" },
        { ".", "%2E" },
        { "a..b", "a..b" },
        { "\xc3\xa9", "%C3%A9" },
        { "", "" },
    };

    for (const auto& [id, encoded] : cases)
        EXPECT_EQ (encodePathSegment (id), encoded) << id;
}

TEST (ApiRequestValue, JsonNestingIsMeasuredOutsideStrings)
{
    const std::string deep (maxJsonNesting + 1, '[');

    // The limit itself is allowed and one level more is not. Brackets inside a string don't count,
    // and an escaped quote does not end the string. Only depth is judged, so text that is not JSON
    // can still pass.
    const std::pair<std::string, bool> cases[] = {
        { "", true },
        { R"({"a":[1,{"b":2}]})", true },
        { std::string (maxJsonNesting, '['), true },
        { deep, false },
        { "\"" + deep + "\"", true },
        { R"("\"[[[")", true },
        { "<html>[</html>", true },
    };

    // The deep texts are cut to 40 characters to keep a failure message readable.
    for (const auto& [text, within] : cases)
        EXPECT_EQ (isJsonNestingWithin (text), within) << text.substr (0, 40);
}
