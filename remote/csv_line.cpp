/*
 * Splits a CSV line, passed without its line feed, into fields and checks text for characters that
 * do not belong in one. Both functions only answer yes or no; the caller words the warning.
 */
#include "remote/csv_line.h"

#include "platform/codeset.h"

namespace remote {

bool parseCsvLine(std::string_view line, std::vector<std::string> &fields) {
    fields.clear();
    std::size_t at = 0;
    for (;;) {
        std::string field;
        if (at < line.size() && line[at] == '"') {
            ++at;
            for (;;) {
                const std::size_t quote = line.find('"', at);
                if (quote == std::string_view::npos) return false;
                field.append(line.substr(at, quote - at));
                at = quote + 1;
                // A doubled quote stands for one: "a""b" appends a, then a quote, then b on the
                // next pass.
                if (at < line.size() && line[at] == '"') {
                    field += '"';
                    ++at;
                    continue;
                }
                break;
            }
            if (at < line.size() && line[at] != ',') return false;
        } else {
            const std::size_t comma = line.find(',', at);
            const std::size_t end = comma == std::string_view::npos ? line.size() : comma;
            field.append(line.substr(at, end - at));
            at = end;
        }
        fields.push_back(std::move(field));
        // Tested before the comma is skipped, so a line ending in a comma gets a last empty field,
        // and an empty line gives one empty field.
        if (at >= line.size()) return true;
        ++at; // the comma
    }
}

bool cleanUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c = 0;
        const std::size_t n = platform::decodeUtf8(
            reinterpret_cast<const unsigned char *>(text.data()) + i, text.size() - i, c);
        // Zero bytes decoded counts as malformed; going on would also leave i where it is for
        // ever.
        if (n == 0 || c < 0x20 || (c >= 0x7F && c < 0xA0)) return false;
        i += n;
    }
    return true;
}

} // namespace remote
