// tunedeck-serve: the room's remote. It loads the catalogue as the finder
// does, then serves the page and its API until SIGINT, SIGTERM or SIGHUP;
// then it finishes the send in progress, records the waiting ones as not
// sent, and exits 0.
#include "remote/access_key.h"
#include "remote/console_log.h"
#include "remote/favourites.h"
#include "remote/history.h"
#include "remote/options.h"
#include "remote/qr_code.h"
#include "remote/send_queue.h"
#include "remote/server.h"
#include "remote/song_search.h"
#include "store/ems_service.h"
#include "store/loader.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t signalled = 0; // the handler's flag; the waiting thread acts

void noteSignal(int) {
    signalled = 1;
}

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

std::string addressToOpen(const remote::Options &options, int port, const std::string &key) {
    std::string host = options.host;
    if (host == "0.0.0.0" || host == "::" || host.empty()) host = lanAddress();
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(port) + "/?key=" + key;
}

} // namespace

int main(int argc, char **argv) {
    const remote::Options options = remote::parseOptions(argc, argv);

    // Every thread made from here on blocks these: the ending signals are
    // taken by one thread alone, the sender's end by the send's wait.
    sigset_t taken;
    sigemptyset(&taken);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD})
        sigaddset(&taken, s);
    ::pthread_sigmask(SIG_BLOCK, &taken, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // Taken even when the parent left them ignored (a shell's background
    // job): an ignored signal may never reach the thread that waits for it.
    struct sigaction noted {};
    noted.sa_handler = noteSignal;
    sigemptyset(&noted.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(s, &noted, nullptr);

    std::string why;
    std::string key;
    if (options.keyFile.empty()) {
        key = remote::newAccessKey();
        if (key.empty()) cannotStart("the system's random source failed");
    } else {
        key = remote::keptAccessKey(options.keyFile, why);
        if (key.empty()) cannotStart(options.keyFile + ": " + why);
    }

    remote::startConsoleLog();
    td::checkExpandedMemory();
    td::EmsCatalogue catalogue{};
    catalogue.handle = td::loadCatalogue(catalogue.lastPage);
    remote::startupSucceeded();

    remote::History history;
    if (!history.open(why)) cannotStart(std::string("tunedeck-history.csv: ") + why);
    remote::Favourites favourites;
    if (!favourites.open(why)) cannotStart(std::string(remote::favouritesFileName) + ": " + why);
    remote::SongSearch songs(catalogue.handle, catalogue.lastPage);
    remote::SendQueue sends(history);
    remote::RemoteServer server({songs, history, favourites, sends, options.machines, key});
    if (!server.bind(options.host, options.port))
        cannotStart("cannot listen on " + options.host + ":" + std::to_string(options.port));

    const std::string address = addressToOpen(options, server.port(), key);
    std::printf("%s\n", address.c_str());
    if (::isatty(1)) std::fputs(remote::qrCodeText(address).c_str(), stdout);
    std::fflush(stdout);

    std::thread signals([&server, &sends] {
        sigset_t ending;
        sigemptyset(&ending);
        for (int s : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&ending, s);
        int signal = 0;
        while (::sigwait(&ending, &signal) != 0) {
        }
        // No send starts after the signal; the phones still see the last one end.
        sends.stop();
        server.stop();
    });
    const bool served = server.serve();
    if (!served) {
        signals.detach();
        cannotStart("serving stopped: cannot accept connections");
    }
    signals.join();
    sends.stop();
    td::releasePages(catalogue.handle);
    return 0;
}
