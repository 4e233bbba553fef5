// Shell core: open, close and the request loop (permissions, dispatch by
// category, messages into the reply).
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quoin/ku_shell_handlers.h"
#include "shell_internal.h"

namespace quoin {

// Prints at level 3 and gives the code back, so a caller can trace and return in one step, as in
// return KU_SHELL_TRACE(result).
KuCommonError trace(const char* file, int line, const char* function, KuCommonError code) {
  traceAt(3, file, line, function, code);
  return code;
}

void traceAt(uint32_t level, const char* file, int line, const char* function, KuCommonError code) {
  KuCommonTracer_print(KuCommonTracerHandle, level, kTraceFormat, file, line, function, KuCommonError_text(code),
                       static_cast<int>(code));
}

// Walks back over continuation bytes (10xxxxxx) to the last lead byte and keeps length only if
// that character is complete. Example: bytes 61 C3 A9 cut at 2 find lead C3 at 1, need 2 bytes,
// have 1, so 1 is returned; cut at 3 they have 2, so 3 is returned.
size_t wholeCharacters(const char* text, size_t length) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  size_t lead = length;
  while (lead > 0 && (byte(lead - 1) & 0xC0) == 0x80) --lead;
  if (lead == 0 || byte(lead - 1) < 0xC0) return length;
  --lead;
  const size_t need = byte(lead) >= 0xF0 ? 4 : byte(lead) >= 0xE0 ? 3 : 2;
  return length - lead < need ? lead : length;
}

KuCommonError message(KuShell* shell, const char* format, ...) {
  char* text = static_cast<char*>(std::calloc(1, KU_SHELL_MESSAGE_SIZE));
  if (!text) return KuCommonError_outOfMemory;
  va_list args;
  va_start(args, format);
  const int wanted = std::vsnprintf(text, KU_SHELL_MESSAGE_SIZE, format, args);  // longer texts are cut, never overrun
  va_end(args);
  // vsnprintf returns the full length it wanted; when that does not fit, the kept text is trimmed
  // back to whole characters and the rest zeroed so it stays terminated.
  if (wanted >= KU_SHELL_MESSAGE_SIZE) {
    const size_t keep = wholeCharacters(text, KU_SHELL_MESSAGE_SIZE - 1);
    std::memset(text + keep, 0, KU_SHELL_MESSAGE_SIZE - keep);
  }
  const KuCommonError result = KuCommonLogger_messageSet(shell->logger, &text);
  std::free(text);  // null once the logger has taken it over
  return result;
}

// Maps the three codes clients are told about to a format whose one %s is the shell name; any
// other code gives null and callers send no message.
const char* codeMessage(KuCommonError code) {
  switch (code) {
    case KuCommonError_outOfRange:
      return kOutOfRange;
    case KuCommonError_wrongState:
      return kNotInitialized;
    case KuCommonError_wrongConfiguration:
      return kWrongConfiguration;
    default:
      return nullptr;
  }
}

}  // namespace quoin

