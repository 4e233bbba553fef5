// libwelk: the records, their defaults, and the JSON save/load driven by one
// field table per category.
#include "welk/ku_database.h"

#include <nlohmann/json.hpp>

#include "hemmet/ku_guarded.hpp"
#include "praxo/ku_json_release.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string>

#include "database_layout.h"

// Opaque handle behind the C API. Its whole state is one records struct, so pointers handed out by
// query stay at fixed addresses for the handle's life, and parse and reset overwrite that struct
// in place.
struct KuDatabase {
  KuDatabaseRecords records;
};

namespace {

using Json = nlohmann::ordered_json;
using namespace welk;

// Doubles below this narrow to a finite float: the largest float is saved as
// its shortest text, which reads back as a double just above it.
constexpr double kFloatLimit = 0x1.ffffffp127;

// Category offsets are byte offsets into KuDatabaseRecords, so the result points at that
// category's struct inside whichever copy is passed, live or staged.
uint8_t* recordOf(KuDatabaseRecords& records, const Category& category) {
  return reinterpret_cast<uint8_t*>(&records) + category.offset;
}

// Bytes per element, used both for addressing and for the integer range check. Text counts one
// byte per character; its buffer size is kept in Field::d1.
uint32_t widthOf(Type type) {
  switch (type) {
    case Type::u8:
    case Type::boolean:
      return 1;
    case Type::u16:
    case Type::i16:
      return 2;
    case Type::u32:
    case Type::i32:
    case Type::f32:
      return 4;
    case Type::u64:
      return 8;
    case Type::text:
      return 1;
  }
  return 1;
}

// Only i16 and i32 are signed; u8, u16, u32 and u64 get an unsigned range and an unsigned
// conversion.
bool isSigned(Type type) { return type == Type::i16 || type == Type::i32; }

// Reads element number index of a packed array starting at at. The caller has already flattened
// the multi-dimensional position into that single index.
Json elementToJson(Type type, const uint8_t* at, uint64_t index) {
  switch (type) {
    case Type::boolean:
      return at[index] != 0;
    case Type::f32: {
      float value = 0;
      std::memcpy(&value, at + index * 4, 4);
      return KuJsonUtility_floatToDouble(value);
    }
    // The cast makes the JSON hold an unsigned number, so a value above INT64_MAX is written as
    // itself and not as a negative one.
    case Type::u64:
      return static_cast<uint64_t>(KuCommonConvert_integer2Binary_(false, at, 8, index));
    default:
      return KuCommonConvert_integer2Binary_(isSigned(type), at, widthOf(type), index);
  }
}

// Accepts only JSON integers that fit the field's width. On success *out holds the value; for u64
// it is the int64 with the same bits. Example: i16 gives bits 16, low -32768 and high 32767; u8
// gives 0..255, so 256 or -1 is refused.
bool integerInRange(Type type, const Json& value, int64_t* out) {
  if (type == Type::u64) {
    // A u64 takes any unsigned number or a non-negative signed one; a floating value such as 1.0
    // is refused.
    if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<int64_t>() >= 0)) return false;
    *out = static_cast<int64_t>(value.get<uint64_t>());
    return true;
  }
  if (!value.is_number_integer()) return false;  // number_unsigned counts as integer too
  // Without this check get<int64_t> would wrap a large unsigned number into a negative one that
  // could pass the signed range test.
  if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t{INT64_MAX}) return false;
  const int64_t v = value.get<int64_t>();
  const int bits = static_cast<int>(widthOf(type) * 8);
  const int64_t low = isSigned(type) ? -(int64_t{1} << (bits - 1)) : 0;
  const int64_t high = isSigned(type) ? (int64_t{1} << (bits - 1)) - 1 : (int64_t{1} << bits) - 1;
  if (v < low || v > high) return false;
  *out = v;
  return true;
}

