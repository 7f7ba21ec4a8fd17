// tunedeck-serve: the room's remote. It loads the catalogue of its folder
// with the finder's start-up checks, and again whenever the file changes;
// it serves the page and its API until SIGINT or SIGTERM
// (or SIGHUP, unless that was ignored at start, as nohup leaves it); then it
// finishes the send in progress, records the waiting ones as not sent, and
// exits 0.
#include "remote/access_key.h"
#include "remote/catalogue_holder.h"
#include "remote/console_log.h"
#include "remote/events.h"
#include "remote/favourites.h"
#include "remote/history.h"
#include "remote/options.h"
#include "remote/qr_code.h"
#include "remote/send_queue.h"
#include "remote/server.h"
#include "remote/song_search.h"
#include "store/catalogue_image.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// How long a stop waits for the send in progress before it stops without it.
constexpr int sendEndSeconds = 10;

void noteSignal(int) {}

[[noreturn]] void cannotStart(const std::string &what) {
    std::fprintf(stderr, "tunedeck-serve: %s\n", what.c_str());
    std::exit(1);
}

// The first address of this machine's own network, for a server that
// listens on all of them; loopback when it has none.
std::string lanAddress() {
    ifaddrs *list = nullptr;
    std::string found = "127.0.0.1";
    if (::getifaddrs(&list) != 0) return found;
    for (ifaddrs *a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
        if ((a->ifa_flags & IFF_UP) == 0 || (a->ifa_flags & IFF_LOOPBACK) != 0) continue;
        char text[INET_ADDRSTRLEN];
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(a->ifa_addr);
        if (::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) != nullptr) {
            found = text;
            break;
        }
    }
    ::freeifaddrs(list);
    return found;
}

bool isLoopback(const std::string &host) {
    return host.starts_with("127.") || host == "::1" || host == "localhost";
}

std::string hostAndPort(const remote::Options &options, int port) {
    std::string host = options.host;
    if (host == "0.0.0.0" || host == "::" || host.empty()) host = lanAddress();
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(port);
}

// The folder as the messages name it: absolute, so that it reads the same
// from a service's journal.
std::string folderName(const std::string &given) {
    char here[4096];
    if (::getcwd(here, sizeof here) == nullptr) return given;
    return here;
}

std::string keyFrom(const std::string &file, const char *which) {
    std::string why;
    std::string key = file.empty() ? remote::newAccessKey() : remote::keptAccessKey(file, why);
    if (key.empty() && file.empty()) cannotStart("the system's random source failed");
    if (key.empty())
        cannotStart(file + ": " + why + "; give " + which + " a file of its own to keep the key");
    return key;
}

} // namespace

