// What the shell needs to know about JSON values, found out with nothing but the
// reader, path and value calls that every JSON library of the board offers.
#include <charconv>
#include <cmath>

#include "shell_internal.h"

namespace quoin {

const char* textOf(const KuJsonValue* node) {
  const char* text = node ? KuJsonValue_asString(node) : nullptr;
  return text ? text : "";
}

// A string is the one kind that is neither empty, nor a container, nor readable
// as a boolean (numbers and booleans are) and may still have an empty text.
bool isText(const KuJsonValue* node) {
  if (!node || KuJsonValue_isEmpty(node)) return false;
  if (textOf(node)[0] != '\0') return true;
  bool unused = false;
  return KuJsonValue_size(node) == 0 && KuJsonValue_asBoolean(node, &unused) != KuCommonError_success;
}

// Element 0 of a non-empty array is found in place; an object has none.
bool isFilledArray(KuJsonValue* node) {
  return node && KuJsonValue_size(node) > 0 && KuJsonValue_item(node, 0) != nullptr;
}

RootKind rootKindOf(const char* text) {
  const auto* at = reinterpret_cast<const unsigned char*>(text);
  if (at[0] == 0xEF && at[1] == 0xBB && at[2] == 0xBF) at += 3;  // byte order mark
  while (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r') ++at;
  return *at == '{' ? RootKind::object : *at == '[' ? RootKind::array : RootKind::other;
}

double shortestDouble(float value) {
  if (!std::isfinite(value)) return static_cast<double>(value);
  char digits[32];
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  double shortest = 0.0;
  if (written.ec != std::errc() || std::from_chars(digits, written.ptr, shortest).ec != std::errc() ||
      static_cast<float>(shortest) != value)
    return static_cast<double>(value);
  return shortest;
}

}  // namespace quoin
