#pragma once
// The check of the contact e-mail address that a problem report carries.
#include <string_view>

namespace ravlen::diag {

// A plausible address: at most 254 bytes once trimmed, 1 to 64 bytes before
// the first "@", no blanks or < > " ' , ; : ( ) [ ], a dotted domain without a
// further "@" whose last label is letters only.
bool is_valid_contact_email(std::string_view text);
// At least 2 characters, all ASCII letters.
bool is_letters_label(std::string_view text);

}  // namespace ravlen::diag
