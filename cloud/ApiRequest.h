#pragma once

#include <juce_core/juce_core.h>
#include <string>

// How long a request may wait for a connection, and then for each stretch without data.
int getRequestTimeoutMs();

// How long a request may take in all unless it says otherwise.
int getRequestDeadlineMs();

// The answer to one web-service request. `result` fails only when no whole answer was read;
// any answer (an error status, a body that is no JSON) is ok, with its status and text.
struct ApiResponse
{
    juce::Result result = juce::Result::ok();
    juce::StringPairArray responseHeaders { true };
    juce::String bodyText;
    int statusCode = 0;
};

// One web-service request as a value: copy the processor's template (which holds the shared
// headers), set method and address, add body members, then execute the copy on a worker thread.
struct ApiRequest
{
    ApiResponse response;
    juce::StringPairArray headers { true };
    juce::String verb;
    juce::String url;
    juce::DynamicObject fields;
    // False: a redirect is the answer itself. Requests that carry a login token never follow one.
    bool followRedirects = true;
    // The longest the whole request may take, from its start to the last byte of the answer.
    int deadlineMs = getRequestDeadlineMs();

    ApiRequest() = default;
    ApiRequest (const ApiRequest& other);
    ApiRequest& operator= (const ApiRequest& other);

    ApiRequest post (const juce::String& address) const;
    ApiRequest createGetRequest (const juce::String& address) const;
    ApiRequest withField (const juce::String& name, const juce::var& value);
    ApiRequest withHeader (const juce::String& name, const juce::String& value);

    // Blocks until the answer has been read, the request failed or timed out (getRequestTimeoutMs
    // without data, deadlineMs in all) or, when it runs in a thread-pool job, the job was asked
    // to stop. An answer longer than maxAnswerBytes is a failure. Requests that carry a
    // login token follow no redirect, so the token never travels to another host.
    ApiResponse execute();

    // Far beyond any document of the service; what is longer is not read into memory at all.
    static constexpr juce::int64 maxAnswerBytes = 16 * 1024 * 1024;
};

juce::String headersToText (juce::StringPairArray headers);

// Addresses of the web service, built from the base URL the build was configured with.
std::string getBaseUrl();
std::string makeUrl (const std::string& path);
std::string makeApiUrl (const std::string& path);

