// A fixed output buffer that is emptied through a callback when full.
#pragma once

#include <cstddef>

namespace platform {

struct OutputSink {
    char *data;
    std::size_t capacity;
    std::size_t size;
    // Called when the next piece does not fit; must leave size at 0.
    void (*drain)(OutputSink &sink);
};

// Appends count bytes (count <= capacity), draining first when they do not fit.
void sinkPut(OutputSink &sink, const char *bytes, std::size_t count);

} // namespace platform
