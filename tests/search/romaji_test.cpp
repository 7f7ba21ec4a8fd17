// Romaji read into katakana. Every syllable the table lists is held to the
// Unicode library's Latin-Katakana transliteration (a Kunrei or keyboard
// spelling through the Hepburn one it stands for), and so are the rules
// between syllables where the library reads them as a guest means them; the
// words show the rest, the readings while a word is being typed included.
#include "model/romaji_table.h"
#include "search/romaji.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <memory>
#include <string>
#include <vector>

namespace {

std::string convert(const char *to, const char *from, const std::string &text) {
    iconv_t cd = ::iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return "(no iconv)";
    std::string out(text.size() * 4 + 4, '\0');
    char *in = const_cast<char *>(text.data());
    char *o = out.data();
    std::size_t inLeft = text.size(), outLeft = out.size();
    const std::size_t done = ::iconv(cd, &in, &inLeft, &o, &outLeft);
    ::iconv_close(cd);
    if (done == static_cast<std::size_t>(-1)) return "(not " + std::string(to) + ")";
    out.resize(out.size() - outLeft);
    return out;
}

std::string sjis(const std::string &utf8) {
    return convert("CP932", "UTF-8", utf8);
}

std::string utf8(const std::string &sjisText) {
    return convert("UTF-8", "CP932", sjisText);
}

class Library {
  public:
    Library() {
        UErrorCode error = U_ZERO_ERROR;
        latin.reset(icu::Transliterator::createInstance("Latin-Katakana", UTRANS_FORWARD, error));
        if (U_FAILURE(error)) ADD_FAILURE() << u_errorName(error);
    }
    // The library's katakana for latin, in Shift-JIS.
    std::string katakana(const std::string &text) const {
        if (!latin) return "(no library)";
        icu::UnicodeString s = icu::UnicodeString::fromUTF8(text);
        latin->transliterate(s);
        std::string out;
        s.toUTF8String(out);
        return sjis(out);
    }

