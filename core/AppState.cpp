/*
 * Builds the starting state from nested key and value pairs, with the account fields and the last
 * sync present but null.
 */
#include "core/AppState.h"

nlohmann::json makeInitialAppState()
{
    return {
        { "status",
          {
              { "internet", true },
              { "logged", false },
              { "userAccountId", nullptr },
              { "userId", nullptr },
              { "userEmail", nullptr },
              { "fromAnotherAccount", false },
              { "selectedProjectNotFound", false },
              { "lastSync", nullptr },
          } },
    };
}
