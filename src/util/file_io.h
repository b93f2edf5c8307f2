// Small file and randomness helpers for the commands and the node (the I/O edge).
#pragma once

#include <optional>
#include <span>
#include <string>

#include "util/bytes.h"
#include "util/result.h"

namespace l1 {

// The complete contents of a regular file, or nothing when it cannot be read.
std::optional<Bytes> read_whole_file(const std::string& path);
// Same, with the system's reason on failure.
Result<std::string, std::string> read_text_file(const std::string& path);

// Creates or replaces the file; errors carry the system's reason.
Result<void, std::string> write_file(const std::string& path, std::string_view content);
// Writes a secret: the file is created owner-only (0600) before any byte is
// written, so the secret is never readable by others, even briefly.
Result<void, std::string> write_secret_file(const std::string& path, std::string_view content);

// Fills out from /dev/urandom, retrying interrupted reads; the system's
// reason on failure.
std::optional<std::string> read_urandom(std::span<std::uint8_t> out);

// Flushes a folder's entries to disk, so that files just created, renamed or
// moved in it survive a crash.
Result<void, std::string> sync_folder(const std::string& path);

// The system's text for errno, without the program name.
std::string system_error_text(int error);

}  // namespace l1
