// Small whole-file helpers for the commands.
#pragma once

#include <optional>
#include <string>

#include "util/bytes.h"

namespace l1::cli {

// The complete contents of a regular file, or nothing when it cannot be read.
std::optional<Bytes> read_whole_file(const std::string& path);

}  // namespace l1::cli
