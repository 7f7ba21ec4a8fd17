/*
 * Makes, loads and compares hexadecimal keys. A kept key comes from its file; a new one is
 * generated and stored only when that file does not exist, and other failures give an empty string
 * with a reason. The comparison refuses an empty key, so the result of a failed load matches
 * nothing.
 */
#include "remote/access_key.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace remote {

namespace {

constexpr std::size_t keyBytes = 16;
constexpr std::size_t keyDigits = keyBytes * 2;

bool isKey(std::string_view text) {
    // Longer keys than the generated 32 digits are accepted, so a key file may also be written by
    // hand.
    if (text.size() < keyDigits || text.size() > 256) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

} // namespace

std::string newAccessKey() {
    unsigned char bytes[keyBytes];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        // The call may be interrupted or give fewer bytes than asked for, so the loop goes on from
        // what it already has.
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        got += static_cast<std::size_t>(n);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string key;
    for (unsigned char b : bytes) {
        // High half first: the byte 0x3F becomes "3f".
        key += digits[b >> 4];
        key += digits[b & 15];
    }
    return key;
}

std::string keptAccessKey(const std::string &path, std::string &why) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
        // Larger than the longest key allowed, so a key of 600 digits is cut to 512 and still
        // refused as too long.
        char buffer[512];
        ssize_t n;
        do
            n = ::read(fd, buffer, sizeof buffer);
        while (n < 0 && errno == EINTR);
        ::close(fd);
        if (n < 0) {
            why = std::strerror(errno);
            return {};
        }
        std::string_view text(buffer, static_cast<std::size_t>(n));
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.remove_suffix(1);
        if (!isKey(text)) {
            why = "it holds no key (32 to 256 hexadecimal digits on one line)";
            return {};
        }
        return std::string(text);
    }
    if (errno != ENOENT) {
        why = std::strerror(errno);
        return {};
    }
    std::string key = newAccessKey();
    if (key.empty()) {
        why = "the system's random source failed";
        return {};
    }
    // O_EXCL makes this fail if the file has appeared since the first open, so a key stored by
    // another process is not overwritten.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
        why = std::strerror(errno);
        return {};
    }
    const std::string line = key + "\n";
    const bool whole = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    // The close comes first in the test so that it happens after a short write too. The file is
    // then removed, or the next start could find a cut-off key in it.
    if (::close(fd) != 0 || !whole) {
        why = "cannot write it";
        ::unlink(path.c_str());
        return {};
    }
    return key;
}

bool sameKey(std::string_view given, std::string_view key) {
    // Every byte of the key is looked at, whatever was given.
    unsigned difference = given.size() == key.size() ? 0u : 1u;
    // A short given is padded with zero bytes to keep the index in range. The rest of a longer one
    // is not looked at, but the length test has already set difference.
    for (std::size_t i = 0; i < key.size(); ++i) {
        const auto g = static_cast<unsigned char>(i < given.size() ? given[i] : 0);
        difference |= g ^ static_cast<unsigned char>(key[i]);
    }
    return difference == 0 && !key.empty();
}

} // namespace remote
