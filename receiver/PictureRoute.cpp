#include "receiver/PictureRoute.h"

#include "core/KelvoroAudioProcessor.h"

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
        auto document = nlohmann::json::parse (request.content);

        if (document.is_object() && document.contains ("id") && ! document.at ("id").is_null())
        {
            const auto id = document.at ("id").get<std::string>();
            const auto dataUrl = document.at ("picture").at ("dataUrl").get<std::string>();

            // The store takes the whole document (it reads the description itself).
            if (processor.addPicture (juce::String::fromUTF8 (id.c_str(), (int) id.size()),
                                      juce::String::fromUTF8 (dataUrl.c_str(), (int) dataUrl.size()),
                                      std::move (document)))
            {
                processor.pushToast ("success", "A new picture has been received");
                processor.appProperties.saveIfNeeded();
            }
            else
            {
                processor.pushToast ("error", "An error occured");
            }
        }

        processor.triggerChange();
        processor.triggerChange ("toasts");
        writeOk (response);
    }
    catch (const std::exception& e)
    {
        writeBadRequest (response, e.what());
    }
}
