#include "app/interfaces/worker_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace bw {
namespace {

// Each command built in its own place, so a command inserted anywhere in
// the variant is asked too.
template <std::size_t... I>
std::vector<std::size_t> stoppable_places(std::index_sequence<I...>) {
  std::vector<std::size_t> places;
  ((is_stoppable_command(WorkerCommand{std::in_place_index<I>}) ? places.push_back(I) : void()), ...);
  return places;
}

TEST(WorkerCommands, OnlyTheAccountFlowsTheMigrationAndTheImportAreStoppable) {
  std::vector<std::size_t> expected = {command_index<Account>, command_index<MigrateProfile>,
                                       command_index<RecoverMigration>, command_index<ImportProfileCopy>};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(stoppable_places(std::make_index_sequence<kWorkerCommandCount>{}), expected);
}

}  // namespace
}  // namespace bw
