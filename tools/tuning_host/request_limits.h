// Bounds on what one network client may ask of the tuning shell, and the
// newline framing of the TCP transport. The HTTP page goes through the same
// answerWithinLimits, so both transports refuse the same requests alike.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct KuShell;

struct RequestLimits {
  size_t maxLineBytes = size_t{1} << 20;   // one request text
  size_t maxItems = 64;                    // items of one request array
  size_t maxReplyBytes = size_t{4} << 20;  // one reply text
};

// Received bytes of one connection, from which whole lines are taken.
struct LineBuffer {
  std::string data;
  size_t start = 0;  // first byte not yet taken
};

enum class LineStatus { line, incomplete, tooLong };

void appendBytes(LineBuffer* buffer, std::string_view bytes);

// Takes the next line (without its newline) when one is complete. A line, or
// the unfinished rest, longer than maxLine bytes is reported as tooLong and
// nothing is taken.
LineStatus takeLine(LineBuffer* buffer, size_t maxLine, std::string* line);

// The bytes received after the last whole line.
std::string_view unfinished(const LineBuffer& buffer);

// Request items in a text: the elements of a top-level array, 1 for anything
// else. Counting stops once it passes stopAfter, so a huge array costs no
// more than its first stopAfter + 1 elements. Text that is not JSON counts as
// 1 (the shell answers it).
size_t countItems(std::string_view text, size_t stopAfter);

// Lines holding only blanks (a CRLF file's empty lines included) carry no request.
bool isBlank(std::string_view line);

// {"error":CODE,"text":"..."} for a result code of the shell, with an
// optional "reason" telling which bound was met.
std::string errorLine(unsigned code, std::string_view reason = {});

// The reply to one request text: the shell's own reply, or an error line when
// the text holds a zero byte, has too many items, or its reply would exceed
// the bound (that request has been carried out; only its reply is withheld).
// *refusal, when given, receives the error line's code, 0 for a shell reply.
std::string answerWithinLimits(KuShell* shell, const std::string& request, const RequestLimits& limits,
                               unsigned* refusal = nullptr);

// The same without bounds, for requests read from a file or standard input.
std::string answerRequest(KuShell* shell, const std::string& request, unsigned* refusal = nullptr);
