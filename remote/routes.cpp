/*
 * Answers the remote's HTTP requests: the page's files from the built-in assets, and the calls
 * under /api/, mostly as JSON. Routes::answer is the way in; it checks the key, turns guests away
 * from the owner's calls and checks the query's parameters before api picks a handler, so the
 * handlers rely on that order. Calls that api does not match go on to owner when the caller holds
 * the owner's key. The handlers work on the shared parts in p_ and turn their refusals into a
 * status and a code. A change to the favourites raises an event.
 */
#include "remote/routes.h"

#include "machines/send_history.h"
#include "model/tables.h"
#include "remote/access_key.h"
#include "remote/csv_line.h"
#include "remote/json_text.h"
#include "remote/options.h"
#include "remote/page_assets.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <utility>

namespace remote {

using json = nlohmann::ordered_json;

namespace {

HttpResponse jsonResponse(int status, std::string text) {
    HttpResponse r;
    r.status = status;
    r.contentType = jsonContentType;
    r.body = std::move(text);
    return r;
}

HttpResponse reply(int status, const json &body) {
    return jsonResponse(status, jsonText(body));
}

// An error: English words for programs, and the code the page shows its own words for.
HttpResponse fail(int status, const char *code, const std::string &why) {
    return reply(status, json{{"error", why}, {"code", code}});
}

HttpResponse badRequest(const std::string &why) {
    return fail(400, "bad_request", why);
}

std::string letterText(int machine) {
    return std::string(1, td::sendLetters[machine]);
}

// Takes 1 to 9 digits and hyphens in any order. The favourites use this test, while send asks
// isSendableNumber.
bool isSongNumber(const std::string &n) {
    if (n.empty() || n.size() > 9) return false;
    return std::all_of(n.begin(), n.end(),
                       [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
}

bool parseLimit(const HttpRequest &req, std::size_t fallback, std::size_t most,
                std::size_t &limit) {
    // An absent parameter leaves the fallback in place. A number out of range is still stored
    // before false is returned, so callers use limit only on true.
    limit = fallback;
    if (!req.hasParam("limit")) return true;
    const std::string text = req.param("limit");
    // With at most five digits stoul gets no more than 99999 and cannot throw; the range is judged
    // afterwards.
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    limit = std::stoul(text);
    return limit >= 1 && limit <= most;
}

// A JSON object body; false when it is not one.
bool objectBody(const HttpRequest &req, json &body) {
    // The last argument turns exceptions off: text that does not parse, bytes that are not UTF-8
    // included, comes back as a discarded value.
    body = json::parse(req.body, nullptr, false);
    return !body.is_discarded() && body.is_object();
}

// A string member, at most maxTextBytes of text with no control character.
bool textMember(const json &body, const char *name, bool required, std::string &out,
                std::string &why) {
    // Emptied first, so that an optional member that is absent or null reads as an empty string
    // with a true return.
    out.clear();
    const auto it = body.find(name);
    if (it == body.end() || it->is_null()) {
        if (required) why = std::string(name) + " is missing";
        return !required;
    }
    if (!it->is_string()) {
        why = std::string(name) + " is not a string";
        return false;
    }
    out = it->get<std::string>();
    // The limit counts bytes, so text outside ASCII reaches it with fewer characters. out already
    // holds the refused text by now; callers go by the return value.
    if (out.size() > maxTextBytes || !cleanUtf8(out)) {
        why = std::string(name) + " is too long or holds control characters";
        return false;
    }
    if (required && out.empty()) {
        why = std::string(name) + " is empty";
        return false;
    }
    return true;
}

const PageAsset *assetNamed(std::string_view name) {
    for (int i = 0; i < pageAssetCount; ++i)
        if (pageAssets[i].name == name) return &pageAssets[i];
    return nullptr;
}

HttpResponse assetResponse(const PageAsset &asset) {
    HttpResponse r;
    r.contentType = asset.type;
    // Copied by length, so an asset may hold zero bytes. The status stays at its default of 200.
    r.body.assign(asset.bytes.data(), asset.bytes.size());
    return r;
}

// The calls only the owner's key opens: by their method and path.
bool isOwnerCall(const HttpRequest &req) {
    // Both prefixes are the owner's whatever the method, so a call added under either is closed to
    // guests from the start.
    if (req.path.starts_with("/api/owner/") || req.path.starts_with("/api/queue/")) return true;
    if (req.method == "POST" && req.path == "/api/reload") return true;
    if (req.method == "DELETE" && req.path == "/api/history") return true;
    // The single song, named in a body, stays a guest's call.
    return req.method == "DELETE" && req.path == "/api/favourites" && req.hasParam("singer");
}

// The allowed characters leave out ':', so an id that a phone sends can never equal one of the
// "addr:" names phoneOf makes.
bool phoneIdText(const std::string &id) {
    if (id.size() < 8 || id.size() > 64) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
}

} // namespace

// A missing header reads as empty and fails the length test, as a malformed id does. Such a phone
// is known by its address, so phones that share one count as the same phone.
std::string phoneOf(const HttpRequest &request) {
    const std::string id = request.header("x-tunedeck-phone");
    return phoneIdText(id) ? id : "addr:" + request.clientAddress;
}

HttpResponse Routes::answer(const HttpRequest &req) {
    // The page's files are served without a key; the checks below apply to /api/ alone.
    if (!req.path.starts_with("/api/")) return page(req);
    const std::string given = req.header("x-tunedeck-key");
    // An empty ownerKey opens nothing: a missing header reads as empty too, and the two must not
    // count as a match.
    const bool owner = !p_.ownerKey.empty() && sameKey(given, p_.ownerKey);
    if (!owner && !sameKey(given, p_.key))
        return fail(403, "forbidden", "the access key is wrong or missing");
    // Tested after the key, so a caller without a valid one gets the same "forbidden" for the
    // owner's calls as for the others.
    if (!owner && isOwnerCall(req))
        return fail(403, "owner_only", "only the owner's key may do this");
    // Percent-decoding can yield any byte, and %FF gives one that no UTF-8 text holds, so names
    // and values are checked once here for all the handlers.
    for (const auto &[name, value] : req.params)
        if (!cleanUtf8(name) || !cleanUtf8(value))
            return badRequest("a parameter is not UTF-8 text");
    return api(req, Caller{owner, phoneOf(req)});
}

HttpResponse Routes::page(const HttpRequest &req) {
    if (req.method != "GET" && req.method != "HEAD")
        return fail(405, "bad_request", "the page is only read");
    std::string_view name = req.path;
    if (name == "/" || name == "/owner") {
        // The owner's page, when the page has one of its own.
        const PageAsset *owners = name == "/owner" ? assetNamed("owner.html") : nullptr;
        // This also serves /owner when no owner.html is built in.
        name = "index.html";
        if (owners != nullptr) return assetResponse(*owners);
    } else {
        // Asset names are looked up without the leading slash, so "/x.js" becomes "x.js". The path
        // must not be empty here, as remove_prefix needs a character to drop.
        name.remove_prefix(1);
    }
    // Only the files built in are there; index.html is not named itself.
    const PageAsset *asset = req.path == "/index.html" ? nullptr : assetNamed(name);
    if (asset == nullptr) return fail(404, "not_found", "no such page");
    return assetResponse(*asset);
}

// Method and path must both match exactly, so a known path with the wrong method ends as 404 and
// not 405.
HttpResponse Routes::api(const HttpRequest &req, const Caller &caller) {
    const std::string &path = req.path;
    const std::string &method = req.method;
    if (method == "GET" && path == "/api/machines") return machines();
    if (method == "GET" && path == "/api/status") return status();
    if (method == "GET" && path == "/api/search") return search(req);
    if (method == "POST" && path == "/api/send") return send(req, caller);
    if (method == "GET" && path == "/api/history") return history(req);
    if (method == "GET" && path == "/api/favourites") return favourites(req);
    if (method == "PUT" && path == "/api/favourites") return changeFavourite(req, caller, true);
    // The singer parameter tells two DELETE calls apart: without it one song named in the body is
    // removed, with it the request goes on to owner, which removes the singer. isOwnerCall makes
    // the same test, and the two must agree.
    if (method == "DELETE" && path == "/api/favourites" && !req.hasParam("singer"))
        return changeFavourite(req, caller, false);
    if (method == "GET" && path == "/api/events") {
        HttpResponse r;
        r.eventStream = true;
        return r;
    }
    // isOwnerCall has already refused guests the calls it knows. A call added to owner but
    // forgotten there still stays closed to them, with a 404.
    if (caller.owner) return owner(req);
    return fail(404, "not_found", "no such call");
}

// The owner's calls.
HttpResponse Routes::owner(const HttpRequest &req) {
    // The shared answer for calls with nothing to report: 204 without a body, which the reload
    // changes to 202.
    HttpResponse done;
    done.status = 204;
    if (req.method == "GET" && req.path == "/api/owner/status") return ownerStatus();
    if (req.method == "DELETE" && req.path == "/api/history") {
        std::string why;
        // A bad day and a failed write differ only in the text of why, so the string compared
        // below must match the wording of clear; otherwise a bad day would be answered with 500.
        // An absent "before" is passed as an empty string.
        if (!p_.history.clear(req.param("before"), why))
            return why == "the day is not YYYY-MM-DD" ? badRequest(why)
                                                      : fail(500, "not_written", why);
        return done;
    }
    if (req.method == "DELETE" && req.path == "/api/favourites") {
        const std::string singer = req.param("singer");
        // isOwnerCall asks only that the parameter is there, so "?singer=" gets this far and is
        // refused here.
        if (singer.empty() || singer.size() > maxTextBytes)
            return badRequest("singer is missing or too long");
        // Every result but notWritten is answered with 204 and raises the event.
        if (p_.favourites.removeSinger(singer) == FavouriteChange::notWritten)
            return fail(500, "not_written", "the favourites file cannot be written");
        p_.events.raise(Change::favourites);
        return done;
    }
    if (req.method == "DELETE" && req.path.starts_with("/api/queue/")) {
        const std::string id = req.path.substr(std::strlen("/api/queue/"));
        // At most 18 digits, so the number is below 10^18 and fits a 64-bit long, and stol does
        // not throw. A sign or a further path part is refused too.
        if (id.empty() || id.size() > 18 ||
            !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return badRequest("the send's id is not a number");
        if (!p_.sends.cancel(std::stol(id)))
            return fail(404, "not_found", "no send with that id is waiting");
        return done; // the history tells the pages
    }
    // With no catalogue holder set, the call does not match and ends as the 404 below.
    if (req.method == "POST" && req.path == "/api/reload" && p_.catalogue != nullptr) {
        p_.catalogue->reloadNow();
        done.status = 202;
        return done;
    }
    return fail(404, "not_found", "no such call");
}

// /api/status's fields, which the owner's status holds too.
json Routes::statusFields() const {
    // catalogue may be null; the fields then start as an empty object, and the search mode is
    // still added.
    json out =
        p_.catalogue != nullptr ? catalogueStatusJson(p_.catalogue->status()) : json::object();
    out["search"] = p_.songs.indexed() ? "index" : "scan";
    return out;
}

HttpResponse Routes::status() {
    return reply(200, statusFields());
}

HttpResponse Routes::ownerStatus() {
    char now[20];
    td::formatHistoryTime(std::time(nullptr), now);
    // The first ten characters of a history time are its day. send stamps its entries with the
    // same function, so comparing those ten is enough to find today's.
    const std::string today(now, 10);
    long sendsToday = 0;
    // Only the newest maxHistoryLimit entries are looked at, so the count stops there on a busier
    // day.
    for (const HistoryEntry &e : p_.history.newest(maxHistoryLimit))
        if (e.state == td::historySent && e.time.compare(0, 10, today) == 0) ++sendsToday;
    json out = statusFields();
    out["sends_today"] = sendsToday;
    out["pages_open"] = p_.events.pagesOpen();
    json waiting = json::array();
    for (const WaitingSend &w : p_.sends.waiting())
        waiting.push_back({{"id", w.send.id},
                           {"machine", w.send.machine},
                           {"number", w.send.number},
                           {"title", w.send.title},
                           {"singer", w.send.singer},
                           {"phone", w.phone}});
    out["waiting"] = std::move(waiting);
    return reply(200, out);
}

// A machine can be known by name and still not be listed, when --machines leaves it out.
bool Routes::listed(int machine) const {
    return std::find(p_.machines.begin(), p_.machines.end(), machine) != p_.machines.end();
}

HttpResponse Routes::machines() {
    json out = json::array();
    for (int m : p_.machines)
        out.push_back({{"name", machineName(m)}, {"letter", letterText(m)}});
    return reply(200, out);
}

HttpResponse Routes::search(const HttpRequest &req) {
    SearchReply r = searchReply(p_.songs, req.params, p_.machines);
    // The body is finished JSON text already; reply would take it for a string value and quote it.
    return jsonResponse(r.status, std::move(r.body));
}

HttpResponse Routes::send(const HttpRequest &req, const Caller &caller) {
    json body;
    if (!objectBody(req, body)) return badRequest("the body is not a JSON object in UTF-8");
    std::string machine, number, singer, why;
    // The first member that fails ends the chain, so why speaks of that one.
    if (!textMember(body, "machine", true, machine, why) ||
        !textMember(body, "number", true, number, why) ||
        !textMember(body, "singer", false, singer, why))
        return badRequest(why);
    const int m = machineByName(machine);
    // Sending needs a machine listed here, while changeFavourite takes any machine whose name is
    // known.
    if (m < 0 || !listed(m))
        return fail(400, "unknown_machine", "no karaoke system named " + machine + " here");
    if (!isSendableNumber(number))
        return fail(400, "bad_number",
                    "the number is not 1 to 9 digits and hyphens with a digit, starting with no "
                    "hyphen");
    HistoryEntry entry{};
    char when[20];
    td::formatHistoryTime(std::time(nullptr), when);
    entry.time = when;
    // Names match in either case, so the entry takes the table's spelling and not the request's.
    entry.machine = machineName(m);
    entry.letter = td::sendLetters[m];
    entry.number = number;
    entry.singer = singer;
    SongRow song;
    // Title and artist come from the catalogue and not from the request, and an unknown song is
    // refused before anything is queued.
    if (!p_.songs.songFor(m, number, song))
        return fail(400, "unknown_song", "the catalogue has no song " + number + " on " + machine);
    entry.title = song.title;
    entry.artist = song.artist;
    const SendAsked asked = p_.sends.ask(entry, caller.phone);
    // The phoneFull reply is built by hand because it also carries the waiting count, which fail
    // has no place for.
    switch (asked.refusal) {
    case SendAsked::Refusal::stopping:
        return fail(503, "stopping", "the remote is stopping");
    case SendAsked::Refusal::phoneFull:
        return reply(429, json{{"error", std::to_string(asked.waiting) +
                                             " sends of this phone are waiting already"},
                               {"code", "phone_queue_full"},
                               {"waiting", asked.waiting}});
    case SendAsked::Refusal::queueFull:
        return fail(429, "queue_full",
                    std::to_string(maxWaitingSends) + " sends are waiting already");
    case SendAsked::Refusal::none:
        break;
    }
    // 202 because the send is only queued at this point; how it ended is read from the history.
    return reply(202, json{{"id", asked.id}, {"state", "queued"}});
}

HttpResponse Routes::history(const HttpRequest &req) {
    std::size_t limit = 0;
    if (!parseLimit(req, defaultHistoryLimit, maxHistoryLimit, limit))
        return badRequest("limit is not a number from 1 to " + std::to_string(maxHistoryLimit));
    json out = json::array();
    // letter is a single char, which the JSON library would write as a number, so it is made a
    // string first.
    for (const HistoryEntry &e : p_.history.newest(limit))
        out.push_back({{"id", e.id},
                       {"time", e.time},
                       {"machine", e.machine},
                       {"letter", std::string(1, e.letter)},
                       {"number", e.number},
                       {"title", e.title},
                       {"artist", e.artist},
                       {"singer", e.singer},
                       {"state", e.state},
                       {"outcome", e.outcome},
                       {"outcome_code", outcomeCode(e.state, e.outcome)}});
    return reply(200, out);
}

namespace {

json favouriteList(Favourites &favourites, const std::string &singer) {
    json out = json::array();
    for (const Favourite &f : favourites.of(singer)) {
        // Favourites hold the machine by name. One that no longer matches gives -1, which must not
        // reach letterText, as that indexes a table with it; the letter is then empty.
        const int m = machineByName(f.machine);
        out.push_back({{"machine", f.machine},
                       {"letter", m < 0 ? std::string() : letterText(m)},
                       {"number", f.number},
                       {"title", f.title},
                       {"artist", f.artist}});
    }
    return out;
}

} // namespace

HttpResponse Routes::favourites(const HttpRequest &req) {
    const std::string singer = req.param("singer");
    if (singer.empty() || singer.size() > maxTextBytes)
        return badRequest("singer is missing or too long");
    return reply(200, favouriteList(p_.favourites, singer));
}

HttpResponse Routes::changeFavourite(const HttpRequest &req, const Caller &caller, bool add) {
    json body;
    if (!objectBody(req, body)) return badRequest("the body is not a JSON object in UTF-8");
    std::string singer, machine, number, why;
    if (!textMember(body, "singer", true, singer, why) ||
        !textMember(body, "machine", true, machine, why) ||
        !textMember(body, "number", true, number, why))
        return badRequest(why);
    const int m = machineByName(machine);
    if (m < 0) return fail(400, "unknown_machine", "no karaoke system named " + machine);
    if (!isSongNumber(number))
        return fail(400, "bad_number", "the number is not 1 to 9 digits and hyphens");
    FavouriteChange done = FavouriteChange::done;
    // Only adding looks the song up, so a favourite whose song has left the catalogue can still be
    // removed.
    if (add) {
        SongRow song;
        if (!p_.songs.songFor(m, number, song))
            return fail(400, "unknown_song", "no song has that number there");
        done = p_.favourites.add({singer, machineName(m), number, song.title, song.artist},
                                 caller.phone);
    } else {
        // The table's spelling is what add was given, so a name sent in another case finds the
        // same favourite. The owner flag goes with removals alone; adding passes just the phone.
        done = p_.favourites.remove(singer, machineName(m), number, caller.phone, caller.owner);
    }
    switch (done) {
    case FavouriteChange::done:
        p_.events.raise(Change::favourites);
        // The answer is the singer's whole list, read after the change.
        return reply(200, favouriteList(p_.favourites, singer));
    case FavouriteChange::notYourSinger:
        return fail(403, "not_your_singer", "another phone made this singer");
    case FavouriteChange::favouritesFull:
        return fail(409, "favourites_full", "the singer has 500 favourites already");
    case FavouriteChange::singersFull:
        return fail(409, "singers_full", "1000 singers have favourites already");
    case FavouriteChange::notWritten:
        // Leaves the switch for the 500 below, where a result without a case of its own would end
        // as well.
        break;
    }
    return fail(500, "not_written", "the favourites file cannot be written");
}

} // namespace remote
