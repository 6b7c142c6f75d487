#pragma once

#include <string>

// An id as one segment of a request path: every byte outside the unreserved characters is
// percent-encoded (so "/", "?", "#" and "%" stay inside the segment), and a segment made only
// of dots is encoded as well, because "." and ".." would otherwise move up the path.
std::string encodePathSegment (const std::string& id);
