// Development TEE client: the client calls checked the way a client library
// checks them, a simulated trusted OS that routes to the simulated OTP trusted
// application, failure injection and a call trace (teec_sim_controls.h).
#include "otp_ta_sim.h"

#include <tee_client_api.h>
#include <teec_sim_controls.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr uint32_t kContextMagic = 0x56435458;  // "VCTX"
constexpr uint32_t kSessionMagic = 0x56534553;  // "VSES"
constexpr uint32_t kBlockMagic = 0x5653484D;    // "VSHM"

enum class Step { context, session, shm, invoke };
constexpr std::array<std::string_view, 4> kStepNames = {"context", "session", "shm", "invoke"};

struct Controls {
  std::string bank_path;
  std::string trace_path;
  std::array<std::optional<TEEC_Result>, kStepNames.size()> fail;
  bool valid;
};

// One slot for each Step, in enum order: index i holds the result to inject for the step named
// kStepNames[i], so Step, kStepNames and this array must list the steps in the same order.
static struct { Controls controls; } g_sim;

// Each call opens the trace file for appending, writes one line and closes it again, so lines from
// separate contexts or processes are appended in call order; with no trace path set, or if the
// file cannot be opened, nothing is written.
void trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void trace(const char* fmt, ...) {
  if (g_sim.controls.trace_path.empty()) return;
  FILE* f = std::fopen(g_sim.controls.trace_path.c_str(), "a");
  if (!f) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(f, fmt, ap);
  va_end(ap);
  std::fputc('\n', f);
  std::fclose(f);
}

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// strtoull skips leading spaces and accepts a sign, wrapping "-1" into a huge value, so those
// first characters are refused up front; base 0 reads a 0x prefix as hexadecimal and a bare
// leading 0 as octal.
std::optional<TEEC_Result> parse_result(std::string_view text) {
  const std::string s(text);
  if (s.empty() || s[0] == '-' || s[0] == '+' || s[0] == ' ') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(s.c_str(), &end, 0);
  // Rejects overflow, trailing text and anything wider than 32 bits: "12abc" stops at 'a', and
  // "0x1ffffffff" parses but is above UINT32_MAX.
  if (errno != 0 || *end != '\0' || v > UINT32_MAX) return std::nullopt;
  return static_cast<TEEC_Result>(v);
}

// Parses "step=result[,step=result...]" into controls.fail. Empty text
// injects nothing; an empty or unknown item makes the whole text invalid.
bool parse_failures(std::string_view control, Controls& controls) {
  if (control.empty()) return true;
  // Walks the items one comma at a time; a repeated step keeps the last value. A trailing comma,
  // as in "shm=1,", leaves an empty item with no '=', so the whole text is refused.
  for (;;) {
    const size_t comma = control.find(',');
    const std::string_view item = control.substr(0, comma);
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos) return false;
    const auto step = std::find(kStepNames.begin(), kStepNames.end(), item.substr(0, eq));
    const std::optional<TEEC_Result> result = parse_result(item.substr(eq + 1));
    if (step == kStepNames.end() || !result) return false;
    controls.fail[static_cast<size_t>(step - kStepNames.begin())] = result;
    if (comma == std::string_view::npos) return true;
    control.remove_prefix(comma + 1);
  }
}

// Called by every TEEC_InitializeContext, so environment changes take effect at the next context;
// the whole Controls is rebuilt from scratch, so failures injected earlier do not survive a new
// read, and the replacement also applies to contexts and sessions that are already open.
void read_controls() {
  Controls c{};
  c.bank_path = env_or_empty(VORN_TEEC_ENV_FUSE_BANK);
  c.trace_path = env_or_empty(VORN_TEEC_ENV_TRACE);
  const std::string fail = env_or_empty(VORN_TEEC_ENV_FAIL);
  c.valid = parse_failures(fail, c);
  if (!c.valid)
    std::fprintf(stderr, "TEE client simulation: cannot read %s=\"%s\"\n", VORN_TEEC_ENV_FAIL, fail.c_str());
  g_sim.controls = c;
}

// Returns the configured result for this step or nullopt; callers test it, then dereference a
// second call to it.
std::optional<TEEC_Result> injected(Step step) { return g_sim.controls.fail[static_cast<size_t>(step)]; }

// Callers may pass a null origin pointer.
void set_origin(uint32_t* origin, uint32_t value) {
  if (origin) *origin = value;
}

