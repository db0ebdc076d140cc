// The zip library over libzip: archives are written with AES-256 and read with AES or the traditional
// encryption; the archive comment travels through event 13, rejected passwords through event 18.
#include "platform/zip/xceed_zip.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/zip/zip_archive_io.h"

namespace xceedzip {
namespace {

// What the setters collect for one handle. It outlasts a call to Zip or Unzip, so the file list
// and the password also apply to the next call until they are changed.
struct ZipInstance {
  // Null means that no events are fired; a rejected password then ends the extraction, as nobody
  // can be asked for another.
  EventCallback callback = nullptr;
  std::string zipFile;
  std::string unzipFolder;
  std::string password;
  std::vector<std::string> files;
  int deleteZipped = 0;
};

// Passwords do not outlive their use in freed memory.
void Wipe(std::string& s) {
  // Writing through volatile keeps the compiler from dropping stores to memory that is about to be
  // released. The clear comes last, because it sets the size to 0 and would leave the loop nothing
  // to do.
  volatile char* p = s.data();
  for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

// The handle is the instance pointer itself and is not checked here: it must come from Create and
// not yet have been given to Free.
ZipInstance* Of(Instance h) { return static_cast<ZipInstance*>(h); }

std::string LastComponent(const std::string& path) {
  const auto cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Discards rather than closes: these archives are only read, so there is nothing to write back.
struct ArchiveCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

// The archive read through the program's file calls, a piece at a time.
struct ArchiveSource {
  ZipFile file;
  std::uint64_t size = 0;
  std::uint64_t at = 0;
  zip_error_t error;
};

// The one function through which libzip reads the archive; cmd picks the operation and decides
// what data and len mean. A failure is recorded in the state's error, where libzip fetches it with
// ZIP_SOURCE_ERROR.
zip_int64_t ArchiveSourceCall(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* s = static_cast<ArchiveSource*>(state);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      // libzip may open the same source more than once, so each open starts again at the
      // beginning.
      s->at = 0;
      return s->file.Seek(0) ? 0 : (zip_error_set(&s->error, ZIP_ER_SEEK, 0), -1);
    case ZIP_SOURCE_READ: {
      std::size_t got = 0;
      if (!s->file.Read(data, static_cast<std::size_t>(len), got)) {
        zip_error_set(&s->error, ZIP_ER_READ, 0);
        return -1;
      }
      // A short read is allowed; the position advances by what really arrived, and 0 bytes tell
      // libzip that the end is reached.
      s->at += got;
      return static_cast<zip_int64_t>(got);
    }
    case ZIP_SOURCE_CLOSE:
      // The file stays open, since another ZIP_SOURCE_OPEN may follow; it goes away with the state
      // in ZIP_SOURCE_FREE.
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = s->size;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof *st;
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&s->error, data, len);
    case ZIP_SOURCE_SEEK: {
      // Turns an offset from the start, the position or the end into an absolute one and refuses
      // results outside the file: with size 1000, -22 from the end gives 978. On failure it has
      // already set the error.
      const zip_int64_t to = zip_source_seek_compute_offset(s->at, s->size, data, len, &s->error);
      if (to < 0) return -1;
      if (!s->file.Seek(static_cast<std::uint64_t>(to))) {
        zip_error_set(&s->error, ZIP_ER_SEEK, 0);
        return -1;
      }
      s->at = static_cast<std::uint64_t>(to);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(s->at);
    case ZIP_SOURCE_FREE:
      // Last call for this state, which OpenForReading handed over with release(); nothing may
      // touch s afterwards.
      zip_error_fini(&s->error);
      delete s;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      // Seek and tell must be announced, because libzip finds the directory at the end of an
      // archive and needs a seekable source. The list ends with -1.
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                            ZIP_SOURCE_SUPPORTS, -1);
    default:
      zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// Returns 0 and fills archive, or returns an error code and leaves archive as it was. Ownership
// moves in steps: the state belongs to this function until the source exists, the source until the
// archive exists, and then the archive frees both.
int OpenForReading(const std::string& path, Archive& archive) {
  auto state = std::make_unique<ArchiveSource>();
  zip_error_init(&state->error);
  if (!state->file.OpenForReading(path) || !state->file.Size(state->size)) {
    zip_error_fini(&state->error);
    return kFileNotFound;
  }
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_function_create(&ArchiveSourceCall, state.get(), &error);
  if (!src) {
    zip_error_fini(&state->error);
    zip_error_fini(&error);
    return kBadArchive;
  }
  state.release();  // the source owns it now
  // ZIP_CHECKCONS makes libzip compare the directory with the entries' own headers and refuse an
  // archive in which they disagree.
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  zip_error_fini(&error);
  if (!z) {
    // A failed open leaves the source with the caller. Freeing it runs ZIP_SOURCE_FREE, which also
    // deletes the state.
    zip_source_free(src);
    return kBadArchive;
  }
  archive.reset(z);
  return 0;
}

// The file part only: a name with a folder, a drive or a parent step would leave the chosen folder.
bool PlainEntryName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The length limit leaves room for the terminator, so AskPassword can pass the name on uncut.
  // The colon rules out drive letters.
  return name.find_first_of("/\\:") == std::string::npos && name.size() < kNameBytes;
}

// The text lies at offset 8 of a zeroed block. With writing false the program is shown the
// archive's comment and its changes are ignored; with writing true it starts from an empty text
// and whatever it leaves there replaces text.
void FireComment(ZipInstance& zi, std::string& text, bool writing) {
  if (!zi.callback) return;
  std::vector<char> block(8 + kCommentBytes, 0);
  // Copies one byte less than the field holds, so the text stays terminated by the zeroed block; a
  // longer comment is cut.
  if (!writing) std::memcpy(block.data() + 8, text.data(), std::min(text.size(), kCommentBytes - 1));
  zi.callback(kEventComment, block.data());
  if (writing) text.assign(block.data() + 8, strnlen(block.data() + 8, kCommentBytes - 1));
}

// Asks the program for another password; false when it gives up the entry.
bool AskPassword(ZipInstance& zi, const std::string& entry) {
  // The callback gets the entry's name at offset 8 and answers in the same block, with a retry
  // flag and a new password. Only a flag of exactly 1 counts as a retry. The new password stays in
  // the instance, so later entries are tried with it first.
  if (!zi.callback) return false;
  std::vector<char> block(kPasswordEventBytes, 0);
  std::memcpy(block.data() + 8, entry.data(), std::min(entry.size(), kNameBytes - 1));
  zi.callback(kEventInvalidPassword, block.data());
  std::int32_t retry = 0;
  // Copied bytewise, as a byte block gives no promise that this offset suits an int32 pointer.
  std::memcpy(&retry, block.data() + kRetryOffset, sizeof retry);
  if (retry == 1) {
    Wipe(zi.password);
    zi.password.assign(block.data() + kPasswordOffset, strnlen(block.data() + kPasswordOffset, kNameBytes - 1));
  }
  std::fill(block.begin(), block.end(), 0);
  return retry == 1;
}

// A missing password counts as a wrong one, so that an entry met without a password leads to the
// question instead of an error.
bool WrongPassword(int code) { return code == ZIP_ER_WRONGPASSWD || code == ZIP_ER_NOPASSWD; }

// How one attempt to extract an entry ended.
enum class Outcome {
  // ExtractEntry asks for a password after kWrongPassword and kFailedCheck; kBadArchive and
  // kWriteError end the entry at once.
  kOk,
  kWrongPassword,  // the password's check value does not match
  kFailedCheck,    // the password passed its short check, but the data failed its authentication or checksum
  kBadArchive,
  kWriteError,
};

struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using EntryFile = std::unique_ptr<zip_file_t, FileCloser>;

// Plain bytes on their way to the scratch file: counted against the claimed size and summed.
class Sink {
 public:
  Sink(ZipFile& out, std::uint64_t claimed) : out_(out), claimed_(claimed) {}
  // False when the data runs past its claimed size (bad) or cannot be written (writeFailed).
  bool Put(const std::uint8_t* data, std::size_t n) {
    // written_ never exceeds claimed_, so the subtraction cannot wrap, while written_ + n could.
    // With 10 claimed and 8 written, 3 more bytes are refused before anything reaches the file.
    if (n > claimed_ - written_) return false;
    crc_ = crc32_z(crc_, data, n);
    written_ += n;
    if (!out_.Write(data, n)) {
      // Put returns false for two reasons; this flag lets the caller tell a failed write from data
      // that is too long.
      writeFailed = true;
      return false;
    }
    return true;
  }
  bool Complete() const { return written_ == claimed_; }
  std::uint32_t Crc() const { return static_cast<std::uint32_t>(crc_); }
  bool writeFailed = false;

 private:
  ZipFile& out_;
  std::uint64_t claimed_;
  std::uint64_t written_ = 0;
  uLong crc_ = crc32(0L, Z_NULL, 0);
};

// Raw deflate or stored bytes into the sink.
class Expander {
 public:
  Expander(Sink& sink, bool deflated) : sink_(sink), deflated_(deflated), out_(deflated ? kChunk : 0) {
    // Negative window bits select raw deflate: zip entries carry no zlib header or trailer.
    if (deflated_) ok_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK;
  }
  ~Expander() {
    if (deflated_) inflateEnd(&z_);
  }
  // zlib's internal state points back to its z_stream, and a copy would also end the same stream
  // twice.
  Expander(const Expander&) = delete;
  Expander& operator=(const Expander&) = delete;

  // Failure is sticky: once ok_ is false, later pieces are ignored, and the caller finds out
  // through Failed or Finished.
  void Put(const std::uint8_t* data, std::size_t n) {
    if (!ok_) return;
    if (!deflated_) {
      ok_ = sink_.Put(data, n);
      return;
    }
    z_.next_in = const_cast<Bytef*>(data);
    z_.avail_in = static_cast<uInt>(n);
    while (ok_ && z_.avail_in > 0 && !ended_) {
      z_.next_out = out_.data();
      z_.avail_out = static_cast<uInt>(out_.size());
      const int r = inflate(&z_, Z_NO_FLUSH);
      if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) ok_ = false;
      if (r == Z_STREAM_END) ended_ = true;
      if (ok_) ok_ = sink_.Put(out_.data(), out_.size() - z_.avail_out);
      if (r == Z_BUF_ERROR && z_.avail_out != 0) ok_ = false;
    }
    // Bytes after the end of the deflate stream mean that the entry's sizes do not fit its data.
    if (ended_ && z_.avail_in > 0) ok_ = false;
  }
  // Everything arrived and made exactly the claimed bytes.
  bool Finished() const { return ok_ && (!deflated_ || ended_) && sink_.Complete(); }
  bool Failed() const { return !ok_; }

  static constexpr std::size_t kChunk = 1u << 18;

 private:
  Sink& sink_;
  bool deflated_;
  bool ok_ = true;
  bool ended_ = false;
  z_stream z_{};
  std::vector<std::uint8_t> out_;
};

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

// WinZip AES: keys from PBKDF2-HMAC-SHA1 (1000 rounds), AES in counter mode with a little-endian block
// counter from 1, HMAC-SHA1 over the encrypted bytes of which the first 10 bytes close the entry.
class WinZipAes {
 public:
  static constexpr std::size_t kCheckBytes = 2, kCodeBytes = 10;

