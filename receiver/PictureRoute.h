#pragma once

#include "receiver/HttpServer.h"

class KelvoroAudioProcessor;

// POST /picture: a picture posted by the phone app, as JSON
// { "id": string, "picture": { "dataUrl": string }, "description": string or null, ... }.
// Server thread. Writes the whole reply: 200 "OK" when the document was taken (also when it
// names no picture), 400 with the error text when it is malformed or the store threw, and 403
// when the request comes from a web page (browsers add an Origin header; the app never does).
void answerPicturePost (KelvoroAudioProcessor& processor, HttpServer::Response& response, const HttpServer::Request& request);
