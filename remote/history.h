// The songs sent, as the remote keeps them: in memory for the page (the
// newest historyKept of them), each finished send appended whole to
// tunedeck-history.csv, and the finder's sends (or another server's) taken
// from the file's end as they are written.
#pragma once

#include "remote/csv_line.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace remote {

class Events;

// Finished sends kept in memory, the most the API's limit can ask for.
constexpr std::size_t historyKept = 10000;

struct HistoryEntry {
    long id;             // this run's number for it, growing
    std::string time;    // local time, "YYYY-MM-DD HH:MM:SS"
    std::string machine; // screen name
    char letter;         // the sender's letter
    std::string number;
    std::string title;
    std::string artist;
    std::string singer;
    std::string state;   // queued, sending, sent, failed, not_sent, cancelled
    std::string outcome; // the words the page shows for it
};

class History {
  public:
    // Reads the file a line at a time, making it (with its line of column
    // names) when missing. Bad lines are skipped, said as one line on
    // stderr. False, with why, when the file is no regular file, or can be
    // neither read nor made.
    bool open(std::string &why);
    // Where a send asked for or a new state is told (sends and history), when set.
    void tell(Events *events) { events_ = events; }

    // A send asked for: given its id, kept in memory until it is finished.
    long add(HistoryEntry entry);
    // A new state for the entry with id; a finished one (sent, failed,
    // not_sent, cancelled) is appended to the file.
    void update(long id, const std::string &state, const std::string &outcome);
    // Newest first, the finder's latest sends included.
    std::vector<HistoryEntry> newest(std::size_t limit);
    // The entry with id; false when there is none.
    bool entry(long id, HistoryEntry &out);

    // The owner's clearing: the finished sends of days before day
    // ("YYYY-MM-DD"), or all of them when day is empty, taken out of the
    // file and of memory; sends still waiting stay. False, with why, when
    // day is no date or the file cannot be written (it is then as it was).
    bool clear(const std::string &day, std::string &why);

  private:
    void catchUp();
    void changed();
    void takeLine(std::string_view line, bool tooLong, long lineNumber, SkippedLines &skipped);
    void keep(HistoryEntry entry);

    std::mutex mutex_;
    Events *events_ = nullptr;         // told of every change, when set
    std::deque<HistoryEntry> entries_; // oldest first
    long nextId_ = 1;                  // the id the next entry gets
    std::int64_t readTo_ = 0;          // bytes of the file already taken
    long linesRead_ = 0;               // lines of the file already taken
    dev_t device_ = 0;                 // the file read, to see it replaced
    ino_t inode_ = 0;                  //
    std::deque<std::string> ownLines_; // lines written here, still to be met at the file's end
    std::vector<std::string> fields_;  // the line being read, split
    std::string cell_;                 // a field being unescaped
};

} // namespace remote
