/* The host interface of contract programs: environment calls with the
   request code in a7 and arguments in a0..a5; the answer comes back in a0. */
#ifndef L1_CONTRACT_HOST_H
#define L1_CONTRACT_HOST_H

typedef unsigned char u8;
typedef unsigned int u32;
typedef unsigned long long u64;

enum {
  kReturn = 0,
  kRevert = 1,
  kInput = 2,
  kStorageGet = 3,
  kStorageSet = 4,
  kCaller = 5,
  kSelfAddress = 6,
  kCallValue = 7,
  kSendCoins = 8,
  kEmitEvent = 9,
  kHash = 10,
  kBlockInfo = 11,
  kBalance = 12,
  kIsDeploy = 13,
  kCallContract = 14,
  kCodeId = 15,
};

#define HOST_ABSENT 0xFFFFFFFFu

static inline u32 host6(u32 code, u32 a0, u32 a1, u32 a2, u32 a3, u32 a4, u32 a5) {
  register u32 r0 __asm__("a0") = a0;
  register u32 r1 __asm__("a1") = a1;
  register u32 r2 __asm__("a2") = a2;
  register u32 r3 __asm__("a3") = a3;
  register u32 r4 __asm__("a4") = a4;
  register u32 r5 __asm__("a5") = a5;
  register u32 r7 __asm__("a7") = code;
  __asm__ volatile("ecall" : "+r"(r0) : "r"(r1), "r"(r2), "r"(r3), "r"(r4), "r"(r5), "r"(r7) : "memory");
  return r0;
}

static inline u32 host(u32 code, u32 a0, u32 a1, u32 a2) { return host6(code, a0, a1, a2, 0, 0, 0); }
static inline u32 ptr(const void* p) { return (u32)(unsigned long)p; }

__attribute__((noreturn)) static inline void host_return(const void* data, u32 len) {
  host(kReturn, ptr(data), len, 0);
  __builtin_unreachable();
}

__attribute__((noreturn)) static inline void host_revert(const char* message) {
  u32 len = 0;
  while (message[len]) ++len;
  host(kRevert, ptr(message), len, 0);
  __builtin_unreachable();
}

/* The compiler may call these for struct copies even when freestanding. */
void* memcpy(void* dst, const void* src, unsigned long n);
void* memset(void* dst, int c, unsigned long n);

#endif
