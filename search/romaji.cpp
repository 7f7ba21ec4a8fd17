#include "search/romaji.h"

#include "model/romaji_table.h"

#include <cstring>

namespace td {

namespace {

bool isVowel(char c) {
    return c == 'a' || c == 'i' || c == 'u' || c == 'e' || c == 'o';
}

// The consonants a doubled one is read as ッ before: not m and n, which
// read as ン, nor the letters that start no syllable here.
bool doubles(char c) {
    return c != '\0' && std::strchr("bcdfghjkprstvz", c) != nullptr;
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The syllable whose spelling latin starts with, the longest one; nullptr
// when none.
const RomajiSyllable *syllableAt(std::string_view latin) {
    const RomajiSyllable *best = nullptr;
    std::size_t bestLength = 0;
    for (std::size_t k = 0; k < romajiSyllableCount; ++k) {
        const std::string_view spelling = romajiSyllables[k].spelling;
        if (spelling.size() > bestLength && latin.starts_with(spelling)) {
            best = &romajiSyllables[k];
            bestLength = spelling.size();
        }
    }
    return best;
}

// Whether latin is the start of some spelling, short of a whole one.
bool startsASyllable(std::string_view latin) {
    for (std::size_t k = 0; k < romajiSyllableCount; ++k) {
        const std::string_view spelling = romajiSyllables[k].spelling;
        if (spelling.size() > latin.size() && spelling.starts_with(latin)) return true;
    }
    return false;
}

// The reading as it is written, one pass over the text.
struct Reading {
    char text[romajiReadingBytes]; // the kana so far, Shift-JIS
    std::size_t length = 0;        // bytes of text
    bool fits = true;              // false once a kana did not fit (NUL kept)
    bool endsInN = false;          // the text's last letter was a bare n, read as ン

    void add(const char *kana) {
        const std::size_t n = std::strlen(kana);
        if (length + n >= sizeof text) {
            fits = false;
            return;
        }
        std::memcpy(text + length, kana, n);
        length += n;
    }
};

// Reads lower-case text into out; false when it is not romaji.
bool read(std::string_view text, Reading &out) {
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (c == ' ') {
            ++i;
        } else if (c == '-') {
            // ー lengthens the kana before it; there must be one.
            if (out.length == 0 || text[i - 1] == ' ') return false;
            out.add(romajiLongMark);
            ++i;
        } else if (c == 'n' && !isVowel(next) && next != 'y') {
            // ン: before a consonant or a space, as "nn" (unless the second
            // n starts a syllable, as in minna), as "n'", or at the end.
            out.add(romajiSyllabicN);
            const char after = i + 2 < text.size() ? text[i + 2] : '\0';
            if (next == '\'' || (next == 'n' && !isVowel(after) && after != 'y'))
                i += 2;
            else
                ++i;
            out.endsInN = next == '\0';
        } else if (c == 'm' && (next == 'b' || next == 'p' || next == 'm')) {
            out.add(romajiSyllabicN);
            ++i;
        } else if (doubles(c) && (next == c || (c == 't' && next == 'c'))) {
            // A doubled consonant, or t before ch: ッ and the syllable after.
            out.add(romajiSmallTsu);
            ++i;
        } else if (const RomajiSyllable *syllable = syllableAt(text.substr(i))) {
            out.add(syllable->kana);
            i += std::strlen(syllable->spelling);
        } else {
            // Only the syllable being typed, at the very end, may be short.
            return startsASyllable(text.substr(i)) && text.substr(i).find(' ') == text.npos;
        }
    }
    return true;
}

} // namespace

RomajiReadings romajiReadings(std::string_view latin) {
    RomajiReadings readings;
    char lowered[romajiReadingBytes];
    if (latin.size() >= sizeof lowered) return readings;
    for (std::size_t k = 0; k < latin.size(); ++k)
        lowered[k] = lower(latin[k]);
    Reading reading;
    if (!read({lowered, latin.size()}, reading) || !reading.fits || reading.length == 0)
        return readings;

    auto keep = [&readings](const char *text, std::size_t length, const char *tail) {
        const std::size_t tailLength = std::strlen(tail);
        if (length + tailLength >= romajiReadingBytes) return;
        char *out = readings.text[readings.count];
        std::memcpy(out, text, length);
        std::memcpy(out + length, tail, tailLength);
        out[length + tailLength] = '\0';
        readings.length[readings.count++] = length + tailLength;
    };
    keep(reading.text, reading.length, "");
    if (reading.endsInN) {
        // The guest may be typing na, ni, nu, ne or no: the reading before
        // the n, and each of those.
        const std::size_t before = reading.length - std::strlen(romajiSyllabicN);
        for (const char vowel : std::string_view("aiueo")) {
            const char spelling[] = {'n', vowel, '\0'};
            keep(reading.text, before, syllableAt(spelling)->kana);
        }
    }
    return readings;
}

} // namespace td
