// C++ side of the JSON stand-ins (nlohmann-json inside): teardown that cannot
// fail. The library's destructor first copies the elements of a non-empty
// container onto a fresh heap stack (to spare the call stack on deep values);
// should that allocation fail, the destructor cannot report it and the process
// ends. Emptying a value bottom-up first leaves the destructor nothing to copy.
// Objects also grow by copying their members (their key is const) and
// destroying the old ones, so objects that will grow reserve room first.
#pragma once

#include <cstddef>

namespace praxo {

inline constexpr int kReleaseDepth = 160;  // beyond any depth the reader admits or a writer builds
inline constexpr size_t kObjectHeadroom = 4;

template <typename Json>
void release(Json& value, int depth = 0) {
  if (!value.is_structured() || depth > kReleaseDepth) return;
  if (value.is_array()) {
    auto& elements = value.template get_ref<typename Json::array_t&>();
    for (Json& element : elements) release(element, depth + 1);
    elements.clear();
  } else {
    auto& members = value.template get_ref<typename Json::object_t&>();
    for (auto& member : members) release(member.second, depth + 1);
    members.clear();
  }
}

// Releases a local value however its scope is left.
template <typename Json>
struct ReleaseOnExit {
  Json& value;
  ~ReleaseOnExit() { release(value); }
};

// An empty object with room for members members.
template <typename Json>
Json objectFor(size_t members) {
  Json made = Json::object();
  made.template get_ref<typename Json::object_t&>().reserve(members);
  return made;
}

}  // namespace praxo