// Writes one converted element, or returns false and leaves it untouched. max applies to integers
// only: an index field with max 3 refuses 4 even though its width allows it.
bool elementFromJson(Type type, uint64_t max, const Json& value, uint8_t* at, uint64_t index) {
  switch (type) {
    case Type::boolean:
      if (!value.is_boolean()) return false;
      at[index] = value.get<bool>() ? 1 : 0;
      return true;
    case Type::f32: {
      if (!value.is_number()) return false;
      const double d = value.get<double>();
      // The comparison is negated so that NaN, for which every comparison is false, is refused as
      // well.
      if (!(std::fabs(d) < kFloatLimit)) return false;  // nan, inf, or beyond every float
      const float f = static_cast<float>(d);
      std::memcpy(at + index * 4, &f, 4);
      return true;
    }
    default: {
      int64_t v = 0;
      if (!integerInRange(type, value, &v) || static_cast<uint64_t>(v) > max) return false;
      KuCommonConvert_integer2Binary(at, widthOf(type), index, v);
      return true;
    }
  }
}

// An absent dimension (0) counts as 1, so it leaves the stride product unchanged.
uint32_t dimension(uint32_t d) { return d ? d : 1; }

// Nested arrays, outermost first, of the field's elements.
Json arrayToJson(const Field& field, const uint8_t* at, uint64_t base, int level) {
  // Recurses one dimension per level; stride is the product of the inner dimensions. Example: with
  // d1=2, d2=3 and d3=0, the stride is 3 at level 0 and 1 at level 1, so element [1][2] is flat
  // index 5.
  const uint32_t dims[3] = {field.d1, field.d2, field.d3};
  // Recursion stops at level 3 or at the first zero dimension, so a scalar field (all dimensions
  // 0) becomes a bare value and not an array.
  if (level == 3 || dims[level] == 0) return elementToJson(field.type, at, base);
  Json out = Json::array();
  uint64_t stride = 1;
  for (int l = level + 1; l < 3; ++l) stride *= dimension(dims[l]);
  for (uint32_t i = 0; i < dims[level]; ++i) out.push_back(arrayToJson(field, at, base + i * stride, level + 1));
  return out;
}

// Mirror of arrayToJson: each level must be an array of exactly that dimension's length. The first
// bad element stops the load, with earlier elements already written into the record.
bool arrayFromJson(const Field& field, const Json& value, uint8_t* at, uint64_t base, int level) {
  const uint32_t dims[3] = {field.d1, field.d2, field.d3};
  if (level == 3 || dims[level] == 0) return elementFromJson(field.type, field.max, value, at, base);
  if (!value.is_array() || value.size() != dims[level]) return false;
  uint64_t stride = 1;
  for (int l = level + 1; l < 3; ++l) stride *= dimension(dims[l]);
  for (uint32_t i = 0; i < dims[level]; ++i) {
    if (!arrayFromJson(field, value[i], at, base + i * stride, level + 1)) return false;
  }
  return true;
}

// Text is read up to its first NUL or d1 bytes, whichever comes first, so a full buffer with no
// terminator still yields d1 characters.
Json fieldToJson(const Field& field, const uint8_t* record) {
  const uint8_t* at = record + field.offset;
  if (field.type == Type::text) {
    const auto* text = reinterpret_cast<const char*>(at);
    return std::string(text, strnlen(text, field.d1));
  }
  return arrayToJson(field, at, 0, 0);
}

bool fieldFromJson(const Field& field, const Json& value, uint8_t* record) {
  uint8_t* at = record + field.offset;
  if (field.type == Type::text) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    // The length must stay below d1 so a terminating NUL fits; d1 = 16 takes at most 15
    // characters. An embedded NUL is refused, because saving stops at the first NUL and would not
    // give back the same text.
    if (text.size() >= field.d1 || text.find('\0') != std::string::npos) return false;
    // Clears the whole buffer so no bytes of a longer previous text remain after the new one.
    std::memset(at, 0, field.d1);
    std::memcpy(at, text.data(), text.size());
    return true;
  }
  return arrayFromJson(field, value, at, 0, 0);
}

// more reserves room for the group keys that the caller adds afterwards.
Json fieldsToJson(std::span<const Field> fields, const uint8_t* record, size_t more = 0) {
  Json out = praxo::objectFor<Json>(fields.size() + more);
  for (const Field& field : fields) out[field.key] = fieldToJson(field, record);
  return out;
}

// Only keys in the table are read: a missing key keeps its current value, an unknown key is
// ignored, and a non-object is refused.
bool fieldsFromJson(std::span<const Field> fields, const Json& object, uint8_t* record) {
  if (!object.is_object()) return false;
  for (const Field& field : fields) {
    auto found = object.find(field.key);
    if (found != object.end() && !fieldFromJson(field, *found, record)) return false;
  }
  return true;
}

