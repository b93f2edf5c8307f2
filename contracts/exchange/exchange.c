/* A sample exchange: pools of the chain's coin against one token each, with
   constant-product swaps, joins and exits, and the pair, share and summary
   queries. Input layouts, event layouts and stored records are in README.md
   beside this file. */
#include "../host.h"

enum {
  kOpPair = 6,
  kOpShares = 8,
  kOpSummary = 9,
  kOpCreate = 0x10,
  kOpJoin = 0x11,
  kOpExit = 0x12,
  kOpBuy = 0x13,
  kOpSell = 0x14,
  kOpTestEvents = 0x1F,
};

enum { kEventCreated = 1, kEventBuy = 2, kEventSell = 3, kEventJoin = 6, kEventExit = 7 };

/* Token operations the exchange calls (the sample token's layout). */
enum { kTokenTransfer = 1, kTokenBalance = 2 };

/* The exchange record: also the 88-byte answer of the summary query. */
enum {
  kExOwner = 0,
  kExHeight = 32,
  kExTime = 40,
  kExSwaps = 48,
  kExJoins = 56,
  kExExits = 64,
  kExFlags = 72,
  kExPools = 80,
  kExSize = 88,
};

/* A pair record, stored under the pair id (the token's address) and answered
   by the pair query. */
enum {
  kPairReserve0 = 0, /* tokens */
  kPairReserve1 = 8, /* coins */
  kPairFeeClass = 16,
  kPairShares = 24,
  kPairToken = 32,
  kPairHeight = 64,
  kPairSwaps = 72,
  kPairTime = 80,
  kPairCreator = 88,
  kPairCoinVolume = 120,
  kPairTokenVolume = 128,
  kPairJoins = 136,
  kPairExits = 144,
  kPairSize = 176,
};

enum { kFlagTestEvents = 1 };