namespace {

using quoin::message;

// Steps split into helpers still trace under the name of the step they belong to.
#define KU_SHELL_TRACE_AS(function, code) ::quoin::trace(__FILE_NAME__, __LINE__, (function), (code))

constexpr KuJsonWriterSettings kWriterSettings = {6, 0, {0, 0}};
// Maximum length handed to KuJsonUtility_shortenForDisplay for the Client and Server trace lines.
constexpr size_t kDisplayLimit = 50;

struct Registration {
  const char* category;
  KuShellHandler handler;
};

#define KU_SHELL_REGISTRATION(category, handler) Registration{category, handler},
// KU_SHELL_CATEGORIES applies the macro to each category and handler pair; each expansion ends in
// a comma, giving one initializer per category.
constexpr Registration kRegistrations[] = {KU_SHELL_CATEGORIES(KU_SHELL_REGISTRATION)};
#undef KU_SHELL_REGISTRATION

// Stores each handler in the map under its category text as a void*, which answer() casts back;
// the first failing add is traced and stops registration.
KuCommonError registerCategories(KuShell* shell) {
  for (const Registration& entry : kRegistrations) {
    const KuCommonError result = KuCommonMap_add(shell->map, entry.category, reinterpret_cast<void*>(entry.handler), 0);
    if (result) return KU_SHELL_TRACE(result);
  }
  return KuCommonError_success;
}

KuCommonError summary(bool isReply, const char* text) {
  const size_t length = std::strlen(text);
  // Allocated at the original's length + 1 and passed as the output size, so the shortened text is
  // bounded by it; an empty text gets one byte.
  char* shortened = static_cast<char*>(std::calloc(1, length + 1));
  if (!shortened) return KU_SHELL_TRACE(KuCommonError_outOfMemory);
  const KuCommonError result =
      KuJsonUtility_shortenForDisplay(text, text + length, kDisplayLimit, shortened, length + 1);
  if (result) {
    std::free(shortened);
    return KU_SHELL_TRACE(result);
  }
  KuCommonTracer_print(KuCommonTracerHandle, 1, isReply ? "Server: %s\n" : "Client: %s\n", shortened);
  std::free(shortened);
  return KuCommonError_success;
}

struct Permission {
  bool read;
  bool write;
};

// An absent or empty member, or an empty string, grants both directions; otherwise a direction is
// granted only when the text holds 'r' or 'w', so "r" allows reads alone and a non-string with no
// text denies both. The member is then removed so the reply does not echo it.
KuCommonError permissionCheck(KuJsonValue* reply, Permission* permission) {
  // Looked up, not made: an absent member would be added only to be removed.
  KuJsonValue* node = KuJsonValue_member(reply, "permission");
  const char* text = quoin::textOf(node);
  const bool unrestricted = KuJsonValue_isEmpty(node) || (text[0] == '\0' && quoin::isText(node));
  permission->read = unrestricted || std::strchr(text, 'r') != nullptr;
  permission->write = unrestricted || std::strchr(text, 'w') != nullptr;
  if (!node) return KuCommonError_success;
  const KuCommonError result = KuJsonValue_removeMemberFromObject(reply, "permission");
  if (result) return KU_SHELL_TRACE(result);
  return KuCommonError_success;
}

// Every message pending after the item goes into its reply, so none can reach
// another item's reply. Messages that cannot be appended are dropped.
KuCommonError failed(KuShell* shell, KuJsonValue* reply) {
  KuCommonError first = KuCommonError_success;
  KuJsonValue* messages = nullptr;
  for (;;) {
    char* text = nullptr;
    // Messages are taken until messageGet reports KuCommonError_outOfRange. After the first
    // failure later messages are still taken and freed but not appended, so the logger is emptied
    // either way and that first failure is returned.
    const KuCommonError got = KuCommonLogger_messageGet(shell->logger, &text);
    if (got == KuCommonError_outOfRange) break;
    if (got) {
      if (!first) first = KU_SHELL_TRACE(got);
      break;
    }
    KuCommonError result = first;
    if (!result && !messages) result = KuJsonPath(reply, "message", &messages);
    if (!result) result = KuJsonValue_addStringToArray(messages, text);
    std::free(text);
    if (result && !first) first = KU_SHELL_TRACE(result);
  }
  return first;
}

// Steps of one item up to the drain: permission, dispatch, removing a write's value.
KuCommonError answer(KuShell* shell, KuJsonValue* reply) {
  KuJsonValue* value = nullptr;
  KuCommonError result = KuJsonPath(reply, "value", &value);
  if (result) return KU_SHELL_TRACE_AS("single", result);
  // A request item without a value, or with an empty one, is a read.
  shell->isRead = KuJsonValue_isEmpty(value);
  // Copies: the reply's members move when members are added or removed.
  const quoin::HeapText categoryCopy(strdup(quoin::textOf(KuJsonValue_member(reply, "category"))));
  const quoin::HeapText keyCopy(strdup(quoin::textOf(KuJsonValue_member(reply, "key"))));
  if (!categoryCopy || !keyCopy) return KU_SHELL_TRACE_AS("single", KuCommonError_outOfMemory);
  const char* category = categoryCopy.get();
  const char* key = keyCopy.get();

  Permission permission{};
  // If the permission member cannot be removed, the item is neither dispatched nor answered with a
  // message; only a write's value is still removed below.
  if (permissionCheck(reply, &permission) == KuCommonError_success) {
    if (!(shell->isRead ? permission.read : permission.write)) {
      KU_SHELL_TRACE_AS("single", KuCommonError_permissionDenied);
      result = message(shell, shell->isRead ? quoin::kReadDenied : quoin::kWriteDenied, shell->name);
      if (result) KU_SHELL_TRACE_AS("single", result);
    } else {
      void* found = nullptr;
      result = KuCommonMap_get(shell->map, category, &found);
      if (result == KuCommonError_outOfRange) {
        result = message(shell, quoin::kCategoryUnknown, shell->name, category);
        if (result) return KU_SHELL_TRACE_AS("single", result);
      } else if (result) {
        KU_SHELL_TRACE_AS("single", result);
      } else {
        // Fetched again: permissionCheck may have removed a member, which can move value away from
        // where the first lookup found it.
        result = KuJsonPath(reply, "value", &value);
        if (result) return KU_SHELL_TRACE_AS("single", result);
        const auto handler = reinterpret_cast<KuShellHandler>(found);
        const KuCommonError handled = handler(shell, key, value);
        // KuCommonError_notSupported, the unknownKey code of every table here except RGT, is
        // answered as an unknown key naming category and key; codes with a codeMessage get that
        // message, and other codes stay silent.
        if (handled == KuCommonError_notSupported) {
          result = message(shell, quoin::kKeyUnknown, shell->name, category, key);
        } else if (const char* format = quoin::codeMessage(handled)) {
          result = message(shell, format, shell->name);
        }
        if (result) return KU_SHELL_TRACE_AS("single", result);
      }
    }
  }
  // A write's reply echoes the item without its value; a read keeps the value the handler filled
  // in.
  if (!shell->isRead) {
    result = KuJsonValue_removeMemberFromObject(reply, "value");
    if (result) return KU_SHELL_TRACE_AS("single", result);
  }
  return KuCommonError_success;
}

KuCommonError single(KuShell* shell, const KuJsonValue* item, KuJsonValue** reply) {
  KuCommonError result = KuJsonValue_clone(item, reply);
  // On a failed clone the reply becomes a JSON null if one can be made, or null otherwise, which
  // ends answerAll's loop; failed() is still called to drain the pending messages.
  if (result) {
    KU_SHELL_TRACE(result);
    if (KuJsonValue_create(KuJsonKind_null, reply)) *reply = nullptr;
    failed(shell, nullptr);
    return result;
  }
  result = answer(shell, *reply);
  const KuCommonError drained = failed(shell, *reply);
  if (drained) KU_SHELL_TRACE(drained);
  return result ? result : drained;
}

// A push deferred by a write whose later items never reached an accessor
// (unknown key, refused permission) still runs; its message joins the last reply.
void flushLeftover(KuShell* shell, KuJsonValue* replies) {
  // Only a failure of the deferred hook goes further: its code's message, if any, is logged and
  // drained into the last reply, or with no reply when the array is empty.
  const KuCommonError result = quoin::flushPending(shell);
  if (!result) return;
  const char* format = quoin::codeMessage(result);
  const KuCommonError handed = format ? message(shell, format, shell->name) : KuCommonError_success;
  if (handed) KU_SHELL_TRACE_AS("KuShell_process", handed);
  const uint64_t size = KuJsonValue_size(replies);
  failed(shell, size ? KuJsonValue_item(replies, size - 1) : nullptr);
}

// Item failures are traced, never returned, so a reply is still produced. A root that is neither
// object nor array leaves *reply untouched and processLocked answers null.
KuCommonError answerAll(KuShell* shell, quoin::RootKind kind, KuJsonValue* request, KuJsonValue** reply) {
  if (kind == quoin::RootKind::object) {
    shell->itemIndex = shell->itemCount = 1;
    const KuCommonError result = single(shell, request, reply);
    if (result) KU_SHELL_TRACE_AS("KuShell_process", result);
    return KuCommonError_success;
  }
  if (kind != quoin::RootKind::array) return KuCommonError_success;
  KuCommonError result = KuJsonValue_create(KuJsonKind_array, reply);
  if (result) {
    *reply = nullptr;
    return KU_SHELL_TRACE_AS("KuShell_process", result);
  }
  shell->itemCount = KuJsonValue_size(request);
  // itemIndex counts from 1; the loop stops early when an item yields no reply or its reply cannot
  // be appended, and that reply is deleted.
  for (uint64_t i = 0; i < shell->itemCount; ++i) {
    shell->itemIndex = i + 1;
    KuJsonValue* itemReply = nullptr;
    single(shell, KuJsonValue_item(request, i), &itemReply);
    if (!itemReply) break;
    result = KuJsonValue_addValueToArray(*reply, &itemReply);
    if (result) {
      KuJsonValue_delete(&itemReply);
      KU_SHELL_TRACE_AS("KuShell_process", result);
      break;
    }
  }
  flushLeftover(shell, *reply);
  return KuCommonError_success;
}

KuCommonError processLocked(KuShell* shell, const char* request, char** replyText) {
  KuJsonValue* reply = nullptr;
  // If the request summary fails, parsing is skipped and the client gets null; a parse failure
  // returns with no reply text at all.
  KuCommonError result = summary(false, request);
  if (result) {
    KU_SHELL_TRACE_AS("KuShell_process", result);
  } else {
    KuJsonValue* parsed = nullptr;
    result = KuJsonReader_parse(shell->reader, request, request + std::strlen(request), &parsed);
    if (result) return KU_SHELL_TRACE_AS("KuShell_process", result);
    // The deferred hook, last before hook and item counters are reset per request, so nothing
    // carries over from an earlier one.
    quoin::clearPending(shell);
    shell->lastBefore = nullptr;
    shell->itemIndex = shell->itemCount = 0;
    answerAll(shell, quoin::rootKindOf(request), parsed, &reply);
    KuJsonValue_delete(&parsed);
  }
  if (!reply && KuJsonValue_create(KuJsonKind_null, &reply))
    return KU_SHELL_TRACE_AS("KuShell_process", KuCommonError_outOfMemory);
  result = KuJsonWriter_stringify(shell->writer, reply, replyText);
  KuJsonValue_delete(&reply);
  if (result) return KU_SHELL_TRACE_AS("KuShell_process", result);
  result = summary(true, *replyText);
  if (result) {
    KuShell_freeReply(replyText);
    return KU_SHELL_TRACE_AS("KuShell_process", result);
  }
  return KuCommonError_success;
}

}  // namespace

