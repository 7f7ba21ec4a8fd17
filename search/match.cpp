#include "search/match.h"

#include "model/criteria.h"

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
    for (int number = 1; number <= criterionCount; ++number) {
        if (number == songNumberCriterion) continue;
        const Criterion &c = criterion(number);
        const std::string_view text = typedText(c);
        if (!text.empty() && !occursIn(fieldTested(record, c), text)) return false;
    }
    return true;
}

} // namespace td
