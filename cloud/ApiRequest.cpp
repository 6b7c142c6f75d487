/*
 * Builds web-service requests as independent values and runs them on the calling thread. The
 * builder methods copy or change a request, and execute turns its headers, verb, address and body
 * fields into one JUCE web stream. Two guards around that stream can cancel it from another
 * thread, one at the deadline and one when the pool job must stop. Every early exit of execute
 * goes through one failure helper, so a caller gets either a whole body with its status or a
 * failed result.
 */
#include "cloud/ApiRequest.h"

#include "cloud/CancelAtDeadline.h"
#include "cloud/CancelOnJobExit.h"
#include "cloud/HeaderText.h"

// Body members are copied one by one, so adding one to the copy leaves the source alone. A member
// that itself holds an object still shares that object, as juce::var counts references.
ApiRequest::ApiRequest (const ApiRequest& other)
    : response (other.response), headers (other.headers), verb (other.verb), url (other.url),
      followRedirects (other.followRedirects), deadlineMs (other.deadlineMs)
{
    for (const auto& property : other.fields.getProperties())
        fields.setProperty (property.name, property.value);
}

ApiRequest& ApiRequest::operator= (const ApiRequest& other)
{
    // Without this test, assigning a request to itself would clear the very fields it is about to
    // copy.
    if (this != &other)
    {
        response = other.response;
        headers = other.headers;
        verb = other.verb;
        url = other.url;
        followRedirects = other.followRedirects;
        deadlineMs = other.deadlineMs;
        fields.clear();

        for (const auto& property : other.fields.getProperties())
            fields.setProperty (property.name, property.value);
    }

    return *this;
}

// Works on a copy, so the template keeps its own verb and address, while its headers, fields and
// deadline carry over.
ApiRequest ApiRequest::post (const juce::String& address) const
{
    ApiRequest copy (*this);
    copy.verb = "POST";
    copy.url = address;
    return copy;
}

ApiRequest ApiRequest::createGetRequest (const juce::String& address) const
{
    ApiRequest copy (*this);
    copy.verb = "GET";
    copy.url = address;
    return copy;
}

ApiRequest ApiRequest::withField (const juce::String& name, const juce::var& value)
{
    // Changes this request and returns a copy of it; a call chained onto the result works on that
    // copy.
    fields.setProperty (name, value);
    return *this;
}

ApiRequest ApiRequest::withHeader (const juce::String& name, const juce::String& value)
{
    headers.set (name, value);
    return *this;
}

ApiResponse ApiRequest::execute()
{
    constexpr int readChunkBytes = 64 * 1024;
    static const juce::String failureText ("HTTP request failed, check your internet connection");

    const auto fail = [this] (int statusCode)
    {
        // Negative codes become 0, so a status of 0 means that no usable status was read.
        response.statusCode = juce::jmax (0, statusCode);
        response.result = juce::Result::fail (failureText);
        return response;
    };

    for (int i = 0; i < headers.size(); ++i)
    {
        if (! isSafeHeaderText (headers.getAllKeys()[i]) || ! isSafeHeaderText (headers.getAllValues()[i]))
        {
            juce::Logger::writeToLog ("Refused to send a request header that holds a line break");
            return fail (0);
        }
    }

    juce::URL address (url);
    // The fields, not the verb, decide on a body: a POST without fields goes out with none.
    const bool hasBody = ! fields.getProperties().isEmpty();

    if (hasBody)
    {
        juce::MemoryOutputStream json;
        fields.writeAsJSON (json, juce::JSON::FormatOptions{}
                                      .withSpacing (juce::JSON::Spacing::multiLine)
                                      .withMaxDecimalPlaces (20)
                                      .withIndentLevel (0));
        address = address.withPOSTData (json.getMemoryBlock());
    }

    juce::WebInputStream stream (address, hasBody);
    stream.withExtraHeaders (headersToText (headers));
    stream.withConnectionTimeout (getRequestTimeoutMs());
    // An Authorization header with an empty value, as logout leaves it, counts as no login, so
    // redirects are followed again.
    stream.withNumRedirectsToFollow (followRedirects && headers["Authorization"].isEmpty() ? 5 : 0);

    if (verb.isNotEmpty())
        stream.withCustomRequestCommand (verb);

    // Both guards come after the stream, so they are destroyed before it and cannot cancel a dead
    // one.
    const CancelOnJobExit cancelOnExit (stream);
    const CancelAtDeadline deadline (stream, deadlineMs);

    // A stop requested before the listener was added sends no signal to it, so the flag is read
    // once here.
    if (cancelOnExit.exitRequested())
        return fail (0);

    const bool connected = stream.connect (nullptr);
    response.responseHeaders = stream.getResponseHeaders();

    // Tested before the connection result, so that a cancelled stream reports 0 and not whatever
    // status it holds.
    if (deadline.passed())
        return fail (0);

    if (! connected)
        return fail (stream.getStatusCode());

    // A head cut off after its status line (a time-out, a reset) is no answer either.
    if (deadline.failed())
        return fail (0);

    // An unknown length reads as -1 and passes, which is why the loop below counts the bytes
    // again.
    if (stream.getTotalLength() > maxAnswerBytes)
        return fail (0);

    juce::MemoryOutputStream bodyBytes;
    juce::HeapBlock<char> buffer (readChunkBytes);

    for (;;)
    {
        const auto read = stream.read (buffer.get(), readChunkBytes);

        if (read <= 0)
            break;

        if ((juce::int64) bodyBytes.getDataSize() + read > maxAnswerBytes)
            return fail (0);

        bodyBytes.write (buffer.get(), (size_t) read);
    }

    // A body cut off by a time-out, a reset or a cancellation is no answer: its status alone
    // would make the sender take the broken body for a good one.
    if (deadline.failed() || cancelOnExit.exitRequested())
        return fail (0);

    // The text only: each sender reads it once, with its own bounded parse, when the status
    // says it holds a document.
    response.statusCode = stream.getStatusCode();
    // Set explicitly, since the request may carry a failed response from an earlier run or from
    // the request it was copied from.
    response.result = juce::Result::ok();
    response.bodyText = bodyBytes.toString();
    return response;
}

juce::String headersToText (juce::StringPairArray headers)
{
    juce::String text;

    for (int i = 0; i < headers.size(); ++i)
        text << headers.getAllKeys()[i] << ": " << headers.getAllValues()[i] << "\n";

    return text;
}
