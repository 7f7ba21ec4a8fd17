#include "platform/output_sink.h"

#include <cstring>

namespace platform {

void sinkPut(OutputSink &sink, const char *bytes, std::size_t count) {
    if (sink.capacity - sink.size < count) sink.drain(sink);
    if (sink.capacity - sink.size < count) return; // a sink too small for one piece
    std::memcpy(sink.data + sink.size, bytes, count);
    sink.size += count;
}

} // namespace platform