extern "C" {

KuCommonError KuShell_open(const KuShellConfig* config, KuShell** shell) {
  if (!config || !shell) return KU_SHELL_TRACE(KuCommonError_invalidArgument);
  auto* made = static_cast<KuShell*>(std::calloc(1, sizeof(KuShell)));
  *shell = made;
  if (!made) return KU_SHELL_TRACE(KuCommonError_outOfMemory);
  std::snprintf(made->name, sizeof made->name, "%s", KU_SHELL_NAME);
  made->database = config->database;
  made->driver = config->driver;
  made->logger = config->logger;
  void* report = nullptr;
  KuCommonError result = KuDatabase_query(made->database, "RPT", &report);
  if (!result) result = KuCommonMap_open(&made->map);
  if (!result) result = registerCategories(made);
  if (!result) result = KuJsonReader_open(&made->reader);
  if (!result) result = KuJsonWriter_open(&kWriterSettings, &made->writer);
  if (!result) result = KuCommonSemaphore_open(0, &made->semaphore);
  return result ? KU_SHELL_TRACE(result) : KuCommonError_success;
}

// Closes the semaphore, then the map; a failure returns at once with the shell still allocated and
// *shell unchanged.
KuCommonError KuShell_close(KuShell** shell) {
  if (!shell || !*shell) return KU_SHELL_TRACE(KuCommonError_invalidArgument);
  KuShell* s = *shell;
  KuCommonError result = s->semaphore ? KuCommonSemaphore_close(&s->semaphore) : KuCommonError_success;
  if (result) return KU_SHELL_TRACE(result);
  result = s->map ? KuCommonMap_close(&s->map) : KuCommonError_success;
  if (result) return KU_SHELL_TRACE(result);
  // The reader and writer have no close call in the JSON interface: they stay.
  std::free(s);
  *shell = nullptr;
  return KuCommonError_success;
}

KuCommonError KuShell_process(KuShell* shell, const char* request, char** reply) {
  if (!shell || !request || !reply) return KU_SHELL_TRACE(KuCommonError_invalidArgument);
  *reply = nullptr;
  KuCommonSemaphore_wait(shell->semaphore, 0);
  KuCommonError result = processLocked(shell, request, reply);
  const KuCommonError posted = KuCommonSemaphore_post(shell->semaphore);
  if (!result && posted) {
    KuShell_freeReply(reply);
    result = KU_SHELL_TRACE(posted);
  }
  return result;
}

// The writer's text is a heap text (malloc), like every text the JSON and
// common libraries hand over.
void KuShell_freeReply(char** reply) {
  if (!reply) return;
  std::free(*reply);
  *reply = nullptr;
}

}  // extern "C"