// An open handle carries its kind's magic value; closing clears it, so a zeroed, closed or
// wrong-kind handle fails these checks and double closes are ignored.
bool context_open(const TEEC_Context* c) { return c && c->imp_magic == kContextMagic; }
bool session_open(const TEEC_Session* s) { return s && s->imp_magic == kSessionMagic; }
bool block_live(const TEEC_SharedMemory* m) { return m && m->imp_magic == kBlockMagic; }

bool login_known(uint32_t method) {
  constexpr std::array kMethods = {TEEC_LOGIN_PUBLIC,
                                   TEEC_LOGIN_USER,
                                   TEEC_LOGIN_GROUP,
                                   TEEC_LOGIN_APPLICATION,
                                   TEEC_LOGIN_USER_APPLICATION,
                                   TEEC_LOGIN_GROUP_APPLICATION};
  return std::find(kMethods.begin(), kMethods.end(), method) != kMethods.end();
}

// Only the group methods carry connection data; TEEC_OpenSession requires the data pointer to be
// non-null for exactly these methods and null for every other one.
bool login_takes_data(uint32_t method) { return method == TEEC_LOGIN_GROUP || method == TEEC_LOGIN_GROUP_APPLICATION; }

// Parameter i sits in the 4-bit field at bit 4*i, as TEEC_PARAM_TYPES packs them: slot 0 is the
// lowest nibble, slot 3 bits 12 to 15.
uint32_t param_type(uint32_t types, size_t i) { return (types >> (4 * i)) & 0xF; }

bool is_partial(uint32_t type) {
  return type == TEEC_MEMREF_PARTIAL_INPUT || type == TEEC_MEMREF_PARTIAL_OUTPUT || type == TEEC_MEMREF_PARTIAL_INOUT;
}

// Flags a registered block needs for a memory reference of this type.
uint32_t flags_needed(uint32_t type) {
  // A block flagged only TEEC_MEM_OUTPUT fails a TEEC_MEMREF_PARTIAL_INPUT reference, because
  // TEEC_MEM_INPUT is missing from its flags.
  switch (type) {
    case TEEC_MEMREF_PARTIAL_INPUT:
      return TEEC_MEM_INPUT;
    case TEEC_MEMREF_PARTIAL_OUTPUT:
      return TEEC_MEM_OUTPUT;
    case TEEC_MEMREF_PARTIAL_INOUT:
      return TEEC_MEM_INPUT | TEEC_MEM_OUTPUT;
    default:
      return 0;
  }
}

// Checks one parameter and gives the trusted side its view of it.
bool decode_param(uint32_t type, const TEEC_Parameter& p, OtpTaParam& out) {
  // Starts from an empty view, so value and none parameters reach the trusted side with no bytes.
  out = {type, {}};
  switch (type) {
    case TEEC_NONE:
    case TEEC_VALUE_INPUT:
    case TEEC_VALUE_OUTPUT:
    case TEEC_VALUE_INOUT:
      return true;
    case TEEC_MEMREF_TEMP_INPUT:
    case TEEC_MEMREF_TEMP_OUTPUT:
    case TEEC_MEMREF_TEMP_INOUT:
      // A temporary reference may have a null buffer only when its size is zero.
      if (!p.tmpref.buffer && p.tmpref.size != 0) return false;
      out.bytes = {static_cast<const uint8_t*>(p.tmpref.buffer), p.tmpref.size};
      return true;
    case TEEC_MEMREF_WHOLE:
      if (!block_live(p.memref.parent)) return false;
      out.bytes = {static_cast<const uint8_t*>(p.memref.parent->buffer), p.memref.parent->size};
      return true;
    default:
      break;
  }
  // Only partial references get here; any other type number, such as the undefined 4, fails the
  // is_partial test.
  if (!is_partial(type) || !block_live(p.memref.parent)) return false;
  const TEEC_SharedMemory& block = *p.memref.parent;
  if ((block.flags & flags_needed(type)) != flags_needed(type)) return false;
  // Checked as two comparisons so offset plus size can never overflow: with a block of 8, offset 4
  // and size 8 fails because 8 > 8 - 4, and offset SIZE_MAX fails the first comparison.
  if (p.memref.offset > block.size || p.memref.size > block.size - p.memref.offset) return false;
  out.bytes = {static_cast<const uint8_t*>(block.buffer) + p.memref.offset, p.memref.size};
  return true;
}

