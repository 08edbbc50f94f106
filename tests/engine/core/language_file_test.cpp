#include "core/language_file.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/atomic_file.h"
#include "core/language.h"
#include "core/text_codec.h"
#include "workbench/workbench.h"
#include "image/header_cards.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

struct KeyCase {
    uint32_t id;
    int section;
    const char* key;
};

TEST(LanguageFile, KeyOfTextId) {
    const KeyCase cases[] = {
        {13577, 9, "[53]"},
        {66314, 10, "[3.1]"},
        {17433345, 1, "[3.10.1]"},
        {262, 6, "[1]"},
        {149024, 32, "[70.2]"},
        {83488, 32, "[70.1]"},
        {590085, 5, "[1.9]"},
        {0x01000301, 1, "[3.0.1]"},  // zero below a set byte
        {0xFFFFFFFF, 255, "[255.255.255]"},
        {0, 0, "[0]"},
    };
    for (const KeyCase& c : cases) {
        EXPECT_EQ(text_section(c.id), c.section) << c.id;
        EXPECT_EQ(text_key(c.id), c.key) << c.id;
    }
}

// Section headings 1..last in order; `entries` are put behind the heading of their
// section. Windows-1252, CR LF, with blank lines sprinkled in.
std::string language_file(int last, const std::vector<std::pair<int, std::string>>& entries) {
    std::string out = "Testsprache\r\n\r\n";
    for (int n = 1; n <= last; ++n) {
        out += fmt::format("[{}_Abschnitt {}\r\n", n, n);
        for (const auto& [section, line] : entries)
            if (section == n) out += line + "\r\n";
        out += "\r\n";
    }
    return out;
}

const std::vector<std::pair<int, std::string>> kEntries = {
    {1, "[3.10.1]Deep item"},
    {1, "[3.1]Open"},
    {1, "[3]Image"},
    {6, "[10]Ten"},
    {6, "[1]&Ok"},
    {6, "[2]"},  // present but empty: the caller keeps its German text
    {9, "[53]The header could not"},
    {9, "be recognised"},
    {9, "\r\nat all!"},  // the blank line before it is dropped, the text goes on
    {9, "[35]Too many images are open"},
    {10, "[3.1]Popup item"},
    {32, "[70.2]No (keep)"},
    {32,
     "[5]Gr\xFC\xDF"
     "e \x80"},
};

TEST(LanguageFile, LookupFindsTheKeyInItsSection) {
    LanguageTable t = LanguageTable::from_bytes(language_file(40, kEntries));
    struct Case {
        uint32_t id;
        const char* text;
    } cases[] = {
        {13577, "The header could not\r\nbe recognised\r\nat all!"},
        {8969, "Too many images are open"},
        {0x0301, "Image"},  // "[3]" is not the start of "[3.1]" or "[3.10.1]"
        {0x010301, "Open"},
        {17433345, "Deep item"},
        {66314, "Popup item"},  // section 10, not the "[3.1]" of section 1
        {0x010309, ""},         // section 9 has no [3.1]; the scan stops at 10
        {262, "&Ok"},
        {0x0A06, "Ten"},  // "[1]" is not the start of "[10]"
        {518, ""},
        {149024, "No (keep)"},
        {0x0520, "Grüße €"},  // Windows-1252 comes out as UTF-8
        {0, ""},
        {0x3507, ""},  // section 7 is empty
        {0x0100, ""},  // section 0 does not exist
        {0x01FF, ""},  // nor does 255
    };
    for (const Case& c : cases) EXPECT_EQ(t.lookup_text(c.id), c.text) << "id " << c.id;
}

TEST(LanguageFile, LineEndsOfAnyKindAndEmptyLines) {
    for (const char* eol : {"\r\n", "\n", "\r"}) {
        std::string file = fmt::format("[1_{0}{0}{0}[2]A{0}B{0}{0}{0}C{0}[3]D{0}", eol);
        LanguageTable t = LanguageTable::from_bytes(file);
        EXPECT_EQ(t.line_count(), 5u);
        EXPECT_EQ(t.lookup_text(0x0201), "A\r\nB\r\nC") << testing::PrintToString(eol);
        EXPECT_EQ(t.lookup_text(0x0301), "D");
    }
}

TEST(LanguageFile, SectionsOutOfOrderStopTheIndex) {
    // Sections are searched in increasing order from the last one found: 2 is found
    // behind 3, then 3 is not found again, and neither is anything after it.
    std::string file =
        "[1_a\r\n[1]one\r\n[3_c\r\n[1]three\r\n[2_b\r\n[1]two\r\n[4_d\r\n[1]four\r\n";
    LanguageTable t = LanguageTable::from_bytes(file);
    EXPECT_EQ(t.lookup_text(0x0101), "one");
    EXPECT_EQ(t.lookup_text(0x0102), "two");
    EXPECT_EQ(t.lookup_text(0x0103), "");
    EXPECT_EQ(t.lookup_text(0x0104), "");
    EXPECT_EQ(t.section_start(3), t.line_count());

    // A missing section hides every later one.
    LanguageTable gap = LanguageTable::from_bytes("[1_a\r\n[1]one\r\n[3_c\r\n[1]three\r\n");
    EXPECT_EQ(gap.lookup_text(0x0101), "one");
    EXPECT_EQ(gap.lookup_text(0x0103), "");

    // "[1_" is not the start of "[10_".
    LanguageTable ten = LanguageTable::from_bytes("[10_x\r\n[1]ten\r\n");
    EXPECT_EQ(ten.section_start(1), ten.line_count());
}

