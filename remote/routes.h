// The remote's routes: the page's files and the JSON API, each request
// checked for its key (the guests' or the owner's) before its route.
#pragma once

#include "remote/catalogue_holder.h"
#include "remote/events.h"
#include "remote/favourites.h"
#include "remote/history.h"
#include "remote/http_message.h"
#include "remote/send_queue.h"
#include "remote/song_search.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace remote {

constexpr std::size_t maxTextBytes = 128; // a singer's name or a search text, in UTF-8
constexpr std::size_t defaultHistoryLimit = 100;
constexpr std::size_t maxHistoryLimit = historyKept;

struct RemoteParts {
    SongSearch &songs;
    History &history;
    Favourites &favourites;
    SendQueue &sends;
    Events &events;
    std::vector<int> machines;            // in listing order
    std::string key;                      // the guests' key
    std::string ownerKey;                 // the owner's, which opens every guest call too
    CatalogueHolder *catalogue = nullptr; // for /api/status and reloads; none: left out
};

// Who asks: the key they gave and the phone they ask from.
struct Caller {
    bool owner;        // the owner's key
    std::string phone; // the page's phone id, or "addr:" and the client's address
};

// The phone a request counts as: its X-Tunedeck-Phone when that is 8 to 64
// of [A-Za-z0-9_-], else "addr:" and the client's address.
std::string phoneOf(const HttpRequest &request);

class Routes {
  public:
    explicit Routes(const RemoteParts &parts) : p_(parts) {}
    HttpResponse answer(const HttpRequest &request);

  private:
    HttpResponse page(const HttpRequest &request);
    HttpResponse api(const HttpRequest &request, const Caller &caller);
    HttpResponse owner(const HttpRequest &request);
    HttpResponse machines();
    HttpResponse search(const HttpRequest &request);
    HttpResponse send(const HttpRequest &request, const Caller &caller);
    HttpResponse history(const HttpRequest &request);
    HttpResponse favourites(const HttpRequest &request);
    HttpResponse changeFavourite(const HttpRequest &request, const Caller &caller, bool add);
    nlohmann::ordered_json statusFields() const;
    HttpResponse status();
    HttpResponse ownerStatus();
    bool listed(int machine) const;

    RemoteParts p_;
};

} // namespace remote
