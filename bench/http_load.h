// Clients on loopback asking one request again and again, for the remote's
// benches: their rate and latencies, and the answers that were not the one
// expected.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct HttpRun {
    double rate;                   // requests a second, all clients together
    std::vector<double> latencies; // milliseconds, sorted
    long failures;                 // answers not 200 or not the body expected
};

// The p-th fraction (0 to 1) of sorted values; 0 for none.
double percentile(const std::vector<double> &sorted, double p);

// The body of the first 200 to GET path with key on 127.0.0.1:port, asked
// every 10 ms for 5 s at most, its connection closed by the return (an
// address holds 32 at most); empty when none came.
std::string firstAnswer(int port, const std::string &path, const std::string &key);

// clients keep-alive clients on 127.0.0.1:port asking GET path with key for
// seconds; the first answer that is not expected is told on standard error.
HttpRun overHttp(int port, const std::string &path, const std::string &key,
                 const std::string &expected, int clients, double seconds);

} // namespace bench
