/* A fungible token: the deployer sets name, symbol and supply and receives the
   whole supply; holders transfer; anyone reads balances and the token record.
   Input layouts are in README.md beside this file. */
#include "../host.h"

enum { kOpTransfer = 1, kOpBalance = 2, kOpInfo = 7 };
enum { kMaxName = 64, kMaxSymbol = 16, kInfoMin = 128 };

/* Storage: a holder's balance under the holder's address; the token record
   under a key no holder can have in practice (all 0xFF). */
static const u8 kInfoKey[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

void* memcpy(void* dst, const void* src, unsigned long n) {
  u8* d = dst;
  const u8* s = src;
  while (n--) *d++ = *s++;
  return dst;
}

void* memset(void* dst, int c, unsigned long n) {
  u8* d = dst;
  while (n--) *d++ = (u8)c;
  return dst;
}

static u64 read_u64(const u8* p) {
  u64 v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

static void write_u64(u8* p, u64 v) {
  for (int i = 0; i < 8; ++i) p[i] = (u8)(v >> (8 * i));
}

static u64 balance_of(const u8 holder[32]) {
  u8 value[8];
  u32 len = host(kStorageGet, ptr(holder), ptr(value), sizeof value);
  return len == 8 ? read_u64(value) : 0;
}

static void set_balance(const u8 holder[32], u64 amount) {
  u8 value[8];
  write_u64(value, amount);
  /* A zero balance is stored as no entry. */
  host(kStorageSet, ptr(holder), ptr(value), amount == 0 ? 0 : sizeof value);
}

/* Event: 1, sender, recipient, amount (73 bytes). */
static void emit_transfer(const u8 from[32], const u8 to[32], u64 amount) {
  u8 event[73];
  event[0] = kOpTransfer;
  memcpy(event + 1, from, 32);
  memcpy(event + 33, to, 32);
  write_u64(event + 65, amount);
  host(kEmitEvent, ptr(event), sizeof event, 0);
}

/* Deployment input: supply (8, LE), name length, name, symbol length, symbol. */
__attribute__((noreturn)) static void deploy(const u8* in, u32 len) {
  if (len < 10) host_revert("bad token parameters");
  u64 supply = read_u64(in);
  u32 name_len = in[8];
  if (name_len == 0 || name_len > kMaxName || 9 + name_len + 1 > len) host_revert("bad token parameters");
  u32 symbol_len = in[9 + name_len];
  if (symbol_len == 0 || symbol_len > kMaxSymbol || 10 + name_len + symbol_len != len) {
    host_revert("bad token parameters");
  }
  /* The record is the deployment input itself. */
  host(kStorageSet, ptr(kInfoKey), ptr(in), len);
  u8 deployer[32];
  u8 none[32];
  memset(none, 0, sizeof none);
  host(kCaller, ptr(deployer), 0, 0);
  set_balance(deployer, supply);
  emit_transfer(none, deployer, supply);
  host_return(0, 0);
}

__attribute__((noreturn)) static void transfer(const u8* in, u32 len) {
  if (len != 41) host_revert("bad transfer input");
  const u8* to = in + 1;
  u64 amount = read_u64(in + 33);
  u8 from[32];
  host(kCaller, ptr(from), 0, 0);
  u64 from_balance = balance_of(from);
  if (from_balance < amount) host_revert("insufficient token balance");
  set_balance(from, from_balance - amount);
  set_balance(to, balance_of(to) + amount);
  emit_transfer(from, to, amount);
  host_return(0, 0);
}

__attribute__((noreturn)) static void balance(const u8* in, u32 len) {
  if (len != 33) host_revert("bad balance input");
  u8 out[8];
  write_u64(out, balance_of(in + 1));
  host_return(out, sizeof out);
}

/* Token record: zeros except the total supply at bytes 70-77, the name length
   at 126, the name from 127, then the symbol length and the symbol; at least
   128 bytes. */
__attribute__((noreturn)) static void info(void) {
  u8 stored[10 + kMaxName + kMaxSymbol];
  u32 len = host(kStorageGet, ptr(kInfoKey), ptr(stored), sizeof stored);
  if (len == HOST_ABSENT || len > sizeof stored) host_revert("token not initialised");
  u32 name_len = stored[8];
  u32 symbol_len = stored[9 + name_len];
  u8 out[128 + kMaxName + kMaxSymbol];
  memset(out, 0, sizeof out);
  memcpy(out + 70, stored, 8);
  out[126] = (u8)name_len;
  memcpy(out + 127, stored + 9, name_len);
  out[127 + name_len] = (u8)symbol_len;
  memcpy(out + 128 + name_len, stored + 10 + name_len, symbol_len);
  u32 out_len = 128 + name_len + symbol_len;
  host_return(out, out_len < kInfoMin ? kInfoMin : out_len);
}

__attribute__((section(".text.start"), noreturn)) void _start(void) {
  u8 in[256];
  u32 len = host(kInput, ptr(in), sizeof in, 0);
  if (len > sizeof in) host_revert("input too long");
  if (host(kIsDeploy, 0, 0, 0)) deploy(in, len);
  if (len == 0) host_revert("empty input");
  switch (in[0]) {
    case kOpTransfer: transfer(in, len);
    case kOpBalance: balance(in, len);
    case kOpInfo: info();
    default: host_revert("unknown operation");
  }
}
