// Each singer's favourite songs, kept in tunedeck-favourites.csv: UTF-8 CSV
// (cells as csv_line.h says), a line of column names, then one line a song.
// Every change is made to the file as it is now, under a lock beside it, so
// that two servers in one folder keep each other's changes; the file is
// rewritten whole through its links, so that a crash leaves either the old
// list or the new one.
#pragma once

#include <cstddef>
#include <ctime>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace remote {

constexpr char favouritesFileName[] = "tunedeck-favourites.csv";
constexpr std::size_t favouritesPerSinger = 500;
constexpr std::size_t singersKept = 1000;

struct Favourite {
    std::string singer;
    std::string machine; // screen name
    std::string number;
    std::string title; // as the catalogue had it when it was added
    std::string artist;
};

enum class FavouriteChange {
    done,           // made, or nothing to do (already there, or not there)
    notYourSinger,  // the singer was made by another phone
    favouritesFull, // the singer has favouritesPerSinger songs
    singersFull,    // singersKept singers have songs
    notWritten      // the file could not be written; the list is as it was
};

class Favourites {
  public:
    // Reads the file, when there is one; bad lines (and those past the
    // limits) are skipped, said as one line on stderr. False, with why,
    // when it is there but no regular file, or unreadable.
    bool open(std::string &why);
    // The singer's songs in the order they were added.
    std::vector<Favourite> of(const std::string &singer);

    // A singer belongs to the phone that gave it its first song; another
    // phone can neither add to it nor take from it (the owner can take).
    FavouriteChange add(const Favourite &song, const std::string &phone);
    FavouriteChange remove(const std::string &singer, const std::string &machine,
                           const std::string &number, const std::string &phone, bool owner);
    // The owner's: all of a singer's songs.
    FavouriteChange removeSinger(const std::string &singer);

    // Which file was last read or written, to see another's change.
    struct FileState {
        dev_t device;     // the file last read or written
        ino_t inode;      //
        off_t size;       //
        timespec changed; // its st_mtim
    };

  private:
    struct Song {
        std::string machine; // screen name
        std::string number;
        std::string title;
        std::string artist;
    };
    struct Singer {
        std::string name;
        std::string phone; // the phone that made it; empty in a file of before phones
        std::vector<Song> songs;
    };
    // Reads the file again when it is not the one last read or written.
    bool refresh(std::string &why);
    bool read(int fd, std::vector<Singer> &singers, std::string &why);
    bool write(const std::vector<Singer> &singers);
    // Runs change on the list as the file has it now, under the lock, and
    // writes what it made.
    template <class Change> FavouriteChange changeFile(Change change);
    Singer *find(std::vector<Singer> &singers, const std::string &name);

    std::mutex mutex_;
    std::vector<Singer> singers_; // in the order they were made
    FileState known_{};           // the file singers_ was read from or written to
    bool read_ = false;           // singers_ is the file's (false: none, or read it again)
};

} // namespace remote
