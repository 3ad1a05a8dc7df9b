#include "core/json/json_wipe.h"

#include <string>

#include "core/util/secret_bytes.h"

namespace bw {

void wipe_json_texts(Json& value) noexcept {
  if (value.is_string()) {
    wipe_and_release(value.get_ref<std::string&>());
  } else if (value.is_binary()) {
    auto& bytes = value.get_binary();
    secure_wipe(bytes.data(), bytes.size());
  } else if (value.is_array()) {
    for (Json& item : value.get_ref<Json::array_t&>()) wipe_json_texts(item);
  } else if (value.is_object()) {
    auto& members = value.get_ref<Json::object_t&>();
    for (auto& member : members) wipe_json_texts(member.second);
    // Member names are const inside the map; take each node out to wipe it.
    while (!members.empty()) {
      auto node = members.extract(members.begin());
      wipe_and_release(node.key());
    }
  }
  value = nullptr;
}

}  // namespace bw
