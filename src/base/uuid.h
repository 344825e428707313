// Version-4 UUIDs drawn from the operating system's CSPRNG (through OpenSSL), in the hyphenated
// lower-case form; used for document ids and for the names of temporaries, backups and quarantines.
#pragma once

#include <string>
#include <string_view>

namespace ts {

// A fresh random version-4 UUID, 36 characters, e.g. "3f2c...-4...".
std::string uuid_v4();

// True when `text` is a UUID in one of the standard textual forms: 32 hexadecimal digits, the
// hyphenated 8-4-4-4-12 form, that form in braces, or the URN form "urn:uuid:" + hyphenated form
// (prefix in either case). Digits of either case.
bool is_uuid_text(std::string_view text);

}  // namespace ts
