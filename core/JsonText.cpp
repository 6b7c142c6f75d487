#include "core/JsonText.h"

std::string toCompactJson (const nlohmann::json& value)
{
    return value.dump (-1, ' ', true, nlohmann::json::error_handler_t::replace);
}
