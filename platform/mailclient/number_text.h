// Times are kept in the sidecar as OLE dates: the shortest decimal text that reads back as the
// same double, written without the general conversion for the common case of a date.
#pragma once

namespace platform::mailclient {

// Writes the number at `out` (at least 32 characters of room) and returns its end: the shortest
// fixed-point text that reads back as exactly `d`, or what std::to_chars gives for a number that
// is not finite or whose size is outside [1, 2^32).
char* PutShortestNumber(char* out, double d);

}  // namespace platform::mailclient
