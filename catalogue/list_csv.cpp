#include "catalogue/list_csv.h"

#include <algorithm>

namespace songlist {

CsvReader csvReader(std::string_view input) {
    if (input.substr(0, 3) == "\xEF\xBB\xBF") input.remove_prefix(3);
    const std::string_view first = input.substr(0, input.find('\n'));
    return CsvReader{input, 0, first.find('\t') != std::string_view::npos ? '\t' : ',', 1};
}

CsvRead readCsvRecord(CsvReader &r, std::vector<CsvField> &fields, long &startLine) {
    // A field's text is a view of the input; only one with a doubled quote,
    // or with text after its closing quote, is made in its own string, whose
    // memory is kept from record to record.
    std::size_t count = 0;
    CsvField past{{}, false, {}}; // a field beyond mostFields, read and not kept
    bool owning = false;          // some field's text is its own
    const auto done = [&](CsvRead how) {
        r.cells = count;
        fields.resize(std::min(count, mostFields));
        // Set once the vector no longer moves: a short string's bytes move with it.
        if (owning)
            for (CsvField &f : fields)
                if (f.text.data() == nullptr) f.text = f.own;
        return how;
    };
    const std::string_view in = r.input;
    std::size_t &at = r.position;
    if (at >= in.size()) return done(CsvRead::end);
    startLine = r.line;
    const auto fieldEnd = [&](std::size_t from) {
        std::size_t end = from;
        while (end < in.size() && in[end] != r.separator && in[end] != '\n' &&
               !(in[end] == '\r' && end + 1 < in.size() && in[end + 1] == '\n'))
            ++end;
        return end;
    };
    for (;;) {
        if (count == fields.size() && count < mostFields) fields.push_back(CsvField{{}, false, {}});
        CsvField &field = count < mostFields ? fields[count] : past;
        ++count;
        field.quoted = false;
        std::size_t end;
        if (at < in.size() && in[at] == '"') {
            field.quoted = true;
            ++at;
            field.own.clear();
            bool own = false; // the text is made in field.own
            for (;;) {
                const std::size_t quote = in.find('"', at);
                if (quote == std::string_view::npos) {
                    r.line += std::count(in.begin() + static_cast<long>(at), in.end(), '\n');
                    at = in.size();
                    field.text = {};
                    return done(CsvRead::unterminated);
                }
                const std::string_view part = in.substr(at, quote - at);
                r.line += std::count(part.begin(), part.end(), '\n');
                at = quote + 1;
                if (at < in.size() && in[at] == '"') { // a doubled quote
                    field.own += part;
                    field.own += '"';
                    own = true;
                    ++at;
                    continue;
                }
                // What follows the closing quote, up to the field's end.
                end = fieldEnd(at);
                if (!own && end == at) {
                    field.text = part;
                } else {
                    field.own += part;
                    field.own += in.substr(at, end - at);
                    own = true;
                }
                break;
            }
            if (own) {
                field.text = {}; // made its own by done
                owning = true;
            }
        } else {
            end = fieldEnd(at);
            field.text = in.substr(at, end - at);
        }
        at = end;
        if (at >= in.size()) return done(CsvRead::record);
        if (in[at] == r.separator) {
            ++at;
            continue;
        }
        at += in[at] == '\r' ? 2 : 1;
        ++r.line;
        return done(CsvRead::record);
    }
}

void writeCsvField(std::string &out, std::string_view text, char separator, bool quoted) {
    quoted = quoted ||
             text.find_first_of(std::string{'"', '\r', '\n', separator}) != std::string_view::npos;
    if (!quoted) {
        out += text;
        return;
    }
    out += '"';
    for (std::size_t at = 0;;) {
        const std::size_t quote = text.find('"', at);
        if (quote == std::string_view::npos) {
            out += text.substr(at);
            break;
        }
        out += text.substr(at, quote + 1 - at);
        out += '"'; // doubled
        at = quote + 1;
    }
    out += '"';
}
} // namespace songlist
