#pragma once
// What an update package's signature must say. Beyond minisign's own checks,
// the signed (trusted) comment binds the package to one offer: it holds the
// fields "version:<v>", "target:<target>" and "file:<name>", separated by
// blanks or tabs, and each must equal the offer's version, this build's
// target ("linux-x86_64") and the last segment of the package's address.
#include <string>
#include <string_view>

#include "ravlen/minisign.h"
#include "shell/update_info.h"

namespace ravlen::update {

struct SignedFields {
  std::string version;
  std::string target;
  std::string file;
};

// The three fields of a trusted comment; each must appear exactly once.
Result<SignedFields> read_signed_fields(std::string_view comment);

// The last path segment of an address, without query or fragment ("" when none).
std::string url_file_name(std::string_view url);

// Checks the offer's signature file against a package whose BLAKE2b-512
// digest is given. Every refusal's text contains "signature".
Status check_signature(const minisign::PublicKey& key, const UpdateOffer& offer, const minisign::Digest& digest,
                       std::string_view target);

}  // namespace ravlen::update
