// Value access helpers and the hook protocol (refresh before, push after,
// pushes deferred to the end of a request array or the next change of hook).
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell_internal.h"

namespace {

// Traces under the accessor name handed down from the public function rather than __func__, so a
// failure inside frame or a move lambda is reported as, say, KuShellAccess_bool. Callers return
// its result as their error.
#define KU_ACCESS_TRACE(name, code) ::quoin::trace(__FILE_NAME__, __LINE__, (name), (code))

// A deferred hook runs with the record and in the direction of the item that
// deferred it, so a push of written values is not dropped by a later read item.
KuCommonError runPending(KuShell* shell, const char* name) {
  // The item now being answered keeps its own direction: it is saved here and restored once the
  // deferred push has run.
  const bool isRead = shell->isRead;
  // The push runs in the direction of the item that deferred it, so written values are pushed as a
  // write even when a read item sets off the run.
  shell->isRead = shell->pendingIsRead;
  const KuCommonError result = shell->pendingAfter(shell, shell->pendingOwner);
  shell->isRead = isRead;
  // This is set on failure as well, so flushPending at the end of the request does not retry.
  // KuShellAccess_after looks at pendingDone instead, and does retry.
  shell->pendingTried = true;
  if (result) return KU_ACCESS_TRACE(name, result);  // still pending: the next hook change tries it again
  shell->pendingDone = true;
  return KuCommonError_success;
}

// When done is true, the push has already run and so counts as tried; when false, it is still
// owed. The current direction is captured as the pending one.
void setPending(KuShell* shell, KuShellHook hook, void* owner, bool done) {
  shell->pendingAfter = hook;
  shell->pendingOwner = owner;
  shell->pendingIsRead = shell->isRead;
  shell->pendingDone = done;
  shell->pendingTried = done;
}

// The four steps every accessor shares: resolve the member, refresh, move, push.
template <typename MoveFn>
KuCommonError frame(const char* name, KuShell* shell, void* owner, KuJsonValue* value, const char* member,
                    KuShellHook before, KuShellHook after, MoveFn&& move) {
  // member is "current" or "currentText". A path failure returns before any hook runs, so a
  // malformed value node neither refreshes nor pushes.
  KuJsonValue* current = nullptr;
  KuCommonError result = KuJsonPath(value, member, &current);
  if (result) return KU_ACCESS_TRACE(name, result);
  // The refresh comes first so that a read sees the record as the refresh hook leaves it.
  // KuShellAccess_before reports only message failures, so a failed refresh does not stop the
  // move.
  result = KuShellAccess_before(shell, owner, before);
  if (result) return KU_ACCESS_TRACE(name, result);
  // Only the base64 move clears this, for a read of an empty block. Then neither this push nor a
  // deferred one is run from this item.
  bool runAfter = true;
  result = move(current, &runAfter);
  // A failed move returns without the push, though the field may already be partly written,
  // because writeLevel stops at the first bad element.
  if (result) return KU_ACCESS_TRACE(name, result);
  if (!runAfter) return KuCommonError_success;
  result = KuShellAccess_after(shell, owner, after);
  if (result) return KU_ACCESS_TRACE(name, result);
  return KuCommonError_success;
}

// Doubles below this narrow to a finite float: the largest float's shortest
// text ("3.4028235e+38") reads as a double just above it and must be taken.
constexpr double kFloatLimit = 0x1.ffffffp127;

// A boolean element takes one byte, a float32 four and a float64 eight. An integer element uses
// the width the caller passes.
enum class Element : uint8_t { boolean, integer, float32, float64 };

// A numeric field of up to three dimensions, stored row-major at its declared
// sizes; rows limits how many outermost elements move.
struct Numeric {
  Element element;
  bool isSigned;
  uint32_t width;
  void* field;
  // Rank 0 is a single element at index 0. Ranks 1 to 3 use dims[0] through dims[rank - 1] and
  // ignore the rest.
  int rank;
  uint64_t dims[3];
  // Every constructor in this file sets rows to dims[0], so the whole outermost dimension moves.
  uint64_t rows;
};

// Counts the elements spanned by one step at level, which is the product of the deeper dimensions.
// For dims {2, 3, 4}, level 0 gives 12, level 1 gives 4 and level 2 gives 1; rank 0 gives 1.
uint64_t strideBelow(const Numeric& n, int level) {
  uint64_t stride = 1;
  for (int l = level + 1; l < n.rank; ++l) stride *= n.dims[l];
  return stride;
}

// index counts elements, not bytes: a float sits at index * 4, a double at index * 8 and a boolean
// at index.
KuCommonError readElement(const Numeric& n, uint64_t index, KuJsonValue* node) {
  auto* bytes = static_cast<uint8_t*>(n.field);
  switch (n.element) {
    case Element::boolean:
      // Any nonzero byte reads as true.
      return KuJsonValue_assignAsBoolean(node, bytes[index] != 0);
    case Element::float32: {
      float value = 0;
      // memcpy reads the element without requiring the byte pointer to be float-aligned.
      std::memcpy(&value, bytes + index * 4, 4);
      return KuJsonValue_assignAsFloat(node, quoin::shortestDouble(value));
    }
    case Element::float64: {
      double value = 0;
      std::memcpy(&value, bytes + index * 8, 8);
      return KuJsonValue_assignAsFloat(node, value);
    }
    // Integers fall through to the shared conversion below.
    case Element::integer:
      break;
  }
  // Widened to signed 64 bits: an unsigned 64-bit value above 2^63 - 1 reads
  // negative and, written back, stores the same bits.
  return KuJsonValue_assignAsInteger(node, KuCommonConvert_integer2Binary_(n.isSigned, n.field, n.width, index));
}

// Each branch returns the error and leaves the element untouched when the node cannot be read as
// the element's kind.
KuCommonError writeElement(const Numeric& n, uint64_t index, const KuJsonValue* node) {
  auto* bytes = static_cast<uint8_t*>(n.field);
  switch (n.element) {
    case Element::boolean: {
      bool value = false;
      const KuCommonError result = KuJsonValue_asBoolean(node, &value);
      if (!result) bytes[index] = value ? 1 : 0;
      return result;
    }
    case Element::float32: {
      double value = 0;
      const KuCommonError result = KuJsonValue_asFloat(node, &value);
      if (result) return result;
      // NaN also fails this comparison. So NaN, infinities and magnitudes that would round to
      // infinity are refused, and the element keeps its value: 3.4028235e+38 is taken, 3.5e+38 is
      // not.
      if (!(std::fabs(value) < kFloatLimit)) return KuCommonError_outOfRange;
      const auto narrow = static_cast<float>(value);
      std::memcpy(bytes + index * 4, &narrow, 4);
      return KuCommonError_success;
    }
    case Element::float64: {
      double value = 0;
      const KuCommonError result = KuJsonValue_asFloat(node, &value);
      // A double is stored exactly as read, with no range check.
      if (!result) std::memcpy(bytes + index * 8, &value, 8);
      return result;
    }
    case Element::integer:
      break;
  }
  int64_t value = 0;
  const KuCommonError result = KuJsonValue_asInteger(node, &value);
  // The node is read as a signed 64-bit integer and then handed, with the field's width and
  // element index, to KuCommonConvert_integer2Binary, whose result is returned.
  return result ? result : KuCommonConvert_integer2Binary(n.field, n.width, index, value);
}

// Only the outermost level is limited by rows; inner levels always move their full declared size.
uint64_t movedAt(const Numeric& n, int level) { return level == 0 ? n.rows : n.dims[level]; }

// Builds nested arrays level by level. With floats22 at rows 2 and columns 3, node becomes [[e0,
// e1, e2], [e3, e4, e5]], and item [i][j] reads element i * 3 + j.
KuCommonError readLevel(const Numeric& n, KuJsonValue* node, int level, uint64_t base) {
  if (level == n.rank) return readElement(n, base, node);
  // Whatever node held is replaced by an array. A null item from KuJsonValue_item is reported as
  // outOfMemory, and the loop stops at the first error.
  KuCommonError result = KuJsonValue_create2(KuJsonKind_array, node);
  const uint64_t stride = strideBelow(n, level);
  for (uint64_t i = 0; !result && i < movedAt(n, level); ++i) {
    KuJsonValue* item = KuJsonValue_item(node, i);
    result = item ? readLevel(n, item, level + 1, base + i * stride) : KuCommonError_outOfMemory;
  }
  return result;
}

KuCommonError writeLevel(const Numeric& n, KuJsonValue* node, int level, uint64_t base) {
  if (level == n.rank) return writeElement(n, base, node);
  // Writes follow the request's shape: a node that quoin::isFilledArray refuses leaves this level
  // of the field untouched and still succeeds.
  if (!quoin::isFilledArray(node)) return KuCommonError_success;  // nothing to take
  // A shorter array writes a prefix and a longer one is cut. Given [7, 8], a 4-element field
  // changes only elements 0 and 1; given [1, 2, 3, 4, 5], the 5 is ignored.
  const uint64_t count = std::min(movedAt(n, level), KuJsonValue_size(node));
  const uint64_t stride = strideBelow(n, level);
  KuCommonError result = KuCommonError_success;
  // The first failing element stops the write; elements before it stay written.
  for (uint64_t i = 0; !result && i < count; ++i)
    result = writeLevel(n, KuJsonValue_item(node, i), level + 1, base + i * stride);
  return result;
}

KuCommonError moveNumeric(const char* name, KuShell* shell, void* owner, KuJsonValue* value, const Numeric& n,
                          KuShellHook before, KuShellHook after) {
  // Arguments are checked before frame, so a null field fails without running either hook.
  // shell->isRead then picks the direction for the whole field.
  if (!shell || !value || !n.field) return KU_ACCESS_TRACE(name, KuCommonError_invalidArgument);
  return frame(name, shell, owner, value, "current", before, after, [&](KuJsonValue* current, bool*) {
    return shell->isRead ? readLevel(n, current, 0, 0) : writeLevel(n, current, 0, 0);
  });
}

Numeric integers(bool isSigned, void* field, uint32_t width, int rank, uint64_t d1, uint64_t d2, uint64_t d3) {
  // An integer field of the given rank; callers pass 0 for unused dims.
  return Numeric{Element::integer, isSigned, width, field, rank, {d1, d2, d3}, d1};
}

Numeric reals(Element element, void* field, int rank, uint64_t d1, uint64_t d2, uint64_t d3) {
  // Reals ignore signedness, and the element fixes the width: 8 for float64, 4 for float32.
  return Numeric{element, false, element == Element::float64 ? 8u : 4u, field, rank, {d1, d2, d3}, d1};
}

// Clears each buffer (skipped when the array is null), frees the array and zeroes the count, so
// afterwards the pair reads as empty.
void releaseBuffers(uint64_t* count, KuCommonBuffer** buffers) {
  for (uint64_t i = 0; *buffers && i < *count; ++i) KuCommonBuffer_clear(&(*buffers)[i]);
  std::free(*buffers);
  *buffers = nullptr;
  *count = 0;
}

}  // namespace

