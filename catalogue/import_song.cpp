#include "catalogue/import_state.h"

#include "catalogue/seen_songs.h"
#include "catalogue/sjis_text.h"
#include "model/catalogue_format.h"
#include "platform/codeset.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace songlist {

namespace {

constexpr char32_t substitute = 0x3013;   // 〓, the Shift-JIS sign for a character it lacks
constexpr char32_t wideQuote = 0xFF02;    // ＂, for a double quote that would end a column
constexpr char32_t wideComma = 0xFF0C;    // ，, for a comma that would end a column
constexpr std::size_t songNameShown = 20; // characters of a title that name a song
constexpr std::size_t tailShown = 8;      // characters shown of the end a cut text keeps

// How a field's characters are taken.
enum class Form : unsigned char {
    asGiven,
    katakana,  // hiragana as katakana
    halfWidth, // kana and full-width letters as half-width
    number,    // full-width digits and other hyphens as ASCII
};

// A full-width digit or a hyphen of another width, as ASCII; 0 for none.
char asciiOfNumberCharacter(char32_t c) {
    if (c >= 0xFF10 && c <= 0xFF19) return static_cast<char>('0' + (c - 0xFF10));
    if (c == 0xFF0D || c == 0x2212 || (c >= 0x2010 && c <= 0x2015)) return '-';
    return 0;
}

// Appends the Shift-JIS of one character; false, said as an error, when it has none.
bool putSjis(Import &im, const std::string &label, char32_t c, std::string &out) {
    ImportState &s = *im.state;
    if (c < 0x20 || c == 0x7F) {
        const bool lineBreak = c == '\n' || c == '\r';
        const std::string what = lineBreak ? "a line break" : "a control character";
        if (!s.options.substitute) {
            saySong(im, true,
                    label + " holds " + what +
                        (lineBreak ? ", which a catalogue line cannot hold"
                                   : ", which the finder shows as a blank") +
                        "; remove it, or --substitute writes a space for it (" + codeName(c) + ")");
            return false;
        }
        saySong(im, false, label + ": " + what + " written as a space (" + codeName(c) + ")");
        s.songChanged = true;
        out += ' ';
        return true;
    }
    int code = sjisOfCharacter(c);
    if (code < 0) {
        std::string shown;
        putUtf8(shown, c);
        if (!s.options.substitute) {
            saySong(im, true,
                    label + ": " + shown +
                        " cannot be written in the catalogue; retype it, or --substitute writes "
                        "〓 for it (" +
                        codeName(c) + ", no Shift-JIS form)");
            return false;
        }
        saySong(im, false,
                label + ": " + shown + " written as 〓 (" + codeName(c) + ", no Shift-JIS form)");
        s.songChanged = true;
        code = sjisOfCharacter(substitute);
    }
    if (code > 0xFF) out += static_cast<char>(code >> 8);
    out += static_cast<char>(code & 0xFF);
    return true;
}

// A field of the list, in the list's encoding, in Shift-JIS; what cannot be
// said as errors. wide is set when a number's characters were made ASCII.
bool convertField(Import &im, const std::string &label, std::string_view bytes, Form form,
                  std::string &out, bool &wide) {
    const ImportState &s = *im.state;
    const HalfForms &half = *s.halfForms;
    const std::uint16_t *const codes = s.sjisCodes;
    out.clear();
    bool ok = true;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const auto *const end = p + bytes.size();
    while (p < end) {
        // A run of printable ASCII that Shift-JIS writes as it is.
        const auto *run = p;
        while (run < end && *run >= 0x20 && *run < 0x7F && *run != 0x5C && *run != 0x7E)
            ++run;
        if (run != p) {
            out.append(reinterpret_cast<const char *>(p), static_cast<std::size_t>(run - p));
            p = run;
            continue;
        }
        char32_t c = *p;
        std::size_t n = 1;
        if (c >= 0x80) {
            if (s.coding == Coding::sjis) {
                const bool pair =
                    platform::isSjisLead(*p) && end - p >= 2 && platform::isSjisTrail(p[1]);
                n = pair ? 2 : 1;
                c = characterOfSjis(pair ? static_cast<unsigned>(*p << 8 | p[1]) : *p);
                if (c == noCharacter) n = 0;
            } else {
                n = platform::decodeUtf8(p, static_cast<std::size_t>(end - p), c);
            }
            if (n == 0) {
                char byte[8];
                std::snprintf(byte, sizeof byte, "0x%02X", *p);
                saySong(im, true,
                        label + ": bytes that are not " + s.codingName +
                            "; save the list as UTF-8, or name its encoding with "
                            "--from-encoding (the byte " +
                            byte + ")");
                im.state->undecodable = true;
                return false;
            }
        }
        p += n;
        char32_t second = 0;
        if ((form == Form::katakana || form == Form::halfWidth) &&
            ((c >= 0x3041 && c <= 0x3096) || c == 0x309D || c == 0x309E))
            c += 0x60;
        if (form == Form::halfWidth) {
            if (c >= 0xFF01 && c <= 0xFF5E) {
                c -= 0xFEE0;
            } else if (c >= 0x3000 && c <= 0x30FF && half.of[c - 0x3000][0] != 0) {
                second = half.of[c - 0x3000][1];
                c = half.of[c - 0x3000][0];
            }
        } else if (form == Form::number) {
            if (const char ascii = asciiOfNumberCharacter(c)) {
                c = static_cast<unsigned char>(ascii);
                wide = true;
            }
        }
        const char32_t chars[2] = {c, second};
        for (std::size_t k = 0; k < (second != 0 ? 2u : 1u); ++k) {
            const char32_t each = chars[k];
            const std::uint16_t code = each < 0x10000 ? codes[each] ^ codeStored : noCode;
            if (each >= 0x20 && each != 0x7F && code < noCode) { // known already
                char pair[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
                out.append(code > 0xFF ? pair : pair + 1, code > 0xFF ? 2 : 1);
            } else {
                ok = putSjis(im, label, each, out) && ok;
            }
        }
    }
    return ok;
}

// A field as the list writes it, in UTF-8, for messages.
std::string shownText(const ImportState &s, std::string_view bytes) {
    if (s.coding != Coding::sjis) return std::string(bytes);
    std::u32string chars;
    std::size_t bad = 0;
    decodeSjis(bytes, chars, bad);
    return encode(chars);
}

// The Shift-JIS bytes of a character that has a code.
std::string sjisBytes(char32_t c) {
    const int code = sjisOfCharacter(c);
    std::string out;
    if (code > 0xFF) out += static_cast<char>(code >> 8);
    out += static_cast<char>(code & 0xFF);
    return out;
}

// The bytes that would end a quoted column early (a double quote before a
// comma, a comma first) as their full-width forms; false when there are none.
// Neither byte is ever a Shift-JIS trail byte, so they are found as bytes.
bool widenColumnEnds(std::string &sjis) {
    bool changed = false;
    if (sjis.starts_with(",")) {
        sjis.replace(0, 1, sjisBytes(wideComma));
        changed = true;
    }
    for (std::size_t at; (at = sjis.find("\",")) != std::string::npos; changed = true)
        sjis.replace(at, 1, sjisBytes(wideQuote));
    return changed;
}

// A text column's bytes between its quotes, cut to what the finder keeps whole.
bool textColumn(Import &im, const std::string &label, std::string_view bytes, Form form,
                std::size_t keep, bool quotedColumn, std::string &out) {
    ImportState &s = *im.state;
    bool wide = false;
    if (!convertField(im, label, bytes, form, out, wide)) return false;
    // Most texts hold no double quote: one look for it spares the two for
    // pairs around it.
    const bool quote = quotedColumn && out.find('"') != std::string::npos;
    if (quotedColumn && ((quote && out.find("\",") != std::string::npos) || out.starts_with(","))) {
        const bool first = out.starts_with(",");
        if (!s.options.substitute) {
            saySong(im, true,
                    label + (first
                                 ? " begins with a comma, which would end the column early; retype "
                                   "it, or --substitute writes ， for it"
                                 : ": a double quote before a comma would end the column early; "
                                   "retype it, or --substitute writes ＂ for the quote"));
            return false;
        }
        widenColumnEnds(out);
        saySong(im, false,
                label + (first ? ": its first comma written as ，"
                               : ": a double quote before a comma written as ＂"));
        s.songChanged = true;
    }
    if (out.size() > keep) {
        const std::size_t cut = cutLength(out, keep);
        std::u32string kept;
        std::size_t bad = 0;
        decodeSjis(std::string_view(out).substr(0, cut), kept, bad);
        const std::size_t tail = std::min(kept.size(), tailShown);
        saySong(im, false,
                label + " is too long for the finder; kept 「…" +
                    encode(std::u32string_view(kept).substr(kept.size() - tail)) + "」 (" +
                    std::to_string(kept.size()) + " characters; " + std::to_string(out.size()) +
                    " bytes in Shift-JIS, cut to " + std::to_string(cut) + ")");
        s.songChanged = true;
        out.resize(cut);
    }
    // The finder reads such a text whole, but a comma and a quote inside a
    // column is also how a lost closing quote looks, and the checker says so.
    if (quote && out.find(",\"") != std::string::npos)
        saySong(im, false,
                label + ": a comma before a double quote; the finder reads it right, but "
                        "tunedeck-check will ask whether the column lost its closing quote");
    return true;
}

// The title as messages name the song: its first characters, one line.
std::string songNameOf(const ImportState &s, std::string_view bytes) {
    const std::string utf8 = shownText(s, bytes);
    std::u32string chars;
    const auto *p = reinterpret_cast<const unsigned char *>(utf8.data());
    for (std::size_t at = 0; at < utf8.size() && chars.size() <= songNameShown;) {
        char32_t c = p[at];
        std::size_t n = 1;
        if (c >= 0x80) n = platform::decodeUtf8(p + at, utf8.size() - at, c);
        if (n == 0) break;
        chars += c < 0x20 || c == 0x7F ? U' ' : c;
        at += n;
    }
    if (chars.size() > songNameShown) {
        chars.resize(songNameShown);
        chars += U'…';
    }
    return encode(chars);
}

// The catalogue's bytes made from offset on, at most length, read again:
// from what is not taken yet, else through the caller. Empty when they
// cannot be read.
std::string bytesMadeAt(Import &im, long long offset, std::size_t length) {
    const ImportState &s = *im.state;
    const long long held = s.made - static_cast<long long>(im.catalogue.size());
    const long long end = std::min(s.made, offset + static_cast<long long>(length));
    std::string bytes;
    if (offset < held &&
        (!im.readTaken ||
         !im.readTaken(im.takenContext, offset,
                       static_cast<std::size_t>(std::min(end, held) - offset), bytes)))
        return {};
    if (end > held) {
        const long long from = std::max(offset, held);
        bytes.append(im.catalogue, static_cast<std::size_t>(from - held),
                     static_cast<std::size_t>(end - from));
    }
    return bytes;
}

// The line made at offset (without its line end) and its song's row, read
// again with the lines from the mark before it, which are counted; false
// when they cannot be read.
bool lineAndRowAt(Import &im, std::uint32_t offset, std::string &line, long &row) {
    const SongRows &r = im.state->songRows;
    const auto mark =
        std::upper_bound(r.marks.begin(), r.marks.end(), offset,
                         [](std::uint32_t at, const SongRows::Mark &m) { return at < m.offset; }) -
        1;
    const std::size_t before = offset - mark->offset;
    line = bytesMadeAt(im, mark->offset, before + td::lineKept + 2);
    if (line.size() <= before) return false;
    const auto firstSong = static_cast<std::uint32_t>(mark - r.marks.begin()) * SongRows::marked;
    const auto song =
        firstSong + static_cast<std::uint32_t>(
                        std::count(line.begin(), line.begin() + static_cast<long>(before), '\n'));
    line.erase(0, before);
    line.resize(std::min(line.size(), line.find('\n')));
    // The last jump at or before the song, if it is past the mark.
    const auto jump =
        std::upper_bound(r.jumps.begin() + mark->jumps, r.jumps.end(), song,
                         [](std::uint32_t n, const SongRows::Jump &j) { return n < j.song; });
    row = jump == r.jumps.begin() + mark->jumps ? mark->row + (song - firstSong)
                                                : (jump - 1)->row + (song - (jump - 1)->song);
    return true;
}

// Keeps the row of the song line about to be added at offset.
void keepRow(SongRows &r, std::uint32_t offset, long row) {
    if (r.songs % SongRows::marked == 0)
        r.marks.push_back(SongRows::Mark{offset, static_cast<std::uint32_t>(r.jumps.size()), row});
    else if (row != r.lastRow + 1)
        r.jumps.push_back(SongRows::Jump{r.songs, row});
    r.lastRow = row;
    ++r.songs;
}

// The row of an earlier song with the same title, artist and numbers as the
// song line waiting, or 0 after keeping it. A hash that meets an earlier
// one's is held to that song's line, so that no song is called another's
// twin (and left out by --skip-duplicates) for its hash alone.
long earlierSong(Import &im) {
    ImportState &s = *im.state;
    // The song's own parts, split only when a hash meets: rarely.
    std::string_view own[3];
    int split = -1; // -1 not yet, else whether the line splits
    long row = 0;   // the earlier song's
    const auto same = [&](std::uint32_t offset) {
        if (split < 0) split = tdseen::songParts(s.songLine.data(), own[0], own[1], own[2]);
        std::string other;
        std::string_view parts[3];
        return split && lineAndRowAt(im, offset, other, row) &&
               tdseen::songParts(other.c_str(), parts[0], parts[1], parts[2]) &&
               std::equal(parts, parts + 3, own);
    };
    return s.seen.earlier(s.waiting.key, static_cast<std::uint32_t>(s.made), same) < 0 ? 0 : row;
}

} // namespace

void nameSong(ImportState &s) {
    if (!s.songNamePending) return;
    s.songNamePending = false;
    if (s.waiting.named) {
        s.songName = songNameOf(s, s.waiting.title);
        return;
    }
    const auto t = static_cast<std::size_t>(s.source[title]);
    if (t >= s.fields.size()) {
        s.songName.clear();
        return;
    }
    const std::string_view cell = s.fields[t].text;
    s.songName = songNameOf(s, s.options.formulaGuards ? withoutFormulaGuard(cell) : cell);
}

void importSong(Import &im) {
    settleSong(im);
    if (im.stopped) return;
    ImportState &s = *im.state;
    s.songChanged = false;
    s.songNamePending = true; // made only when a message needs it
    if (s.reader.cells > s.headerCells) {
        saySong(im, true,
                std::to_string(s.reader.cells) + " cells, more than the " +
                    std::to_string(s.headerCells) +
                    " columns the first row names; remove the extra cells or name their column");
        ++im.leftOut;
        ++im.songErrors;
        return;
    }
    std::array<std::string_view, roleCount> given; // each role's field, its guard taken off
    std::array<bool, roleCount> present{};         // the record has the role's field
    for (int role = 0; role < roleCount; ++role) {
        const int c = s.source[static_cast<std::size_t>(role)];
        const auto r = static_cast<std::size_t>(role);
        present[r] = c >= 0 && static_cast<std::size_t>(c) < s.fields.size();
        if (present[r]) {
            const std::string_view cell = s.fields[static_cast<std::size_t>(c)].text;
            given[r] = s.options.formulaGuards ? withoutFormulaGuard(cell) : cell;
        }
    }
    auto labelOf = [&](int role) -> const std::string & {
        return s.columns[static_cast<std::size_t>(s.source[static_cast<std::size_t>(role)])].label;
    };
    constexpr std::size_t textKeep = td::textColumnKept - 2; // its quotes not counted
    auto &cat = s.cat;
    for (std::string &column : cat)
        column.clear();
    bool ok = true;
    for (int role : {title, artist, extra1, extra2})
        if (present[static_cast<std::size_t>(role)])
            ok = textColumn(im, labelOf(role), given[static_cast<std::size_t>(role)], Form::asGiven,
                            textKeep, true, cat[static_cast<std::size_t>(role)]) &&
                 ok;
    for (auto [reading, second] :
         {std::pair{titleReading, titleReading2}, std::pair{artistReading, artistReading2}}) {
        const auto r = static_cast<std::size_t>(reading), r2 = static_cast<std::size_t>(second);
        if (s.readingsAsGiven || !present[r]) {
            for (std::size_t each : {r, r2})
                if (present[each])
                    ok = textColumn(im, labelOf(static_cast<int>(each)), given[each], Form::asGiven,
                                    textKeep, true, cat[each]) &&
                         ok;
            continue;
        }
        s.undecodable = false;
        ok = textColumn(im, labelOf(reading), given[r], Form::katakana, textKeep, true, cat[r]) &&
             ok;
        if (s.undecodable) continue; // said once is enough
        s.halfLabel = labelOf(reading) + ", in half-width";
        ok = textColumn(im, s.halfLabel, given[r], Form::halfWidth, textKeep, true, cat[r2]) && ok;
    }
    if (present[memo])
        ok = textColumn(im, labelOf(memo), given[memo], Form::asGiven, td::memoKept, false,
                        cat[memo]) &&
             ok;
    bool anyNumber = false;
    for (int m = 0; m < td::machineCount; ++m) {
        const int role = firstNumber + m;
        const auto r = static_cast<std::size_t>(role);
        if (!present[r]) continue;
        std::string &number = cat[r];
        bool wide = false;
        if (!convertField(im, labelOf(role), given[r], Form::number, number, wide)) {
            ok = false;
            continue;
        }
        if (wide) {
            saySong(im, false,
                    labelOf(role) + ": full-width digits or hyphens in the number, written as "
                                    "ASCII ones");
            s.songChanged = true;
        }
        if (number.empty()) continue;
        anyNumber = true;
        if (number.find(',') != std::string::npos) {
            saySong(im, true,
                    labelOf(role) + ": a comma in the number would end its column; remove it");
            ok = false;
        } else if (number.size() > td::numberColumnKept) {
            saySong(im, true,
                    labelOf(role) + ": the number \"" + shownText(s, given[r]) +
                        "\" is too long for the finder; shorten it to " +
                        std::to_string(td::numberColumnKept) + " characters (" +
                        std::to_string(number.size()) + " bytes)");
            ok = false;
        } else if (number.find_first_not_of("0123456789-") != std::string::npos) {
            saySong(im, false,
                    labelOf(role) + ": the number \"" + shownText(s, given[r]) +
                        "\" holds other characters than digits and hyphens; written as it is");
        }
    }
    const auto leftOut = [&im] {
        ++im.leftOut;
        ++im.songErrors;
    };
    if (!ok) return leftOut();

    // The line is made in a buffer with room past it for the hash's reads.
    char *const line = s.songLine.data();
    std::size_t size = 0;
    const auto put = [&](std::string_view bytes) {
        std::memcpy(line + size, bytes.data(), bytes.size());
        size += bytes.size();
    };
    std::array<std::size_t, roleCount + 1> starts{}; // where each column starts in line
    for (int c = 0; c < td::textColumnCount; ++c) {
        starts[static_cast<std::size_t>(c)] = size;
        line[size++] = '"';
        put(cat[static_cast<std::size_t>(c)]);
        put("\",");
    }
    for (int m = 0; m < td::machineCount; ++m) {
        starts[static_cast<std::size_t>(firstNumber) + static_cast<std::size_t>(m)] = size;
        put(cat[static_cast<std::size_t>(firstNumber) + static_cast<std::size_t>(m)]);
        line[size++] = ',';
    }
    starts[memo] = size;
    put(cat[memo]);
    line[size] = '\0'; // for songParts
    s.songLineSize = size;
    // A column without the comma that ends it.
    const auto columns = [&](int first, int end) {
        return std::string_view(line + starts[static_cast<std::size_t>(first)],
                                starts[static_cast<std::size_t>(end)] - 1 -
                                    starts[static_cast<std::size_t>(first)]);
    };
    if (size > td::lineKept) {
        saySong(im, true,
                "the song's texts together are too long for the finder's line; shorten them (" +
                    std::to_string(size) + " bytes, the finder reads " +
                    std::to_string(td::lineKept) + ")");
        return leftOut();
    }
    if (!anyNumber)
        saySong(im, false,
                "no number on any karaoke system: the finder never lists this song; add its "
                "number");
    // The song waits for its look into the table of songs met until the
    // next record has been read, so that the table's memory is near by then.
    SongWaiting &w = s.waiting;
    w.key = s.options.songKey
                ? s.options.songKey(columns(title, title + 1), columns(artist, artist + 1),
                                    columns(firstNumber, memo))
                : tdseen::songKeyPadded(columns(title, title + 1), columns(artist, artist + 1),
                                        columns(firstNumber, memo));
    s.seen.prefetch(w.key);
    w.line = s.line;
    w.row = s.row;
    w.changed = s.songChanged;
    // Its title for a message, as a view of the list's bytes while they stay.
    const auto t = static_cast<std::size_t>(s.source[title]);
    w.title = t >= s.fields.size()      ? std::string_view()
              : s.options.formulaGuards ? withoutFormulaGuard(s.fields[t].text)
                                        : s.fields[t].text;
    if (w.title.data() < s.text.data() || w.title.data() > s.text.data() + s.text.size()) {
        w.ownTitle.assign(w.title);
        w.title = w.ownTitle;
    }
    w.waits = true;
}

namespace {

// The table of songs met asked about the song waiting, which is then
// written, or left out as a duplicate.
void settleWaiting(Import &im) {
    ImportState &s = *im.state;
    const SongWaiting &w = s.waiting;
    const std::size_t size = s.songLineSize;
    if (const long first = earlierSong(im)) {
        const std::string same = "the same song as row " + std::to_string(first) +
                                 " (the same title, artist and numbers)";
        if (s.options.skipDuplicates) {
            saySong(im, false, same + ": left out");
            ++im.leftOut;
            return;
        }
        saySong(im, false, same + ": written twice; --skip-duplicates leaves the later out");
    }
    if (s.made + static_cast<long long>(size + 2) > largestCatalogue) {
        say(im, true,
            "the catalogue would pass " + std::to_string(largestCatalogue) +
                " bytes, the most the finder loads: split the list (" + std::to_string(im.songs) +
                " songs fit)");
        im.stopped = true;
        return;
    }
    keepRow(s.songRows, static_cast<std::uint32_t>(s.made), w.row);
    s.made += static_cast<long long>(size + 2);
    ++im.songs;
    im.changed += w.changed;
    im.catalogue.append(s.songLine.data(), size);
    im.catalogue += "\r\n";
}

} // namespace

void settleSong(Import &im) {
    ImportState &s = *im.state;
    SongWaiting &w = s.waiting;
    if (!w.waits) return;
    w.waits = false;
    // Its messages name it, not the record in hand.
    const long line = s.line, row = s.row;
    std::string name = std::move(s.songName);
    const bool namePending = s.songNamePending;
    s.line = w.line;
    s.row = w.row;
    s.songName.clear();
    s.songNamePending = true; // from w.title, when a message needs it
    w.named = true;
    settleWaiting(im);
    w.named = false;
    s.line = line;
    s.row = row;
    s.songName = std::move(name);
    s.songNamePending = namePending;
}

} // namespace songlist
