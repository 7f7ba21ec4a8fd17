// The room's search, scanning and from its index, beside two peers over the
// same songs, in one run: Debian's
// SQLite with an FTS5 trigram index over the title, the artist and their
// readings (built once, outside the timing; LIKE for queries under three
// characters, as the trigram tokenizer needs three), and ripgrep over the
// catalogue as UTF-8, whole process. Each query is timed for its first 50
// songs and for its count; the medians over the rounds are printed, with
// the cores and the indexes' build times and sizes. The room's search gives
// its first 50 songs and its count in one answer.
//   tunedeck_peer_bench [--songs=N] [--rounds=R] [--peers=0 (tunedeck's columns alone)]
//                       [--bitmap-from=N] [--pair-from=N] [--share-from=N]
//                       [--chunk-songs=N (the index's shape)]
//                       [--scan=0 (no scan column)] [--only=NAME (that query alone, as for perf)]
#include "devtools/catalogue_gen.h"
#include "model/catalogue_format.h"
#include "platform/sjis_text.h"
#include "search/parser.h"
#include "search/room_index.h"
#include "search/room_search.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <map>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// The prefix ends in '=', so --songs=5 matches but --songs 5 does not. The first match wins, and
// an empty value is returned as empty, not as the fallback.
std::string option(int argc, char **argv, const std::string &name, const std::string &fallback) {
    const std::string prefix = "--" + name + "=";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0)
            return argv[i] + prefix.size();
    return fallback;
}

// Gives a Shift-JIS field as UTF-8 without its enclosing quotes. The length is bounded by N, so a
// field that fills its array needs no terminator.
template <std::size_t N> std::string utf8(const char (&field)[N]) {
    std::size_t length = ::strnlen(field, N);
    const char *text = field;
    if (length > 0 && text[0] == '"') ++text, --length;
    // The length is tested again because a field of one lone quote is already empty here.
    if (length > 0 && text[length - 1] == '"') --length;
    // One byte of half-width katakana becomes three bytes of UTF-8, the widest growth, hence three
    // times the field.
    char out[N * 3];
    return {out, platform::sjisToUtf8(text, length, out, sizeof out)};
}

struct Song {
    std::string title, titleReading, artist, artistReading, numbers;
};

// Splits the catalogue after its header into lines and parses each, so a song's place here is its
// line's place in the file.
std::vector<Song> songsOf(const std::string &file) {
    std::vector<Song> songs;
    std::size_t at = td::catalogueHeaderSize;
    char line[td::lineKept + 1];
    while (at < file.size()) {
        std::size_t end = file.find('\n', at);
        // The last line may lack its newline; it then ends with the file, and at moves past the
        // end and stops the loop.
        if (end == std::string::npos) end = file.size();
        std::size_t n = end - at;
        if (n > 0 && file[at + n - 1] == '\r') --n;
        // A longer line is cut here, which leaves the last byte of the buffer for the terminator.
        n = std::min(n, td::lineKept);
        std::memcpy(line, file.data() + at, n);
        line[n] = 0;
        at = end + 1;
        td::CatalogueLine parsed;
        td::parseCatalogueLine(line, parsed);
        Song s{utf8(parsed.title), utf8(parsed.titleReading1), utf8(parsed.artist),
               utf8(parsed.artistReading1), ""};
        // A space follows each number, so main can take the first one by cutting at the first
        // space.
        for (const auto &number : parsed.numbers)
            if (number[0] != 0) s.numbers += std::string(number) + " ";
        songs.push_back(std::move(s));
    }
    return songs;
}

