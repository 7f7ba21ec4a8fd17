// GET /api/events on the wire: one JSON object a line, written when the
// events give one. While there is nothing to write the connection is
// suspended (no thread and no timer spent on it) until the events wake it.
#pragma once

#include "remote/events.h"

struct MHD_Connection;
struct MHD_Response;

namespace remote {

constexpr char eventStreamType[] = "application/x-ndjson";

// The stream's response for connection; nullptr once the events stopped.
MHD_Response *eventStreamResponse(Events &events, MHD_Connection *connection);

} // namespace remote