// At the end of a request, runs only a push that was deferred and never tried. One that already
// ran, whether it succeeded or failed, is left alone.
KuCommonError quoin::flushPending(KuShell* shell) {
  if (!shell->pendingAfter || shell->pendingTried) return KuCommonError_success;
  return runPending(shell, __func__);
}

// After this, flushPending has nothing to run. pendingIsRead is reset by hand because setPending
// copied the current direction.
void quoin::clearPending(KuShell* shell) {
  setPending(shell, nullptr, nullptr, false);
  shell->pendingIsRead = false;
}

extern "C" {

KuCommonError KuShellAccess_before(KuShell* shell, void* owner, KuShellHook hook) {
  // A refresh runs once for a run of items sharing the hook: it is skipped while it equals the
  // last one that succeeded, whatever the owner. A failing refresh is not recorded, so the next
  // item tries it again.
  if (!hook || hook == shell->lastBefore) return KuCommonError_success;
  const KuCommonError result = hook(shell, owner);
  if (result == KuCommonError_success) {
    shell->lastBefore = hook;
    return KuCommonError_success;
  }
  // wrongState becomes a client message saying streaming is needed; only a failure to hand that
  // message on is returned.
  if (result == KuCommonError_wrongState) {
    const KuCommonError handed = quoin::message(shell, quoin::kStreamingNeeded, shell->name);
    if (handed) return KU_SHELL_TRACE(handed);
  }
  // Any other refresh failure is traced and swallowed, and the move goes on with the record as it
  // stands.
  quoin::traceAt(0, __FILE_NAME__, __LINE__, __func__, result);
  return KuCommonError_success;
}

KuCommonError KuShellAccess_after(KuShell* shell, void* owner, KuShellHook hook) {
  // With itemCount 3, pushes keep being deferred until itemIndex reaches 3.
  const bool isLast = shell->itemIndex >= shell->itemCount;
  if (hook) {
    // A different hook, owner or direction ends the run of items that one deferred push can cover.
    const bool otherHook =
        shell->pendingAfter != hook || shell->pendingOwner != owner || shell->pendingIsRead != shell->isRead;
    // The earlier push runs before this one is recorded, so pushes keep request order. If it
    // fails, this item ends and the new push is not deferred.
    if (shell->pendingAfter && otherHook && !shell->pendingDone) {
      const KuCommonError result = runPending(shell, __func__);
      if (result) return result;
    }
    // The same hook, owner and direction just re-record the pending push, so a run of items pushes
    // once.
    if (!isLast) {
      setPending(shell, hook, owner, false);
      return KuCommonError_success;
    }
    // This push stands for every deferral of it: failed or not, it is not run
    // again at the end of the request.
    const KuCommonError result = hook(shell, owner);
    setPending(shell, hook, owner, result == KuCommonError_success);
    shell->pendingTried = true;
    if (result) return KU_SHELL_TRACE(result);
    return KuCommonError_success;
  }
  // An item without a push hook only flushes, and only when it is the last item. Because
  // pendingDone stays false after a failure, this also retries a deferred push that failed
  // earlier.
  if (!isLast || !shell->pendingAfter || shell->pendingDone) return KuCommonError_success;
  return runPending(shell, __func__);
}

KuCommonError KuShellAccess_bool(KuShell* shell, void* owner, KuJsonValue* value, bool* field, KuShellHook before,
                                 KuShellHook after) {
  // Rank 0: a single byte at index 0, read as true when nonzero.
  return moveNumeric(__func__, shell, owner, value, Numeric{Element::boolean, false, 1, field, 0, {1, 0, 0}, 1}, before,
                     after);
}

KuCommonError KuShellAccess_bools(KuShell* shell, void* owner, KuJsonValue* value, bool* field, uint64_t count,
                                  KuShellHook before, KuShellHook after) {
  // count consecutive bool bytes, moved as a flat JSON array.
  return moveNumeric(__func__, shell, owner, value, Numeric{Element::boolean, false, 1, field, 1, {count, 0, 0}, count},
                     before, after);
}

KuCommonError KuShellAccess_integer(KuShell* shell, void* owner, KuJsonValue* value, bool isSigned, void* field,
                                    uint32_t width, KuShellHook before, KuShellHook after) {
  return moveNumeric(__func__, shell, owner, value, integers(isSigned, field, width, 0, 1, 0, 0), before, after);
}

KuCommonError KuShellAccess_integers(KuShell* shell, void* owner, KuJsonValue* value, bool isSigned, void* field,
                                     uint32_t width, uint64_t count, KuShellHook before, KuShellHook after) {
  return moveNumeric(__func__, shell, owner, value, integers(isSigned, field, width, 1, count, 0, 0), before, after);
}

KuCommonError KuShellAccess_integers22(KuShell* shell, void* owner, KuJsonValue* value, bool isSigned, void* field,
                                       uint32_t width, uint64_t rows, uint64_t columns, KuShellHook before,
                                       KuShellHook after) {
  // Row-major, rows by columns, laid out as in floats22 below.
  return moveNumeric(__func__, shell, owner, value, integers(isSigned, field, width, 2, rows, columns, 0), before,
                     after);
}

KuCommonError KuShellAccess_integers33(KuShell* shell, void* owner, KuJsonValue* value, bool isSigned, void* field,
                                       uint32_t width, uint64_t d1, uint64_t d2, uint64_t d3, KuShellHook before,
                                       KuShellHook after) {
  // Row-major d1 x d2 x d3: element [i][j][k] sits at i * d2 * d3 + j * d3 + k.
  return moveNumeric(__func__, shell, owner, value, integers(isSigned, field, width, 3, d1, d2, d3), before, after);
}

KuCommonError KuShellAccess_float(KuShell* shell, void* owner, KuJsonValue* value, float* field, KuShellHook before,
                                  KuShellHook after) {
  return moveNumeric(__func__, shell, owner, value, reals(Element::float32, field, 0, 1, 0, 0), before, after);
}

KuCommonError KuShellAccess_floats(KuShell* shell, void* owner, KuJsonValue* value, float* field, uint64_t count,
                                   KuShellHook before, KuShellHook after) {
  return moveNumeric(__func__, shell, owner, value, reals(Element::float32, field, 1, count, 0, 0), before, after);
}

// rows may be fewer than the field's declared rows; columns is the declared row length.
KuCommonError KuShellAccess_floats22(KuShell* shell, void* owner, KuJsonValue* value, float* field, uint64_t rows,
                                     uint64_t columns, KuShellHook before, KuShellHook after) {
  return moveNumeric(__func__, shell, owner, value, reals(Element::float32, field, 2, rows, columns, 0), before, after);
}

KuCommonError KuShellAccess_floats33(KuShell* shell, void* owner, KuJsonValue* value, float* field, uint64_t d1,
                                     uint64_t d2, uint64_t d3, KuShellHook before, KuShellHook after) {
  return moveNumeric(__func__, shell, owner, value, reals(Element::float32, field, 3, d1, d2, d3), before, after);
}

KuCommonError KuShellAccess_double(KuShell* shell, void* owner, KuJsonValue* value, double* field, KuShellHook before,
                                   KuShellHook after) {
  return moveNumeric(__func__, shell, owner, value, reals(Element::float64, field, 0, 1, 0, 0), before, after);
}

KuCommonError KuShellAccess_doubles(KuShell* shell, void* owner, KuJsonValue* value, double* field, uint64_t count,
                                    KuShellHook before, KuShellHook after) {
  return moveNumeric(__func__, shell, owner, value, reals(Element::float64, field, 1, count, 0, 0), before, after);
}

KuCommonError KuShellAccess_string(KuShell* shell, void* owner, KuJsonValue* value, char* field, size_t size,
                                   KuShellHook before, KuShellHook after) {
  // A zero size is refused because the write keeps up to size - 1 bytes.
  if (!shell || !value || !field || size == 0) return KU_SHELL_TRACE(KuCommonError_invalidArgument);
  return frame(__func__, shell, owner, value, "current", before, after, [&](KuJsonValue* current, bool*) {
    if (shell->isRead) {
      const quoin::HeapText text(strndup(field, size));  // the field may fill its size without a terminator
      return text ? KuJsonValue_assignAsString(current, text.get()) : KuCommonError_outOfMemory;
    }
    // A "current" that is not text leaves the field as it is.
    if (!quoin::isText(current)) return KuCommonError_success;
    const char* text = quoin::textOf(current);
    // keep is at most size - 1: with size 8 and the text "exposure" (8 bytes), keep is 7.
    size_t keep = strnlen(text, size - 1);  // always room for the terminator
    // text[keep] is nonzero only when the text was cut, and then the cut length goes through
    // quoin::wholeCharacters.
    if (text[keep] != '\0') keep = quoin::wholeCharacters(text, keep);
    // Zeroing the whole field first leaves no bytes of an older, longer value behind the new text.
    std::memset(field, 0, size);
    std::memcpy(field, text, keep);
    return KuCommonError_success;
  });
}

KuCommonError KuShellAccess_option(KuShell* shell, void* owner, KuJsonValue* value, bool isSigned, void* field,
                                   uint32_t width, KuShellHook before, KuShellHook after) {
  if (!shell || !value || !field) return KU_SHELL_TRACE(KuCommonError_invalidArgument);
  return frame(__func__, shell, owner, value, "currentText", before, after, [&](KuJsonValue* current, bool*) {
    if (shell->isRead) {
      // The longest 64-bit decimal, -9223372036854775808, is 20 characters plus the terminator.
      char text[24] = {};  // room for any 64-bit value
      std::snprintf(text, sizeof text, "%ld",
                    static_cast<long>(KuCommonConvert_integer2Binary_(isSigned, field, width, 0)));
      return KuJsonValue_assignAsString(current, text);
    }
    const char* text = quoin::textOf(current);
    char* end = nullptr;
    errno = 0;
    // strtoll skips leading white space and stops at the first non-digit, so "  12abc" stores 12.
    // A value beyond the long long range sets errno and is dropped.
    const long long parsed = std::strtoll(text, &end, 10);
    if (errno || end == text) return KuCommonError_success;  // not a number: the field stays
    // The parsed value goes through the same integer conversion as numeric writes, at element 0.
    return KuCommonConvert_integer2Binary(field, width, 0, parsed);
  });
}

KuCommonError KuShellAccess_curve(KuShell* shell, void* owner, KuJsonValue* value, KuShellPoint* points, uint64_t count,
                                  KuShellHook before, KuShellHook after) {
  if (!shell || !value || !points) return KU_SHELL_TRACE(KuCommonError_invalidArgument);
  return frame(__func__, shell, owner, value, "current", before, after, [&](KuJsonValue* current, bool*) {
    // Each KuShellPoint is moved as a row [x, y] of two signed integers, so count points form a
    // count x 2 array. A request with fewer rows moves only those points.
    const Numeric n = integers(true, points, 4, 2, count, 2, 0);
    return shell->isRead ? readLevel(n, current, 0, 0) : writeLevel(n, current, 0, 0);
  });
}

KuCommonError KuShellAccess_base64(KuShell* shell, void* owner, KuJsonValue* value, uint8_t** data, size_t* length,
                                   KuShellHook before, KuShellHook after) {
  if (!shell || !value || !data || !length) return KU_SHELL_TRACE(KuCommonError_invalidArgument);
  return frame(__func__, shell, owner, value, "current", before, after, [&](KuJsonValue* current, bool* runAfter) {
    if (shell->isRead) {
      // An empty block is neither encoded nor pushed: current is left as it is and runAfter is
      // cleared.
      if (!*data || !*length) {
        *runAfter = false;
        return KuCommonError_success;
      }
      char* text = KuCommonBase64_encode(*data, *length, nullptr);
      if (!text) return KuCommonError_outOfMemory;
      const KuCommonError result = KuJsonValue_assignAsString(current, text);
      std::free(text);
      return result;
    }
    if (!quoin::isText(current)) return KuCommonError_success;  // no text: the block stays
    const char* text = quoin::textOf(current);
    size_t decodedLength = 0;
    uint8_t* decoded = KuCommonBase64_decode(text, std::strlen(text), &decodedLength);
    // Text that does not decode fails with outOfRange, and the old block and length stay.
    if (!decoded) return KuCommonError_outOfRange;
    // The old block is freed only once the new one exists.
    std::free(*data);
    *data = decoded;
    *length = decodedLength;
    return KuCommonError_success;
  });
}

KuCommonError KuShellAccess_files(KuShell* shell, void* owner, KuJsonValue* value, uint64_t* count,
                                  KuCommonBuffer** buffers, const char* mediaType, KuShellHook before,
                                  KuShellHook after) {
  if (!shell || !value || !count || !buffers || !mediaType) return KU_SHELL_TRACE(KuCommonError_invalidArgument);
  return frame(__func__, shell, owner, value, "current", before, after, [&](KuJsonValue* current, bool*) {
    if (shell->isRead) {
      char prefix[40] = {};
      // A long media type is cut so the prefix holds at most 38 characters. "image/png" gives
      // "data:image/png;base64,".
      std::snprintf(prefix, sizeof prefix - 1, "data:%s;base64,", mediaType);
      KuCommonError result = KuJsonValue_create2(KuJsonKind_array, current);
      for (uint64_t i = 0; !result && *buffers && i < *count; ++i) {
        const KuCommonBuffer& buffer = (*buffers)[i];
        size_t encodedLength = 0;
        const quoin::HeapText encoded(
            KuCommonBase64_encode(buffer.data, buffer.data ? buffer.length : 0, &encodedLength));
        if (!encoded) return KuCommonError_outOfMemory;
        const size_t prefixLength = std::strlen(prefix);
        const quoin::HeapText url(static_cast<char*>(std::malloc(prefixLength + encodedLength + 1)));
        if (!url) return KuCommonError_outOfMemory;
        std::memcpy(url.get(), prefix, prefixLength);
        // Copies the payload with its terminator, so url is the prefix followed by the payload as
        // one text.
        std::memcpy(url.get() + prefixLength, encoded.get(), encodedLength + 1);
        KuJsonValue* item = KuJsonValue_item(current, i);
        result = item ? KuJsonValue_assignAsString(item, url.get()) : KuCommonError_outOfMemory;
      }
      return result;
    }
    // The old buffers are released before the array is checked, so a write whose current is not a
    // filled array leaves no files.
    releaseBuffers(count, buffers);
    const uint64_t size = KuJsonValue_size(current);
    if (!quoin::isFilledArray(current)) return KuCommonError_success;
    *buffers = static_cast<KuCommonBuffer*>(std::calloc(size, sizeof(KuCommonBuffer)));
    if (!*buffers) return KuCommonError_outOfMemory;
    *count = size;
    for (uint64_t i = 0; i < size; ++i) {
      const char* text = quoin::textOf(KuJsonValue_item(current, i));
      // Only the text after the first comma is decoded, so both data URLs and bare base64 texts
      // are taken.
      const char* comma = std::strchr(text, ',');
      const char* payload = comma ? comma + 1 : text;
      KuCommonBuffer& buffer = (*buffers)[i];
      buffer.data = KuCommonBase64_decode(payload, std::strlen(payload), &buffer.length);
      // One bad item releases every buffer, including those decoded before it.
      if (!buffer.data) {
        releaseBuffers(count, buffers);
        return KuCommonError_outOfRange;  // not base64: nothing is kept
      }
      buffer.owned = 1;
    }
    return KuCommonError_success;
  });
}

KuCommonError KuShellAccess_statistics(KuShell* shell, void* owner, KuJsonValue* value, KuShellStatistics statistics,
                                       KuShellHook before, KuShellHook after) {
  if (!shell || !value || !statistics) return KU_SHELL_TRACE(KuCommonError_invalidArgument);
  return frame(__func__, shell, owner, value, "current", before, after, [&](KuJsonValue* current, bool*) {
    // A write moves nothing here, but frame still runs the refresh and the push for it.
    return shell->isRead ? statistics(owner, current) : KuCommonError_success;
  });
}

}  // extern "C"
