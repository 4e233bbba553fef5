/*
 * Implements the request bounds and line framing that the TCP and HTTP transports share. A
 * LineBuffer collects received bytes, takeLine cuts whole lines from it, and unfinished exposes
 * the rest. answerWithinLimits checks size and item count before the shell runs a text and the
 * reply's size after. Items are counted with a SAX handler over nlohmann::json, so no document is
 * built, and error lines are assembled with JSON-escaped strings.
 */
#include "request_limits.h"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "quoin/ku_shell.h"

namespace {

// Counts the elements of a top-level array without building the document.
struct ItemCounter : nlohmann::json_sax<nlohmann::json> {
  size_t stopAfter = 0;
  size_t depth = 0;
  bool rootIsArray = false;
  size_t items = 0;

  bool value() {
    // Only direct children of a root array count. Returning false once items passes stopAfter ends
    // the parse: with stopAfter 8, the ninth element makes items 9 and stops.
    if (depth == 1 && rootIsArray) ++items;
    return items <= stopAfter;
  }
  bool open(bool isArray) {
    // An opening bracket is itself a value of its parent, so it is counted before depth rises; the
    // root container sees depth 0 and is not counted.
    const bool keepGoing = value();
    if (depth == 0) rootIsArray = isArray;
    ++depth;
    return keepGoing;
  }
  bool close() {
    --depth;
    return true;
  }
  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(false); }
  // Keys are not values and never count.
  bool key(string_t&) override { return true; }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

std::string jsonText(std::string_view text) {
  // Gives a quoted JSON string; invalid UTF-8 is replaced instead of throwing.
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void appendBytes(LineBuffer* buffer, std::string_view bytes) {
  // Taken bytes are dropped only once they are at least half the buffer (data 100, start 60 erases
  // 60), so each byte is moved a bounded number of times.
  if (buffer->start > 0 && buffer->start >= buffer->data.size() / 2) {
    buffer->data.erase(0, buffer->start);
    buffer->start = 0;
  }
  buffer->data.append(bytes);
}

LineStatus takeLine(LineBuffer* buffer, size_t maxLine, std::string* line) {
  const std::string_view rest = unfinished(*buffer);
  // Only maxLine + 1 bytes are searched. With maxLine 4, "abcd\n" yields a 4-byte line, while
  // "abcde" has no newline in range and is 5 > 4, so it is tooLong.
  const size_t newline = rest.substr(0, maxLine + 1).find('\n');
  if (newline == std::string_view::npos) return rest.size() > maxLine ? LineStatus::tooLong : LineStatus::incomplete;
  line->assign(rest.substr(0, newline));
  buffer->start += newline + 1;
  return LineStatus::line;
}

std::string_view unfinished(const LineBuffer& buffer) {
  // min keeps substr from throwing if start is past the end.
  return std::string_view(buffer.data).substr(std::min(buffer.start, buffer.data.size()));
}

size_t countItems(std::string_view text, size_t stopAfter) {
  ItemCounter counter;
  counter.stopAfter = stopAfter;
  try {
    nlohmann::json::sax_parse(text.begin(), text.end(), &counter);
  } catch (...) {
    return 1;  // not JSON the counter could follow: the shell judges it
  }
  // For a root array this is the count reached when parsing stopped, at most stopAfter + 1.
  return counter.rootIsArray ? counter.items : 1;
}

// An empty line is blank too.
bool isBlank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

std::string errorLine(unsigned code, std::string_view reason) {
  // The code's text comes from KuCommonError_text and is escaped like the reason.
  std::string line = "{\"error\":" + std::to_string(code) + ",\"text\":" + jsonText(KuCommonError_text(code));
  if (!reason.empty()) line += ",\"reason\":" + jsonText(reason);
  return line + "}";
}

namespace {

std::string refuse(unsigned code, std::string_view reason, unsigned* refusal) {
  if (refusal) *refusal = code;
  return errorLine(code, reason);
}

}  // namespace

std::string answerRequest(KuShell* shell, const std::string& request, unsigned* refusal) {
  if (refusal) *refusal = 0;
  // The shell reads a zero-terminated text, so a line holding a zero byte is
  // refused whole rather than cut at it.
  if (request.find('\0') != std::string::npos) return refuse(KuCommonError_invalidFormat, {}, refusal);
  char* reply = nullptr;
  // A nonzero result becomes an error line and the reply is not read; otherwise the reply is
  // copied before KuShell_freeReply releases it.
  const KuCommonError result = KuShell_process(shell, request.c_str(), &reply);
  if (result) return refuse(result, {}, refusal);
  std::string line = reply;
  KuShell_freeReply(&reply);
  return line;
}

std::string answerWithinLimits(KuShell* shell, const std::string& request, const RequestLimits& limits,
                               unsigned* refusal) {
  // Size and item checks run before the shell, so a refused request has no effect; the reply check
  // can only run after.
  if (request.size() > limits.maxLineBytes)
    return refuse(KuCommonError_overflow,
                  "a request holds at most " + std::to_string(limits.maxLineBytes) + " bytes; nothing was done",
                  refusal);
  if (countItems(request, limits.maxItems) > limits.maxItems)
    return refuse(KuCommonError_overflow,
                  "a request holds at most " + std::to_string(limits.maxItems) + " items; nothing was done", refusal);
  std::string reply = answerRequest(shell, request, refusal);
  if (reply.size() > limits.maxReplyBytes)
    return refuse(KuCommonError_overflow,
                  "the reply of " + std::to_string(reply.size()) + " bytes exceeds " +
                      std::to_string(limits.maxReplyBytes) + "; the request was carried out, ask for fewer items",
                  refusal);
  return reply;
}
