/*
 * Finds commands in the compile-time table, by scanning for a name or by using the id as index.
 */
#include "core/commands/command_table.h"

namespace nimbrel::commands {

// command_info() indexes the table by the enum.
static_assert([] {
  for (std::size_t i = 0; i < kCommands.size(); ++i)
    if (static_cast<std::size_t>(kCommands[i].id) != i) return false;
  return true;
}());

std::optional<CommandInfo> find_command(std::string_view name) {
  for (const auto& info : kCommands)
    if (info.name == name) return info;
  return std::nullopt;
}

// Not bounds-checked: `id` must be a declared enumerator.
const CommandInfo& command_info(Command id) { return kCommands[static_cast<std::size_t>(id)]; }

}  // namespace nimbrel::commands
