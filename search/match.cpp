#include "search/match.h"

namespace td {

bool occursIn(std::string_view field, std::string_view criterion) {
    if (criterion.empty()) return true;
    if (criterion.size() > field.size()) return false;
    const std::size_t last = field.size() - criterion.size();
    std::size_t i = 0;
    while (i <= last) {
        if (field[i] == criterion[0] &&
            std::memcmp(field.data() + i, criterion.data(), criterion.size()) == 0)
            return true;
        // A lead byte takes the next byte as its trail when that byte can be one.
        const bool pair = platform::isSjisLead(static_cast<unsigned char>(field[i])) &&
                          i + 1 < field.size() &&
                          platform::isSjisTrail(static_cast<unsigned char>(field[i + 1]));
        i += pair ? 2 : 1;
    }
    return false;
}

bool meetsTextCriteria(const ResultRecord &record) {
    const SearchCriteria &c = searchCriteria;
    struct Test {
        std::string_view criterion;
        std::string_view field;
    };
    const Test tests[] = {
        {fieldText(c.criterion1), fieldText(record.title)},
        {fieldText(c.criterion2), fieldText(record.titleReading1)},
        {fieldText(c.criterion3), fieldText(record.titleReading2)},
        {fieldText(c.criterion4), fieldText(record.artist)},
        {fieldText(c.criterion5), fieldText(record.artistReading1)},
        {fieldText(c.criterion6), fieldText(record.artistReading2)},
        {fieldText(c.criterion7), fieldText(record.memo)},
    };
    for (const Test &t : tests)
        if (!t.criterion.empty() && !occursIn(t.field, t.criterion)) return false;
    return true;
}

} // namespace td
