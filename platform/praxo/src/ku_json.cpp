// libpraxo over nlohmann::ordered_json: ordered members, int64/uint64 kept
// apart, deep copies. Its exceptions stay in here and become result codes.
#include "praxo/ku_json.h"

#include <nlohmann/json.hpp>

#include "hemmet/ku_guarded.hpp"
#include "praxo/ku_json_release.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

// Holds no state and no code here reads its field; KuJsonReader_open hands every caller the single
// gReaders.shared instance.
struct KuJsonReader {
  int unused = 0;
};
// A slot is matched by comparing settings byte for byte with memcmp, and used marks it as taken;
// nothing here ever clears used, so a slot stays assigned for the life of the process.
struct KuJsonWriter {
  KuJsonWriterSettings settings{};
  bool used = false;
};

namespace {

// Readers hold no state and a writer only its settings, so every open hands out
// a shared one: a host that opens a shell and never releases its reader and
// writer (there is no close in the interface its libraries offer) leaks nothing,
// and an open never fails for want of memory. One writer per distinct settings.
constexpr size_t kWriterSlots = 16;
struct Readers {
  KuJsonReader shared;
};
// The lock covers both the search and the claim, so two threads opening writers with the same new
// settings end up with the same slot.
struct Writers {
  std::mutex lock;
  KuJsonWriter slots[kWriterSlots];
};
Readers gReaders;
Writers gWriters;

// Scans the slots in order: the first used slot whose settings match is returned, else the first
// unused slot is claimed. Slots fill front to back and are never freed, so the first unused slot
// ends the used ones and no match can lie after it. Once all 16 hold other settings it returns
// nullptr, which KuJsonWriter_open reports as overflow.
KuJsonWriter* sharedWriter(const KuJsonWriterSettings& settings) {
  std::lock_guard guard(gWriters.lock);
  for (KuJsonWriter& slot : gWriters.slots) {
    if (slot.used && std::memcmp(&slot.settings, &settings, sizeof settings) == 0) return &slot;
    if (!slot.used) {
      slot.settings = settings;
      slot.used = true;
      return &slot;
    }
  }
  return nullptr;  // more distinct settings than any host uses
}

}  // namespace

namespace {

using Json = nlohmann::ordered_json;

// A KuJsonValue handle is a cast Json pointer; it comes either from new Json in this file or from
// a node inside another value's tree (KuJsonPath, item, member).
Json* json(KuJsonValue* value) { return reinterpret_cast<Json*>(value); }
const Json* json(const KuJsonValue* value) { return reinterpret_cast<const Json*>(value); }
KuJsonValue* handle(Json* value) { return reinterpret_cast<KuJsonValue*>(value); }

// Refuses texts nested deeper than the writer and the copy can take on a small stack.
bool depthWithinLimit(std::string_view text) {
  // Counts brackets outside strings and refuses the text before it reaches the parser. Inside a
  // string a backslash skips the next character, so an escaped quote does not end it, and brackets
  // in strings are not counted. Example with a limit of 2: [["[" ]] peaks at depth 2 and passes,
  // while [[[ fails on its third bracket.
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > KU_JSON_MAX_DEPTH) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// Integers pass as they are and booleans give 0 or 1. Floats pass only when finite, whole and
// within int64 range, so 3.0 gives 3 while 3.5 and 1e19 are refused. The bounds are -2^63 and
// 2^63, both exact doubles; the upper test is >= because 2^63-1 has no double and rounds to 2^63.
// Strings, null and containers give outOfRange.
KuCommonError toInteger(const Json& value, int64_t* out) {
  switch (value.type()) {
    case Json::value_t::number_integer:
      *out = value.get<int64_t>();
      return KuCommonError_success;
    // uint64 beyond int64 keeps its bits: stored at width 8 it reads back the same.
    case Json::value_t::number_unsigned:
      *out = static_cast<int64_t>(value.get<uint64_t>());
      return KuCommonError_success;
    case Json::value_t::boolean:
      *out = value.get<bool>() ? 1 : 0;
      return KuCommonError_success;
    case Json::value_t::number_float: {
      const double d = value.get<double>();
      if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        return KuCommonError_outOfRange;
      *out = static_cast<int64_t>(d);
      return KuCommonError_success;
    }
    default:
      return KuCommonError_outOfRange;
  }
}

// Any of the three number kinds converts; an int64 or uint64 beyond 2^53 rounds to the nearest
// double. Booleans are refused here, though toBoolean accepts numbers.
KuCommonError toFloat(const Json& value, double* out) {
  if (!value.is_number()) return KuCommonError_outOfRange;
  *out = value.get<double>();
  return KuCommonError_success;
}

// A number is true when it is non-zero after conversion to double, so 0, 0u and -0.0 give false
// and 0.5 gives true; strings and null are refused.
KuCommonError toBoolean(const Json& value, bool* out) {
  if (value.is_boolean()) {
    *out = value.get<bool>();
    return KuCommonError_success;
  }
  if (!value.is_number()) return KuCommonError_outOfRange;
  *out = value.get<double>() != 0.0;
  return KuCommonError_success;
}

// Read-only lookup for the itemAs functions: a null handle, a non-array, or an index at or past
// the size gives nullptr, which the callers report as invalidArgument. Unlike KuJsonValue_item it
// never grows the array.
const Json* element(const KuJsonValue* array, uint64_t index) {
  const Json* a = json(array);
  if (!a || !a->is_array() || index >= a->size()) return nullptr;
  return &(*a)[static_cast<size_t>(index)];
}

using praxo::kObjectHeadroom;
using praxo::release;

using hemmet::guarded;

}  // namespace

