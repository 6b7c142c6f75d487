#pragma once

// The cloud tests' view of the web service: the loopback address of the fake service that the
// test program runs, on whatever free port it took. Set before a processor is made; read on any
// thread.
void useFakeServicePort (int port);
