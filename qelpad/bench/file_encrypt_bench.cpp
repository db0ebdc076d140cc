// Encrypting and decrypting 200 MB in 50 files with the File Encryption dialog's EncryptFile and
// DecryptFile (XceedZip.dll, AES-256), side by side with 7-Zip doing the same on the same files
// ("7zz a -tzip -mem=AES256 -p" per file, then "7zz x"). The files lie on a host folder mounted as
// E:, so both sides see the same disk. Argument 0: text-like content; 1: random bytes, which neither
// side can compress, so that the time is the cipher's and the authentication's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "platform/machine/host_fs.h"
#include "platform/machine/machine_select.h"
#include "qelpad/file_encrypt_dlg.h"

namespace {

namespace fs = std::filesystem;
constexpr int kFiles = 50;
constexpr std::size_t kFileBytes = 4u << 20;

// Text-like bytes: words from a small vocabulary, so that deflate has work to do; or random bytes.
std::string FileContent(unsigned seed, bool random) {
  static const char* words[] = {"drive ", "zone ", "sector ", "flash ", "block ", "page ", "table ", "serial\r\n"};
  std::mt19937 gen(seed);
  std::string s;
  if (random) {
    s.resize(kFileBytes);
    for (std::size_t i = 0; i + 4 <= s.size(); i += 4) {
      const std::uint32_t v = gen();
      std::memcpy(s.data() + i, &v, 4);
    }
    return s;
  }
  s.reserve(kFileBytes + 16);
  while (s.size() < kFileBytes) s += words[gen() % 8];
  s.resize(kFileBytes);
  return s;
}

struct Bench {
  platform::ScopedMachine scope;
  std::string data;
  explicit Bench(bool random) {
    const std::string root = scope.stateDir();
    data = root + "/e";
    fs::create_directories(root + "/c/WINDOWS");
    fs::create_directories(root + "/c/TEMP");
    fs::create_directories(data);
    fs::copy_file(QV_XCEEDZIP_DLL, root + "/c/WINDOWS/XceedZip.dll", fs::copy_options::overwrite_existing);
    scope.machine().MountDrive('C', std::make_shared<platform::HostFolderFs>(root + "/c"));
    scope.machine().MountDrive('E', std::make_shared<platform::HostFolderFs>(data));
    scope.machine().SetTempDirectory("C:\\TEMP");
    for (int i = 0; i < kFiles; ++i) std::ofstream(Name(i), std::ios::binary) << FileContent(static_cast<unsigned>(i), random);
  }
  std::string Name(int i) const { return data + "/F" + std::to_string(i) + ".TXT"; }
};

void BM_XceedZipEncryptDecrypt(benchmark::State& state) {
  Bench b(state.range(0) != 0);
  CFileEncryptDlg dlg;
  dlg.m_password = "bench password";
  double encrypt = 0, decrypt = 0;
  for (auto _ : state) {
    bool ok = true;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kFiles; ++i) ok = dlg.EncryptFile("E:\\F" + std::to_string(i) + ".TXT", true) && ok;
    const auto t1 = std::chrono::steady_clock::now();
    for (int i = 0; i < kFiles; ++i) ok = dlg.DecryptFile("E:\\F" + std::to_string(i) + ".TXT.~qv", true) && ok;
    encrypt += std::chrono::duration<double>(t1 - t0).count();
    decrypt += std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
    if (!ok) state.SkipWithError("a file failed");
  }
  state.counters["encrypt_s"] = encrypt / double(state.iterations());
  state.counters["decrypt_s"] = decrypt / double(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles * static_cast<int64_t>(kFileBytes));
}

void BM_SevenZipEncryptDecrypt(benchmark::State& state) {
  if (std::system("command -v 7zz >/dev/null") != 0) {
    state.SkipWithError("7zz not found");
    return;
  }
  Bench b(state.range(0) != 0);
  double encrypt = 0, decrypt = 0;
  for (auto _ : state) {
    int failures = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kFiles; ++i) {
      const std::string f = "F" + std::to_string(i) + ".TXT";
      failures += std::system(("cd '" + b.data + "' && 7zz a -bso0 -tzip -mem=AES256 -pbench '" + f + ".zip' '" + f +
                               "' && rm '" + f + "'").c_str()) != 0;
    }
    const auto t1 = std::chrono::steady_clock::now();
    for (int i = 0; i < kFiles; ++i) {
      const std::string f = "F" + std::to_string(i) + ".TXT";
      failures += std::system(("cd '" + b.data + "' && 7zz x -bso0 -y -pbench '" + f + ".zip' && rm '" + f + ".zip'").c_str()) != 0;
    }
    encrypt += std::chrono::duration<double>(t1 - t0).count();
    decrypt += std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
    if (failures) state.SkipWithError("7zz failed");
  }
  state.counters["encrypt_s"] = encrypt / double(state.iterations());
  state.counters["decrypt_s"] = decrypt / double(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles * static_cast<int64_t>(kFileBytes));
}

BENCHMARK(BM_XceedZipEncryptDecrypt)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SevenZipEncryptDecrypt)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
BENCHMARK_MAIN();
