/* A test contract that performs the host request its input names, so tests
   can drive every request and limit from the outside. Input: one operation
   byte, then its arguments (integers little-endian):
     0 rest...                    return rest
     1 n(4)                       revert with n zero bytes
     2 key(32) n(4)               store n bytes (0x5a) under key; n = 0 removes
     3 key(32) cap(4) ptr(4)      storage get into ptr; returns answer(4) + bytes
     4 n(4)                       emit n one-byte events
     5 addr(32) value(8) rest...  call addr with rest; returns answer(4) + output
     6 addr(32)                   returns the code id of addr
     7 addr(32) amount(8)         send coins; returns answer(4)
     8                            loop forever
     9                            returns the block height and time
     10 code(4) a0(4)..a5(4)      raw request; returns answer(4)
   A deployment with empty input succeeds; otherwise it runs the operation. */
#include "../host.h"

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

static u32 u32_at(const u8* p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }

static void put_u32(u8* p, u32 v) {
  for (int i = 0; i < 4; ++i) p[i] = (u8)(v >> (8 * i));
}

#define SCRATCH ((u8*)0x80000)

__attribute__((section(".text.start"), noreturn)) void _start(void) {
  u8 in[4096];
  u8 out[4096 + 4];
  u32 len = host(kInput, ptr(in), sizeof in, 0);
  if (len == 0) host_return(0, 0);
  switch (in[0]) {
    case 0:
      host_return(in + 1, len - 1);
    case 1:
      host(kRevert, ptr(SCRATCH), u32_at(in + 1), 0);
      break;
    case 2: {
      u32 n = u32_at(in + 33);
      memset(SCRATCH, 0x5a, n < 0x10000 ? n : 0x10000);
      host(kStorageSet, ptr(in + 1), ptr(SCRATCH), n);
      host_return(0, 0);
    }
    case 3: {
      u32 answer = host(kStorageGet, ptr(in + 1), u32_at(in + 37), u32_at(in + 33));
      put_u32(out, answer);
      u32 n = answer == HOST_ABSENT ? 0 : (answer < u32_at(in + 33) ? answer : u32_at(in + 33));
      if (n > 4096) n = 4096;
      memcpy(out + 4, (const u8*)(unsigned long)u32_at(in + 37), n);
      host_return(out, 4 + n);
    }
    case 4: {
      u32 n = u32_at(in + 1);
      for (u32 i = 0; i < n; ++i) {
        u8 b = (u8)i;
        host(kEmitEvent, ptr(&b), 1, 0);
      }
      host_return(0, 0);
    }
    case 5: {
      u32 answer = host6(kCallContract, ptr(in + 1), ptr(in + 33), ptr(in + 41), len - 41, ptr(out + 4), 4096);
      put_u32(out, answer);
      u32 n = answer == HOST_ABSENT ? 0 : (answer < 4096 ? answer : 4096);
      host_return(out, 4 + n);
    }
    case 6:
      host(kCodeId, ptr(in + 1), ptr(out), 0);
      host_return(out, 32);
    case 7:
      put_u32(out, host(kSendCoins, ptr(in + 1), ptr(in + 33), 0));
      host_return(out, 4);
    case 8:
      for (;;) __asm__ volatile("");
    case 9:
      host(kBlockInfo, ptr(out), 0, 0);
      host_return(out, 16);
    case 10:
      put_u32(out, host6(u32_at(in + 1), u32_at(in + 5), u32_at(in + 9), u32_at(in + 13), u32_at(in + 17),
                         u32_at(in + 21), u32_at(in + 25)));
      host_return(out, 4);
  }
  host_revert("unknown operation");
}