// Every group is written in full, count entries each, under its own key after the plain fields.
Json categoryToJson(const Category& category, uint8_t* record) {
  Json out = fieldsToJson(category.fields, record, category.groups.size());
  for (const Group& group : category.groups) {
    Json& entries = out[group.key] = Json::array();
    for (uint32_t i = 0; i < group.count; ++i)
      entries.push_back(fieldsToJson(group.fields, record + group.offset + i * group.stride));
  }
  return out;
}

bool categoryFromJson(const Category& category, const Json& object, uint8_t* record) {
  if (!fieldsFromJson(category.fields, object, record)) return false;
  for (const Group& group : category.groups) {
    auto found = object.find(group.key);
    if (found == object.end()) continue;
    // A group array may be shorter than count, and entries beyond it keep their values; a longer
    // array is refused. Entry i sits at group.offset + i * stride within the record.
    if (!found->is_array() || found->size() > group.count) return false;
    for (size_t i = 0; i < found->size(); ++i) {
      if (!fieldsFromJson(group.fields, (*found)[i], record + group.offset + i * group.stride)) return false;
    }
  }
  return true;
}

// The pointers of transfers under way belong to their records, not to the settings.
struct TransferFields {
  uint64_t settingCount;
  KuCommonBuffer* settings;
  uint64_t importCount;
  KuCommonBuffer* importBuffers;
};

// Copies the transfer counts and pointers out so they can be put back after the records are
// overwritten.
TransferFields takeTransfers(const KuDatabaseRecords& r) {
  return {r.setting.settingCount, r.setting.settings, r.colorCorrectionMatrix.importCount,
          r.colorCorrectionMatrix.importBuffers};
}

// Putting them back overrides whatever a load or reset wrote into those fields.
void putTransfers(KuDatabaseRecords& r, const TransferFields& t) {
  r.setting.settingCount = t.settingCount;
  r.setting.settings = t.settings;
  r.colorCorrectionMatrix.importCount = t.importCount;
  r.colorCorrectionMatrix.importBuffers = t.importBuffers;
}

using hemmet::guarded;

}  // namespace