// Clears every slot first so no span from an earlier call is left behind; a null operation decodes
// as four empty TEEC_NONE parameters, and one bad parameter refuses the whole operation.
bool decode_operation(const TEEC_Operation* op, OtpTaParams& params) {
  params = {};
  if (!op) return true;
  for (size_t i = 0; i < params.size(); ++i) {
    if (!decode_param(param_type(op->paramTypes, i), op->params[i], params[i])) return false;
  }
  return true;
}

// Up to 32 bytes of the first parameter, as the trusted side received them.
std::string describe_bytes(std::span<const uint8_t> bytes) {
  constexpr size_t kShown = 32;
  std::string out;
  // Room for a space, two hex digits and the terminating NUL.
  char hex[4];
  for (size_t i = 0; i < bytes.size() && i < kShown; ++i) {
    std::snprintf(hex, sizeof hex, i ? " %02x" : "%02x", bytes[i]);
    out += hex;
  }
  if (bytes.size() > kShown) out += " ...";
  return out;
}

// Every return from TEEC_InvokeCommand goes through here, so each call leaves exactly one trace
// line showing the command, the packed types, the first parameter's bytes and the result.
TEEC_Result finish_invoke(uint32_t command, uint32_t types, const OtpTaParams& params, TEEC_Result result,
                          const char* note) {
  trace("TEEC_InvokeCommand cmd=0x%08" PRIx32 " types=0x%08" PRIx32 " p0=[%s] -> 0x%08" PRIx32 "%s", command, types,
        describe_bytes(params[0].bytes).c_str(), result, note);
  return result;
}

}  // namespace

