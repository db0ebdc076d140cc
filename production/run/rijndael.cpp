/*
 * Implements AES on a 16-byte state, computing the substitution tables at compile time and doing
 * the field arithmetic directly. A key setup call must come first; its round keys and the round
 * count it returns are then passed to the matching block function. The decryption setup reverses
 * and transforms the encryption schedule, which lets both block functions run their steps in the
 * same order. Apart from the constant tables nothing is shared between calls, since the caller
 * owns the round-key array.
 */
#include "production/run/rijndael.h"

#include <array>
#include <cstring>

namespace {

using u8 = std::uint8_t;
using u32 = std::uint32_t;

// Multiplies by x in GF(2^8). When the top bit is shifted out, 0x1B reduces the result: 0x40 gives
// 0x80, and 0x80 gives 0x1B.
constexpr u8 XTime(u8 x) { return static_cast<u8>((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

// Shift-and-add multiplication: `a` doubles at each step and is added, by XOR, for every set bit
// of `b`. With b = 3 the result is a ^ XTime(a).
constexpr u8 GfMul(u8 a, u8 b) {
  u8 r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = XTime(a);
    b >>= 1;
  }
  return r;
}

// The S-box from its definition: multiplicative inverse in GF(2^8) (through powers of the
// generator 3), then the affine map b ^ rotl(b,1) ^ rotl(b,2) ^ rotl(b,3) ^ rotl(b,4) ^ 0x63.
constexpr std::array<u8, 256> MakeSbox() {
  std::array<u8, 256> exp{}, log{};
  u8 x = 1;
  for (int i = 0; i < 255; ++i) {
    exp[static_cast<std::size_t>(i)] = x;
    log[x] = static_cast<u8>(i);
    // x ^ XTime(x) is x times 3. Its 255 successive powers reach every non-zero byte once, which
    // fills `log` completely apart from log[0].
    x = static_cast<u8>(x ^ XTime(x));
  }
  std::array<u8, 256> s{};
  for (int v = 0; v < 256; ++v) {
    // The inverse of 3^n is 3^(255-n). The modulo matters for v = 1: its log is 0, and index 255
    // was never filled. Zero has no inverse and maps to 0.
    u8 inv = v == 0 ? 0 : exp[static_cast<std::size_t>((255 - log[static_cast<std::size_t>(v)]) % 255)];
    u8 r = 0x63;
    for (int i = 0; i < 5; ++i) r ^= static_cast<u8>((inv << i) | (inv >> (8 - i)));
    s[static_cast<std::size_t>(v)] = r;
  }
  return s;
}

constexpr std::array<u8, 256> MakeInverse(const std::array<u8, 256>& s) {
  std::array<u8, 256> inv{};
  // Swaps index and value, which works because the S-box is a permutation: 0x00 maps to 0x63, so
  // entry 0x63 becomes 0x00.
  for (int x = 0; x < 256; ++x) inv[s[static_cast<std::size_t>(x)]] = static_cast<u8>(x);
  return inv;
}

constexpr std::array<u8, 256> kSbox = MakeSbox();
constexpr std::array<u8, 256> kInvSbox = MakeInverse(kSbox);
static_assert(kSbox[0x00] == 0x63 && kSbox[0x53] == 0xED && kSbox[0xFF] == 0x16);

// Big-endian whatever the host's byte order; PutWord is the exact reverse.
u32 Word(const u8* b) { return u32(b[0]) << 24 | u32(b[1]) << 16 | u32(b[2]) << 8 | b[3]; }
void PutWord(u8* b, u32 w) {
  b[0] = static_cast<u8>(w >> 24), b[1] = static_cast<u8>(w >> 16), b[2] = static_cast<u8>(w >> 8), b[3] = static_cast<u8>(w);
}
u32 SubWord(u32 w) {
  return u32(kSbox[w >> 24]) << 24 | u32(kSbox[(w >> 16) & 0xFF]) << 16 | u32(kSbox[(w >> 8) & 0xFF]) << 8 |
         kSbox[w & 0xFF];
}

int RoundsFor(int keyBits) {
  switch (keyBits) {
    case 128: return 10;
    case 192: return 12;
    case 256: return 14;
    default: return 0;
  }
}

using State = std::array<u8, 16>;  // column-major, as the block's bytes

void AddRoundKey(State& s, const u32* rk) {
  for (int c = 0; c < 4; ++c) {
    u8 k[4];
    PutWord(k, rk[c]);
    for (int r = 0; r < 4; ++r) s[static_cast<std::size_t>(4 * c + r)] ^= k[r];
  }
}

void SubBytes(State& s, const std::array<u8, 256>& box) {
  for (auto& b : s) b = box[b];
}

// Row r moves left by `r` columns (right by r when decrypting).
void ShiftRows(State& s, bool inverse) {
  State t = s;
  for (int r = 1; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      // Row 1, column 0 takes its byte from column 1 when encrypting and from column 3 when
      // decrypting. The copy `t` is needed because `s` is overwritten during the loop.
      int from = inverse ? (c - r + 4) % 4 : (c + r) % 4;
      s[static_cast<std::size_t>(4 * c + r)] = t[static_cast<std::size_t>(4 * from + r)];
    }
}

void MixColumn(u8* col, bool inverse) {
  const u8 m[4] = {static_cast<u8>(inverse ? 0x0E : 0x02), static_cast<u8>(inverse ? 0x0B : 0x03),
                   static_cast<u8>(inverse ? 0x0D : 0x01), static_cast<u8>(inverse ? 0x09 : 0x01)};
  // Each output byte depends on all four inputs, so they are saved before `col` is overwritten.
  u8 a[4] = {col[0], col[1], col[2], col[3]};
  for (int r = 0; r < 4; ++r)
    col[r] = static_cast<u8>(GfMul(a[r], m[0]) ^ GfMul(a[(r + 1) % 4], m[1]) ^ GfMul(a[(r + 2) % 4], m[2]) ^
                             GfMul(a[(r + 3) % 4], m[3]));
}

void MixColumns(State& s, bool inverse) {
  for (int c = 0; c < 4; ++c) MixColumn(&s[static_cast<std::size_t>(4 * c)], inverse);
}

}  // namespace

extern "C" {

int rijndaelKeySetupEnc(u32 rk[], const u8 cipherKey[], int keyBits) {
  const int rounds = RoundsFor(keyBits);
  if (rounds == 0) return 0;
  const int nk = keyBits / 32;
  // One four-word key for the initial whitening plus one per round: 44, 52 or 60 words.
  const int total = 4 * (rounds + 1);
  u8 rcon = 1;
  for (int i = 0; i < nk; ++i) rk[i] = Word(cipherKey + 4 * i);
  for (int i = nk; i < total; ++i) {
    u32 t = rk[i - 1];
    if (i % nk == 0) {
      // Rotates the previous word left by one byte, substitutes it and adds the round constant to
      // its top byte. XTime carries the constant past 0x80 to 0x1B and 0x36, which the ten steps
      // of a 128-bit key need.
      t = SubWord(t << 8 | t >> 24) ^ (u32(rcon) << 24);
      rcon = XTime(rcon);
    } else if (nk > 6 && i % nk == 4) {
      t = SubWord(t);
    }
    rk[i] = rk[i - nk] ^ t;
  }
  return rounds;
}

// The equivalent inverse cipher's schedule: round keys in reverse order, the inner ones passed
// through InvMixColumns.
int rijndaelKeySetupDec(u32 rk[], const u8 cipherKey[], int keyBits) {
  u32 enc[kRijndaelMaxRoundKeyWords];
  const int rounds = rijndaelKeySetupEnc(enc, cipherKey, keyBits);
  if (rounds == 0) return 0;
  for (int round = 0; round <= rounds; ++round)
    for (int c = 0; c < 4; ++c) {
      u32 w = enc[4 * (rounds - round) + c];
      // The first and last round keys stay as they are, because rijndaelDecrypt applies them
      // without a MixColumns step beside them.
      if (round != 0 && round != rounds) {
        u8 col[4];
        PutWord(col, w);
        MixColumn(col, true);
        w = Word(col);
      }
      rk[4 * round + c] = w;
    }
  return rounds;
}

// `Nr` must be the count returned by rijndaelKeySetupEnc for this `rk`. The block is worked on in
// a local copy, so `pt` and `ct` may be the same buffer.
void rijndaelEncrypt(const u32 rk[], int Nr, const u8 pt[16], u8 ct[16]) {
  State s;
  std::memcpy(s.data(), pt, 16);
  AddRoundKey(s, rk);
  for (int round = 1; round <= Nr; ++round) {
    SubBytes(s, kSbox);
    ShiftRows(s, false);
    if (round != Nr) MixColumns(s, false);
    AddRoundKey(s, rk + 4 * round);
  }
  std::memcpy(ct, s.data(), 16);
}

// Needs the schedule from rijndaelKeySetupDec; the one for encryption has its keys in the wrong
// order and form for this loop.
void rijndaelDecrypt(const u32 rk[], int Nr, const u8 ct[16], u8 pt[16]) {
  State s;
  std::memcpy(s.data(), ct, 16);
  AddRoundKey(s, rk);
  for (int round = 1; round <= Nr; ++round) {
    SubBytes(s, kInvSbox);
    ShiftRows(s, true);
    if (round != Nr) MixColumns(s, true);
    AddRoundKey(s, rk + 4 * round);
  }
  std::memcpy(pt, s.data(), 16);
}

}  // extern "C"
