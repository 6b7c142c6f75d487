#include "core/KelvoroAudioProcessor.h"

#include "core/pictures/PictureCodec.h"
#include "receiver/PictureRoute.h"
#include "receiver/ServiceName.h"

#include <atomic>
#include <chrono>
#include <future>
#include <system_error>
#include <thread>

// Local mode's network side: the HTTP receiver and its DNS-SD advertisement.
//
// These run on their caller's thread (message thread or a host thread) and are kept apart by
// localReceiverLock. None may be called with stateLock held: stopping the server waits for a
// route handler, which takes stateLock.

namespace
{
constexpr int firstPort = 9000;
constexpr int lastPort = 9998;

// Carries one start attempt's outcome (the bound port, or 0) from the server thread to the
// starter, exactly once.
struct StartResult
{
    std::promise<juce::uint16> promise;
    std::atomic<bool> reported { false };

    void report (juce::uint16 port)
    {
        if (! reported.exchange (true))
            promise.set_value (port);
    }
};

// Server thread, when the loop of a listening server has ended without being stopped: what
// runs must not look like a receiver that listens. The teardown holds localReceiverLock while it
// waits for this thread, so give up the moment the server is being stopped.
void forgetEndedServer (KelvoroAudioProcessor& processor, HttpServer& server)
{
    while (! processor.localReceiverLock.tryEnter())
    {
        if (server.isStopping())
            return;

        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    if (! server.isStopping() && processor.httpServer.has_value() && &*processor.httpServer == &server)
    {
        processor.bonjourService.reset();
        processor.localPort = 0;
    }

    processor.localReceiverLock.exit();
}

// Server thread: listens, reports the port, then runs the loop until the server is stopped.
void runServer (KelvoroAudioProcessor& processor, HttpServer& server, const std::shared_ptr<StartResult>& result)
{
    juce::Thread::setCurrentThreadName ("Kelvoro HTTP");

    try
    {
        server.start ([result] (unsigned short port) { result->report ((juce::uint16) port); });
    }
    catch (...)
    {
        // Open, bind or listen failed, or the loop could not go on: nothing may leave this thread.
        if (result->reported)
            forgetEndedServer (processor, server);
    }

    result->report (0);
}
} // namespace

void KelvoroAudioProcessor::enableLocal()
{
    const juce::ScopedLock receiverLock (localReceiverLock);
    disableLocal();

    if (instanceNumber == 0)
        return;

    httpServer.emplace();
    httpServer->config.timeout_request = 5;
    httpServer->config.timeout_content = 300;
    // A phone on a weak Wi-Fi may pause, but not for this long.
    httpServer->config.timeout_idle = 30;
    httpServer->config.max_connections = 32;
    // The largest data URL the store takes, with room for the rest of the document around it.
    httpServer->config.max_request_body_size = PictureCodec::maxDataUrlLength + 1024 * 1024;
    // Two pictures of the largest size at once, and room beside them for a phone's pictures.
    httpServer->config.large_bodies_budget = 2 * httpServer->config.max_request_body_size;
    httpServer->config.bodies_budget = httpServer->config.large_bodies_budget + 4 * httpServer->config.small_body_size;
    httpServer->resource["^/picture$"]["POST"] = [this] (std::shared_ptr<HttpServer::Response> response,
                                                        std::shared_ptr<HttpServer::Request> request)
    {
        answerPicturePost (*this, *response, *request);
    };

    for (int port = firstPort; port <= lastPort; ++port)
    {
        httpServer->config.port = (unsigned short) port;
        auto result = std::make_shared<StartResult>();
        auto started = result->promise.get_future();

        try
        {
            serverThread.emplace ([this, server = &*httpServer, result] { runServer (*this, *server, result); });
        }
        catch (const std::system_error&)
        {
            // No thread can be made now; another port would not help. Stay without a receiver.
            return;
        }

        if (const auto bound = started.get(); bound != 0)
        {
            localPort = bound;
            enableBonjour (localPort);
            return;
        }

        httpServer->stop();
        serverThread->join();
        serverThread.reset();
    }
}

void KelvoroAudioProcessor::disableLocal()
{
    const juce::ScopedLock receiverLock (localReceiverLock);

    bonjourService.reset();

    if (httpServer.has_value())
        httpServer->stop();

    if (serverThread.has_value())
    {
        if (serverThread->joinable())
            serverThread->join();

        serverThread.reset();
    }

    httpServer.reset();
    localPort = 0;
}

void KelvoroAudioProcessor::setLocalTrackTitle (const juce::String& title)
{
    const juce::ScopedLock receiverLock (localReceiverLock);
    bool localMode = false;
    {
        const juce::ScopedLock sl (stateLock);
        valueTreeState.state.setProperty ("localTrackTitle", title, nullptr);
        localMode = (int) valueTreeState.state.getProperty ("mode", 1) == 2;
    }

    if (! localMode)
        return;

    if (localPort != 0)
        enableBonjour (localPort);
    else
        enableLocal();
}

void KelvoroAudioProcessor::enableBonjour (juce::uint16 port)
{
    const juce::ScopedLock receiverLock (localReceiverLock);

    // The old advertisement goes before the new one is registered.
    bonjourService.reset();

    juce::String title;
    {
        const juce::ScopedLock sl (stateLock);
        const auto& tree = valueTreeState.state;
        title = tree.hasProperty ("localTrackTitle") ? tree.getProperty ("localTrackTitle").toString() : juce::String ("Track");
    }

    bonjourService.emplace ("_kelvoro._udp", makeServiceName (instanceNumber, title), "local");

    // A failed registration is not an error for the user: the receiver listens without one.
    bonjourService->registerService ([] (const jucey::BonjourService&, const juce::Result&) {},
                                     juce::ByteOrder::swapIfLittleEndian (port));
}
