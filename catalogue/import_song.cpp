#include "catalogue/import_state.h"

#include "catalogue/sjis_text.h"
#include "model/catalogue_format.h"
#include "platform/codeset.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

namespace songlist {

namespace {

constexpr char32_t substitute = 0x3013; // 〓, the Shift-JIS sign for a character it lacks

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
    if (c < 0x20 || c == 0x7F) {
        say(im, true,
            label + ": the control character " + codeName(c) +
                (c == '\n' || c == '\r' ? " (a line break inside a field)" : "") +
                ", which the finder shows as a blank");
        return false;
    }
    int code = sjisOfCharacter(c);
    if (code < 0) {
        std::string shown;
        putUtf8(shown, c);
        if (!im.state->options.substitute) {
            say(im, true,
                label + ": " + shown + " (" + codeName(c) +
                    ") has no Shift-JIS form (--substitute writes 〓 for it)");
            return false;
        }
        say(im, false,
            label + ": " + shown + " (" + codeName(c) + ") has no Shift-JIS form: written as 〓");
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
    const HalfForms &half = halfForms();
    const std::uint16_t *const codes = sjisCodeTable();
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
                say(im, true, label + ": not " + s.codingName + " (the byte " + byte + ")");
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
            const std::uint16_t code = each < 0x10000 ? codes[each] : noCode;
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

// A text column's bytes between its quotes, cut to what the finder keeps whole.
bool textColumn(Import &im, const std::string &label, std::string_view bytes, Form form,
                std::size_t keep, bool quotedColumn, std::string &out) {
    bool wide = false;
    if (!convertField(im, label, bytes, form, out, wide)) return false;
    if (quotedColumn && (out.find("\",") != std::string::npos || out.starts_with(","))) {
        say(im, true,
            label + ": " +
                (out.starts_with(",") ? std::string("a text that begins with a comma")
                                      : std::string("a double quote followed by a comma")) +
                " would end the column early");
        return false;
    }
    if (out.size() > keep) {
        const std::size_t cut = cutLength(out, keep);
        say(im, false,
            label + ": " + std::to_string(out.size()) + " bytes in Shift-JIS, cut to " +
                std::to_string(cut) + " (the finder keeps " + std::to_string(keep) + ")");
        out.resize(cut);
    }
    // The finder reads such a text whole, but a comma and a quote inside a
    // column is also how a lost closing quote looks, and the checker says so.
    if (quotedColumn && out.find(",\"") != std::string::npos)
        say(im, false,
            label + ": a comma followed by a double quote, which tunedeck-check reports as "
                    "a column that lost its closing quote");
    return true;
}

} // namespace

void importSong(Import &im) {
    ImportState &s = *im.state;
    std::array<std::string_view, roleCount> given; // each role's field, its guard taken off
    std::array<bool, roleCount> present{};         // the record has the role's field
    for (int role = 0; role < roleCount; ++role) {
        const int c = s.source[static_cast<std::size_t>(role)];
        const auto r = static_cast<std::size_t>(role);
        present[r] = c >= 0 && static_cast<std::size_t>(c) < s.fields.size();
        if (present[r]) given[r] = withoutFormulaGuard(s.fields[static_cast<std::size_t>(c)].text);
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
        if (wide && !s.widthSaid) {
            say(im, false,
                labelOf(role) +
                    ": full-width digits or hyphens in a number, taken as ASCII here and in "
                    "every number after it");
            s.widthSaid = true;
        }
        if (number.empty()) continue;
        anyNumber = true;
        if (number.find(',') != std::string::npos) {
            say(im, true, labelOf(role) + ": a comma would end the number's column");
            ok = false;
        } else if (number.size() > td::numberColumnKept) {
            say(im, true,
                labelOf(role) + ": the number \"" + shownText(s, given[r]) + "\" has " +
                    std::to_string(number.size()) + " bytes, more than the " +
                    std::to_string(td::numberColumnKept) + " the finder keeps");
            ok = false;
        } else if (number.find_first_not_of("0123456789-") != std::string::npos) {
            say(im, false,
                labelOf(role) + ": the number \"" + shownText(s, given[r]) +
                    "\" holds other characters than digits and hyphens");
        }
    }
    if (!ok) return;
    if (!anyNumber)
        say(im, false, "no number on any karaoke system: the finder never lists this song");

    std::string &line = s.songLine;
    line.clear();
    for (int c = 0; c < td::textColumnCount; ++c) {
        line += '"';
        line += cat[static_cast<std::size_t>(c)];
        line += "\",";
    }
    for (int m = 0; m < td::machineCount; ++m) {
        line += cat[static_cast<std::size_t>(firstNumber) + static_cast<std::size_t>(m)];
        line += ',';
    }
    line += cat[memo];
    if (line.size() > td::lineKept) {
        say(im, true,
            "the song's line would have " + std::to_string(line.size()) + " bytes, more than the " +
                std::to_string(td::lineKept) + " the finder reads; shorten its texts");
        return;
    }
    line += "\r\n";
    if (s.made + static_cast<long long>(line.size()) > largestCatalogue) {
        say(im, true,
            "the catalogue would pass " + std::to_string(largestCatalogue) +
                " bytes, the most the finder loads: split the list (" + std::to_string(im.songs) +
                " songs fit)");
        im.stopped = true;
        return;
    }
    s.made += static_cast<long long>(line.size());
    ++im.songs;
    if (!im.failed) im.catalogue += line;
}

} // namespace songlist
