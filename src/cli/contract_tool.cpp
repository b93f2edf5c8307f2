/*
 * Runs or deploys one contract file on a fresh empty state tree and prints the receipt as JSON on
 * standard output. A wrong command or missing file name gives the usage text and status 2. An
 * unreadable file or bad option gives an "error:" line and status 1. Failures inside execution are
 * not exit failures: they end up in the receipt with success false and its output set to the error
 * text, and the exit status stays 0.
 */
#include "cli/contract_tool.h"

#include <string>

#include "api/receipt_json.h"
#include "cli/console.h"
#include "util/file_io.h"
#include "crypto/auth_policy.h"
#include "ledger/execution/contract.h"
#include "ledger/state/pending_state.h"
#include "state/state_tree.h"
#include "util/hex.h"
#include "util/text.h"

namespace l1::cli {
namespace {

// Gas budget used when --gas is absent.
constexpr std::uint64_t kDefaultGas = 1'000'000;

int usage() {
  print_error_line("usage: l1-contract run FILE [--input HEX] [--caller ADDRESS] [--value UNITS] [--gas N]");
  print_error_line("       l1-contract deploy FILE [--input HEX]");
  return 2;
}

int fail(const std::string& message) {
  print_error_line("error: " + message);
  return 1;
}

}  // namespace

int run_contract_tool(const Arguments& args) {
  if (args.items().size() < 2 || (args.command() != "run" && args.command() != "deploy")) return usage();
  const bool deploying = args.command() == "deploy";
  const std::string& file = args.items()[1];

  std::optional<Bytes> code = read_whole_file(file);
  if (!code) return fail("cannot read " + file);

  Bytes input;
  if (auto hex = args.value("--input")) {
    // Surrounding Unicode whitespace is trimmed before parsing, so a pasted " 0a0b " is accepted.
    auto parsed = from_hex(trim_unicode(*hex));
    if (!parsed) return fail("--input must be hexadecimal");
    input = std::move(*parsed);
  }
  crypto::Address caller{};
  if (auto text = args.value("--caller")) {
    auto parsed = crypto::parse_address(*text);
    if (!parsed) return fail("--caller: " + parsed.error());
    caller = *parsed;
  }
  std::uint64_t value = 0, gas = kDefaultGas;
  if (auto text = args.value("--value")) {
    // Any value up to UINT64_MAX is accepted. A parse error is reported with its own text after
    // the option name.
    ParsedNumber n = parse_unsigned(*text, UINT64_MAX);
    if (n.error) return fail("--value must be a number: " + std::string(number_error_text(*n.error)));
    value = n.value;
  }
  if (auto text = args.value("--gas")) {
    ParsedNumber n = parse_unsigned(*text, UINT64_MAX);
    if (n.error) return fail("--gas must be a number: " + std::string(number_error_text(*n.error)));
    gas = n.value;
  }

  state::StateTree tree;
  ledger::PendingState pending(tree);
  ledger::ExecContext ctx(pending, ledger::BlockInfo{1, 0, 3});
  // The caller holds exactly the value it sends.
  ledger::Account funded;
  funded.balance = value;
  pending.set_account(caller, funded);

  ledger::Receipt receipt;
  // Gas is read again after the call, so gas_used is whatever the call took from it. Example: a
  // budget of 1,000,000 with 999,400 left gives 600.
  const std::uint64_t budget = gas;
  if (deploying) {
    auto result = ledger::deploy(ctx, caller, 0, *code, input, value, gas);
    receipt.success = result.ok();
    if (result.ok()) {
      receipt.created = result.value();
    } else {
      receipt.output.assign(result.error().begin(), result.error().end());
    }
  } else {
    // The file is the code of a contract at a fixed address.
    const crypto::Address contract = ledger::contract_address(caller, 0);
    ctx.set_raw(ledger::code_key(contract), *code);
    auto result = ledger::call(ctx, caller, contract, value, input, gas, false, 0);
    receipt.success = result.ok();
    if (result.ok()) {
      receipt.output = std::move(result).value();
    } else {
      receipt.output.assign(result.error().begin(), result.error().end());
    }
  }
  // Events are copied into the receipt only when execution succeeded.
  if (receipt.success) receipt.events = ctx.events();
  receipt.gas_used = budget - gas;
  print_line(api::receipt_json(receipt).dump());
  return 0;
}

}  // namespace l1::cli
