#include "app/toolbar.h"

#include <array>

#include "core/host.h"
#include "ops/registry.h"

namespace kv {
namespace {

// Hints 1..6 are the file, crop, header, zoom and palette buttons of the face.
constexpr std::array<ToolbarCommand, 4> kToolbar{{
    {2 | 7u << 8, "Bild invertieren", "invert"},
    {2 | 8u << 8, "Bild spiegeln", "mirror"},
    {2 | 9u << 8, "Bild auf den Kopf stellen", "flip"},
    {2 | 10u << 8, "Bild 90 Grad nach rechts drehen", "quarter-turn"},
}};

}  // namespace

std::span<const ToolbarCommand> toolbar_commands() {
    return kToolbar;
}

const OperationDescriptor* find_toolbar_operation(std::string_view caption) {
    const std::string wanted = caption_key(caption);
    for (const ToolbarCommand& t : kToolbar)
        if (caption_key(t.hint) == wanted) return find_operation(t.operation);
    return nullptr;
}

}  // namespace kv
