#include "cloud/ApiRequest.h"

#ifndef KELVORO_SERVICE_BASE_URL
 #error "KELVORO_SERVICE_BASE_URL must be set by the build"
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
