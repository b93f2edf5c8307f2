/*
 * Builds a single-validator genesis file from an existing validator secret file, a --stake amount,
 * an --owner address and optional --balances allocations, giving it a fresh random chain id.
 * Options are parsed first, then the key file and the addresses are checked, and the file is
 * written only once everything has passed.
 */
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/console.h"
#include "util/file_io.h"
#include "crypto/account_keys.h"
#include "ledger/genesis/genesis.h"
#include "ledger/records/amount.h"
#include "util/hex.h"
#include "util/secret.h"
#include "util/text.h"

namespace l1::cli {
namespace {

int stop(const std::string& message) {
  print_error_line(message);
  return kExitUsage;
}

int fail(const std::string& message) {
  print_error_line("error: " + message);
  return 1;
}

Result<std::uint64_t, std::string> whole_coins(std::string_view text) {
  auto units = ledger::parse_amount(text);
  if (!units) return Err{std::string(ledger::amount_error_text(units.error()))};
  return *units / ledger::kUnitsPerCoin;
}

}  // namespace

int restart_genesis_command(const Arguments& args) {
  struct Balance {
    std::string address;
    std::uint64_t coins;
  };
  std::vector<Balance> balances;
  // The form is "address=coins,address=coins"; pieces without '=' are skipped, so "ab=5,x,cd=2.7"
  // gives (ab, 5) and (cd, 2).
  if (auto v = args.value("--balances")) {
    std::string_view rest = *v;
    for (;;) {
      std::size_t comma = rest.find(',');
      std::string_view piece = rest.substr(0, comma);
      if (std::size_t eq = piece.find('='); eq != std::string_view::npos) {
        auto coins = whole_coins(piece.substr(eq + 1));
        if (!coins) return stop("balance must be a number: " + coins.error());
        balances.push_back({std::string(piece.substr(0, eq)), *coins});
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  const std::string name(args.value("--name").value_or("L1"));
  const std::string ticker(args.value("--ticker").value_or("L1"));
  auto secret_path = args.value("--validator-secret");
  // Required options are checked only after --balances has been parsed, so a bad balance is
  // reported first.
  if (!secret_path) return stop("--validator-secret FILE");
  auto stake_coins = whole_coins(args.value("--stake").value_or("1000000"));
  if (!stake_coins) return stop("--stake must be a number: " + stake_coins.error());
  auto owner_text = args.value("--owner");
  if (!owner_text) return stop("--owner ADDRESS");
  const std::string out(args.value("--out").value_or("genesis.json"));

  auto key_text = read_text_file(std::string(*secret_path));
  if (!key_text) return fail(key_text.error());
  // The file must hold the hex of a 32-byte seed, surrounding blanks allowed; the text is wiped
  // before the result is checked.
  auto seed = from_hex_fixed<32>(trim_unicode(*key_text));
  wipe(key_text->data(), key_text->size());
  if (!seed) return fail("cannot read the validator key file");
  // From here on, every return wipes the seed.
  WipeOnExit wipe_seed(*seed);
  const crypto::AuthPolicy policy =
      crypto::AuthPolicy::single(crypto::Keypair::from_seed(crypto::SchemeId::kMlDsa65, *seed).public_key());

  auto owner = crypto::parse_address(*owner_text);
  if (!owner) return fail(owner.error());
  // Rejects a stake whose conversion to units would overflow 64 bits.
  if (*stake_coins > UINT64_MAX / ledger::kUnitsPerCoin) return fail("that many coins does not fit");
  // A fraction of a coin rounds to no stake, which no genesis accepts.
  if (*stake_coins == 0) return fail("the validator must stake at least one whole coin");

  ledger::ValidatorRecord record;
  record.key = policy;
  record.stake = *stake_coins * ledger::kUnitsPerCoin;
  record.owner = *owner;

  ledger::Genesis genesis;
  // Each address is parsed and then written back as hex, and any bad address or oversized balance
  // stops the command before anything is written.
  for (const Balance& b : balances) {
    auto address = crypto::parse_address(b.address);
    if (!address) return fail(address.error());
    if (b.coins > UINT64_MAX / ledger::kUnitsPerCoin) return fail("that many coins does not fit");
    genesis.allocations.emplace_back(to_hex(*address), b.coins * ledger::kUnitsPerCoin);
  }
  // Only four random bytes are drawn, combined as in new-network: read little-endian with bit 28
  // forced on.
  std::array<std::uint8_t, 4> chain_bytes{};
  if (auto e = read_urandom(chain_bytes)) return fail("cannot read random bytes: " + *e);
  genesis.chain_id = (static_cast<std::uint32_t>(chain_bytes[0]) | static_cast<std::uint32_t>(chain_bytes[1]) << 8 |
                      static_cast<std::uint32_t>(chain_bytes[2]) << 16 |
                      static_cast<std::uint32_t>(chain_bytes[3]) << 24) |
                     0x10000000u;
  genesis.name = name;
  genesis.ticker = ticker;
  // Genesis rules are left at the values a default-constructed ledger::Genesis carries.
  genesis.validators = ledger::encode_genesis_validators({record});
  if (auto r = write_file(out, ledger::genesis_json(genesis)); !r) return fail("cannot write " + out + ": " + r.error());
  return 0;
}

}  // namespace l1::cli
