// Text helpers of the web layer: listen addresses, loopback names, cookies.
// They see outside input (options, request headers), so they are plain
// bounded scans without allocation beyond the results.
#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <string_view>

#include "vorn/web.h"

namespace {

// Text longer than five characters is refused before the loop, so value stays at most 99999 and
// cannot wrap. Signs and spaces fail the digit check, and "65536" passes the loop but fails the
// range test.
bool parse_port(std::string_view text, uint16_t& port) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

// inet_pton needs a NUL-terminated string, so the view is copied into a zeroed buffer. Refusing
// lengths of INET6_ADDRSTRLEN or more leaves at least one trailing zero. The output buffer is
// sized for IPv6 and serves both families.
bool is_ip(std::string_view text, int family) {
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return false;
  char buffer[INET6_ADDRSTRLEN] = {};
  std::memcpy(buffer, text.data(), text.size());
  unsigned char out[sizeof(in6_addr)] = {};
  return inet_pton(family, buffer, out) == 1;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

// address and port are written only after every check passes, so a failure leaves the caller's
// values untouched. Bracketed text must be an IPv6 literal followed by "]:" and a port. Otherwise
// the last colon splits host from port, and the host must be "localhost" or an IPv4 literal, so
// "::1:8080" fails. Without a colon the whole text is the port and the host stays 127.0.0.1.
bool vorn_web_parse_listen(std::string_view text, std::string& address, uint16_t& port) {
  std::string_view host = "127.0.0.1";
  std::string_view port_text = text;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find("]:");
    if (close == std::string_view::npos) return false;
    host = text.substr(1, close - 1);
    port_text = text.substr(close + 2);
    if (!is_ip(host, AF_INET6)) return false;
  } else if (const size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    host = text.substr(0, colon);
    port_text = text.substr(colon + 1);
    if (host != "localhost" && !is_ip(host, AF_INET)) return false;
  }
  uint16_t value = 0;
  if (!parse_port(port_text, value)) return false;
  address.assign(host);
  port = value;
  return true;
}

bool vorn_web_is_loopback(std::string_view address) {
  if (address == "localhost" || address == "::1") return true;
  if (!is_ip(address, AF_INET)) return false;
  return address.substr(0, 4) == "127.";
}

// A closing bracket may be followed only by nothing or by ':'; the port after that colon is not
// checked. Unbracketed text is cut at its first colon before the name is tested.
bool vorn_web_host_is_loopback(std::string_view host) {
  std::string_view name = host;
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = host.substr(1, close - 1);
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
  } else if (const size_t colon = host.find(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
  }
  return vorn_web_is_loopback(name);
}

// Items are split on ';' and trimmed of spaces and tabs. The first item whose trimmed name equals
// name exactly wins, so "xvorn_token" does not match "vorn_token". Items without '=' are skipped,
// and an absent cookie yields an empty string, the same as an empty value.
std::string vorn_web_cookie(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const size_t end = header.find(';');
    const std::string_view item = trim(header.substr(0, end));
    const size_t eq = item.find('=');
    if (eq != std::string_view::npos && trim(item.substr(0, eq)) == name) return std::string(trim(item.substr(eq + 1)));
    if (end == std::string_view::npos) break;
    header.remove_prefix(end + 1);
  }
  return {};
}
