// The zip library over libzip: archives are written with AES-256 and read with AES or the traditional
// encryption; the archive comment travels through event 13, rejected passwords through event 18.
#include "platform/zip/xceed_zip.h"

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

struct ZipInstance {
  EventCallback callback = nullptr;
  std::string zipFile;
  std::string unzipFolder;
  std::string password;
  std::vector<std::string> files;
  int deleteZipped = 0;
};

// Passwords do not outlive their use in freed memory.
void Wipe(std::string& s) {
  volatile char* p = s.data();
  for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

ZipInstance* Of(Instance h) { return static_cast<ZipInstance*>(h); }

std::string LastComponent(const std::string& path) {
  const auto cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

struct ArchiveCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

// An archive read whole into memory (kept alive beside it).
struct OpenArchive {
  std::vector<std::uint8_t> bytes;
  Archive zip;
};

int OpenForReading(const std::string& path, OpenArchive& a) {
  if (!ReadWholeFile(path, a.bytes)) return kFileNotFound;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(a.bytes.data(), a.bytes.size(), 0, &error);
  if (!src) return kBadArchive;
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  zip_error_fini(&error);
  if (!z) {
    zip_source_free(src);
    return kBadArchive;
  }
  a.zip.reset(z);
  return 0;
}

// The file part only: a name with a folder, a drive or a parent step would leave the chosen folder.
bool PlainEntryName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("/\\:") == std::string::npos && name.size() < kNameBytes;
}

void FireComment(ZipInstance& zi, std::string& text, bool writing) {
  if (!zi.callback) return;
  std::vector<char> block(8 + kCommentBytes, 0);
  if (!writing) std::memcpy(block.data() + 8, text.data(), std::min(text.size(), kCommentBytes - 1));
  zi.callback(kEventComment, block.data());
  if (writing) text.assign(block.data() + 8, strnlen(block.data() + 8, kCommentBytes - 1));
}

// Asks the program for another password; false when it gives up the entry.
bool AskPassword(ZipInstance& zi, const std::string& entry) {
  if (!zi.callback) return false;
  std::vector<char> block(kPasswordEventBytes, 0);
  std::memcpy(block.data() + 8, entry.data(), std::min(entry.size(), kNameBytes - 1));
  zi.callback(kEventInvalidPassword, block.data());
  std::int32_t retry = 0;
  std::memcpy(&retry, block.data() + kRetryOffset, sizeof retry);
  if (retry == 1) {
    Wipe(zi.password);
    zi.password.assign(block.data() + kPasswordOffset, strnlen(block.data() + kPasswordOffset, kNameBytes - 1));
  }
  std::fill(block.begin(), block.end(), 0);
  return retry == 1;
}

// An AES entry of the AE-2 kind stores 0 for its checksum; every other entry stores the real one.
bool ChecksumMatches(const zip_stat_t& st, const std::vector<std::uint8_t>& data) {
  if (!(st.valid & ZIP_STAT_CRC)) return true;
  const bool aes = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method >= ZIP_EM_AES_128 &&
                   st.encryption_method <= ZIP_EM_AES_256;
  if (aes && st.crc == 0) return true;
  uLong crc = crc32(0L, Z_NULL, 0);
  std::size_t done = 0;
  while (done < data.size()) {
    const uInt chunk = static_cast<uInt>(std::min<std::size_t>(data.size() - done, 1u << 30));
    crc = crc32(crc, data.data() + done, chunk);
    done += chunk;
  }
  return static_cast<zip_uint32_t>(crc) == st.crc;
}

bool WrongPassword(int code) { return code == ZIP_ER_WRONGPASSWD || code == ZIP_ER_NOPASSWD; }

// Reads one entry whole, asking again while the password is rejected.
int ReadEntry(ZipInstance& zi, zip_t* z, zip_uint64_t index, const std::string& name, std::vector<std::uint8_t>& out) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return kBadArchive;
  const bool encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
  for (;;) {
    const char* pw = zi.password.empty() ? nullptr : zi.password.c_str();
    zip_file_t* f = zip_fopen_index_encrypted(z, index, 0, pw);
    int code = 0;
    if (f) {
      out.assign(static_cast<std::size_t>(st.size), 0);
      std::size_t done = 0;
      for (;;) {
        const zip_int64_t n = zip_fread(f, out.data() + done, out.size() - done);
        if (n < 0) {
          code = zip_error_code_zip(zip_file_get_error(f));
          if (code == 0) code = ZIP_ER_READ;
          break;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
        // The end is not read: this libzip reports a checksum error there for AES entries that
        // carry none (AE-2); the checksum is compared below instead.
        if (done == out.size()) break;
      }
      zip_fclose(f);
      if (code == 0 && done != out.size()) code = ZIP_ER_INCONS;
      if (code == 0 && !ChecksumMatches(st, out)) code = ZIP_ER_CRC;
      if (code == 0) return 0;
      // A wrong password can pass the encryption's short check now and then: the data then does
      // not inflate or does not match its checksum.
      if (!(encrypted && (code == ZIP_ER_CRC || code == ZIP_ER_COMPRESSED_DATA))) return kBadArchive;
    } else {
      code = zip_error_code_zip(zip_get_error(z));
      if (!WrongPassword(code)) return kBadArchive;
    }
    std::fill(out.begin(), out.end(), 0);
    if (!AskPassword(zi, name)) return kSkippedPassword;
  }
}

std::string FolderPrefix(const std::string& folder) {
  if (folder.empty()) return ".\\";
  const char last = folder.back();
  return (last == '\\' || last == '/') ? folder : folder + "\\";
}

// A scratch name beside the target, so that the target is replaced in one step or not at all.
bool WriteBeside(const std::string& target, const std::vector<std::uint8_t>& data) {
  for (int i = 0; i < 100; ++i) {
    const std::string scratch = target + ".~xz" + std::to_string(i);
    if (FileExists(scratch)) continue;
    if (!WriteNewFile(scratch, data.data(), data.size())) return false;
    if (ReplaceFile(scratch, target)) return true;
    RemoveFile(scratch);
    return false;
  }
  return false;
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
  Wipe(Of(h)->password);
  if (password) Of(h)->password = password;
}

void SetFilesToProcess(Instance h, const char* path) {
  if (path && *path) Of(h)->files.emplace_back(path);
}

void SetSpanMultipleDisks(Instance, int) {}

void ClearFilesToProcess(Instance h) { Of(h)->files.clear(); }

void SetUnzipToFolder(Instance h, const char* folder) { Of(h)->unzipFolder = folder ? folder : ""; }

void SetZipFilename(Instance h, const char* path) { Of(h)->zipFile = path ? path : ""; }

void SetDeleteZippedFiles(Instance h, int on) { Of(h)->deleteZipped = on; }

int GetZipFileInformation(Instance h, std::int32_t* files, std::int64_t* compressed, std::int64_t* uncompressed,
                          std::int16_t* ratio, std::int32_t* spanned) {
  OpenArchive a;
  if (const int r = OpenForReading(Of(h)->zipFile, a)) return r;
  const zip_int64_t n = zip_get_num_entries(a.zip.get(), 0);
  std::int64_t packed = 0, plain = 0;
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(a.zip.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0) continue;
    packed += static_cast<std::int64_t>(st.comp_size);
    plain += static_cast<std::int64_t>(st.size);
  }
  if (files) *files = static_cast<std::int32_t>(n);
  if (compressed) *compressed = packed;
  if (uncompressed) *uncompressed = plain;
  if (ratio) *ratio = static_cast<std::int16_t>(plain > 0 ? 100 - packed * 100 / plain : 0);
  if (spanned) *spanned = 0;
  return 0;
}

