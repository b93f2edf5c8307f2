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

// Reads everything from the current position of `fd` to its end.
Result<Bytes, std::string> read_to_end(int fd);

struct ReadFailure {
  std::string text;  // the system's text, or "larger than {} MiB"
  bool too_large = false;
};

// The whole file, refused once it holds more than `limit` bytes (checked
// while reading, so devices and pipes stop too).
Result<std::string, ReadFailure> read_file_up_to(const std::filesystem::path& file, std::size_t limit);

// How write_file_durably treats a file already at the path.
enum class Existing { kReplace, kKeep };

// Writes `content` so that a crash leaves either the old state or the whole
// new file: to "{file}.tmp" (mode `mode` before the umask), flushed, then
// moved to `file` and the folder flushed. With Existing::kKeep an existing
// `file` is never replaced: the error is then the system's text for EEXIST.
// Errors carry the system's text.
Result<void, std::string> write_file_durably(const std::filesystem::path& file, std::string_view content,
                                             unsigned mode, Existing existing);

}  // namespace l1::node