// A finished step (DONE) and a row ready (ROW) are successes besides OK; anything else ends the
// program, as a half-built peer would give meaningless times.
void check(int status, sqlite3 *db, const char *what) {
    if (status == SQLITE_OK || status == SQLITE_DONE || status == SQLITE_ROW) return;
    std::fprintf(stderr, "peer bench: sqlite %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
}

// The characters of a UTF-8 text, for the trigram tokenizer's rule.
std::size_t characters(const std::string &text) {
    std::size_t n = 0;
    // Continuation bytes have the form 10xxxxxx and are passed over: "ア" is three bytes, of which
    // only the first counts, so it gives 1.
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80;
    return n;
}

// An in-memory database with one FTS5 table, filled by the constructor and closed by the
// destructor. It cannot be copied, since two owners would close the same handle twice.
struct Sqlite {
    sqlite3 *db = nullptr;
    double buildSeconds = 0;
    long long bytes = 0;

    explicit Sqlite(const std::vector<Song> &songs) {
        check(sqlite3_open(":memory:", &db), db, "open");
        const auto start = Clock::now();
        // BEGIN opens one transaction for all the inserts, closed by the COMMIT below; without it
        // each insert would be a transaction of its own and the build time would mostly measure
        // that.
        check(sqlite3_exec(db,
                           "CREATE VIRTUAL TABLE songs USING fts5(title, title_reading, artist, "
                           "artist_reading, numbers, tokenize='trigram'); BEGIN;",
                           nullptr, nullptr, nullptr),
              db, "create");
        sqlite3_stmt *insert = nullptr;
        check(sqlite3_prepare_v2(db, "INSERT INTO songs VALUES (?,?,?,?,?)", -1, &insert, nullptr),
              db, "prepare");
        for (const Song &s : songs) {
            const std::string *columns[] = {&s.title, &s.titleReading, &s.artist, &s.artistReading,
                                            &s.numbers};
            // SQLite numbers its parameters from 1. SQLITE_STATIC means the text is not copied,
            // which holds because songs outlives each step.
            for (int i = 0; i < 5; ++i)
                sqlite3_bind_text(insert, i + 1, columns[i]->data(),
                                  static_cast<int>(columns[i]->size()), SQLITE_STATIC);
            check(sqlite3_step(insert), db, "insert");
            // The statement must be reset before new values can be bound for the next song.
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        check(sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr), db, "commit");
        buildSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        // This is all the memory the SQLite library holds, so it is read after the insert
        // statement is gone and the transaction is closed.
        bytes = sqlite3_memory_used();
    }
    ~Sqlite() { sqlite3_close(db); }
    Sqlite(const Sqlite &) = delete;
    Sqlite &operator=(const Sqlite &) = delete;

    // Rows of the first 50 (count false) or the count, for text anywhere.
    long long query(const std::string &text, bool count) {
        std::string sql =
            count ? "SELECT count(*) FROM songs WHERE " : "SELECT rowid FROM songs WHERE ";
        // A trigram index has no key for one or two characters, so such a text goes through LIKE,
        // which reads the rows instead.
        const bool like = characters(text) < 3;
        sql += like ? "title LIKE ?1 OR title_reading LIKE ?1 OR artist LIKE ?1 OR artist_reading "
                      "LIKE ?1 OR numbers LIKE ?1"
                    : "songs MATCH ?1";
        if (!count) sql += " LIMIT 50";
        std::string bound;
        if (like) {
            bound = "%" + text + "%";
        } else {
            // The double quotes make the text one FTS5 string, so that spaces or hyphens in it are
            // not read as query syntax.
            bound = "\"" + text + "\"";
        }
        // The statement is prepared anew on each call, so its compilation is part of the time
        // measured.
        sqlite3_stmt *statement = nullptr;
        check(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), db, "prepare");
        sqlite3_bind_text(statement, 1, bound.data(), static_cast<int>(bound.size()),
                          SQLITE_STATIC);
        long long rows = 0;
        // A count comes back as one row holding the number; otherwise the rows themselves are
        // counted, 50 at most.
        while (sqlite3_step(statement) == SQLITE_ROW)
            rows = count ? sqlite3_column_int64(statement, 0) : rows + 1;
        sqlite3_finalize(statement);
        return rows;
    }
};

