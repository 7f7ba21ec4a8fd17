#include "bench/harness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <sched.h>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace bench {

namespace {

struct Case {
    const char *name;
    CaseFunction function;
    std::size_t passes = 1;         // passes in a row that make one round's sample
    std::vector<double> seconds;    // per pass, one a round
    std::vector<double> cpuSeconds; // the same in the thread's processor time
    std::string failure;            // the first wrong result, if any
};

std::vector<Case> &cases() {
    static std::vector<Case> all;
    return all;
}

std::map<std::string, std::string> &options() {
    static std::map<std::string, std::string> given;
    return given;
}

long long nowNs(clockid_t clock) {
    timespec t{};
    ::clock_gettime(clock, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

struct Sample {
    double seconds;    // the timed parts of the passes, on the wall clock
    double cpuSeconds; // and in the thread's processor time
};

volatile unsigned flushSink; // keeps the flush's reads

// Every sample starts with caches that hold none of what it reads, whichever
// case ran before it: else the order of a round tells in its ratios.
void flushCaches() {
    static const std::vector<unsigned char> other(option("flush-mb", std::size_t{64}) << 20, 1);
    unsigned sum = 0;
    for (std::size_t i = 0; i < other.size(); i += 64)
        sum += other[i];
    flushSink = sum;
}

Sample runPasses(Case &c, std::size_t n) {
    long long wall = 0, cpu = 0;
    flushCaches();
    for (std::size_t i = 0; i < n; ++i) {
        Pass pass;
        pass.startCpuNs = nowNs(CLOCK_THREAD_CPUTIME_ID);
        pass.startNs = nowNs(CLOCK_MONOTONIC);
        c.function(pass);
        pass.stop();
        wall += pass.stopNs - pass.startNs;
        cpu += pass.stopCpuNs - pass.startCpuNs;
        if (!pass.failure.empty() && c.failure.empty()) c.failure = pass.failure;
    }
    return {static_cast<double>(wall) * 1e-9, static_cast<double>(cpu) * 1e-9};
}

// The given CPU, or the last this process may use. Returns what was done.
std::string pin(const std::string &wanted) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return "not pinned: no CPU set";
    int cpu = -1;
    if (!wanted.empty()) {
        cpu = std::atoi(wanted.c_str());
    } else {
        for (int k = 0; k < CPU_SETSIZE; ++k)
            if (CPU_ISSET(k, &allowed)) cpu = k;
    }
    if (cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &allowed))
        return "not pinned: CPU " + wanted + " is not allowed here";
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) return "not pinned: refused";
    return "pinned to CPU " + std::to_string(cpu) + " of " + std::to_string(CPU_COUNT(&allowed)) +
           " allowed";
}

void writeJson(const std::string &path, const std::vector<Case *> &run, std::size_t rounds,
               const std::string &pinned) {
    std::FILE *f = std::fopen(path.c_str(), "w");
    if (!f) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::fprintf(f, "{\"rounds\": %zu, \"pinned\": \"%s\", \"options\": {", rounds, pinned.c_str());
    const char *comma = "";
    for (const auto &[name, value] : options()) {
        std::fprintf(f, "%s\"%s\": \"%s\"", comma, name.c_str(), value.c_str());
        comma = ", ";
    }
    std::fprintf(f, "},\n \"cases\": {");
    comma = "";
    for (const Case *c : run) {
        std::fprintf(f, "%s\n  \"%s\": {\"passes\": %zu, \"seconds\": [", comma, c->name,
                     c->passes);
        for (std::size_t i = 0; i < c->seconds.size(); ++i)
            std::fprintf(f, "%s%.9g", i ? ", " : "", c->seconds[i]);
        std::fprintf(f, "],\n   \"cpu_seconds\": [");
        for (std::size_t i = 0; i < c->cpuSeconds.size(); ++i)
            std::fprintf(f, "%s%.9g", i ? ", " : "", c->cpuSeconds[i]);
        std::fprintf(f, "]}");
        comma = ",";
    }
    std::fprintf(f, "\n }}\n");
    std::fclose(f);
}

std::string absolute(const std::string &path) {
    if (path.empty() || path[0] == '/') return path;
    char here[4096];
    return ::getcwd(here, sizeof here) ? std::string(here) + "/" + path : path;
}

} // namespace

void Pass::stop() {
    if (stopNs != 0) return;
    stopNs = nowNs(CLOCK_MONOTONIC);
    stopCpuNs = nowNs(CLOCK_THREAD_CPUTIME_ID);
}

void Pass::fail(const std::string &why) {
    if (failure.empty()) failure = why;
}

Registration::Registration(const char *name, CaseFunction function) {
    cases().push_back(Case{name, function, 1, {}, {}});
}

std::string option(const std::string &name, const std::string &fallback) {
    const auto found = options().find(name);
    return found == options().end() ? fallback : found->second;
}

std::size_t option(const std::string &name, std::size_t fallback) {
    const std::string value = option(name, std::string());
    return value.empty() ? fallback : std::strtoull(value.c_str(), nullptr, 10);
}

} // namespace bench

int main(int argc, char **argv) {
    using namespace bench;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        const char *eq = std::strchr(arg, '=');
        if (std::strncmp(arg, "--", 2) != 0 || !eq) {
            std::fprintf(stderr, "%s: expected --name=value, got %s\n", argv[0], arg);
            return 2;
        }
        options()[std::string(arg + 2, eq)] = eq + 1;
    }
    const std::size_t rounds = option("rounds", std::size_t{30});
    const double sampleSeconds = static_cast<double>(option("sample-ms", std::size_t{20})) * 1e-3;
    const std::string filter = option("filter", std::string());
    // Taken from here: a case may change the working directory.
    const std::string out = absolute(option("out", std::string()));
    // Pinned first, so that the cases' memory is touched from the CPU that reads it.
    const std::string pinned = pin(option("cpu", std::string()));
    std::fprintf(stderr, "%s\n", pinned.c_str());

    std::vector<Case *> run;
    for (Case &c : cases())
        if (filter.empty() || std::strstr(c.name, filter.c_str())) run.push_back(&c);
    // A first pass of each sets up what it reads; a second tells how many
    // passes make a sample.
    for (Case *c : run) {
        runPasses(*c, 1);
        const double once = runPasses(*c, 1).seconds;
        c->passes = once >= sampleSeconds ? 1 : static_cast<std::size_t>(sampleSeconds / once) + 1;
    }
    std::mt19937 shuffle(static_cast<unsigned>(option("seed", std::size_t{1})));
    for (std::size_t r = 0; r < rounds; ++r) {
        std::shuffle(run.begin(), run.end(), shuffle);
        for (Case *c : run) {
            const Sample s = runPasses(*c, c->passes);
            c->seconds.push_back(s.seconds / static_cast<double>(c->passes));
            c->cpuSeconds.push_back(s.cpuSeconds / static_cast<double>(c->passes));
        }
    }
    std::sort(run.begin(), run.end(),
              [](const Case *a, const Case *b) { return std::strcmp(a->name, b->name) < 0; });
    int failed = 0;
    for (const Case *c : run) {
        if (c->failure.empty()) continue;
        std::fprintf(stderr, "%s: %s\n", c->name, c->failure.c_str());
        failed = 1;
    }
    if (!out.empty()) writeJson(out, run, rounds, pinned);
    return failed;
}
