#pragma once

// The cloud tests' view of the web service: the loopback address of the fake service that the
// test program runs, on whatever free port it took. Set before a processor is made; read on any
// thread.
void useFakeServicePort (int port);

// While one lives, a request waits ten minutes for the service instead of the tests' usual few
// seconds. Only a cancel can then end a held request soon, so a test of cancelling tells it from a
// time-out however busy the machine is.
struct LongRequestLimits
{
    LongRequestLimits();
    ~LongRequestLimits();
    LongRequestLimits (const LongRequestLimits&) = delete;
    LongRequestLimits& operator= (const LongRequestLimits&) = delete;
};
