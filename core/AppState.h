#pragma once

#include <nlohmann/json.hpp>

// The app state of a new instance: {"status": {...}} with the status members the page shows.
nlohmann::json makeInitialAppState();