extern "C" {

TEEC_Result TEEC_InitializeContext(const char* name, TEEC_Context* context) {
  read_controls();
  TEEC_Result r = TEEC_SUCCESS;
  const char* note = "";
  // Checks in this order: a null context or an unreadable failure control comes first and cannot
  // be masked by injection, then injection, then only the default TEE (null name) with a fuse bank
  // path set is found.
  if (!context || !g_sim.controls.valid)
    r = TEEC_ERROR_BAD_PARAMETERS;
  else if (injected(Step::context))
    r = *injected(Step::context), note = " (injected)";
  else if (name || g_sim.controls.bank_path.empty())
    r = TEEC_ERROR_ITEM_NOT_FOUND;
  // The context is written only on success, starting with no sessions and no blocks.
  if (r == TEEC_SUCCESS) *context = {kContextMagic, 0, 0};
  trace("TEEC_InitializeContext name=%s -> 0x%08" PRIx32 "%s", name ? name : "(default)", r, note);
  return r;
}

void TEEC_FinalizeContext(TEEC_Context* context) {
  if (!context_open(context)) {
    trace("TEEC_FinalizeContext ignored: context not open");
    return;
  }
  trace("TEEC_FinalizeContext sessions=%" PRIu32 " blocks=%" PRIu32, context->imp_sessions, context->imp_blocks);
  // Only marks the context closed; sessions and shared blocks still counted are traced but left as
  // they are.
  context->imp_magic = 0;
}

TEEC_Result TEEC_OpenSession(TEEC_Context* context, TEEC_Session* session, const TEEC_UUID* destination,
                             uint32_t connectionMethod, const void* connectionData, TEEC_Operation* operation,
                             uint32_t* returnOrigin) {
  OtpTaAnswer a{TEEC_SUCCESS, TEEC_ORIGIN_API};
  const char* note = "";
  // API checks come first and answer with origin TEEC_ORIGIN_API; an injected failure is reported
  // from the TEE, and only a call that passes both reaches the application, which refuses any
  // operation whose paramTypes is nonzero.
  if (!context_open(context) || !session || !destination || !login_known(connectionMethod) ||
      (connectionData != nullptr) != login_takes_data(connectionMethod))
    a.result = TEEC_ERROR_BAD_PARAMETERS;
  else if (injected(Step::session))
    a = {*injected(Step::session), TEEC_ORIGIN_TEE}, note = " (injected)";
  else
    a = otp_ta_open_session(*destination, connectionMethod, operation ? operation->paramTypes : 0);
  set_origin(returnOrigin, a.origin);
  if (a.result == TEEC_SUCCESS) {
    *session = {context, kSessionMagic};
    ++context->imp_sessions;
  }
  if (destination) {
    const TEEC_UUID& u = *destination;
    trace("TEEC_OpenSession uuid=%08" PRIx32
          "-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x"
          " login=%" PRIu32 " -> 0x%08" PRIx32 "%s",
          u.timeLow, u.timeMid, u.timeHiAndVersion, u.clockSeqAndNode[0], u.clockSeqAndNode[1], u.clockSeqAndNode[2],
          u.clockSeqAndNode[3], u.clockSeqAndNode[4], u.clockSeqAndNode[5], u.clockSeqAndNode[6], u.clockSeqAndNode[7],
          connectionMethod, a.result, note);
  } else {
    trace("TEEC_OpenSession uuid=(null) -> 0x%08" PRIx32, a.result);
  }
  return a.result;
}

void TEEC_CloseSession(TEEC_Session* session) {
  if (!session_open(session)) {
    trace("TEEC_CloseSession ignored: session not open");
    return;
  }
  // Decrements the count on the context the session was opened under.
  --session->imp_context->imp_sessions;
  session->imp_magic = 0;
  trace("TEEC_CloseSession");
}

TEEC_Result TEEC_AllocateSharedMemory(TEEC_Context* context, TEEC_SharedMemory* sharedMem) {
  TEEC_Result r = TEEC_SUCCESS;
  const char* note = "";
  constexpr uint32_t kKnownFlags = TEEC_MEM_INPUT | TEEC_MEM_OUTPUT;
  // Flags must name at least one direction and no bits beyond TEEC_MEM_INPUT and TEEC_MEM_OUTPUT;
  // the size limit is checked only after injection.
  if (!context_open(context) || !sharedMem || sharedMem->flags == 0 || (sharedMem->flags & ~kKnownFlags) != 0)
    r = TEEC_ERROR_BAD_PARAMETERS;
  else if (injected(Step::shm))
    r = *injected(Step::shm), note = " (injected)";
  else if (sharedMem->size > TEEC_CONFIG_SHAREDMEM_MAX_SIZE)
    r = TEEC_ERROR_OUT_OF_MEMORY;
  void* buffer = nullptr;
  if (r == TEEC_SUCCESS) {
    // A zero-size request still gets one byte, so every successful allocation has a non-null
    // buffer.
    buffer = std::calloc(sharedMem->size ? sharedMem->size : 1, 1);
    if (!buffer) r = TEEC_ERROR_OUT_OF_MEMORY;
  }
  // On any failure sharedMem is left untouched, so its buffer keeps whatever the caller put there.
  if (r == TEEC_SUCCESS) {
    sharedMem->buffer = buffer;
    sharedMem->imp_context = context;
    sharedMem->imp_magic = kBlockMagic;
    ++context->imp_blocks;
  }
  trace("TEEC_AllocateSharedMemory size=%zu flags=0x%" PRIx32 " -> 0x%08" PRIx32 "%s", sharedMem ? sharedMem->size : 0,
        sharedMem ? sharedMem->flags : 0, r, note);
  return r;
}

void TEEC_ReleaseSharedMemory(TEEC_SharedMemory* sharedMem) {
  if (!block_live(sharedMem)) {
    trace("TEEC_ReleaseSharedMemory ignored: block not allocated");
    return;
  }
  std::free(sharedMem->buffer);
  // Clearing the buffer and the magic makes a second release a traced no-op rather than a second
  // free.
  sharedMem->buffer = nullptr;
  --sharedMem->imp_context->imp_blocks;
  sharedMem->imp_magic = 0;
  trace("TEEC_ReleaseSharedMemory");
}

TEEC_Result TEEC_InvokeCommand(TEEC_Session* session, uint32_t commandID, TEEC_Operation* operation,
                               uint32_t* returnOrigin) {
  // Read before any check so the trace shows the caller's types even for a refused call.
  const uint32_t types = operation ? operation->paramTypes : 0;
  OtpTaParams params{};
  // Decoding happens before injection, so an injected invoke failure fires only for calls that are
  // well formed on the client side.
  if (!session_open(session) || !decode_operation(operation, params)) {
    set_origin(returnOrigin, TEEC_ORIGIN_API);
    return finish_invoke(commandID, types, {}, TEEC_ERROR_BAD_PARAMETERS, "");
  }
  if (injected(Step::invoke)) {
    set_origin(returnOrigin, TEEC_ORIGIN_TEE);
    return finish_invoke(commandID, types, {}, *injected(Step::invoke), " (injected)");
  }
  // The bank path is the one read at the latest context creation.
  const OtpTaAnswer a = otp_ta_invoke(g_sim.controls.bank_path.c_str(), commandID, types, params);
  set_origin(returnOrigin, a.origin);
  return finish_invoke(commandID, types, params, a.result, "");
}

}  // extern "C"
