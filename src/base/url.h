// parse_url: an absolute URL parsed and normalised the way browsers do (the WHATWG URL rules, no
// base URL). The links the page asks us to open and the addresses the shell's HTTP module may reach
// are decided on this parsed form, never on the text as it came in.
//
// Covered: the special schemes (http, https, ws, wss, ftp, file) with their hosts, ports and paths,
// and every other scheme as an opaque or authority-less URL ("mailto:x", "tel:1",
// "javascript:..."). International domain names are mapped to their "xn--" form by ICU's UTS #46
// (non-transitional, no STD3 rules), as browsers do, so emoji names open too; a label already in
// "xn--" form must decode to a valid name.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ts {

struct Url {
  std::string scheme;    // lower case, without ':'
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded
  // Serialised host: a lower-case domain, a dotted IPv4 address, "[v6]" in canonical form, an
  // opaque host of a non-special scheme, or "" (the empty host of "file:///x" or "foo://"). Absent
  // when the URL has no authority ("mailto:a@b", "foo:/x").
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;  // absent when none was given or it is the scheme's default
  std::string path;                   // serialised: "/a/b" or, when opaque_path, the opaque text
  bool opaque_path = false;
  std::optional<std::string> query;     // without the leading '?'; "" for a bare '?'
  std::optional<std::string> fragment;  // without the leading '#'
  std::string serialization;            // the whole normalised URL

  bool is_special() const;
};

bool is_special_scheme(std::string_view scheme);

// Parses `input` as an absolute URL. The failure message is a short English reason for logs;
// callers show their own text to the user.
Result<Url> parse_url(std::string_view input);

// A link that may go to the browser: a plain web address (http or https, a host, no credentials
// in the authority) in its serialised form; otherwise the message the page shows.
Result<std::string> checked_web_link(std::string_view input);

}  // namespace ts