TEST(LanguageFile, GarbageNeverHarms) {
    std::string noise;
    uint32_t x = 99;
    for (int i = 0; i < 300000; ++i) {
        x = x * 1664525u + 1013904223u;
        char c = static_cast<char>(x >> 24);
        if ((x & 0xF0) == 0) c = '[';
        noise += c;
        if (i % 5000 == 0) noise += fmt::format("\r\n[{}_\r\n[1]\r\n[", i / 5000 + 1);
    }
    LanguageTable t = LanguageTable::from_bytes(noise);
    for (uint32_t id = 0; id < 70000; id += 7) (void)t.lookup_text(id);
    (void)t.header_chars().apply("Größe");
    for (const char* odd : {"[", "[1", "[1_", "[_", "[1]", "\r", "\xFF"}) {
        LanguageTable u = LanguageTable::from_bytes(odd);
        EXPECT_EQ(u.lookup_text(0x0101), "") << testing::PrintToString(odd);
    }
}

TEST(LanguageFile, FirstWord) {
    struct Case {
        const char* text;
        const char* word;
    } cases[] = {
        {"Yes", "Yes"},
        {"  No (keep)", "No"},
        {"Nein, danke", "Nein"},
        {"Übernehmen", "Übernehmen"},  // UTF-8 letters are above "A"
        {"Ja1", "Ja"},
        {"&Ja", ""},
        {"", ""},
        {"   ", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(first_word(c.text), c.word) << c.text;
}

TEST(HeaderChars, BuiltinTableSpellsUmlautsLikeFitsAscii) {
    HeaderCharTable t = HeaderCharTable::builtin();
    for (const char* text : {"Größe Übertrag ä Ö ü Ä", "a\tb€c", "Bild geschärft", "\xC3"})
        EXPECT_EQ(t.apply(text), fits_ascii(text)) << text;
}

TEST(HeaderChars, LanguageFileTableReplacesTheBuiltinOne) {
    std::vector<std::pair<int, std::string>> entries = {
        {8, "[1]\xE9=e"},      // é
        {8, "[2]\xF6=oe"},     // ö
        {8, "[3]\xF6+!"},      // a second spelling of ö goes in behind the first
        {8, "[4]\xDF=\xF8x"},  // ß: a non-ASCII spelling keeps only its ASCII part
        {8, "[5]\xB0"},        // °: no separator, no spelling: removed
        {8, "[6]"},            // the table ends at the first empty entry
        {8, "[7]\xE4=ae"},
    };
    LanguageTable table = LanguageTable::from_bytes(language_file(9, entries));
    HeaderCharTable t = table.header_chars();
    EXPECT_EQ(t.apply("Café größer 5° ä"), "Cafe groe!xer 5 ");

    // A language file without section 8 removes umlauts.
    LanguageTable plain = LanguageTable::from_bytes(language_file(9, {}));
    EXPECT_EQ(plain.header_chars().apply("größer"), "grer");
}

TEST(HeaderChars, HistoryCardsUseTheLanguagesTable) {
    // Commands pass the language's table; without a language file it spells out umlauts.
    Language lang;
    HeaderCards german;
    german.make_minimal(10, 10, false, 0);
    german.append_history("Gauss schärfen öß", &lang.header_chars());
    EXPECT_EQ(german.header_lines()[5].substr(0, 30), "HISTORY Gauss schaerfen oess  ");

    lang.use_table(LanguageTable::from_bytes(language_file(9, {{8, "[1]\xE4=a"}})));
    HeaderCards other;
    other.make_minimal(10, 10, false, 0);
    other.append_history("Gauss schärfen ö", &lang.header_chars());
    EXPECT_EQ(other.header_lines()[5].substr(0, 30), "HISTORY Gauss scharfen        ");
    EXPECT_EQ(lang.header_text("ä"), "a");
}

// A scratch folder per test, removed afterwards.
class LanguageFolder : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                fmt::format("kv_language_{}_{}", ::getpid(),
                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    void write(const std::string& name, const std::string& content) {
        ASSERT_TRUE(write_file_atomically((m_dir / name).string(), content).ok());
    }
    fs::path m_dir;
};

TEST_F(LanguageFolder, FirstLanguageFileByName) {
    EXPECT_EQ(find_language_file(m_dir.string()), "");
    fs::create_directories(m_dir / "KVlang_0.txt");  // a folder, not a file
    write("kvlang_1.txt", "wrong case");
    write("KVlang_2.TXT", "wrong case");
    write("KVlang_Z.txt", language_file(9, {{9, "[53]Zulu"}}));
    write("KVlang_B.txt", language_file(9, {{9, "[53]Bravo"}}));
    write("KV_other.txt", "no language");
    EXPECT_EQ(find_language_file(m_dir.string()), (m_dir / "KVlang_B.txt").string());
    EXPECT_EQ(find_language_file((m_dir / "missing").string()), "");

    ScriptedHost host;
    Workbench wb(host);
    EXPECT_EQ(wb.tr(13577, "Der Header konnte nicht erkannt werden!"),
              "Der Header konnte nicht erkannt werden!");
    ASSERT_TRUE(wb.language.load_from_folder(m_dir.string()).ok());
    EXPECT_TRUE(wb.language.loaded());
    EXPECT_EQ(wb.tr(13577, "Der Header konnte nicht erkannt werden!"), "Bravo");
    EXPECT_EQ(wb.tr(8969, "Es sind zu viele Bilder geöffnet"), "Es sind zu viele Bilder geöffnet");
    EXPECT_EQ(wb.tr(0, "Größe"), "Größe");

    wb.language.set(8969, "Full");  // a text set in code goes over the file
    EXPECT_EQ(wb.tr(8969, "x"), "Full");
    wb.language.clear();
    EXPECT_FALSE(wb.language.loaded());
    EXPECT_TRUE(wb.language.empty());
    EXPECT_EQ(wb.tr(13577, "deutsch"), "deutsch");
}

TEST_F(LanguageFolder, FailuresLeaveTheLanguageAsItWas) {
    Language lang;
    EXPECT_FALSE(lang.load_from_folder(m_dir.string()).ok());
    EXPECT_FALSE(lang.loaded());

    std::string huge(kMaxLanguageFileBytes + 1, 'x');
    write("KVlang_A.txt", huge);
    EXPECT_EQ(lang.load_from_folder(m_dir.string()).code(), Error::too_large);
    EXPECT_FALSE(lang.loaded());
    EXPECT_EQ(lang.tr(262, "Ok"), "Ok");
    EXPECT_EQ(lang.header_text("ß"), "ss");
}

// A text asked for without a number takes the number it was asked with before (a
// caption in the menu and in its dialog's title); the list of asked texts keeps both
// kinds, so that the desktop tests can tell untranslatable texts from translated ones.
TEST(Language, TextsWithoutANumberTakeTheNumberOfTheSameText) {
    Language lang;
    lang.use_table(LanguageTable::from_bytes("[1_Menu\r\n[2]&Edit\r\n[3]Word\r\n"));
    EXPECT_EQ(lang.tr(0, "&Bearbeiten"), "&Bearbeiten");
    EXPECT_EQ(lang.tr(text_id(1, 2), "&Bearbeiten"), "&Edit");
    EXPECT_EQ(lang.tr(0, "&Bearbeiten"), "&Edit");
    EXPECT_EQ(lang.tr(0, "Nie nummeriert"), "Nie nummeriert");
    EXPECT_EQ(lang.tr(text_id(1, 9), "Ohne Eintrag"), "Ohne Eintrag");

    const auto asked = lang.asked_texts();
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked.at("&Bearbeiten"), text_id(1, 2));
    EXPECT_EQ(asked.at("Nie nummeriert"), 0u);
    EXPECT_EQ(asked.at("Ohne Eintrag"), text_id(1, 9));
    EXPECT_EQ(text_key(text_id(1, 3, 10, 1)), "[3.10.1]");
}

TEST(LanguageFile, EnglishFileShippedWithTheProgram) {
    const std::string folder = std::string(KV_SOURCE_DIR) + "/data/lang";
    ASSERT_EQ(find_language_file(folder), folder + "/KVlang_English.txt");
    Result<std::string> bytes = read_small_file(folder + "/KVlang_English.txt");
    ASSERT_TRUE(bytes.ok());
    for (size_t i = 0; i < bytes->size(); ++i) {
        if ((*bytes)[i] == '\n') {
            ASSERT_TRUE(i > 0 && (*bytes)[i - 1] == '\r') << "LF at " << i;
        }
    }

    Language lang;
    ASSERT_TRUE(lang.load_from_folder(folder).ok());
    struct Case {
        uint32_t id;
        const char* text;
    } cases[] = {
        {13577, "The header could not be recognised!"},
        {8969, "Too many images are open"},
        {9225, "No preview"},
        {13321, "Processed with Kelvarin on"},
        {590085, "Image scaled by histogram"},
        {262, "&Ok"},
        {518, "Cancel"},
        {83488, "Yes"},
        {149024, "No"},
        {214560, "Cancel"},
        {18208, "Warning"},
        {18464, "Confirmation"},
    };
    for (const Case& c : cases) EXPECT_EQ(lang.lookup(c.id), c.text) << c.id;
    EXPECT_NE(lang.lookup(13065).find("\r\n"), std::string::npos) << "two lines";
    for (uint32_t id : {83488u, 149024u, 214560u}) EXPECT_NE(first_word(lang.lookup(id)), "");
    EXPECT_EQ(lang.header_text("Bild geschärft, Größe ÄÖÜ"), "Bild geschaerft, Groesse AeOeUe");
}

}  // namespace
}  // namespace kv