  // False when the cipher cannot be set up; `passes` tells whether the password's check value matches.
  bool Start(int method, const std::string& password, const std::uint8_t* salt, const std::uint8_t* check,
             bool& passes) {
    // The derived bytes hold the cipher key, then the authentication key, then the check value.
    // For AES-256 that is 32 + 32 + 2 = 66 bytes, with a 16-byte salt.
    const std::size_t keyBytes = KeyBytes(method);
    std::vector<std::uint8_t> keys(2 * keyBytes + kCheckBytes);
    if (PKCS5_PBKDF2_HMAC_SHA1(password.data(), static_cast<int>(password.size()), salt,
                               static_cast<int>(SaltBytes(method)), 1000, static_cast<int>(keys.size()),
                               keys.data()) != 1)
      return false;
    // Two bytes cannot prove a password: about one wrong one in 65536 passes. The authentication
    // code at the end of the entry decides.
    passes = CRYPTO_memcmp(keys.data() + 2 * keyBytes, check, kCheckBytes) == 0;
    // Plain block encryption is used to make the key stream by hand, because OpenSSL's own counter
    // mode counts big-endian. Decrypt supplies the counter blocks.
    const EVP_CIPHER* cipher = keyBytes == 16 ? EVP_aes_128_ecb() : keyBytes == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
    cipher_.reset(EVP_CIPHER_CTX_new());
    bool ok = cipher_ && EVP_EncryptInit_ex(cipher_.get(), cipher, nullptr, keys.data(), nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(cipher_.get(), 0) == 1;
    // The context keeps its own reference to the algorithm, so the fetched one can be freed right
    // after. A failed fetch leaves mac_ empty, which the check below turns into false.
    EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (hmac) mac_.reset(EVP_MAC_CTX_new(hmac));
    EVP_MAC_free(hmac);
    char digest[] = "SHA1";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    ok = ok && mac_ && EVP_MAC_init(mac_.get(), keys.data() + keyBytes, keyBytes, params) == 1;
    OPENSSL_cleanse(keys.data(), keys.size());
    return ok;
  }

  // Authenticates the encrypted bytes (a multiple of 16 but for the last call).
  bool Authenticate(const std::uint8_t* data, std::size_t n) { return EVP_MAC_update(mac_.get(), data, n) == 1; }

  // Decrypts in place: the counter blocks of the whole piece go through AES in one call.
  bool Decrypt(std::uint8_t* data, std::size_t n) {
    // Rounds up to whole blocks: 20 bytes need 2 blocks, or 32 bytes of key stream, of which 20
    // are used. The rest is thrown away, so every piece but the last must be a multiple of 16 or
    // the following piece would be decrypted out of step.
    const std::size_t blocks = (n + 15) / 16;
    stream_.resize(blocks * 16);
    for (std::size_t b = 0; b < blocks; ++b) {
      std::uint8_t* c = stream_.data() + b * 16;
      // Incremented before use, so the first block of an entry is number 1. The counter runs on
      // across calls, which ties one object to one entry read in order.
      std::uint64_t v = ++counter_;
      for (int i = 0; i < 8; ++i, v >>= 8) c[i] = static_cast<std::uint8_t>(v);
      std::memset(c + 8, 0, 8);
    }
    int out = 0;
    if (EVP_EncryptUpdate(cipher_.get(), stream_.data(), &out, stream_.data(), static_cast<int>(stream_.size())) != 1)
      return false;
    for (std::size_t i = 0; i < n; ++i) data[i] ^= stream_[i];
    return true;
  }

  // Finishes the HMAC, so call it once, after the last Authenticate. The comparison takes the same
  // time wherever the codes differ.
  bool CodeMatches(const std::uint8_t* stored) {
    std::uint8_t code[EVP_MAX_MD_SIZE];
    std::size_t n = 0;
    if (EVP_MAC_final(mac_.get(), code, &n, sizeof code) != 1 || n < kCodeBytes) return false;
    return CRYPTO_memcmp(code, stored, kCodeBytes) == 0;
  }

  static std::size_t KeyBytes(int method) {
    return method == ZIP_EM_AES_128 ? 16 : method == ZIP_EM_AES_192 ? 24 : 32;
  }
  // Half the key length: 8, 12 or 16 bytes.
  static std::size_t SaltBytes(int method) { return KeyBytes(method) / 2; }

 private:
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> cipher_;
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> mac_;
  std::uint64_t counter_ = 0;
  std::vector<std::uint8_t> stream_;
};

// The range test relies on libzip numbering the three AES strengths in a row.
bool IsAes(const zip_stat_t& st) {
  return (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method >= ZIP_EM_AES_128 &&
         st.encryption_method <= ZIP_EM_AES_256;
}

// Reads exactly n bytes of the entry's raw data; false when it ends before.
bool ReadRaw(zip_file_t* f, std::uint8_t* data, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    // zip_fread may deliver less than asked for, hence the loop; an error and an early end both
    // count as failure.
    const zip_int64_t got = zip_fread(f, data + done, n - done);
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// An AES entry, decrypted here from its raw bytes: nothing counts as extracted before the
// authentication code over all of it has matched.
Outcome ExtractAes(const ZipInstance& zi, zip_t* z, zip_uint64_t index, const zip_stat_t& st, ZipFile& out) {
  // The raw entry is laid out as salt, check value, encrypted data and authentication code, and is
  // read in that order. The sizes are checked first, so that the subtraction giving the data
  // length cannot wrap.
  if (!(st.valid & ZIP_STAT_COMP_SIZE) || !(st.valid & ZIP_STAT_COMP_METHOD)) return Outcome::kBadArchive;
  if (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE) return Outcome::kBadArchive;
  if (zi.password.empty()) return Outcome::kWrongPassword;
  const int method = st.encryption_method;
  const std::size_t head = WinZipAes::SaltBytes(method) + WinZipAes::kCheckBytes;
  if (st.comp_size < head + WinZipAes::kCodeBytes) return Outcome::kBadArchive;
  // ZIP_FL_ENCRYPTED yields the stored bytes untouched, so libzip neither decrypts nor inflates
  // them.
  EntryFile f(zip_fopen_index(z, index, ZIP_FL_ENCRYPTED));
  if (!f) return Outcome::kBadArchive;
  // Room for the longest salt, that of AES-256, and the check value.
  std::uint8_t start[16 + WinZipAes::kCheckBytes];
  if (!ReadRaw(f.get(), start, head)) return Outcome::kBadArchive;
  WinZipAes aes;
  bool passes = false;
  if (!aes.Start(method, zi.password, start, start + head - WinZipAes::kCheckBytes, passes)) return Outcome::kBadArchive;
  if (!passes) return Outcome::kWrongPassword;

  Sink sink(out, st.size);
  Expander expand(sink, st.comp_method == ZIP_CM_DEFLATE);
  std::vector<std::uint8_t> piece(Expander::kChunk);
  // For AES-256 the head is 16 + 2 = 18 bytes, so a stored size of 128 leaves 128 - 18 - 10 = 100
  // bytes of data.
  std::uint64_t left = st.comp_size - head - WinZipAes::kCodeBytes;
  while (left > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
    if (!ReadRaw(f.get(), piece.data(), n)) return Outcome::kBadArchive;
    left -= n;
    // Must come before Decrypt, which overwrites the piece: the code covers the encrypted bytes.
    if (!aes.Authenticate(piece.data(), n)) return Outcome::kBadArchive;
    // Past a failure only the authentication goes on: it tells a wrong password from damage.
    if (expand.Failed()) continue;
    if (!aes.Decrypt(piece.data(), n)) return Outcome::kBadArchive;
    expand.Put(piece.data(), n);
    if (sink.writeFailed) return Outcome::kWriteError;
  }
  std::uint8_t code[WinZipAes::kCodeBytes];
  if (!ReadRaw(f.get(), code, sizeof code)) return Outcome::kBadArchive;
  // Tested before Finished, because a wrong password that slipped past the check value also yields
  // broken data. Only once the code matches does a bad expansion mean a bad archive.
  if (!aes.CodeMatches(code)) return Outcome::kFailedCheck;
  if (!expand.Finished()) return Outcome::kBadArchive;
  // The second kind (AE-2) stores 0 here and relies on the authentication code alone.
  if ((st.valid & ZIP_STAT_CRC) && st.crc != 0 && sink.Crc() != st.crc) return Outcome::kBadArchive;
  return Outcome::kOk;
}

// Every other entry through libzip, read to its end so that libzip compares the checksum.
Outcome ExtractOther(const ZipInstance& zi, zip_t* z, zip_uint64_t index, const zip_stat_t& st, ZipFile& out) {
  // The traditional encryption has only a short password check too, so for an encrypted entry bad
  // data may still mean a wrong password. Without encryption it can only be damage.
  const bool encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
  const char* pw = zi.password.empty() ? nullptr : zi.password.c_str();
  EntryFile f(zip_fopen_index_encrypted(z, index, 0, pw));
  if (!f) return WrongPassword(zip_error_code_zip(zip_get_error(z))) ? Outcome::kWrongPassword : Outcome::kBadArchive;
  const Outcome damaged = encrypted ? Outcome::kFailedCheck : Outcome::kBadArchive;
  Sink sink(out, st.size);
  std::vector<std::uint8_t> piece(Expander::kChunk);
  for (;;) {
    const zip_int64_t n = zip_fread(f.get(), piece.data(), piece.size());
    if (n < 0) return damaged;
    // The end is reached only when zip_fread returns 0; stopping as soon as the claimed size has
    // arrived could miss libzip's checksum error.
    if (n == 0) break;
    if (!sink.Put(piece.data(), static_cast<std::size_t>(n))) return sink.writeFailed ? Outcome::kWriteError : damaged;
  }
  return sink.Complete() ? Outcome::kOk : damaged;
}

// A scratch name beside the target, so that the target is replaced in one step or not at all.
bool CreateBeside(const std::string& target, ZipFile& out, std::string& scratch) {
  // Tries target.~xz0 up to target.~xz99 and takes the first name not in use. If creating that one
  // fails, the search ends, as the cause is then hardly the name.
  for (int i = 0; i < 100; ++i) {
    scratch = target + ".~xz" + std::to_string(i);
    if (FileExists(scratch)) continue;
    return out.CreateNew(scratch);
  }
  return false;
}

// One entry into `target`: streamed to a scratch file beside it, which replaces the target only once
// the entry has passed its checks. A password that fails those checks is asked for again; the same
// password failing twice means the archive is damaged.
int ExtractEntry(ZipInstance& zi, zip_t* z, zip_uint64_t index, const std::string& name, const std::string& folder) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return kBadArchive;
  std::uint64_t free = 0;
  // An early refusal based on the claimed size, which Sink later enforces. If the free space
  // cannot be found out, the extraction goes ahead and a full disk shows up as a write error.
  if (FreeBytes(folder, free) && st.size > free) return kWriteError;
  const std::string target = folder + name;
  std::string failed;
  bool haveFailed = false;
  int result = kSkippedPassword;
  // Each round starts with a fresh scratch file, so nothing from a failed attempt is left in the
  // next one. The rounds have no limit: as long as the program offers new passwords, they are
  // tried.
  for (;;) {
    ZipFile out;
    std::string scratch;
    if (!CreateBeside(target, out, scratch)) {
      result = kWriteError;
      break;
    }
    const Outcome o = IsAes(st) ? ExtractAes(zi, z, index, st, out) : ExtractOther(zi, z, index, st, out);
    if (o == Outcome::kOk) {
      // Keep must succeed before the scratch file may take the target's place; if either step
      // fails, the scratch file is removed.
      result = out.Keep() && ReplaceFile(scratch, target) ? 0 : kWriteError;
      if (result != 0) RemoveFile(scratch);
      break;
    }
    out.Discard();
    if (o == Outcome::kBadArchive || o == Outcome::kWriteError) {
      result = o == Outcome::kBadArchive ? kBadArchive : kWriteError;
      break;
    }
    if (o == Outcome::kFailedCheck) {
      // Two failures with the same password point to the data, not the password. This applies only
      // to kFailedCheck; a mismatched check value just asks again.
      if (haveFailed && failed == zi.password) {
        result = kBadArchive;
        break;
      }
      Wipe(failed);
      failed = zi.password;
      haveFailed = true;
    }
    if (!AskPassword(zi, name)) {
      result = kSkippedPassword;
      break;
    }
  }
  Wipe(failed);
  return result;
}

// Makes the folder ready to have a name appended: "C:\out" becomes "C:\out\", and an empty folder
// means the current one.
std::string FolderPrefix(const std::string& folder) {
  if (folder.empty()) return ".\\";
  const char last = folder.back();
  return (last == '\\' || last == '/') ? folder : folder + "\\";
}

// --- the entries ---

Instance Create() { return new ZipInstance; }

void Free(Instance h) {
  if (!h) return;
  Wipe(Of(h)->password);
  delete Of(h);
}

void SetCallback(Instance h, EventCallback cb) { Of(h)->callback = cb; }

void SetPassword(Instance h, const char* password) {
  // Wiped first, so the old password is overwritten rather than just replaced. A null password
  // leaves none set.
  Wipe(Of(h)->password);
  if (password) Of(h)->password = password;
}

void SetFilesToProcess(Instance h, const char* path) {
  // Each call adds one path; null and empty paths are ignored.
  if (path && *path) Of(h)->files.emplace_back(path);
}

// Accepted and ignored: Zip writes a single file, and GetZipFileInformation reports spanned as 0.
void SetSpanMultipleDisks(Instance, int) {}

void ClearFilesToProcess(Instance h) { Of(h)->files.clear(); }

void SetUnzipToFolder(Instance h, const char* folder) { Of(h)->unzipFolder = folder ? folder : ""; }

void SetZipFilename(Instance h, const char* path) { Of(h)->zipFile = path ? path : ""; }

void SetDeleteZippedFiles(Instance h, int on) { Of(h)->deleteZipped = on; }

// Adds up the sizes the archive's directory claims, without unpacking anything. Each output
// pointer may be null if its value is not wanted.
int GetZipFileInformation(Instance h, std::int32_t* files, std::int64_t* compressed, std::int64_t* uncompressed,
                          std::int16_t* ratio, std::int32_t* spanned) {
  Archive a;
  if (const int r = OpenForReading(Of(h)->zipFile, a)) return r;
  const zip_int64_t n = zip_get_num_entries(a.get(), 0);
  std::int64_t packed = 0, plain = 0;
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(a.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0) continue;
    packed += static_cast<std::int64_t>(st.comp_size);
    plain += static_cast<std::int64_t>(st.size);
  }
  if (files) *files = static_cast<std::int32_t>(n);
  if (compressed) *compressed = packed;
  if (uncompressed) *uncompressed = plain;
  // The percentage saved: 25 bytes packed from 100 give 75. Packed data larger than the plain data
  // gives a negative number, and an archive without plain bytes gives 0 instead of a division by
  // zero.
  if (ratio) *ratio = static_cast<std::int16_t>(plain > 0 ? 100 - packed * 100 / plain : 0);
  if (spanned) *spanned = 0;
  return 0;
}

// Extracts the entries in archive order and stops at the first nonzero result; entries extracted
// before that stay in the folder.
int Unzip(Instance h) {
  ZipInstance& zi = *Of(h);
  Archive a;
  if (const int r = OpenForReading(zi.zipFile, a)) return r;
  int length = 0;
  const char* comment = zip_get_archive_comment(a.get(), &length, ZIP_FL_ENC_RAW);
  std::string text = comment ? std::string(comment, static_cast<std::size_t>(std::max(length, 0))) : std::string();
  // Fired before the entry count is checked, so the program sees the comment of an empty archive
  // too.
  FireComment(zi, text, false);
  const zip_int64_t n = zip_get_num_entries(a.get(), 0);
  if (n <= 0) return kNothingToDo;
  for (zip_int64_t i = 0; i < n; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    // The name's bytes are taken as stored, without character set conversion, just as Zip stores
    // them.
    const char* raw = zip_get_name(a.get(), index, ZIP_FL_ENC_RAW);
    const std::string name = raw ? raw : "";
    if (!PlainEntryName(name)) return kBadEntryName;
    if (const int r = ExtractEntry(zi, a.get(), index, name, FolderPrefix(zi.unzipFolder))) return r;
  }
  return 0;
}

int Zip(Instance h) {
  ZipInstance& zi = *Of(h);
  if (zi.zipFile.empty() || zi.files.empty()) return kNothingToDo;
  // libzip reads these buffers only in zip_close and does not copy them, so they must live and
  // stay unchanged until then. Reading them all first also means that a missing file ends the call
  // before anything is built.
  std::vector<std::vector<std::uint8_t>> contents(zi.files.size());
  for (std::size_t i = 0; i < zi.files.size(); ++i)
    if (!ReadWholeFile(zi.files[i], contents[i])) return kFileNotFound;

  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!out) return kWriteError;
  // Closing or discarding the archive drops one reference to the source. This second one keeps the
  // finished bytes readable afterwards.
  zip_source_keep(out);
  zip_t* z = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  zip_error_fini(&error);
  if (!z) {
    // The failed open took no reference, so both are dropped here: the one from creation and the
    // one from zip_source_keep.
    zip_source_free(out);
    zip_source_free(out);
    return kWriteError;
  }
  bool ok = true;
  for (std::size_t i = 0; ok && i < zi.files.size(); ++i) {
    zip_source_t* src = zip_source_buffer(z, contents[i].data(), contents[i].size(), 0);
    // Folders are dropped from the name, as PlainEntryName refuses any entry with a separator when
    // unzipping.
    const std::string name = LastComponent(zi.files[i]);
    const zip_int64_t index = src ? zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE) : -1;
    if (index < 0) {
      // The archive owns the source only after a successful add; until then it has to be freed
      // here.
      if (src) zip_source_free(src);
      ok = false;
      break;
    }
    if (!zi.password.empty() &&
        zip_file_set_encryption(z, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256, zi.password.c_str()) != 0)
      ok = false;
  }
  std::string comment;
  // An empty text, or no callback, leaves the archive without a comment.
  FireComment(zi, comment, true);
  if (ok && !comment.empty())
    ok = zip_set_archive_comment(z, comment.data(), static_cast<zip_uint16_t>(comment.size())) == 0;
  if (ok) {
    ok = zip_close(z) == 0;
    // A failed close leaves the archive allocated, so it still has to be discarded.
    if (!ok) zip_discard(z);
  } else {
    zip_discard(z);
  }
  std::vector<std::uint8_t> bytes;
  // The source now holds the finished archive; it is opened again and copied out in one read,
  // which must deliver the full size.
  if (ok && zip_source_open(out) == 0) {
    zip_stat_t st;
    zip_stat_init(&st);
    ok = zip_source_stat(out, &st) == 0 && (st.valid & ZIP_STAT_SIZE);
    if (ok) {
      bytes.resize(static_cast<std::size_t>(st.size));
      ok = zip_source_read(out, bytes.data(), bytes.size()) == static_cast<zip_int64_t>(bytes.size());
    }
    zip_source_close(out);
  } else {
    ok = false;
  }
  zip_source_free(out);
  if (!ok) return kWriteError;
  // The whole archive is in memory by now, so a failure in any earlier step has left an existing
  // file of this name untouched.
  RemoveFile(zi.zipFile);
  if (!WriteNewFile(zi.zipFile, bytes.data(), bytes.size())) return kWriteError;
  // The source files go only after the archive has been written.
  if (zi.deleteZipped)
    for (const auto& f : zi.files) RemoveFile(f);
  return 0;
}

}  // namespace
}  // namespace xceedzip

