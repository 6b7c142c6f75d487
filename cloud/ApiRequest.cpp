#include "cloud/ApiRequest.h"

ApiRequest::ApiRequest (const ApiRequest& other)
    : response (other.response), headers (other.headers), verb (other.verb), url (other.url)
{
    for (const auto& property : other.fields.getProperties())
        fields.setProperty (property.name, property.value);
}

ApiRequest& ApiRequest::operator= (const ApiRequest& other)
{
    if (this != &other)
    {
        response = other.response;
        headers = other.headers;
        verb = other.verb;
        url = other.url;
        fields.clear();

        for (const auto& property : other.fields.getProperties())
            fields.setProperty (property.name, property.value);
    }

    return *this;
}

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
    // The network side of requests is not wired in yet: every request fails like an offline one.
    response = {};
    response.result = juce::Result::fail ("HTTP request failed, check your internet connection");
    return response;
}

juce::String headersToText (juce::StringPairArray headers)
{
    juce::String text;

    for (int i = 0; i < headers.size(); ++i)
        text << headers.getAllKeys()[i] << ": " << headers.getAllValues()[i] << "\n";

    return text;
}
