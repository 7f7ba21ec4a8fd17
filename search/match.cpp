/*
 * Folds Shift-JIS text to one common form and tests a record's columns and song numbers against
 * the criteria. A search prepares its criteria once into CriteriaTexts, and the record tests then
 * read them without changing them. Under the folded rule both sides go through the same folding
 * before they are compared, the record's side into a buffer on the stack for each test. Text
 * criteria may occur anywhere in their field, while a song number must be equal as a whole.
 */
#include "search/match.h"

#include "model/fold_table.h"

namespace td {

std::size_t characterLength(std::string_view text, std::size_t i) {
    // A lead byte at the end of text, or without a valid trail, counts as one byte, so a walk over
    // broken text still advances and stays within it.
    return platform::isSjisLead(static_cast<unsigned char>(text[i])) && i + 1 < text.size() &&
                   platform::isSjisTrail(static_cast<unsigned char>(text[i + 1]))
               ? 2
               : 1;
}

std::string_view foldNumber(std::string_view number, char *out) {
    const std::string_view folded = foldText(number, out);
    std::size_t n = 0;
    // Compacts in place, as folded views out: n never passes the byte being read. For 12-34 the 3
    // moves from out[3] to out[2]. No trail byte has the hyphen's value 2Dh, so no character is
    // split.
    for (const char c : folded)
        if (c != '-') out[n++] = c;
    return {out, n};
}

bool occursIn(std::string_view field, std::string_view criterion) {
    if (criterion.empty()) return true;
    // Keeps the unsigned subtraction below from wrapping.
    if (criterion.size() > field.size()) return false;
    const std::size_t last = field.size() - criterion.size();
    // The second byte tested before the rest: in kana every other byte is
    // the same lead byte.
    const char second = criterion.size() > 1 ? criterion[1] : 0;
    for (std::size_t i = 0; i <= last; i += characterLength(field, i))
        if (field[i] == criterion[0] && (criterion.size() == 1 || field[i + 1] == second) &&
            std::memcmp(field.data() + i, criterion.data(), criterion.size()) == 0)
            return true;
    return false;
}

std::string_view foldText(std::string_view text, char *out) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = characterLength(text, i);
        const auto first = static_cast<unsigned char>(text[i]);
        SjisCode code =
            length == 2
                ? static_cast<SjisCode>(first << 8 | static_cast<unsigned char>(text[i + 1]))
                : first;
        i += length;
        // A half-width kana and the voicing mark after it, as in ｶﾞ, become one character, so the
        // mark's byte is consumed too.
        if (length == 1 && i < text.size()) {
            if (const SjisCode joined =
                    foldedKanaWithMark(first, static_cast<unsigned char>(text[i]))) {
                code = joined;
                ++i;
            }
        }
        code = foldedCode(code);
        if (code > 0xFF) out[n++] = static_cast<char>(code >> 8);
        out[n++] = static_cast<char>(code & 0xFF);
    }
    return {out, n};
}

void takeCriteria(CriteriaTexts &compared, MatchRule rule) {
    std::string_view typed[criterionCount];
    for (int number = 1; number <= criterionCount; ++number)
        typed[number - 1] = typedText(criterion(number));
    compareCriteria(compared, typed, rule);
}

void compareCriteria(CriteriaTexts &compared, const std::string_view (&texts)[criterionCount],
                     MatchRule rule) {
    compared.rule = rule;
    compared.numberSet = !texts[songNumberCriterion - 1].empty();
    for (int number = 1; number <= criterionCount; ++number) {
        const std::string_view typed = texts[number - 1];
        char *folded = compared.folded[number - 1];
        // Under the exact rule this views the caller's text, which must outlive compared.
        compared.text[number - 1] = rule == MatchRule::exact        ? typed
                                    : number == songNumberCriterion ? foldNumber(typed, folded)
                                                                    : foldText(typed, folded);
    }
}

bool meetsTextCriteria(const ResultRecord &record, const CriteriaTexts &compared) {
    for (int number = 1; number <= criterionCount; ++number) {
        if (number == songNumberCriterion) continue;
        const std::string_view text = compared.text[number - 1];
        if (text.empty()) continue;
        const std::string_view field = fieldTested(record, criterion(number));
        if (compared.rule == MatchRule::exact) {
            if (!occursIn(field, text)) return false;
            continue;
        }
        // Sized by memo, so no field tested here may be longer than memo.
        char folded[foldedRoom(sizeof record.memo)];
        if (!occursIn(foldText(field, folded), text)) return false;
    }
    return true;
}

bool numberMeets(std::string_view number, const CriteriaTexts &compared) {
    const std::string_view wanted = compared.text[songNumberCriterion - 1];
    if (compared.rule == MatchRule::exact) return number == wanted;
    char folded[foldedRoom(sizeof ResultRecord::numbers[0])];
    return foldNumber(number, folded) == wanted;
}

} // namespace td
