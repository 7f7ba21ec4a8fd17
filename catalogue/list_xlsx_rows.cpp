/*
 * Scans a sheet's XML as plain bytes, without a parser, to learn where it can be divided between
 * parsers. firstRow goes first: it passes over what precedes the rows and fills in the tags,
 * prefix included, that findCut then looks for. Neither keeps a position between calls, so after
 * npos without single a caller appends more text and calls again with the earlier text still in
 * place. Both rely on a '<' outside comments, CDATA and instructions beginning a tag or other
 * markup, as XML requires.
 */
#include "catalogue/list_xlsx_rows.h"

#include "catalogue/list_xlsx_parts.h"

#include <algorithm>
#include <cstring>

namespace songlist::xlsxparts {

namespace {

bool endsName(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>' || c == '/';
}

// Whether text at i is the tag that starts with start, its name whole.
bool tagAt(std::string_view text, std::size_t i, std::string_view start) {
    // A name that runs up to the end of text does not match, as the next byte could still make it
    // longer. "<rowBreaks" fails against "<row" because 'B' ends no name.
    return text.compare(i, start.size(), start) == 0 && i + start.size() < text.size() &&
           endsName(text[i + start.size()]);
}

// Where the markup at text[i] (a '<') ends when it holds no tag: a comment,
// CDATA or a processing instruction; i when it is a tag; npos when text
// ends inside it.
std::size_t pastMarkup(std::string_view text, std::size_t i) {
    // The search begins after the opening mark, so that in "<!-->" the opening's own dashes are
    // not taken for the close.
    const auto to = [&](std::string_view end, std::size_t from) {
        const std::size_t at = text.find(end, from);
        return at == std::string_view::npos ? at : at + end.size();
    };
    if (text.compare(i, 4, "<!--") == 0) return to("-->", i + 4);
    if (text.compare(i, 9, "<![CDATA[") == 0) return to("]]>", i + 9);
    if (text.compare(i, 2, "<?") == 0) return to("?>", i + 2);
    return i;
}

} // namespace

std::size_t findCut(std::string_view text, const RowTags &tags, std::size_t least, bool whole,
                    bool &end) {
    constexpr std::size_t from = 0;
    end = false;
    // Keeps back the last bytes, where a tag or an opening such as "<![CDATA[" may be cut short.
    // For "</sheetData", 11 bytes, guard is 12: in 100 bytes the last start tried is 87, whose
    // following byte, 98, is there to check.
    const std::size_t guard = std::max<std::size_t>(10, tags.end.size() + 1);
    const std::size_t searchable = whole ? text.size() : text.size() - std::min(text.size(), guard);
    if (from >= searchable) {
        end = whole;
        return whole ? text.size() : std::string_view::npos;
    }
    const auto find = [&](std::string_view needle, std::size_t at) {
        const void *hit = at < text.size() ? ::memmem(text.data() + at, text.size() - at,
                                                      needle.data(), needle.size())
                                           : nullptr;
        return hit ? static_cast<std::size_t>(static_cast<const char *>(hit) - text.data())
                   : std::string_view::npos;
    };
    // A '!' or '?' after a '<' (rare in a sheet) begins markup that may hide tags.
    const auto markup = [&](char mark) {
        for (std::size_t at = from; at < text.size(); ++at) {
            const void *hit = std::memchr(text.data() + at, mark, text.size() - at);
            if (!hit) return false;
            at = static_cast<std::size_t>(static_cast<const char *>(hit) - text.data());
            if (at > 0 && text[at - 1] == '<') return true;
        }
        return false;
    };
    if (!markup('!') && !markup('?')) {
        // No markup but tags: the first tags found are the ones.
        std::size_t cut = find(tags.end, from);
        while (cut != std::string_view::npos && cut < searchable && !tagAt(text, cut, tags.end))
            cut = find(tags.end, cut + 1);
        end = cut != std::string_view::npos && cut < searchable;
        if (!end) cut = std::string_view::npos;
        // A row wins over the end tag only if it comes before it. With least 1000, a row at 1200
        // and the end tag at 1500, the cut is 1200; with the end tag at 900 no row qualifies, and
        // the cut is 900 with end set.
        for (std::size_t r = find(tags.row, std::max(from, least));
             r != std::string_view::npos && r < searchable && r < cut; r = find(tags.row, r + 1))
            if (tagAt(text, r, tags.row)) {
                end = false;
                return r;
            }
        if (end) return cut;
    } else {
        for (std::size_t i = from; (i = text.find('<', i)) < searchable;) {
            const std::size_t past = pastMarkup(text, i);
            // What follows unclosed markup may lie inside it, so nothing after this point can be a
            // cut.
            if (past == std::string_view::npos) break;
            if (past != i) {
                i = past;
                continue;
            }
            // The end tag counts even before least, or a short last piece would run on past the
            // rows.
            if (tagAt(text, i, tags.end)) {
                end = true;
                return i;
            }
            if (i >= least && tagAt(text, i, tags.row)) return i;
            ++i;
        }
    }
    end = whole;
    return whole ? text.size() : std::string_view::npos;
}

std::size_t firstRow(std::string_view text, RowTags &tags, bool &single) {
    single = false;
    if (!text.empty() && text[0] != '<' && !text.starts_with("\xEF\xBB\xBF<")) {
        single = true; // UTF-16, or no XML
        return std::string_view::npos;
    }
    if (text.starts_with("<?xml") || text.starts_with("\xEF\xBB\xBF<?xml")) {
        const std::size_t close = text.find("?>");
        if (close == std::string_view::npos) return close;
        const std::string_view declaration = text.substr(0, close);
        const std::size_t at = declaration.find("encoding");
        if (at != std::string_view::npos) {
            const std::size_t quote = declaration.find_first_of("\"'", at);
            // Without a quote, npos + 1 wraps to 0, so substr stays in range and the test below
            // sets single.
            std::string name(declaration.substr(quote + 1, 5));
            for (char &c : name)
                c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
            // "utf-8" becomes "UTF-8" and goes on; "ISO-8859-1" gives "ISO-8" and sets single.
            single = quote == std::string_view::npos || name != "UTF-8";
            if (single) return std::string_view::npos;
        }
    }
    std::string sheetData = "sheetData";
    for (std::size_t i = 0; (i = text.find('<', i)) != std::string_view::npos;) {
        const std::size_t past = pastMarkup(text, i);
        if (past == std::string_view::npos) return past;
        if (past != i) {
            i = past;
            continue;
        }
        if (text.compare(i, 2, "<!") == 0) {
            single = true;
            return std::string_view::npos;
        }
        std::size_t nameEnd = i + 1;
        while (nameEnd < text.size() && !endsName(text[nameEnd]))
            ++nameEnd;
        // The name may go on in the next block, so "<row" at the very end is not yet a row.
        if (nameEnd == text.size()) return std::string_view::npos;
        // An end tag gives an empty name here, as its '/' ends the name at once, so it matches
        // neither element.
        const std::string_view name = text.substr(i + 1, nameEnd - i - 1);
        if (localName(name) == "sheetData") sheetData = name;
        if (localName(name) == "row") {
            tags.row.assign(1, '<').append(name);
            tags.end.assign("</").append(sheetData);
            return i;
        }
        i = nameEnd;
    }
    return std::string_view::npos;
}

} // namespace songlist::xlsxparts