  private:
    std::unique_ptr<icu::Transliterator> latin;
};

// The readings in UTF-8, for messages that show them.
std::vector<std::string> readingsOf(const std::string &latin) {
    const td::RomajiReadings readings = td::romajiReadings(latin);
    std::vector<std::string> out;
    for (int k = 0; k < readings.count; ++k)
        out.push_back(utf8(std::string(readings.reading(k))));
    return out;
}

std::string hepburnOf(const td::RomajiSyllable &syllable) {
    return syllable.hepburn != nullptr ? syllable.hepburn : syllable.spelling;
}

TEST(RomajiTable, EverySyllableIsWhatTheLibraryReads) {
    const Library library;
    for (std::size_t k = 0; k < td::romajiSyllableCount; ++k) {
        const td::RomajiSyllable &syllable = td::romajiSyllables[k];
        SCOPED_TRACE(syllable.spelling);
        EXPECT_EQ(utf8(syllable.kana), utf8(library.katakana(hepburnOf(syllable))));
        const td::RomajiReadings readings = td::romajiReadings(syllable.spelling);
        ASSERT_EQ(readings.count, 1);
        EXPECT_EQ(utf8(std::string(readings.reading(0))), utf8(syllable.kana));
        if (syllable.hepburn != nullptr) {
            const std::vector<std::string> hepburn = readingsOf(syllable.hepburn);
            EXPECT_EQ(hepburn, std::vector<std::string>{utf8(syllable.kana)})
                << "its Hepburn spelling";
        }
    }
}

// A doubled consonant (t before ch), m before b and p, n before a consonant
// and n' before a vowel or y, as the library reads them, before every
// syllable they may come before.
TEST(RomajiTable, DoubledConsonantsAndNBeforeEverySyllableAreWhatTheLibraryReads) {
    const Library library;
    for (std::size_t k = 0; k < td::romajiSyllableCount; ++k) {
        const td::RomajiSyllable &syllable = td::romajiSyllables[k];
        const std::string typed = syllable.spelling;
        const std::string hepburn = hepburnOf(syllable);
        const char first = typed[0];
        std::vector<std::pair<std::string, std::string>> cases; // typed, for the library
        if (std::string("aiueoy").find(first) != std::string::npos) {
            cases.emplace_back("n'" + typed, "n'" + hepburn);
        } else if (first != 'n') {
            cases.emplace_back("n" + typed, "n" + hepburn);
            // m reads as ン before m; a doubled w is no word ("www").
            if (first != 'm' && first != 'w')
                cases.emplace_back(
                    std::string(1, first == 'c' && typed[1] == 'h' ? 't' : first) + typed,
                    std::string(1, hepburn.starts_with("ch") ? 't' : hepburn[0]) + hepburn);
        }
        if (first == 'b' || first == 'p') cases.emplace_back("m" + typed, "m" + hepburn);
        for (const auto &[text, forLibrary] : cases) {
            SCOPED_TRACE(text);
            EXPECT_EQ(readingsOf(text),
                      std::vector<std::string>{utf8(library.katakana(forLibrary))});
        }
    }
}

struct Word {
    const char *latin;
    std::vector<std::string> readings; // UTF-8; none when it is not romaji
};

TEST(Romaji, Words) {
    const std::vector<std::string> honRow = {"ホン", "ホナ", "ホニ", "ホヌ", "ホネ", "ホノ"};
    const Word words[] = {
        {"koi", {"コイ"}},
        {"sakura", {"サクラ"}},
        {"SAKURA", {"サクラ"}},
        {"SaKuRa", {"サクラ"}},
        {"shinkansen",
         {"シンカンセン", "シンカンセナ", "シンカンセニ", "シンカンセヌ", "シンカンセネ",
          "シンカンセノ"}},
        {"shinkansen ", {"シンカンセン"}},
        {"kitte", {"キッテ"}},
        {"matcha", {"マッチャ"}},
        {"maccha", {"マッチャ"}},
        {"tsunami", {"ツナミ"}},
        {"tunami", {"ツナミ"}},
        {"fuji", {"フジ"}},
        {"huzi", {"フジ"}},
        {"shashin", {"シャシン", "シャシナ", "シャシニ", "シャシヌ", "シャシネ", "シャシノ"}},
        {"syasin'", {"シャシン"}},
        {"chizu", {"チズ"}},
        {"tizu", {"チズ"}},
        {"jama", {"ジャマ"}},
        {"zyama", {"ジャマ"}},
        {"jyama", {"ジャマ"}},
        {"chotto", {"チョット"}},
        {"tyotto", {"チョット"}},
        {"kon'ya", {"コンヤ"}},
        {"konya", {"コニャ"}},
        {"kon ya", {"コンヤ"}},
        {"kanai", {"カナイ"}},
        {"kan'ai", {"カンアイ"}},
        {"minna", {"ミンナ"}},
        {"konnichiwa", {"コンニチワ"}},
        {"konnnichiha", {"コンニチハ"}},
        {"kenn", {"ケン"}},
        {"sennsei", {"センセイ"}},
        {"shimpo", {"シンポ"}},
        {"shimbun'", {"シンブン"}},
        {"amma", {"アンマ"}},
        {"ko-hi-", {"コーヒー"}},
        {"toukyou", {"トウキョウ"}},
        {"tookyoo", {"トオキョオ"}},
        {"okaasan",
         {"オカアサン", "オカアサナ", "オカアサニ", "オカアサヌ", "オカアサネ", "オカアサノ"}},
        {"koi no uta", {"コイノウタ"}},
        {"  koi  ", {"コイ"}},
        {"wo", {"ヲ"}},
        // While a word is typed: the complete syllables, and n both ways.
        {"sak", {"サ"}},
        {"sakur", {"サク"}},
        {"sh", {}},
        {"kitt", {"キッ"}},
        {"kony", {"コ"}},
        {"hon", honRow},
        {"n", {"ン", "ナ", "ニ", "ヌ", "ネ", "ノ"}},
        {"hon'", {"ホン"}},
        {"honn", {"ホン"}},
        // Not romaji.
        {"", {}},
        {"   ", {}},
        {"k", {}},
        {"love", {}},
        {"www", {}},
        {"sak ura", {}},
        {"-ko", {}},
        {"ko -", {}},
        {"it's", {}},
        {"koi2", {}},
        {"\x83\x52\x83\x43", {}}, // コイ itself
    };
    for (const Word &word : words) {
        SCOPED_TRACE(word.latin);
        EXPECT_EQ(readingsOf(word.latin), word.readings);
    }
}

TEST(Romaji, ATextWhoseReadingDoesNotFitIsNotRead) {
    const std::string fits((td::romajiReadingBytes - 1) / 2, 'a');
    EXPECT_EQ(td::romajiReadings(fits).count, 1);
    EXPECT_EQ(td::romajiReadings(fits + "a").count, 0);
    EXPECT_EQ(td::romajiReadings(std::string(1000, 'a')).count, 0);
    // The n's other readings are as long as the one with ン: kept too.
    EXPECT_EQ(td::romajiReadings(fits.substr(1) + "n").count, td::romajiReadingsMax);
}

} // namespace