int main(int argc, char **argv) {
    const remote::Options options = remote::parseOptions(argc, argv);

    // A SIGHUP ignored at start (nohup) stays ignored; the others are taken
    // even when the parent left them ignored (a shell's background job).
    struct sigaction before {};
    ::sigaction(SIGHUP, nullptr, &before);
    const bool hangUpStops = before.sa_handler != SIG_IGN;
    // Every thread made from here on blocks these: the ending signals are
    // taken by one thread alone, the sender's end by the send's wait, and
    // SIGUSR2 tells the signal thread that the sends have stopped.
    sigset_t taken;
    sigemptyset(&taken);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGUSR2})
        sigaddset(&taken, s);
    ::pthread_sigmask(SIG_BLOCK, &taken, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction noted {};
    noted.sa_handler = noteSignal;
    sigemptyset(&noted.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR2})
        if (s != SIGHUP || hangUpStops) ::sigaction(s, &noted, nullptr);

    // The keys first: their files are named from where it was started.
    const std::string key = keyFrom(options.keyFile, "--key-file");
    const std::string ownerKey = keyFrom(options.ownerKeyFile, "--owner-key-file");

    if (::chdir(options.dir.c_str()) != 0)
        cannotStart("cannot use the folder " + options.dir + ": " + std::strerror(errno) +
                    "; give --dir the folder that holds tunedeck.csv");
    const std::string folder = folderName(options.dir);
    remote::startConsoleLog(folder + "/tunedeck.csv");
    std::string why;
    td::ImageRefusal refused = td::ImageRefusal::none;
    // The catalogue as it is now: read again when the file changes or the
    // owner asks, every page told when a new one serves.
    remote::CatalogueHolder catalogue(folder + "/" + td::catalogueFileName);
    if (!catalogue.load(why, &refused)) cannotStart(remote::cannotServeLine(folder, why, refused));
    remote::startupSucceeded();
    if (::access("irsender", X_OK) != 0)
        std::fprintf(stderr,
                     "tunedeck-serve: no runnable irsender in %s: guests can search, but every "
                     "send fails until one is put there\n",
                     folder.c_str());

    remote::Events events;
    remote::History history;
    if (!history.open(why))
        cannotStart(folder + "/tunedeck-history.csv: " + why +
                    "; the folder must let this user read and write it");
    history.tell(&events);
    remote::Favourites favourites;
    if (!favourites.open(why))
        cannotStart(folder + "/" + remote::favouritesFileName + ": " + why +
                    "; the folder must let this user read and write it");
    catalogue.onReloaded([&events] { events.raise(remote::Change::catalogue); });
    std::uint16_t roomMachines = 0;
    for (const int m : options.machines)
        roomMachines = static_cast<std::uint16_t>(roomMachines | 1u << m);
    remote::SongSearch songs([&catalogue] { return catalogue.current(); },
                             static_cast<int>(options.threads), roomMachines);
    catalogue.beforeServing([&songs](const auto &next) { songs.prepare(next); });
    catalogue.startWatching();
    remote::SendQueue sends(history);
    remote::RemoteServer server(
        {songs, history, favourites, sends, events, options.machines, key, ownerKey, &catalogue});
    if (!server.bind(options.host, options.port, why)) {
        std::string hint;
        if (why == "in use")
            hint = "; stop what listens there (another tunedeck-serve?) or give --listen another "
                   "port";
        cannotStart("cannot listen on " + options.host + ":" + std::to_string(options.port) + ": " +
                    why + hint);
    }

    const std::string base = hostAndPort(options, server.port());
    const std::string address = base + "/?key=" + key;
    std::printf("%s\n", address.c_str());
    if (isLoopback(options.host))
        std::printf("This address is this machine's own: phones cannot reach it. To serve the "
                    "room, start with --listen 0.0.0.0:%d\n",
                    options.port == 0 ? server.port() : options.port);
    if (::isatty(1)) std::fputs(remote::qrCodeText(address).c_str(), stdout);
    std::printf("The owner's page (keep it to yourself): %s/owner?key=%s\n", base.c_str(),
                ownerKey.c_str());
    std::fflush(stdout);

    std::atomic<bool> forced{false};
    std::thread finisher;
    std::thread signals([&] {
        sigset_t ending;
        sigemptyset(&ending);
        for (int s : {SIGINT, SIGTERM, SIGHUP})
            if (s != SIGHUP || hangUpStops) sigaddset(&ending, s);
        int signal = 0;
        while (::sigwait(&ending, &signal) != 0) {
        }
        // No send starts after the signal; the phones still see the last one
        // end, unless it takes too long or a second signal comes.
        const pthread_t self = ::pthread_self();
        finisher = std::thread([&sends, self] {
            sends.stop();
            ::pthread_kill(self, SIGUSR2);
        });
        sigaddset(&ending, SIGUSR2);
        const timespec wait{sendEndSeconds, 0};
        siginfo_t info{};
        int got = -1;
        do {
            got = ::sigtimedwait(&ending, &info, &wait);
        } while (got < 0 && errno == EINTR);
        if (got != SIGUSR2) {
            std::fputs("tunedeck-serve: the send in progress did not end; stopped without it\n",
                       stderr);
            forced = true;
        }
        server.stop();
    });
    const bool served = server.serve();
    if (!served) {
        signals.detach();
        cannotStart("serving stopped: cannot accept connections");
    }
    signals.join();
    if (forced) std::_Exit(1);
    catalogue.stop(); // no reload tells the pages after this

    finisher.join();
    return 0;
}
