#pragma once

#include "tests/support/TestDeadline.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A stand-in for the maker's web service: a real HTTP/1.1 server on 127.0.0.1, run by threads of
// the test program. It knows the service's routes with plain default answers; a test scripts the
// answers it needs (status, body, headers, delay, hold until released) and reads back every
// request as it arrived. Each connection carries one request and is closed after the answer.
//
// A second instance on another port stands for a foreign host, for example as the target of a
// redirect, so that a test can show what reaches it.
class FakeWebService
{
public:
    struct Request
    {
        std::string method;
        std::string path;       // raw, as sent: percent-encoding and query included
        std::vector<std::pair<std::string, std::string>> headers;   // in arrival order
        std::string body;

        // The value of the first header of that name (compared without regard to case).
        std::optional<std::string> header (const std::string& name) const;
    };

    struct Reply
    {
        Reply (int statusCode = 200, std::string bodyText = {}, std::string type = "application/json")
            : status (statusCode), body (std::move (bodyText)), contentType (std::move (type)) {}

        Reply withHeader (const std::string& name, const std::string& value) const;
        Reply delayedBy (int milliseconds) const;       // waits this long before answering
        Reply held() const;                             // waits for release() before answering
        // Sends the whole answer, head first, in pieces of that many bytes with a pause after each.
        Reply trickled (int bytesPerStep, int stepMs) const;
        Reply withoutLength() const;                    // no Content-Length: the close ends the body

        int status;
        std::string body;
        std::string contentType;
        std::vector<std::pair<std::string, std::string>> headers;
        int delayMs = 0;
        bool hold = false;
        int trickleBytes = 0, trickleStepMs = 0;
        bool declareLength = true;
    };

    // Listens on a free port of the loopback interface, which it keeps until it is destroyed.
    FakeWebService();
    ~FakeWebService();

    int port() const;
    std::string baseUrl() const;        // "http://127.0.0.1:<port>"

    // Answers requests with this method and path; a path ending in "*" matches every path that
    // begins with the part before it. The newest matching script wins; with uses > 0 it answers
    // that many requests and is then forgotten. Unmatched requests get 404.
    void on (const std::string& method, const std::string& path, Reply reply, int uses = 0);

    // A picture file, served with the image type to plain GET requests.
    void servePicture (const std::string& path, std::string bytes, const std::string& contentType = "image/png");

    // Closes the listening socket, so that connections are refused, and opens it again. The port
    // stays held in between by a socket that does not listen, so no other program can take it.
    void refuseConnections();
    void acceptConnections();

    // Lets every held answer go; later requests to a holding script are held again.
    void release();

    // Wait until that many answers are held, or that many requests have arrived.
    bool waitForHeld (size_t count, int timeoutMs = testDeadlineMs);
    bool waitForRequests (size_t count, int timeoutMs = testDeadlineMs);

    std::vector<Request> requests() const;
    std::vector<std::string> requestLines() const;      // "GET /api/v1/me", in arrival order
    void clearRequests();

    // The user the default "/api/v1/me" answer names.
    static const char* defaultUserAnswer();

private:
    struct Route
    {
        std::string method, path;
        Reply reply;
        int usesLeft;
    };

    void acceptLoop();
    void serve (int connection);
    std::optional<Reply> takeReply (const Request& request);
    bool openListener();
    void closeListener (bool keepPort);
    bool waitFor (size_t count, bool held, int timeoutMs);

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<Route> routes;          // newest last
    std::vector<Request> received;
    std::vector<std::thread> connections;
    int listener = -1;
    int portHolder = -1;                // bound, not listening, while connections are refused
    int boundPort = 0;
    bool listening = true;              // what the accept loop should keep
    bool stopping = false;
    size_t heldNow = 0;
    unsigned releases = 0;
    std::thread acceptThread;
};
