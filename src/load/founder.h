// The founder's keys, read from the seed file that new-network writes.
#pragma once

#include <string>

#include "crypto/account_keys.h"
#include "util/result.h"

namespace l1::load {

// The single-key account of the 64-hex-digit seed in the file (surrounding
// white space allowed). The seed's copies are wiped before returning.
Result<crypto::AccountKeys, std::string> read_founder(const std::string& path);

}  // namespace l1::load
