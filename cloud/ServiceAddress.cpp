#include "cloud/ApiRequest.h"

// The web service as this build knows it: its address and how long a request may take. All are
// constants of the build; nothing reads them from the settings or the environment.

#ifndef KELVORO_SERVICE_BASE_URL
 #error "KELVORO_SERVICE_BASE_URL must be set by the build"
#endif

#ifndef KELVORO_REQUEST_TIMEOUT_MS
 #define KELVORO_REQUEST_TIMEOUT_MS 30000
#endif

#ifndef KELVORO_REQUEST_DEADLINE_MS
 #define KELVORO_REQUEST_DEADLINE_MS 30000
#endif

std::string getBaseUrl()
{
    return KELVORO_SERVICE_BASE_URL;
}

std::string makeUrl (const std::string& path)
{
    return getBaseUrl() + path;
}

std::string makeApiUrl (const std::string& path)
{
    return makeUrl ("/api/v1" + path);
}

int getRequestTimeoutMs()
{
    return KELVORO_REQUEST_TIMEOUT_MS;
}

int getRequestDeadlineMs()
{
    return KELVORO_REQUEST_DEADLINE_MS;
}