extern "C" {

// Zeroes the records before defaults, so every field setDefaults leaves alone, including the
// transfer pointers and counts, starts at zero or null as close expects.
KuCommonError KuDatabase_open(KuDatabase** database) {
  if (!database) return KuCommonError_invalidArgument;
  auto* made = new (std::nothrow) KuDatabase;
  if (!made) return KuCommonError_outOfMemory;
  std::memset(&made->records, 0, sizeof made->records);
  welk::setDefaults(made->records);
  *database = made;
  return KuCommonError_success;
}

// Clears each buffer of the settings and colour-correction transfers before freeing the arrays; a
// loop stops at once on a null array. *database is set to null afterwards, so the caller's pointer
// does not dangle.
KuCommonError KuDatabase_close(KuDatabase** database) {
  if (!database || !*database) return KuCommonError_invalidArgument;
  KuDatabaseRecords& r = (*database)->records;
  for (uint64_t i = 0; i < r.setting.settingCount && r.setting.settings; ++i)
    KuCommonBuffer_clear(&r.setting.settings[i]);
  std::free(r.setting.settings);
  for (uint64_t i = 0; i < r.colorCorrectionMatrix.importCount && r.colorCorrectionMatrix.importBuffers; ++i)
    KuCommonBuffer_clear(&r.colorCorrectionMatrix.importBuffers[i]);
  std::free(r.colorCorrectionMatrix.importBuffers);
  delete *database;
  *database = nullptr;
  return KuCommonError_success;
}

// An unknown name gives outOfRange. The pointer aims into the live records, so it sees later parse
// and reset results and stays valid until close.
KuCommonError KuDatabase_query(KuDatabase* database, const char* category, void** record) {
  if (!database || !category || !record) return KuCommonError_invalidArgument;
  const Category* found = welk::findCategory(category);
  if (!found) return KuCommonError_outOfRange;
  *record = recordOf(database->records, *found);
  return KuCommonError_success;
}

// Writes only categories marked serialized, in table order (ordered_json keeps insertion order),
// as compact JSON.
KuCommonError KuDatabase_serialize(KuDatabase* database, KuCommonBuffer* buffer) {
  if (!database || !buffer) return KuCommonError_invalidArgument;
  return guarded([&]() -> KuCommonError {
    Json out = praxo::objectFor<Json>(welk::categories().size());
    const praxo::ReleaseOnExit<Json> releaseOut{out};
    for (const Category& category : welk::categories()) {
      if (category.serialized) out[category.name] = categoryToJson(category, recordOf(database->records, category));
    }
    // An indent of -1 gives no whitespace; the replace handler substitutes invalid UTF-8 in text
    // fields instead of throwing.
    const std::string text = out.dump(-1, ' ', false, Json::error_handler_t::replace);
    // A NUL is copied after the text so the data can be read as a C string, while length excludes
    // it.
    auto* data = static_cast<uint8_t*>(std::malloc(text.size() + 1));
    if (!data) return KuCommonError_outOfMemory;
    std::memcpy(data, text.c_str(), text.size() + 1);
    // The old contents are cleared only once the new text is ready, so an allocation failure
    // leaves buffer as it was.
    KuCommonBuffer_clear(buffer);
    buffer->data = data;
    buffer->length = text.size();
    buffer->owned = 1;
    return KuCommonError_success;
  });
}

// All-or-nothing: values load into a heap copy of the records and are committed only when every
// category passes, so a refused text changes nothing.
KuCommonError KuDatabase_parse(KuDatabase* database, const char* text) {
  if (!database || !text) return KuCommonError_invalidArgument;
  return guarded([&]() -> KuCommonError {
    Json in = Json::parse(text, nullptr, false);
    const praxo::ReleaseOnExit<Json> releaseIn{in};
    if (in.is_discarded() || !in.is_object()) return welk::kUnreadableText;
    auto staged = std::make_unique<KuDatabaseRecords>(database->records);
    for (const Category& category : welk::categories()) {
      auto found = in.find(category.name);
      // Categories not marked serialized are skipped even if the text names them; categories the
      // text omits keep their values.
      if (!category.serialized || found == in.end()) continue;
      if (!categoryFromJson(category, *found, recordOf(*staged, category))) return welk::kRefusedValue;
    }
    // The live transfer pointers and counts win over anything the text loaded into those fields,
    // so buffers under way are neither lost nor replaced.
    putTransfers(*staged, takeTransfers(database->records));
    database->records = *staged;
    return KuCommonError_success;
  });
}

// Returns the records to the same defaults as a fresh open, but keeps the transfers under way so
// close can still release their buffers.
KuCommonError KuDatabase_reset(KuDatabase* database) {
  if (!database) return KuCommonError_invalidArgument;
  const TransferFields transfers = takeTransfers(database->records);
  std::memset(&database->records, 0, sizeof database->records);
  welk::setDefaults(database->records);
  putTransfers(database->records, transfers);
  return KuCommonError_success;
}

// Builds an object with "mean" and "histogram" arrays from the record's two arrays. Each step runs
// only while result is success, so the first failure is returned and all later steps are skipped.
KuCommonError KuDatabaseAutoExposureStatistics_2_statistics(void* record, KuJsonValue* node) {
  if (!record || !node) return KuCommonError_invalidArgument;
  const auto* r = static_cast<const KuDatabaseAutoExposureStatistics_2*>(record);
  KuCommonError result = KuJsonValue_create2(KuJsonKind_object, node);
  KuJsonValue* mean = nullptr;
  KuJsonValue* histogram = nullptr;
  if (result == KuCommonError_success) result = KuJsonPath(node, "mean", &mean);
  if (result == KuCommonError_success) result = KuJsonValue_create2(KuJsonKind_array, mean);
  for (uint32_t value : r->mean) {
    if (result == KuCommonError_success) result = KuJsonValue_addIntegerToArray(mean, value);
  }
  if (result == KuCommonError_success) result = KuJsonPath(node, "histogram", &histogram);
  if (result == KuCommonError_success) result = KuJsonValue_create2(KuJsonKind_array, histogram);
  for (uint32_t value : r->histogram) {
    if (result == KuCommonError_success) result = KuJsonValue_addIntegerToArray(histogram, value);
  }
  return result;
}

}  // extern "C"