static const u8 kExchangeKey[32] = {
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

static u64 get64(const u8* p) {
  u64 v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

static void put64(u8* p, u64 v) {
  for (int i = 0; i < 8; ++i) p[i] = (u8)(v >> (8 * i));
}

static void add64(u8* p, u64 v) {
  u64 old = get64(p);
  put64(p, old + v < old ? ~(u64)0 : old + v);
}

static int is_zero(const u8* p, u32 n) {
  for (u32 i = 0; i < n; ++i) {
    if (p[i]) return 0;
  }
  return 1;
}

/* floor(a * b / c) for c > 0, the result known to fit in 64 bits. RV32 has no
   64-bit division, so the 128-bit product is divided bit by bit. */
static u64 mul_div(u64 a, u64 b, u64 c) {
  u64 a0 = (u32)a, a1 = a >> 32, b0 = (u32)b, b1 = b >> 32;
  u64 p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  u64 middle = (p00 >> 32) + (u32)p01 + (u32)p10;
  u64 lo = (middle << 32) | (u32)p00;
  u64 hi = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
  u64 rem = 0, quotient = 0;
  for (int i = 127; i >= 0; --i) {
    u64 bit = i >= 64 ? (hi >> (i - 64)) & 1 : (lo >> i) & 1;
    u64 carry = rem >> 63;
    rem = rem << 1 | bit;
    quotient <<= 1;
    if (carry || rem >= c) {
      rem -= c;
      quotient |= 1;
    }
  }
  return quotient;
}

static u64 fee_bps(const u8* pair) { return get64(pair + kPairFeeClass) == 0 ? 30 : 100; }

static u64 call_value(void) {
  u8 v[8];
  host(kCallValue, ptr(v), 0, 0);
  return get64(v);
}

static void no_coins(void) {
  if (call_value() != 0) host_revert("this operation takes no coins");
}

static void load_exchange(u8 ex[kExSize]) {
  if (host(kStorageGet, ptr(kExchangeKey), ptr(ex), kExSize) != kExSize) host_revert("exchange not initialised");
}

static void store_exchange(const u8 ex[kExSize]) { host(kStorageSet, ptr(kExchangeKey), ptr(ex), kExSize); }

static int load_pair(const u8 id[32], u8 pair[kPairSize]) {
  return host(kStorageGet, ptr(id), ptr(pair), kPairSize) == kPairSize;
}

static void must_load_pair(const u8 id[32], u8 pair[kPairSize]) {
  if (!load_pair(id, pair)) host_revert("unknown pair");
}

static void store_pair(const u8 pair[kPairSize]) { host(kStorageSet, ptr(pair + kPairToken), ptr(pair), kPairSize); }

/* A holder's shares of a pair live under hash(pair id, holder). */
static void shares_key(const u8 id[32], const u8 holder[32], u8 key[32]) {
  u8 both[64];
  memcpy(both, id, 32);
  memcpy(both + 32, holder, 32);
  host(kHash, ptr(both), sizeof both, ptr(key));
}

static u64 shares_of(const u8 id[32], const u8 holder[32]) {
  u8 key[32], value[8];
  shares_key(id, holder, key);
  return host(kStorageGet, ptr(key), ptr(value), sizeof value) == 8 ? get64(value) : 0;
}

static void set_shares(const u8 id[32], const u8 holder[32], u64 shares) {
  u8 key[32], value[8];
  shares_key(id, holder, key);
  put64(value, shares);
  host(kStorageSet, ptr(key), ptr(value), shares == 0 ? 0 : sizeof value);
}

/* The exchange's own token balance, asked of the token. */
static u64 token_balance(const u8 token[32]) {
  u8 in[33], out[8], zero[8];
  in[0] = kTokenBalance;
  host(kSelfAddress, ptr(in + 1), 0, 0);
  memset(zero, 0, sizeof zero);
  if (host6(kCallContract, ptr(token), ptr(zero), ptr(in), sizeof in, ptr(out), sizeof out) != 8) {
    host_revert("token balance unreadable");
  }
  return get64(out);
}

static void send_tokens(const u8 token[32], const u8 to[32], u64 amount) {
  u8 in[41], zero[8];
  in[0] = kTokenTransfer;
  memcpy(in + 1, to, 32);
  put64(in + 33, amount);
  memset(zero, 0, sizeof zero);
  if (host6(kCallContract, ptr(token), ptr(zero), ptr(in), sizeof in, 0, 0) == HOST_ABSENT) {
    host_revert("token transfer failed");
  }
}

static void send_coins(const u8 to[32], u64 amount) {
  u8 v[8];
  put64(v, amount);
  if (!host(kSendCoins, ptr(to), ptr(v), 0)) host_revert("exchange short of coins");
}

/* Tokens sent to the exchange that no pool accounts for yet. */
static u64 tokens_in(const u8 pair[kPairSize]) {
  u64 held = token_balance(pair + kPairToken);
  u64 reserve = get64(pair + kPairReserve0);
  return held > reserve ? held - reserve : 0;
}

/* Common head of every listed event: type, pair id, maker, A, B. */
static void event_head(u8* e, u8 type, const u8 pair[kPairSize], const u8 maker[32], u64 a, u64 b) {
  e[0] = type;
  memcpy(e + 1, pair + kPairToken, 32);
  memcpy(e + 33, maker, 32);
  put64(e + 65, a);
  put64(e + 73, b);
}

static void count(u8 pair[kPairSize], u32 pair_counter, u32 exchange_counter) {
  u8 ex[kExSize];
  load_exchange(ex);
  add64(ex + exchange_counter, 1);
  store_exchange(ex);
  add64(pair + pair_counter, 1);
}

__attribute__((noreturn)) static void deploy(const u8* in, u32 len) {
  u8 ex[kExSize], info[16];
  if (len > 1) host_revert("bad exchange parameters");
  memset(ex, 0, sizeof ex);
  host(kCaller, ptr(ex + kExOwner), 0, 0);
  host(kBlockInfo, ptr(info), 0, 0);
  memcpy(ex + kExHeight, info, 16);
  if (len == 1 && (in[0] & kFlagTestEvents)) ex[kExFlags] = kFlagTestEvents;
  store_exchange(ex);
  host_return(0, 0);
}

__attribute__((noreturn)) static void create(const u8* in, u32 len) {
  u8 pair[kPairSize], ex[kExSize], info[16], code[32], event[65];
  if (len != 41) host_revert("bad create input");
  const u8* token = in + 1;
  host(kCodeId, ptr(token), ptr(code), 0);
  if (is_zero(code, 32)) host_revert("no token at that address");
  if (load_pair(token, pair)) host_revert("pair exists");
  memset(pair, 0, sizeof pair);
  memcpy(pair + kPairFeeClass, in + 33, 8);
  memcpy(pair + kPairToken, token, 32);
  host(kBlockInfo, ptr(info), 0, 0);
  memcpy(pair + kPairHeight, info, 8);
  memcpy(pair + kPairTime, info + 8, 8);
  host(kCaller, ptr(pair + kPairCreator), 0, 0);
  store_pair(pair);
  load_exchange(ex);
  add64(ex + kExPools, 1);
  store_exchange(ex);
  /* Type 1, pair id, creator: not a trade, join or exit. */
  event[0] = kEventCreated;
  memcpy(event + 1, token, 32);
  memcpy(event + 33, pair + kPairCreator, 32);
  host(kEmitEvent, ptr(event), sizeof event, 0);
  host_return(0, 0);
}

/* Joins and exits: the head, the shares minted or burned at 81, then the coin
   reserve (asset 1) at 89 and the token reserve (asset 0) at 97. */
static void emit_pool_event(u8 type, const u8 pair[kPairSize], const u8 maker[32], u64 coins, u64 tokens,
                            u64 shares) {
  u8 e[105];
  event_head(e, type, pair, maker, coins, tokens);
  put64(e + 81, shares);
  put64(e + 89, get64(pair + kPairReserve1));
  put64(e + 97, get64(pair + kPairReserve0));
  host(kEmitEvent, ptr(e), sizeof e, 0);
}

/* Swaps: the head, the fee at 81, zeros at 89, the coin reserve (R1) at 97,
   the token reserve (R0) at 105 and the price addend Q (0 here) at 113. */
static void emit_swap(u8 type, const u8 pair[kPairSize], const u8 maker[32], u64 coins, u64 tokens, u64 fee) {
  u8 e[121];
  memset(e, 0, sizeof e);
  event_head(e, type, pair, maker, coins, tokens);
  put64(e + 81, fee);
  put64(e + 97, get64(pair + kPairReserve1));
  put64(e + 105, get64(pair + kPairReserve0));
  host(kEmitEvent, ptr(e), sizeof e, 0);
}

__attribute__((noreturn)) static void join(const u8* in, u32 len) {
  u8 pair[kPairSize], maker[32];
  if (len != 33) host_revert("bad join input");
  must_load_pair(in + 1, pair);
  host(kCaller, ptr(maker), 0, 0);
  u64 coins = call_value();
  u64 tokens = tokens_in(pair);
  if (coins == 0 || tokens == 0) host_revert("send coins and tokens to join");
  u64 r0 = get64(pair + kPairReserve0), r1 = get64(pair + kPairReserve1), total = get64(pair + kPairShares);
  u64 shares = coins;
  if (total != 0) {
    u64 by_coins = mul_div(coins, total, r1), by_tokens = mul_div(tokens, total, r0);
    shares = by_coins < by_tokens ? by_coins : by_tokens;
  }
  if (shares == 0) host_revert("too little to join");
  put64(pair + kPairReserve0, r0 + tokens);
  put64(pair + kPairReserve1, r1 + coins);
  put64(pair + kPairShares, total + shares);
  set_shares(in + 1, maker, shares_of(in + 1, maker) + shares);
  count(pair, kPairJoins, kExJoins);
  store_pair(pair);
  emit_pool_event(kEventJoin, pair, maker, coins, tokens, shares);
  host_return(0, 0);
}

__attribute__((noreturn)) static void exit_pool(const u8* in, u32 len) {
  u8 pair[kPairSize], maker[32];
  if (len != 41) host_revert("bad exit input");
  must_load_pair(in + 1, pair);
  host(kCaller, ptr(maker), 0, 0);
  u64 shares = get64(in + 33), held = shares_of(in + 1, maker);
  if (shares == 0 || shares > held) host_revert("not enough shares");
  u64 r0 = get64(pair + kPairReserve0), r1 = get64(pair + kPairReserve1), total = get64(pair + kPairShares);
  u64 coins = mul_div(shares, r1, total), tokens = mul_div(shares, r0, total);
  put64(pair + kPairReserve0, r0 - tokens);
  put64(pair + kPairReserve1, r1 - coins);
  put64(pair + kPairShares, total - shares);
  set_shares(in + 1, maker, held - shares);
  count(pair, kPairExits, kExExits);
  store_pair(pair);
  send_coins(maker, coins);
  send_tokens(pair + kPairToken, maker, tokens);
  emit_pool_event(kEventExit, pair, maker, coins, tokens, shares);
  host_return(0, 0);
}

/* Coins in, tokens out (buy = 1) or tokens in, coins out (buy = 0). The fee
   stays in the pool. */
__attribute__((noreturn)) static void swap(const u8* in, u32 len, int buy) {
  u8 pair[kPairSize], maker[32];
  if (len != 41) host_revert("bad swap input");
  must_load_pair(in + 1, pair);
  host(kCaller, ptr(maker), 0, 0);
  u64 r0 = get64(pair + kPairReserve0), r1 = get64(pair + kPairReserve1);
  if (r0 == 0 || r1 == 0) host_revert("pair has no liquidity");
  u64 paid = buy ? call_value() : tokens_in(pair);
  if (paid == 0) host_revert("nothing to swap");
  u64 bps = fee_bps(pair);
  u64 fee = paid - mul_div(paid, 10000 - bps, 10000);
  u64 net = paid - fee;
  u64 got = buy ? mul_div(r0, net, r1 + net) : mul_div(r1, net, r0 + net);
  if (got == 0 || got < get64(in + 33)) host_revert("price moved");
  if (buy) {
    put64(pair + kPairReserve1, r1 + paid);
    put64(pair + kPairReserve0, r0 - got);
  } else {
    put64(pair + kPairReserve0, r0 + paid);
    put64(pair + kPairReserve1, r1 - got);
  }
  add64(pair + kPairCoinVolume, buy ? paid : got);
  add64(pair + kPairTokenVolume, buy ? got : paid);
  count(pair, kPairSwaps, kExSwaps);
  store_pair(pair);
  if (buy) {
    send_tokens(pair + kPairToken, maker, got);
    emit_swap(kEventBuy, pair, maker, paid, got, fee);
  } else {
    send_coins(maker, got);
    emit_swap(kEventSell, pair, maker, got, paid, fee);
  }
  host_return(0, 0);
}

/* Test mode only: emits the given events as they are, to exercise readers
   with layouts the exchange never makes. */
__attribute__((noreturn)) static void test_events(const u8* in, u32 len) {
  u8 ex[kExSize];
  load_exchange(ex);
  if (!(ex[kExFlags] & kFlagTestEvents)) host_revert("test events are off");
  u32 at = 1;
  while (at + 2 <= len) {
    u32 n = (u32)in[at] | (u32)in[at + 1] << 8;
    at += 2;
    if (n > len - at) host_revert("bad test events");
    host(kEmitEvent, ptr(in + at), n, 0);
    at += n;
  }
  if (at != len) host_revert("bad test events");
  host_return(0, 0);
}

__attribute__((noreturn)) static void read_pair(const u8* in, u32 len) {
  u8 pair[kPairSize];
  if (len != 33) host_revert("bad pair query");
  must_load_pair(in + 1, pair);
  host_return(pair, sizeof pair);
}

__attribute__((noreturn)) static void read_shares(const u8* in, u32 len) {
  u8 out[8];
  if (len != 65) host_revert("bad shares query");
  put64(out, shares_of(in + 1, in + 33));
  host_return(out, sizeof out);
}

__attribute__((noreturn)) static void read_summary(void) {
  u8 ex[kExSize];
  load_exchange(ex);
  host_return(ex, sizeof ex);
}

__attribute__((section(".text.start"), noreturn)) void _start(void) {
  u8 in[2048];
  u32 len = host(kInput, ptr(in), sizeof in, 0);
  if (len > sizeof in) host_revert("input too long");
  if (host(kIsDeploy, 0, 0, 0)) deploy(in, len);
  if (len == 0) host_revert("empty input");
  /* Coins sent with any other operation would sit outside every pool. */
  if (in[0] != kOpJoin && in[0] != kOpBuy) no_coins();
  switch (in[0]) {
    case kOpPair: read_pair(in, len);
    case kOpShares: read_shares(in, len);
    case kOpSummary: read_summary();
    case kOpCreate: create(in, len);
    case kOpJoin: join(in, len);
    case kOpExit: exit_pool(in, len);
    case kOpBuy: swap(in, len, 1);
    case kOpSell: swap(in, len, 0);
    case kOpTestEvents: test_events(in, len);
    default: host_revert("unknown operation");
  }
}