using XzEntry = void (*)();

extern "C" {

// The functions are reached through this exported table, by slot number. Slots that are not filled
// below stay null, as static storage starts out zeroed.
__attribute__((visibility("default"))) XzEntry g_xzFunctions[xceedzip::kTableEntries];

// Needs no setup of its own, since the table is filled by a static initialiser when the library is
// loaded.
__attribute__((visibility("default"))) int XceedZipInitDLL() { return 1; }

}

namespace {

// Erases the signature so that functions of different types fit in one table. A caller must cast
// the slot back to the function's exact type before calling it.
template <typename F>
XzEntry Entry(F f) {
  return reinterpret_cast<XzEntry>(f);
}

// Filled when the library is loaded.
[[maybe_unused]] const bool kTableFilled = [] {
  using namespace xceedzip;
  // The slot number is all a caller knows of a function, so a number must not change, and neither
  // may the parameters of the function behind it.
  g_xzFunctions[3] = Entry(&Create);
  g_xzFunctions[4] = Entry(&Free);
  g_xzFunctions[8] = Entry(&SetCallback);
  g_xzFunctions[26] = Entry(&SetPassword);
  g_xzFunctions[38] = Entry(&SetFilesToProcess);
  g_xzFunctions[48] = Entry(&SetSpanMultipleDisks);
  g_xzFunctions[69] = Entry(&ClearFilesToProcess);
  g_xzFunctions[124] = Entry(&SetUnzipToFolder);
  g_xzFunctions[130] = Entry(&SetZipFilename);
  g_xzFunctions[147] = Entry(&GetZipFileInformation);
  g_xzFunctions[166] = Entry(&Unzip);
  g_xzFunctions[167] = Entry(&Zip);
  g_xzFunctions[186] = Entry(&SetDeleteZippedFiles);
  return true;
}();

}  // namespace
