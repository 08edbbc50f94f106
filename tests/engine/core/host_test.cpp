// How typed answers name buttons: by number or by caption, the way scripts give them.

#include "core/host.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(ButtonNumber, NumberOrCaptionWithoutAmpersandInAnyCase) {
    const std::vector<std::string> buttons = {"Volles Bild", "Bild &ausschneiden",
                                              "... und zurück skalieren"};
    struct Case {
        const char* answer;
        int number;
    } cases[] = {
        {"1", 1},
        {" 3 ", 3},
        {"Volles Bild", 1},
        {"volles bild", 1},
        {"BILD AUSSCHNEIDEN", 2},
        {"Bild &ausschneiden", 2},
        {"... UND ZURÜCK SKALIEREN", 3},  // umlauts fold as well
        {"0", 0},
        {"4", 0},
        {"-1", 0},
        {"2.0", 0},
        {"", 0},
        {"Volles", 0},
        {"Volles Bild ausschneiden", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(button_number(c.answer, buttons), c.number) << c.answer;
}

// The test host replays button answers like a script: numbers, captions, and nothing
// left or an unknown caption as a dialog closed without a choice.
TEST(ButtonNumber, ScriptedHostChoosesFromItsValues) {
    ScriptedHost host;
    host.values = {std::string("2"), std::string("bild ausschneiden"), std::string("weg"),
                   std::nullopt};
    const std::vector<std::string> buttons = {"Volles Bild", "Bild ausschneiden"};
    EXPECT_EQ(host.choose("Ausschnitt", buttons, 1), 2);
    EXPECT_EQ(host.choose("Ausschnitt", buttons, 1), 2);
    EXPECT_EQ(host.choose("Ausschnitt", buttons, 1), 0);
    EXPECT_EQ(host.choose("Ausschnitt", buttons, 1), 0);
    EXPECT_EQ(host.choose("Ausschnitt", buttons, 1), 0);
    EXPECT_EQ(host.questions.front(), "Ausschnitt: Volles Bild | Bild ausschneiden");
    ConsoleHost console;
    EXPECT_EQ(console.choose("Ausschnitt", buttons, 2), 2);
}

}  // namespace
}  // namespace kv
