// Low-level file steps shared by the block log and the vote log: whole
// writes, data flushes, cuts and folder flushes, all retried when a call is
// interrupted by a signal.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "util/bytes.h"
#include "util/result.h"

namespace l1::node {

// Writes every byte, at `offset` when given (pwrite), else at the file
// position (write; at the end for O_APPEND). A write that reports 0 bytes
// fails with "failed to write whole buffer".
Result<void, std::string> write_all(int fd, ByteSpan bytes, std::optional<std::uint64_t> offset);

// fdatasync.
Result<void, std::string> sync_data(int fd);

// ftruncate to `length`.
Result<void, std::string> cut_file(int fd, std::uint64_t length);

// Reads exactly out.size() bytes at `offset`; an early end of file fails
// with "failed to fill whole buffer".
Result<void, std::string> read_exact_at(int fd, std::span<std::uint8_t> out, std::uint64_t offset);

// Flushes the folder that holds `file`, so that a file just created there
// survives a crash.
Result<void, std::string> sync_parent_folder(const std::filesystem::path& file);

// Opens `file` with `flags` (O_CLOEXEC added), creating it with mode 0666
// (before the umask) when missing. Sets `created` when this call made it.
Result<int, std::string> open_or_create(const std::filesystem::path& file, int flags, bool& created);

}  // namespace l1::node
