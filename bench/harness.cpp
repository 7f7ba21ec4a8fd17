#include "bench/harness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <numeric>
#include <random>
#include <sched.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace bench {

namespace {

std::map<std::string, std::string> &options() {
    static std::map<std::string, std::string> given;
    return given;
}

struct Case {
    std::string name;
    std::vector<double> seconds;    // per iteration, one a round
    std::vector<double> cpuSeconds; // the same in the thread's processor time
    std::vector<long long> passes;  // the iterations that made each round's sample
    std::string failure;            // the first wrong result, if any
};

// Keeps each run the library reports, by case, in the order first seen.
class Collector : public benchmark::BenchmarkReporter {
  public:
    bool ReportContext(const Context & /*context*/) override { return true; }

    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            const std::string name = run.benchmark_name();
            auto [at, added] = index.try_emplace(name, cases.size());
            if (added) cases.push_back(Case{name, {}, {}, {}, {}});
            Case &c = cases[at->second];
            if (run.error_occurred && c.failure.empty()) c.failure = run.error_message;
            if (!keep) continue;
            // A run that failed keeps its place in the rounds, at no time.
            const double n = run.iterations > 0 ? static_cast<double>(run.iterations) : 1;
            c.seconds.push_back(run.error_occurred ? 0 : run.real_accumulated_time / n);
            c.cpuSeconds.push_back(run.error_occurred ? 0 : run.cpu_accumulated_time / n);
            c.passes.push_back(run.iterations);
        }
    }

    std::vector<Case> cases;                  // every case reported
    std::map<std::string, std::size_t> index; // a case's place in cases, by name
    bool keep = false;                        // whether the runs' times are kept
};

volatile unsigned flushSink; // keeps the flush's reads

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

long long median(std::vector<long long> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

void writeJson(const std::string &path, const std::vector<Case> &run, std::size_t rounds,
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
    for (const Case &c : run) {
        std::fprintf(f, "%s\n  \"%s\": {\"passes\": %lld, \"seconds\": [", comma, c.name.c_str(),
                     median(c.passes));
        for (std::size_t i = 0; i < c.seconds.size(); ++i)
            std::fprintf(f, "%s%.9g", i ? ", " : "", c.seconds[i]);
        std::fprintf(f, "],\n   \"cpu_seconds\": [");
        for (std::size_t i = 0; i < c.cpuSeconds.size(); ++i)
            std::fprintf(f, "%s%.9g", i ? ", " : "", c.cpuSeconds[i]);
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

void emptyCaches(const benchmark::State & /*state*/) {
    static const std::vector<unsigned char> other(option("flush-mb", std::size_t{64}) << 20, 1);
    unsigned sum = 0;
    for (std::size_t i = 0; i < other.size(); i += 64)
        sum += other[i];
    flushSink = sum;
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
    // A short sample by default; a --benchmark_min_time given later wins.
    static char minTime[] = "--benchmark_min_time=0.02";
    std::vector<char *> args{argv[0], minTime};
    args.insert(args.end(), argv + 1, argv + argc);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    for (int i = 1; i < count; ++i) {
        const char *arg = args[static_cast<std::size_t>(i)];
        const char *eq = std::strchr(arg, '=');
        if (std::strncmp(arg, "--", 2) != 0 || !eq) {
            std::fprintf(stderr, "%s: expected --name=value, got %s\n", argv[0], arg);
            return 2;
        }
        options()[std::string(arg + 2, eq)] = eq + 1;
    }
    const std::size_t rounds = option("rounds", std::size_t{30});
    // Taken from here: a case may change the working directory.
    const std::string out = absolute(option("out", std::string()));
    // Pinned first, so that the cases' memory is touched from the CPU that reads it.
    const std::string pinned = pin(option("cpu", std::string()));
    std::fprintf(stderr, "%s\n", pinned.c_str());

    // A first run of every case the filter lets through sets up what it
    // reads, and names the cases; its times are left out.
    Collector collector;
    if (benchmark::RunSpecifiedBenchmarks(&collector) == 0) return 2;
    collector.keep = true;
    std::vector<std::size_t> order(collector.cases.size());
    std::iota(order.begin(), order.end(), 0);
    std::mt19937 shuffle(static_cast<unsigned>(option("seed", std::size_t{1})));
    for (std::size_t r = 0; r < rounds; ++r) {
        std::shuffle(order.begin(), order.end(), shuffle);
        for (const std::size_t k : order)
            benchmark::RunSpecifiedBenchmarks(&collector, "^" + collector.cases[k].name + "$");
    }
    benchmark::Shutdown();

    std::vector<Case> run = collector.cases;
    std::sort(run.begin(), run.end(), [](const Case &a, const Case &b) { return a.name < b.name; });
    int failed = 0;
    for (const Case &c : run) {
        if (c.failure.empty()) continue;
        std::fprintf(stderr, "%s: %s\n", c.name.c_str(), c.failure.c_str());
        failed = 1;
    }
    if (!out.empty()) writeJson(out, run, rounds, pinned);
    return failed;
}
