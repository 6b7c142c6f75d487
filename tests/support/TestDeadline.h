#pragma once

// How long a bounded wait of a test lasts before the test fails. A wait returns as soon as what
// it waits for holds, so the bound costs nothing when the test passes; it only has to outlast the
// slowdown of a sanitizer build on a busy machine, which a few seconds do not.
constexpr int testDeadlineMs = 60000;
