#pragma once

#include <cstring>
#include <string>

// The cause for an errno value, in the system's own words and letter case: in German a cause
// may begin with a noun ("Verbindungsaufbau abgelehnt"), so it stands on a line of its own or
// after a full stop, never lower-cased into a sentence.
inline std::string causeOfError(int error) { return std::strerror(error); }
