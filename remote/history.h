// The songs sent, as the remote keeps them: in memory for the page, each
// finished send appended whole to tunedeck-history.csv, and the finder's
// sends taken from the file's end as it writes them.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace remote {

struct HistoryEntry {
    long id;             // this run's number for it, growing
    std::string time;    // local time, "YYYY-MM-DD HH:MM:SS"
    std::string machine; // screen name
    char letter;         // the sender's letter
    std::string number;
    std::string title;
    std::string artist;
    std::string singer;
    std::string state;   // queued, sending, sent, failed, not_sent
    std::string outcome; // the words the page shows for it
};

class History {
  public:
    // Reads the file, making it (with its line of column names) when
    // missing. Bad lines are skipped with a warning on stderr. False, with
    // why, when the file can be neither read nor made.
    bool open(std::string &why);

    // A send asked for: given its id, kept in memory until it is finished.
    long add(HistoryEntry entry);
    // A new state for the entry with id; a finished one (sent, failed,
    // not_sent) is appended to the file.
    void update(long id, const std::string &state, const std::string &outcome);
    // Newest first, the finder's latest sends included.
    std::vector<HistoryEntry> newest(std::size_t limit);
    // The entry with id; false when there is none.
    bool entry(long id, HistoryEntry &out);

  private:
    void catchUp();
    void takeLine(std::string_view line, long lineNumber);

    std::mutex mutex_;
    std::vector<HistoryEntry> entries_; // oldest first
    long nextId_ = 1;                   //
    std::int64_t readTo_ = 0;           // bytes of the file already taken
    long linesRead_ = 0;                // lines of the file already taken
    std::deque<std::string> ownLines_;  // lines written here, still to be met at the file's end
};

} // namespace remote