// ripgrep as a whole process, its output thrown away.
void ripgrep(const std::string &file, const std::string &text, bool count) {
    // -F takes the text literally, not as a pattern, and --no-config keeps a user's settings file
    // from changing what is measured.
    std::vector<std::string> args = {"rg", "-F", "--no-config"};
    args.emplace_back(count ? "-c" : "-m50");
    args.push_back(text);
    args.push_back(file);
    // The pointers are taken only once args is complete: a later push_back could move the strings
    // and leave them dangling.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only the child's standard output is redirected; the bench goes on printing to its own.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawnp looks rg up in PATH and returns an error number, not -1, when it cannot start
    // it.
    if (posix_spawnp(&pid, "rg", &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "peer bench: cannot run rg (Debian's ripgrep)\n");
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    // Waiting for the exit puts the whole process inside the caller's timing. The status is not
    // examined: rg also exits with 1 when it merely finds nothing.
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// Times f once a round and takes the element at half the size: of 10 sorted times, index 5, the
// upper of the two middle ones. rounds must be at least 1.
template <class F> double medianMs(int rounds, F &&f) {
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        f();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The bytes the allocator has handed out and not had back.
std::size_t heapInUse() {
    // glibc counts large blocks, which it maps one by one, apart from those in its arenas, so the
    // two figures are added.
    const struct mallinfo2 m = ::mallinfo2();
    return m.uordblks + m.hblkhd;
}

// The process's resident size.
std::size_t residentBytes() {
    std::FILE *f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    // The first two numbers of statm are the total and the resident size, both in pages, hence the
    // multiplication by the page size below.
    unsigned long pages = 0;
    unsigned long resident = 0;
    if (std::fscanf(f, "%lu %lu", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

} // namespace

// Generates a catalogue, gives the same songs to each peer in the form it reads, builds the
// indexes, then times the queries one by one. Building stays outside the query times, and the
// peers' work is skipped with --peers=0.
int main(int argc, char **argv) {
    const std::size_t count = std::stoul(option(argc, argv, "songs", "300000"));
    const int rounds = std::stoi(option(argc, argv, "rounds", "10"));
    const bool peers = option(argc, argv, "peers", "1") != "0";
    const bool scans = option(argc, argv, "scan", "1") != "0";
    const std::string only = option(argc, argv, "only", "");
    catgen::Options generate;
    generate.songs = count;
    const std::string file = catgen::generateCatalogue(generate);
    const std::vector<Song> songs = songsOf(file);

    // The process id in the name keeps two benches running at once out of each other's files.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("tunedeck-peers-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string utf8File = (dir / "songs.txt").string();
    {
        // The block closes the stream, so the file is complete on disk before rg reads it. With
        // one song a line, rg's count of matching lines is a count of songs.
        std::ofstream out(utf8File, std::ios::binary);
        for (const Song &s : songs)
            out << s.title << ',' << s.titleReading << ',' << s.artist << ',' << s.artistReading
                << ',' << s.numbers << '\n';
    }
    // The pointer stays null with --peers=0, and the query loop goes by it for ripgrep as well as
    // for SQLite.
    std::unique_ptr<Sqlite> sqlite;
    if (peers) sqlite = std::make_unique<Sqlite>(songs);
    std::printf("%zu songs, %u cores, the catalogue %.1f MB\n", songs.size(),
                std::thread::hardware_concurrency(), static_cast<double>(file.size()) / 1e6);
    if (sqlite)
        std::printf("SQLite FTS5 trigram index built in %.2f s, %.1f MB (%.2f x the catalogue)\n",
                    sqlite->buildSeconds, static_cast<double>(sqlite->bytes) / 1e6,
                    static_cast<double>(sqlite->bytes) / static_cast<double>(file.size()));

    // The room's search over the catalogue as the remote holds it.
    std::string text = file.substr(td::catalogueHeaderSize);
    // The terminator is added before the view is made, since the append may move the buffer; the
    // view's length leaves it out.
    text.push_back('\0');
    const td::CatalogueView view{text.data(), text.size() - 1};
    td::RoomSearch room(0);
    // The table of lines is the index's too: taken after the heap's first figure.
    const std::size_t heapBefore = heapInUse();
    const std::size_t residentBefore = residentBytes();
    std::vector<std::uint32_t> lines = room.linePositions(view);
    // The clock starts after the lines are found, so the build time leaves that out, while the
    // heap figure includes their table.
    const auto indexStart = Clock::now();
    td::IndexShape shape;
    // Here 0 means that the shape keeps its own threshold; pair-from and share-from have the
    // shape's value as their default instead, so a given 0 is passed on.
    const std::size_t bitmapFrom = std::stoul(option(argc, argv, "bitmap-from", "0"));
    if (bitmapFrom > 0) shape.bitmapFrom = bitmapFrom;
    shape.pairFrom = std::stoul(option(argc, argv, "pair-from", std::to_string(shape.pairFrom)));
    shape.shareFrom = std::stoul(option(argc, argv, "share-from", std::to_string(shape.shareFrom)));
    shape.chunkSongs = std::stoul(option(argc, argv, "chunk-songs", "0"));
    const td::RoomIndex index(view, std::move(lines), room.pool(), shape);
    const double indexSeconds = std::chrono::duration<double>(Clock::now() - indexStart).count();
    const double catalogue = static_cast<double>(view.length);
    std::printf("tunedeck's index built in %.3f s on %d threads, %.1f MB (%.2f x the catalogue)\n",
                indexSeconds, room.threads(), static_cast<double>(index.bytes()) / 1e6,
                static_cast<double>(index.bytes()) / catalogue);
    // What the allocator hands out and what the process holds, each taken
    // after the build less before it: the heap's figure is the index's own.
    const double heap = static_cast<double>(heapInUse() - heapBefore);
    // Both sizes are made double before the subtraction, so a resident size that has shrunk gives
    // a negative figure, not a huge unsigned one.
    const double resident =
        static_cast<double>(residentBytes()) - static_cast<double>(residentBefore);
    std::printf("  heap held %.1f MB (%.2f x), resident %.1f MB (%.2f x)\n", heap / 1e6,
                heap / catalogue, resident / 1e6, resident / catalogue);
    std::printf("  %-10s %12s %12s %10s %10s %10s\n", "key", "keys", "postings", "keys MB",
                "lists MB", "bitmaps MB");
    for (const td::IndexKindBytes &kind : index.bytesByKind())
        std::printf("  %-10s %12zu %12zu %10.1f %10.1f %10.1f\n", kind.kind, kind.keys,
                    kind.postings, static_cast<double>(kind.keyBytes) / 1e6,
                    static_cast<double>(kind.listBytes) / 1e6,
                    static_cast<double>(kind.bitmapBytes) / 1e6);

    // Queries taken from the songs themselves, the same for every peer.
    const Song &middle = songs[songs.size() / 2];
    const Song &third = songs[songs.size() / 3];
    // From "1234 5678 " this takes "1234"; a song without numbers gives an empty query.
    std::string number = third.numbers.substr(0, third.numbers.find(' '));
    // Kana take three bytes each in UTF-8, so 6 bytes are two of them and 9 are three. The map
    // orders the rows by name, not as written here: "a number" comes before "an artist", and "rare
    // title" last.
    const std::map<std::string, std::string> queries = {
        {"1 kana", "ア"},
        {"2 kana", third.titleReading.substr(0, 6)},
        {"3 kana", middle.titleReading.substr(0, 9)},
        {"rare title", middle.title},
        {"an artist", third.artist},
        {"a number", number},
        {"no match", "ヰヱヰ"},
    };
    std::printf("%-11s %-24s %12s %12s %12s %12s %12s %12s\n", "query", "text", "index", "scan",
                "sqlite 50", "sqlite count", "rg -m50", "rg -c");
    for (const auto &[name, utf8Text] : queries) {
        if (!only.empty() && name != only) continue;
        td::RoomQuery q;
        char sjis[256];
        // The peers take the query as UTF-8, the room's search as Shift-JIS. A conversion that
        // returns 0 or less leaves the typed text empty.
        const long n = platform::utf8ToSjis(utf8Text.data(), utf8Text.size(), sjis, sizeof sjis);
        const std::string typed(sjis, n > 0 ? static_cast<std::size_t>(n) : 0);
        // Criteria are numbered from 1 and stored from 0. The number goes to its own criterion,
        // every other query to the search over any text.
        if (name == "a number")
            q.criteria[td::songNumberCriterion - 1] = typed;
        else
            q.anyText = td::boxTexts(typed);
        // One bit for each machine, all set: with four machines, 16 - 1 = 15, or 1111 in binary.
        q.machines = (1u << td::machineCount) - 1;
        q.rule = td::MatchRule::folded;
        q.limit = 50;
        td::RoomAnswer byIndex;
        // The same query is run with the index and then without it. The last indexed answer is
        // kept for the total and for whether the index was used at all.
        const double i50 = medianMs(rounds, [&] { byIndex = room.find(view, q, &index); });
        const double scan = scans ? medianMs(rounds, [&] { room.find(view, q); }) : 0;
        // Without the peers their columns print as 0 and SQLite's count as -1, which no real count
        // can be.
        double s50 = 0, sCount = 0, r50 = 0, rCount = 0;
        long long sqliteCount = -1;
        if (sqlite) {
            s50 = medianMs(rounds, [&] { sqlite->query(utf8Text, false); });
            sCount = medianMs(rounds, [&] { sqlite->query(utf8Text, true); });
            r50 = medianMs(rounds, [&] { ripgrep(utf8File, utf8Text, false); });
            rCount = medianMs(rounds, [&] { ripgrep(utf8File, utf8Text, true); });
            // Asked once more outside the timing, only to print beside the room's total.
            sqliteCount = sqlite->query(utf8Text, true);
        }
        std::printf("%-11s %-24s %9.3f ms %9.3f ms %9.3f ms %9.3f ms %9.3f ms %9.3f ms  (%zu%s "
                    "songs%s; sqlite %lld)\n",
                    name.c_str(), utf8Text.c_str(), i50, scan, s50, sCount, r50, rCount,
                    byIndex.total, byIndex.totalAtLeast ? "+" : "",
                    byIndex.byIndex ? "" : ", scanned", sqliteCount);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
