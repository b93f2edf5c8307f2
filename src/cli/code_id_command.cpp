/*
 * Prints the hex hash of a file's bytes under the contract-code-id tag. If the file name is
 * missing or cannot be read, it prints the usage line on standard error instead.
 */
#include "cli/commands.h"
#include "cli/console.h"
#include "util/file_io.h"
#include "codec/hash.h"
#include "util/hex.h"

namespace l1::cli {

int code_id_command(const Arguments& args) {
  const auto& items = args.items();
  std::optional<Bytes> code;
  if (items.size() >= 2) code = read_whole_file(items[1]);
  if (!code) {
    // The read error is deliberately not shown.
    print_error_line("usage: l1-node code-id FILE");
    return 0;
  }
  print_line(to_hex(codec::hash(codec::Tag::kContractCodeId, *code)));
  return 0;
}

}  // namespace l1::cli
