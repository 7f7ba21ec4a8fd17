// Each singer's favourite songs, kept in tunedeck-favourites.csv: UTF-8 CSV,
// a line of column names, then one line a song; rewritten whole into a
// temporary file that then takes the file's name, so a crash leaves either
// the old list or the new one.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace remote {

constexpr char favouritesFileName[] = "tunedeck-favourites.csv";

struct Favourite {
    std::string singer;
    std::string machine; // screen name
    std::string number;
    std::string title; // as the catalogue had it when it was added
    std::string artist;
};

class Favourites {
  public:
    // Reads the file, when there is one; bad lines are skipped with a
    // warning on stderr. False, with why, when it is there but unreadable.
    bool open(std::string &why);
    // The singer's songs in the order they were added.
    std::vector<Favourite> of(const std::string &singer);
    // False when the file could not be written (the list is then as it was).
    bool add(const Favourite &song);
    bool remove(const std::string &singer, const std::string &machine, const std::string &number);

  private:
    bool write(const std::vector<Favourite> &songs);

    std::mutex mutex_;
    std::vector<Favourite> songs_;
};

} // namespace remote
