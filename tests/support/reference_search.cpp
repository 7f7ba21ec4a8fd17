#include "tests/support/reference_search.h"

#include "model/tables.h"
#include "model/texts.h"

#include <cstring>
#include <optional>
#include <sstream>

namespace reference {

namespace {

constexpr std::size_t pageSize = 16384;

template <std::size_t N> std::string field(const char (&f)[N]) {
    return std::string(f, ::strnlen(f, N));
}

bool lead(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}
bool trail(unsigned char c) {
    return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC);
}

// Tried at every character start of the field, walking it from its start.
bool occurs(const std::string &fieldText, const std::string &criterion) {
    for (std::size_t i = 0; i < fieldText.size();) {
        if (fieldText.compare(i, criterion.size(), criterion) == 0) return true;
        const bool pair = lead(static_cast<unsigned char>(fieldText[i])) &&
                          i + 1 < fieldText.size() &&
                          trail(static_cast<unsigned char>(fieldText[i + 1]));
        i += pair ? 2 : 1;
    }
    return false;
}

std::optional<Row> parse(const std::string &t) {
    Row r;
    std::string *texts[] = {&r.title,          &r.titleReading1,  &r.titleReading2, &r.artist,
                            &r.artistReading1, &r.artistReading2, &r.column7,       &r.column8};
    std::size_t pos = 0;
    for (std::string *f : texts) {
        if (pos >= t.size()) return std::nullopt;
        std::size_t q = pos + 1;
        while (q < t.size() && !(t[q] == ',' && t[q - 1] == '"'))
            ++q;
        if (q >= t.size()) return std::nullopt;
        *f = t.substr(pos, q - pos).substr(0, 39);
        pos = q + 1;
    }
    for (std::string &n : r.numbers) {
        const std::size_t q = t.find(',', pos);
        if (q == std::string::npos) return std::nullopt;
        n = t.substr(pos, q - pos);
        if (n.size() > 9) n.clear(); // no number rather than another song's
        pos = q + 1;
    }
    r.memo = t.substr(pos).substr(0, 63);
    return r;
}

bool matches(const Row &r) {
    const std::string *fields[] = {&r.title,  &r.titleReading1,  &r.titleReading2,
                                   &r.artist, &r.artistReading1, &r.artistReading2,
                                   &r.memo};
    // Criteria 1 to 7 in their slots, named here rather than taken from the
    // finder's criteria table.
    const td::SearchCriteria &s = td::searchCriteria;
    const std::string criteria[] = {
        std::string(s.criterion1, ::strnlen(s.criterion1, sizeof s.criterion1)),
        std::string(s.criterion2, ::strnlen(s.criterion2, sizeof s.criterion2)),
        std::string(s.criterion3, ::strnlen(s.criterion3, sizeof s.criterion3)),
        std::string(s.criterion4, ::strnlen(s.criterion4, sizeof s.criterion4)),
        std::string(s.criterion5, ::strnlen(s.criterion5, sizeof s.criterion5)),
        std::string(s.criterion6, ::strnlen(s.criterion6, sizeof s.criterion6)),
        std::string(s.criterion7, ::strnlen(s.criterion7, sizeof s.criterion7)),
    };
    for (int k = 0; k < 7; ++k)
        if (!criteria[k].empty() && !occurs(*fields[k], criteria[k])) return false;
    return true;
}

// Every line of the text, parsed; nullopt for a line that yields nothing
// whatever the criteria. Kept for the last text, which tests search again
// and again with other criteria.
const std::vector<std::optional<Row>> &parsedLines(std::string_view text) {
    static std::string lastText;
    static std::vector<std::optional<Row>> lines;
    if (!lines.empty() && text == lastText) return lines;
    lastText = text;
    lines.clear();
    // The pages' texts, each ending at its first zero byte, one after the other.
    std::string stream;
    for (std::size_t at = 0; at <= text.size(); at += pageSize) {
        std::string_view p = text.substr(at, pageSize);
        stream.append(p.substr(0, p.find('\0')));
    }
    std::size_t start = 0;
    for (std::size_t lf; (lf = stream.find('\n', start)) != std::string::npos; start = lf + 1) {
        const std::size_t length = lf - start;
        if (length == 0) continue;
        lines.push_back(parse(stream.substr(start, std::min<std::size_t>(length - 1, 255))));
    }
    return lines;
}

} // namespace

Result search(std::string_view text) {
    const std::string number = field(td::searchCriteria.criterion8);
    Result result;
    for (const std::optional<Row> &row : parsedLines(text)) {
        if (!row || !matches(*row)) continue;
        for (int m = 0; m < 10; ++m) {
            if (!(td::machineTable.selectedMask & 1u << m) || row->numbers[m].empty()) continue;
            if (!number.empty() && row->numbers[m] != number) continue;
            Row kept = *row;
            kept.mark = td::machineTable.orderMarks[m][0];
            result.rows.push_back(kept);
        }
        if (result.rows.size() >= 100) {
            result.returned = 0;
            result.rows[0].title = td::texts::sentinelTitle;
            break;
        }
    }
    result.resultCount = static_cast<int>(result.rows.size());
    return result;
}

Result tableNow(int returned) {
    Result result;
    result.returned = returned;
    result.resultCount = td::resultTable.resultCount;
    for (int i = 0; i < td::resultTable.resultCount && i < td::resultRows; ++i) {
        const td::ResultRecord &r = td::resultTable.rows[i];
        Row row;
        row.title = field(r.title);
        row.titleReading1 = field(r.titleReading1);
        row.titleReading2 = field(r.titleReading2);
        row.artist = field(r.artist);
        row.artistReading1 = field(r.artistReading1);
        row.artistReading2 = field(r.artistReading2);
        row.column7 = field(r.column7);
        row.column8 = field(r.column8);
        for (int m = 0; m < 10; ++m)
            row.numbers[m] = field(r.numbers[m]);
        row.memo = field(r.memo);
        row.mark = r.orderMark[0];
        result.rows.push_back(row);
    }
    return result;
}

std::string describe(const Result &result) {
    std::ostringstream out;
    out << "returned " << result.returned << ", resultCount " << result.resultCount << "\n";
    for (const Row &r : result.rows) {
        out << "  " << r.title << " " << r.artist << " mark " << (r.mark ? r.mark : '-') << " [";
        for (const std::string &n : r.numbers)
            out << n << ",";
        out << "] " << r.memo << "\n";
    }
    return out.str();
}

} // namespace reference