int Unzip(Instance h) {
  ZipInstance& zi = *Of(h);
  OpenArchive a;
  if (const int r = OpenForReading(zi.zipFile, a)) return r;
  int length = 0;
  const char* comment = zip_get_archive_comment(a.zip.get(), &length, ZIP_FL_ENC_RAW);
  std::string text = comment ? std::string(comment, static_cast<std::size_t>(std::max(length, 0))) : std::string();
  FireComment(zi, text, false);
  const zip_int64_t n = zip_get_num_entries(a.zip.get(), 0);
  if (n <= 0) return kNothingToDo;
  for (zip_int64_t i = 0; i < n; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(a.zip.get(), index, ZIP_FL_ENC_RAW);
    const std::string name = raw ? raw : "";
    if (!PlainEntryName(name)) return kBadEntryName;
    std::vector<std::uint8_t> data;
    if (const int r = ReadEntry(zi, a.zip.get(), index, name, data)) return r;
    if (!WriteBeside(FolderPrefix(zi.unzipFolder) + name, data)) return kWriteError;
  }
  return 0;
}

int Zip(Instance h) {
  ZipInstance& zi = *Of(h);
  if (zi.zipFile.empty() || zi.files.empty()) return kNothingToDo;
  std::vector<std::vector<std::uint8_t>> contents(zi.files.size());
  for (std::size_t i = 0; i < zi.files.size(); ++i)
    if (!ReadWholeFile(zi.files[i], contents[i])) return kFileNotFound;

  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!out) return kWriteError;
  zip_source_keep(out);
  zip_t* z = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  zip_error_fini(&error);
  if (!z) {
    zip_source_free(out);
    zip_source_free(out);
    return kWriteError;
  }
  bool ok = true;
  for (std::size_t i = 0; ok && i < zi.files.size(); ++i) {
    zip_source_t* src = zip_source_buffer(z, contents[i].data(), contents[i].size(), 0);
    const std::string name = LastComponent(zi.files[i]);
    const zip_int64_t index = src ? zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE) : -1;
    if (index < 0) {
      if (src) zip_source_free(src);
      ok = false;
      break;
    }
    if (!zi.password.empty() &&
        zip_file_set_encryption(z, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256, zi.password.c_str()) != 0)
      ok = false;
  }
  std::string comment;
  FireComment(zi, comment, true);
  if (ok && !comment.empty())
    ok = zip_set_archive_comment(z, comment.data(), static_cast<zip_uint16_t>(comment.size())) == 0;
  if (ok) {
    ok = zip_close(z) == 0;
    if (!ok) zip_discard(z);
  } else {
    zip_discard(z);
  }
  std::vector<std::uint8_t> bytes;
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
  RemoveFile(zi.zipFile);
  if (!WriteNewFile(zi.zipFile, bytes.data(), bytes.size())) return kWriteError;
  if (zi.deleteZipped)
    for (const auto& f : zi.files) RemoveFile(f);
  return 0;
}

}  // namespace
}  // namespace xceedzip

using XzEntry = void (*)();

extern "C" {

__attribute__((visibility("default"))) XzEntry g_xzFunctions[xceedzip::kTableEntries];

__attribute__((visibility("default"))) int XceedZipInitDLL() { return 1; }

}

namespace {

template <typename F>
XzEntry Entry(F f) {
  return reinterpret_cast<XzEntry>(f);
}

// Filled when the library is loaded.
[[maybe_unused]] const bool kTableFilled = [] {
  using namespace xceedzip;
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
