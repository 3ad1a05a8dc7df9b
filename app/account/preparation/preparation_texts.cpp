#include "app/account/preparation/preparation_texts.h"

namespace bw {

std::string renewal_control_mismatch_text(std::string_view account_id) {
  return "The renewed rig verification for account " + std::string(account_id) +
         " no longer allows control of the exact rigs. Verify and confirm the current exact rigs before preparation "
         "continues.";
}

}  // namespace bw