extern "C" {

KuCommonError KuJsonReader_open(KuJsonReader** reader) {
  if (!reader) return KuCommonError_invalidArgument;
  *reader = &gReaders.shared;
  return KuCommonError_success;
}

// The depth scan runs before guarded, so over-deep text is refused without parsing. With
// allow_exceptions false the library returns a discarded value on a syntax error instead of
// throwing, and that becomes invalidFormat. On success the caller owns *root and frees it with
// KuJsonValue_delete; on failure *root is left as it was.
KuCommonError KuJsonReader_parse(KuJsonReader* reader, const char* first, const char* end, KuJsonValue** root) {
  if (!reader || !first || !end || end < first || !root) return KuCommonError_invalidArgument;
  const std::string_view text(first, static_cast<size_t>(end - first));
  if (!depthWithinLimit(text)) return KuCommonError_invalidFormat;
  return guarded([&]() -> KuCommonError {
    Json parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return KuCommonError_invalidFormat;
    *root = handle(new Json(std::move(parsed)));
    return KuCommonError_success;
  });
}

KuCommonError KuJsonReader_close(KuJsonReader** reader) {
  if (!reader) return KuCommonError_invalidArgument;
  *reader = nullptr;  // the shared reader stays
  return KuCommonError_success;
}

// Callers opening with equal settings share one writer, so closing one of them leaves the others
// usable.
KuCommonError KuJsonWriter_open(const KuJsonWriterSettings* settings, KuJsonWriter** writer) {
  if (!settings || !writer) return KuCommonError_invalidArgument;
  *writer = sharedWriter(*settings);
  return *writer ? KuCommonError_success : KuCommonError_overflow;
}

// Compact passes indent -1, which the library dumps on one line; otherwise each level is indented
// by that many spaces, so indent 2 of {"a":1} gives {, newline, two spaces and "a": 1, newline, }.
// ensure_ascii is false, so UTF-8 passes through unescaped. With strict, invalid UTF-8 in a string
// throws inside guarded; replace substitutes U+FFFD. The text goes into a malloc block so that C
// callers release it with KuJsonWriter_free.
KuCommonError KuJsonWriter_stringify(KuJsonWriter* writer, const KuJsonValue* value, char** text) {
  if (!writer || !value || !text) return KuCommonError_invalidArgument;
  return guarded([&]() -> KuCommonError {
    const auto& s = writer->settings;
    const int indent = (s.flags & KuJsonWriterFlag_compact) ? -1 : static_cast<int>(s.indent);
    const auto onError =
        (s.flags & KuJsonWriterFlag_replaceInvalid) ? Json::error_handler_t::replace : Json::error_handler_t::strict;
    const std::string out = json(value)->dump(indent, ' ', false, onError);
    char* copy = static_cast<char*>(std::malloc(out.size() + 1));
    if (!copy) return KuCommonError_outOfMemory;
    std::memcpy(copy, out.c_str(), out.size() + 1);
    *text = copy;
    return KuCommonError_success;
  });
}

// Both a null text and a null *text are accepted, since free does nothing on nullptr; clearing
// *text makes a second call harmless.
void KuJsonWriter_free(char** text) {
  if (!text) return;
  std::free(*text);
  *text = nullptr;
}

KuCommonError KuJsonWriter_close(KuJsonWriter** writer) {
  if (!writer) return KuCommonError_invalidArgument;
  *writer = nullptr;  // shared writers stay for the life of the process
  return KuCommonError_success;
}

// Walks slash-separated member names, creating what is missing: a null node becomes an object with
// headroom, and an absent name is added as a null member. Example: path a/b on a null value yields
// {"a":{"b":null}} and returns b for the caller to assign. An empty path returns value itself, and
// a//b uses an empty name as a key. A non-object on the way gives typeMismatch, and members
// created before it stay. The returned node lives inside value's tree, and adding members to an
// object it sits in can move it.
KuCommonError KuJsonPath(KuJsonValue* value, const char* path, KuJsonValue** node) {
  if (!value || !path || !node) return KuCommonError_invalidArgument;
  return guarded([&]() -> KuCommonError {
    Json* at = json(value);
    std::string_view rest(path);
    while (!rest.empty()) {
      const size_t slash = rest.find('/');
      const std::string name(rest.substr(0, slash));
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
      if (at->is_null()) {
        *at = praxo::objectFor<Json>(kObjectHeadroom);
      }
      if (!at->is_object()) return KuCommonError_typeMismatch;
      // operator[] on an ordered_json object appends a null member when name is absent, keeping
      // insertion order.
      at = &(*at)[name];
    }
    *node = handle(at);
    return KuCommonError_success;
  });
}

// Starts from a null Json and lets create2 set the kind, so both share one switch; if create2
// refuses the kind, the new value is deleted before returning.
KuCommonError KuJsonValue_create(KuJsonKind kind, KuJsonValue** value) {
  if (!value) return KuCommonError_invalidArgument;
  return guarded([&]() -> KuCommonError {
    Json* made = new Json();
    const KuCommonError result = KuJsonValue_create2(kind, handle(made));
    if (result != KuCommonError_success) {
      delete made;
      return result;
    }
    *value = handle(made);
    return KuCommonError_success;
  });
}

// Overwrites node in place, and node may sit inside another tree. The kind range is checked before
// release, so an invalid kind leaves node untouched; release then empties any old containers
// bottom-up before the assignment destroys them.
KuCommonError KuJsonValue_create2(KuJsonKind kind, KuJsonValue* node) {
  if (!node) return KuCommonError_invalidArgument;
  Json& at = *json(node);
  if (kind < KuJsonKind_null || kind > KuJsonKind_float) return KuCommonError_invalidArgument;
  release(at);
  return guarded([&]() -> KuCommonError {
    switch (kind) {
      case KuJsonKind_null:
        at = nullptr;
        break;
      case KuJsonKind_array:
        at = Json::array();
        break;
      case KuJsonKind_object:
        at = Json::object();
        break;
      case KuJsonKind_string:
        at = "";
        break;
      case KuJsonKind_boolean:
        at = false;
        break;
      case KuJsonKind_integer:
        at = int64_t{0};
        break;
      case KuJsonKind_unsigned:
        at = uint64_t{0};
        break;
      case KuJsonKind_float:
        at = 0.0;
        break;
      default:
        return KuCommonError_invalidArgument;
    }
    return KuCommonError_success;
  });
}

// Non-objects are copied by the library's copy constructor. Objects are rebuilt into storage
// reserved for size plus four, so the copy can take four new members before its storage must grow;
// nested values are still copied by the library. If a member copy throws, make_unique frees the
// partial copy.
KuCommonError KuJsonValue_clone(const KuJsonValue* source, KuJsonValue** copy) {
  if (!source || !copy) return KuCommonError_invalidArgument;
  return guarded([&]() -> KuCommonError {
    const Json& from = *json(source);
    if (!from.is_object()) {
      *copy = handle(new Json(from));
      return KuCommonError_success;
    }
    // Room for a few more members: growing an object copies its members (their
    // key is const) and destroys the old ones, which is where a failing
    // allocation cannot be reported (see release).
    auto made = std::make_unique<Json>(praxo::objectFor<Json>(from.size() + kObjectHeadroom));
    auto& members = made->get_ref<Json::object_t&>();
    for (const auto& [key, value] : from.get_ref<const Json::object_t&>()) members.emplace_back(key, value);
    *copy = handle(made.release());
    return KuCommonError_success;
  });
}

// *value must be a root from create, clone or parse; handles from KuJsonPath, item or member point
// into another value and cannot go to delete. A null *value just returns success.
KuCommonError KuJsonValue_delete(KuJsonValue** value) {
  if (!value) return KuCommonError_invalidArgument;
  if (*value) release(*json(*value));  // see ku_json_release.hpp
  delete json(*value);
  *value = nullptr;
  return KuCommonError_success;
}

// A null handle and the library's other kinds (discarded, binary) all report null, so null alone
// does not tell a missing value from a JSON null.
KuJsonKind KuJsonValue_kind(const KuJsonValue* value) {
  if (!value) return KuJsonKind_null;
  switch (json(value)->type()) {
    case Json::value_t::array:
      return KuJsonKind_array;
    case Json::value_t::object:
      return KuJsonKind_object;
    case Json::value_t::string:
      return KuJsonKind_string;
    case Json::value_t::boolean:
      return KuJsonKind_boolean;
    case Json::value_t::number_integer:
      return KuJsonKind_integer;
    case Json::value_t::number_unsigned:
      return KuJsonKind_unsigned;
    case Json::value_t::number_float:
      return KuJsonKind_float;
    default:
      return KuJsonKind_null;
  }
}

// Strings and scalars report 0, not their length.
uint64_t KuJsonValue_size(const KuJsonValue* value) {
  if (!value) return 0;
  const Json& v = *json(value);
  return v.is_array() || v.is_object() ? v.size() : 0;
}

// Grows by at most one: an index equal to the size appends a null element and returns it, so
// indexes 0, 1, 2 in turn build an array. Example: on [7], index 1 appends null and index 2 gives
// nullptr. A null node first becomes an empty array. The try turns a failing allocation into
// nullptr, and a returned element can move when the array grows again.
KuJsonValue* KuJsonValue_item(KuJsonValue* array, uint64_t index) {
  if (!array) return nullptr;
  Json& a = *json(array);
  try {
    if (a.is_null()) a = Json::array();
    if (!a.is_array() || index > a.size()) return nullptr;
    if (index == a.size()) a.push_back(nullptr);
  } catch (...) {
    return nullptr;
  }
  return handle(&a[static_cast<size_t>(index)]);
}

// Returns the first member with that name, or nullptr for a non-object or a missing name; unlike
// KuJsonPath it never inserts.
KuJsonValue* KuJsonValue_member(KuJsonValue* object, const char* name) {
  if (!object || !name) return nullptr;
  Json& o = *json(object);
  if (!o.is_object()) return nullptr;
  // Compared in place: looking a name up must not allocate.
  for (auto& [key, member] : o.get_ref<Json::object_t&>()) {
    if (key == name) return handle(&member);
  }
  return nullptr;
}

// The library's empty() is true for null and for empty arrays and objects and false for every
// string or number, so "" does not count as empty here.
bool KuJsonValue_isEmpty(const KuJsonValue* value) { return !value || json(value)->empty(); }

KuCommonError KuJsonValue_asBoolean(const KuJsonValue* value, bool* out) {
  if (!value || !out) return KuCommonError_invalidArgument;
  return toBoolean(*json(value), out);
}

KuCommonError KuJsonValue_asInteger(const KuJsonValue* value, int64_t* out) {
  if (!value || !out) return KuCommonError_invalidArgument;
  return toInteger(*json(value), out);
}

KuCommonError KuJsonValue_asFloat(const KuJsonValue* value, double* out) {
  if (!value || !out) return KuCommonError_invalidArgument;
  return toFloat(*json(value), out);
}

// Returns a pointer into the value's own string, valid while that value is unchanged; non-strings
// and a null handle get a static empty string, never nullptr.
const char* KuJsonValue_asString(const KuJsonValue* value) {
  if (!value || !json(value)->is_string()) return "";
  return json(value)->get_ref<const std::string&>().c_str();
}

// A bad array, an index out of range or a null out all give invalidArgument, while a present
// element of the wrong type gives outOfRange from the conversion.
KuCommonError KuJsonValue_itemAsBoolean(const KuJsonValue* array, uint64_t index, bool* out) {
  const Json* e = element(array, index);
  if (!e || !out) return KuCommonError_invalidArgument;
  return toBoolean(*e, out);
}

KuCommonError KuJsonValue_itemAsInteger(const KuJsonValue* array, uint64_t index, int64_t* out) {
  const Json* e = element(array, index);
  if (!e || !out) return KuCommonError_invalidArgument;
  return toInteger(*e, out);
}

KuCommonError KuJsonValue_itemAsFloat(const KuJsonValue* array, uint64_t index, double* out) {
  const Json* e = element(array, index);
  if (!e || !out) return KuCommonError_invalidArgument;
  return toFloat(*e, out);
}

// The assignment replaces whatever node held, containers included, so release empties them first;
// the scalar assignments run outside guarded, unlike the string one.
KuCommonError KuJsonValue_assignAsBoolean(KuJsonValue* node, bool value) {
  if (!node) return KuCommonError_invalidArgument;
  release(*json(node));
  *json(node) = value;
  return KuCommonError_success;
}

KuCommonError KuJsonValue_assignAsInteger(KuJsonValue* node, int64_t value) {
  if (!node) return KuCommonError_invalidArgument;
  release(*json(node));
  *json(node) = value;
  return KuCommonError_success;
}

KuCommonError KuJsonValue_assignAsUnsigned(KuJsonValue* node, uint64_t value) {
  if (!node) return KuCommonError_invalidArgument;
  release(*json(node));
  *json(node) = value;
  return KuCommonError_success;
}

KuCommonError KuJsonValue_assignAsFloat(KuJsonValue* node, double value) {
  if (!node) return KuCommonError_invalidArgument;
  release(*json(node));
  // JSON has no NaN or infinity; they are written as null by the library.
  *json(node) = value;
  return KuCommonError_success;
}

// Widens through the shortest decimal, so 0.1f is stored as the double 0.1 rather than
// 0.100000001490116, and is written back as 0.1.
KuCommonError KuJsonValue_assignAsFloat32(KuJsonValue* node, float value) {
  return KuJsonValue_assignAsFloat(node, KuJsonUtility_floatToDouble(value));
}

// release runs before guarded, so if building the string throws, node keeps its old kind with any
// containers already emptied.
KuCommonError KuJsonValue_assignAsString(KuJsonValue* node, const char* text) {
  if (!node || !text) return KuCommonError_invalidArgument;
  release(*json(node));
  return guarded([&]() -> KuCommonError {
    *json(node) = std::string(text);
    return KuCommonError_success;
  });
}

// Consumes *value: its content moves into the array, the emptied shell is deleted and *value
// becomes null. When the target is neither null nor an array, *value is left untouched and still
// belongs to the caller. *value must be a separately allocated root, as for KuJsonValue_delete.
KuCommonError KuJsonValue_addValueToArray(KuJsonValue* array, KuJsonValue** value) {
  if (!array || !value || !*value) return KuCommonError_invalidArgument;
  Json& a = *json(array);
  return guarded([&]() -> KuCommonError {
    if (a.is_null()) a = Json::array();
    if (!a.is_array()) return KuCommonError_typeMismatch;
    a.push_back(std::move(*json(*value)));
    KuJsonValue_delete(value);
    return KuCommonError_success;
  });
}

// A null node becomes an array first; an object or scalar gives typeMismatch and is left as it
// was.
KuCommonError KuJsonValue_addStringToArray(KuJsonValue* node, const char* text) {
  if (!node || !text) return KuCommonError_invalidArgument;
  Json& a = *json(node);
  return guarded([&]() -> KuCommonError {
    if (a.is_null()) a = Json::array();
    if (!a.is_array()) return KuCommonError_typeMismatch;
    a.push_back(std::string(text));
    return KuCommonError_success;
  });
}

KuCommonError KuJsonValue_addIntegerToArray(KuJsonValue* node, int64_t value) {
  if (!node) return KuCommonError_invalidArgument;
  Json& a = *json(node);
  return guarded([&]() -> KuCommonError {
    if (a.is_null()) a = Json::array();
    if (!a.is_array()) return KuCommonError_typeMismatch;
    a.push_back(value);
    return KuCommonError_success;
  });
}

// The member is emptied bottom-up before erase removes it and shifts the later members down; a
// missing name still returns success.
KuCommonError KuJsonValue_removeMemberFromObject(KuJsonValue* object, const char* name) {
  if (!object || !name) return KuCommonError_invalidArgument;
  Json& o = *json(object);
  if (!o.is_object()) return KuCommonError_typeMismatch;
  if (KuJsonValue* member = KuJsonValue_member(object, name)) release(*json(member));
  return guarded([&]() -> KuCommonError {
    o.erase(name);
    return KuCommonError_success;
  });
}

// Copies up to limit bytes, turning control bytes below 0x20 into spaces, and adds ... only when
// the text was longer than limit. When the result and its NUL exceed capacity, fewer bytes are
// kept so the ellipsis still fits. Example: 10 bytes, limit 6, capacity 8: 6+3+1 = 10 > 8, so 4
// bytes are kept, then ..., then NUL. A cut text with capacity 3 or less gives overflow.
KuCommonError KuJsonUtility_shortenForDisplay(const char* first, const char* end, size_t limit, char* buffer,
                                              size_t capacity) {
  if (!first || !end || end < first || !buffer || capacity == 0) return KuCommonError_invalidArgument;
  const size_t length = static_cast<size_t>(end - first);
  const bool cut = length > limit;
  size_t keep = cut ? limit : length;
  const size_t ellipsis = cut ? 3 : 0;
  if (keep + ellipsis + 1 > capacity) {
    if (capacity <= ellipsis) return KuCommonError_overflow;
    keep = capacity - 1 - ellipsis;
  }
  for (size_t i = 0; i < keep; ++i) {
    const auto c = static_cast<unsigned char>(first[i]);
    buffer[i] = c < 0x20 ? ' ' : static_cast<char>(c);
  }
  if (cut) std::memcpy(buffer + keep, "...", 3);
  buffer[keep + ellipsis] = '\0';
  return KuCommonError_success;
}

// to_chars without a format writes the shortest digits that read back as the same float; parsed as
// a double, those digits give the double nearest that decimal. If printing, parsing or the
// round-trip check fails, it falls back to plain widening, as it does for infinities and NaN.
double KuJsonUtility_floatToDouble(float value) {
  if (!std::isfinite(value)) return static_cast<double>(value);
  char digits[32];
  const auto written = std::to_chars(digits, digits + sizeof digits - 1, value);
  if (written.ec != std::errc()) return static_cast<double>(value);
  double shortest = 0.0;
  const auto read = std::from_chars(digits, written.ptr, shortest);
  if (read.ec != std::errc() || static_cast<float>(shortest) != value) return static_cast<double>(value);
  return shortest;
}

}  // extern "C"
