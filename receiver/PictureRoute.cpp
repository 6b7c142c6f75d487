#include "receiver/PictureRoute.h"

#include "core/KelvoroAudioProcessor.h"
#include "receiver/PictureDocument.h"

#include <string>

namespace
{
void writeOk (HttpServer::Response& response)
{
    response << "HTTP/1.1 200 OK\r\n"
             << "Content-Length: 2\r\n\r\n"
             << "OK";
}

void writeBadRequest (HttpServer::Response& response, const std::string& message)
{
    response << "HTTP/1.1 400 Bad Request\r\nContent-Length: " << message.size() << "\r\n\r\n" << message;
}

// The text of a JSON string without a copy; for any other value the library's own error.
const std::string& textOf (const nlohmann::json& value)
{
    if (! value.is_string())
        (void) value.get<std::string>();   // throws the type error

    return value.get_ref<const std::string&>();
}

juce::String juceStringOf (const std::string& text)
{
    return juce::String::fromUTF8 (text.c_str(), (int) text.size());
}

void writeForbidden (HttpServer::Response& response)
{
    response << "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
}
} // namespace

void answerPicturePost (KelvoroAudioProcessor& processor, HttpServer::Response& response, const HttpServer::Request& request)
{
    // A page in a browser on this computer or the network can post here too, but only the
    // browser adds an Origin header: such a request must not store anything.
    if (request.header.count ("Origin") != 0)
        return writeForbidden (response);

    try
    {
        auto document = readPictureDocument (request.content);

        if (! document.is_object() || ! document.contains ("id") || document.at ("id").is_null())
            return writeBadRequest (response, "the document has no \"id\"");

        const auto id = juceStringOf (textOf (document.at ("id")));
        const auto dataUrl = juceStringOf (textOf (document.at ("picture").at ("dataUrl")));

        // The store reads the description from the document; the data URL it has already.
        document.erase ("picture");
        juce::String refusal;
        const bool kept = processor.addPicture (id, dataUrl, std::move (document), &refusal);

        if (kept)
        {
            processor.pushToast ("success", "A new picture has been received");
            processor.appProperties.saveIfNeeded();
        }
        else
        {
            processor.pushToast ("error", "An error occured");
        }

        processor.triggerChange();
        processor.triggerChange ("toasts");

        if (kept)
            writeOk (response);
        else
            writeBadRequest (response, ("picture not kept: " + refusal).toStdString());
    }
    catch (const std::exception& e)
    {
        writeBadRequest (response, e.what());
    }
}
