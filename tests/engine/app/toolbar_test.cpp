// The toolbar's caption-to-operation table that the desktop program and the command-line
// tool share.

#include "app/toolbar.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/host.h"
#include "ops/registry.h"

namespace kv {
namespace {

// Every button names an operation that runs, and no hint is taken twice.
TEST(Toolbar, EveryButtonRunsARegisteredOperation) {
    std::set<std::string> hints;
    for (const ToolbarCommand& t : toolbar_commands()) {
        const OperationDescriptor* op = find_operation(t.operation);
        ASSERT_NE(op, nullptr) << t.hint;
        EXPECT_TRUE(op->kernel || op->command) << t.hint;
        EXPECT_EQ(t.hint_id & 0xFF, 2u) << t.hint;  // toolbar hints are section 2
        EXPECT_TRUE(hints.insert(caption_key(t.hint)).second) << t.hint;
    }
}

TEST(Toolbar, HintsFindTheirOperationLikeTypedCaptions) {
    struct Case {
        const char* caption;
        const char* operation;  // nullptr: no toolbar button
    } cases[] = {
        {"Bild invertieren", "invert"},
        {"BILD INVERTIEREN", "invert"},
        {"bild 90 grad nach rechts drehen", "quarter-turn"},
        {"Bild auf den Kopf stellen", "flip"},
        {"Invertieren", nullptr},  // a menu caption, not a hint
        {"Bild", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const OperationDescriptor* op = find_toolbar_operation(c.caption);
        if (!c.operation) {
            EXPECT_EQ(op, nullptr) << c.caption;
            continue;
        }
        ASSERT_NE(op, nullptr) << c.caption;
        EXPECT_EQ(op->name, c.operation) << c.caption;
    }
}

}  // namespace
}  // namespace kv
