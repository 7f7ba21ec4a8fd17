#include "remote/event_stream.h"

#include <microhttpd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <sys/types.h>

namespace remote {

namespace {

struct StreamState {
    Events &events;
    Events::Stream *stream;  // this page's flags
    std::string line;        // the line being written
    std::size_t written = 0; // of it
};

ssize_t readStream(void *cls, std::uint64_t, char *buffer, std::size_t room) {
    auto *s = static_cast<StreamState *>(cls);
    if (s->written == s->line.size()) {
        s->written = 0;
        s->line.clear();
        switch (s->events.next(s->stream, s->line)) {
        case Events::Next::line:
            break;
        case Events::Next::wait:
            return 0; // suspended by next(), under the events' lock
        case Events::Next::end:
            return MHD_CONTENT_READER_END_OF_STREAM;
        }
    }
    const std::size_t n = std::min(room, s->line.size() - s->written);
    std::memcpy(buffer, s->line.data() + s->written, n);
    s->written += n;
    return static_cast<ssize_t>(n);
}

void endStream(void *cls) {
    auto *s = static_cast<StreamState *>(cls);
    s->events.close(s->stream);
    delete s;
}

} // namespace

MHD_Response *eventStreamResponse(Events &events, MHD_Connection *connection) {
    Events::Stream *stream = events.open([connection] { MHD_suspend_connection(connection); },
                                         [connection] { MHD_resume_connection(connection); });
    if (stream == nullptr) return nullptr;
    auto *state = new StreamState{events, stream, {}, 0};
    MHD_Response *response =
        MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 512, readStream, state, endStream);
    if (response == nullptr) endStream(state);
    return response;
}

} // namespace remote
