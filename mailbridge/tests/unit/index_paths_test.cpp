// The index file's reader and writer and the folder-path walk, tested on their own.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "mailbridge/mail_paths.h"
#include "mailbridge/sync_index.h"
#include "testing/mail_fixture/mail_fixture.h"

namespace {

namespace fs = std::filesystem;
using mailbridge::CMailIndex;

std::string Header(const std::string& version = std::string("\x00\x00\x01\x00", 4)) {
  return "UPI" + version + std::string("\xDE\x95\xAB\x12", 4);
}
std::string Double(double d) {
  std::string s(8, '\0');
  std::memcpy(s.data(), &d, 8);  // the host is little-endian, as the file is
  return s;
}
std::string Record(const std::string& pc, const std::string& usb, double a, double b) {
  return pc + '\0' + usb + '\0' + Double(a) + Double(b);
}

class IndexTest : public mailtest::MailFixture {
 protected:
  void SetUp() override {
    MailFixture::SetUp();
    mailbridge::SetMailBaseFolder('E');
    fs::create_directories(HostOf(AccountFolder()));
  }
  void WriteIndex(const std::string& bytes) { std::ofstream(IndexHostPath(), std::ios::binary) << bytes; }
  std::string IndexBytes() {
    std::ifstream in(IndexHostPath(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

TEST_F(IndexTest, LoadingTakesWhatTheFileHolds) {
  const std::string r1 = Record("p1", "u1", 1.5, 2.5), r2 = Record("p2", "u2", 3.5, 4.5);
  struct Case {
    const char* name;
    std::string bytes;
    int result;
    std::vector<std::string> usbIds;
  } cases[] = {
      {"header only", Header(), 1, {}},
      {"ten bytes", Header().substr(0, 10), 0, {}},
      {"wrong signature", "UPX" + Header().substr(3) + r1, 0, {}},
      {"wrong magic", Header().substr(0, 7) + std::string("\xDE\x95\xAB\x13", 4) + r1, 0, {}},
      {"other version", Header(std::string("\x07\x00\x02\x00", 4)) + r1, 1, {"u1"}},
      {"two records", Header() + r1 + r2, 1, {"u1", "u2"}},
      {"cut in the second text", Header() + r1 + "p2" + '\0' + "u", 1, {"u1"}},
      {"cut in the doubles", Header() + r1 + r2.substr(0, r2.size() - 1), 1, {"u1"}},
      {"empty first text skipped", Header() + r1 + Record("", "ux", 0, 0) + r2, 1, {"u1", "u2"}},
      {"empty second text skipped", Header() + r1 + Record("px", "", 0, 0) + r2, 1, {"u1", "u2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteIndex(c.bytes);
    ClearMessages();
    CMailIndex index;
    index.Add("stale", "stale", 0, 0);
    EXPECT_EQ(mailbridge::LoadIndexFile(index), c.result);
    std::vector<std::string> ids;
    for (size_t i = 0; i < index.GetCount(); ++i) ids.push_back(index.GetAt(i)->usbEntryId);
    EXPECT_EQ(ids, c.usbIds);
    EXPECT_EQ(Messages(), c.result ? std::vector<std::string>{}
                                   : std::vector<std::string>{"Open Personal Folder Index file failed."});
  }
  CMailIndex index;
  WriteIndex(Header() + r1 + r2);
  ASSERT_EQ(mailbridge::LoadIndexFile(index), 1);
  ASSERT_NE(index.Lookup("u2"), nullptr);
  EXPECT_EQ(index.Lookup("u2")->pcEntryId, "p2");
  EXPECT_EQ(index.Lookup("u2")->pcModified, 3.5);
  EXPECT_EQ(index.Lookup("u2")->usbModified, 4.5);
}

TEST_F(IndexTest, MissingOrOversizedFileIsRefusedWithTheOpenMessage) {
  CMailIndex index;
  EXPECT_EQ(mailbridge::LoadIndexFile(index), 0);
  WriteIndex(Header() + Record("p", "u", 0, 0));
  fs::resize_file(IndexHostPath(), mailbridge::kIndexMaxFileSize + 1);
  EXPECT_EQ(mailbridge::LoadIndexFile(index), 0);
  EXPECT_EQ(index.GetCount(), 0u);
  EXPECT_EQ(Messages(), std::vector<std::string>(2, "Open Personal Folder Index file failed."));
}

TEST_F(IndexTest, SavingWritesTheRecordsInListOrderAndKeepsRepeatedKeys) {
  CMailIndex index;
  ASSERT_NE(index.Add("ab", "cd", 1.0, 2.0), nullptr);
  ASSERT_NE(index.Add("e", "f", 3.0, 4.0), nullptr);
  EXPECT_EQ(index.Add("", "x", 0, 0), nullptr);
  EXPECT_EQ(index.Add("x", nullptr, 0, 0), nullptr);
  ASSERT_EQ(mailbridge::SaveIndexFile(index), 1);
  // 11 + (2 + 2 + 18) + (1 + 1 + 18) = 53 bytes.
  std::string golden = std::string("UPI\x00\x00\x01\x00\xDE\x95\xAB\x12", 11) + std::string("ab\0cd\0", 6) +
                       std::string("\x00\x00\x00\x00\x00\x00\xF0\x3F", 8) +
                       std::string("\x00\x00\x00\x00\x00\x00\x00\x40", 8) + std::string("e\0f\0", 4) +
                       std::string("\x00\x00\x00\x00\x00\x00\x08\x40", 8) +
                       std::string("\x00\x00\x00\x00\x00\x00\x10\x40", 8);
  ASSERT_EQ(golden.size(), 53u);
  EXPECT_EQ(IndexBytes(), golden);

  // Two records with one drive-side id: the later one is found; both stay and both are saved.
  index.Add("p9", "cd", 5.0, 6.0);
  EXPECT_EQ(index.Lookup("cd")->pcEntryId, "p9");
  EXPECT_EQ(index.GetCount(), 3u);
  ASSERT_EQ(mailbridge::SaveIndexFile(index), 1);
  CMailIndex loaded;
  ASSERT_EQ(mailbridge::LoadIndexFile(loaded), 1);
  ASSERT_EQ(loaded.GetCount(), 3u);
  EXPECT_EQ(loaded.GetAt(0)->pcEntryId, "ab");
  EXPECT_EQ(loaded.Lookup("cd")->pcEntryId, "p9");
}

// An index of many full-length EntryIDs: every record is found by its drive-side id after loading,
// and still after more records are added to it.
TEST_F(IndexTest, EveryRecordOfALargeIndexIsFound) {
  const int kRecords = 5000;
  auto id = [](char side, int i) {
    char text[33];
    std::snprintf(text, sizeof text, "00000000%c%07X%016X", side, 0x1234u, static_cast<unsigned>(i));
    return std::string(text);
  };
  std::string bytes = Header();
  for (int i = 0; i < kRecords; ++i) bytes += Record(id('A', i), id('B', i), i, i + 0.5);
  WriteIndex(bytes);
  CMailIndex index;
  ASSERT_EQ(mailbridge::LoadIndexFile(index), 1);
  ASSERT_EQ(index.GetCount(), static_cast<size_t>(kRecords));
  for (int i = 0; i < kRecords; ++i) index.Add(id('C', i).c_str(), id('D', i).c_str(), i, i);
  for (int i = 0; i < kRecords; i += 7) {
    SCOPED_TRACE(i);
    auto* r = index.Lookup(id('B', i));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->pcEntryId, id('A', i));
    EXPECT_EQ(r->usbModified, i + 0.5);
    ASSERT_NE(index.Lookup(id('D', i)), nullptr);
    EXPECT_EQ(index.Lookup(id('D', i))->pcEntryId, id('C', i));
  }
  EXPECT_EQ(index.Lookup(id('A', 1)), nullptr);
  EXPECT_EQ(index.Lookup(id('B', kRecords)), nullptr);
}

// EntryIDs of any length: the client's 32 characters, one more, a long one from another client,
// each found, saved and loaded again whole; a record's computer-side id replaced by a longer or
// shorter one reads back as the new one.
TEST_F(IndexTest, EntryIdsOfEveryLengthKeepTheirWholeText) {
  const std::string ids[] = {"p", std::string(31, 'a'), std::string(32, 'b'), std::string(33, 'c'),
                             std::string(300, 'd')};
  CMailIndex index;
  for (const std::string& id : ids) ASSERT_NE(index.Add(("pc-" + id).c_str(), id.c_str(), 1, 2), nullptr);
  index.Lookup(ids[2])->pcEntryId = std::string(40, 'x');
  index.Lookup(ids[4])->pcEntryId = std::string("short");
  ASSERT_EQ(mailbridge::SaveIndexFile(index), 1);
  CMailIndex loaded;
  ASSERT_EQ(mailbridge::LoadIndexFile(loaded), 1);
  ASSERT_EQ(loaded.GetCount(), std::size(ids));
  for (size_t i = 0; i < std::size(ids); ++i) {
    SCOPED_TRACE(ids[i].size());
    auto* r = loaded.Lookup(ids[i]);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->usbEntryId.size(), ids[i].size());
    EXPECT_EQ(std::string(r->usbEntryId.c_str()), ids[i]);
    std::string pc = i == 2 ? std::string(40, 'x') : i == 4 ? "short" : "pc-" + ids[i];
    EXPECT_EQ(r->pcEntryId, pc);
  }
  EXPECT_EQ(loaded.Lookup(std::string(32, 'a')), nullptr);
  EXPECT_EQ(loaded.Lookup(std::string(34, 'c')), nullptr);
}

// However many records there are, the file holds them all, in order, once the file object is closed
// or simply goes away.
TEST_F(IndexTest, AppendedRecordsAllReachTheFileWhenTheObjectCloses) {
  const int kRecords = 6000;
  auto pc = [](int i) { return "PC" + std::to_string(i * 7919); };
  auto usb = [](int i) { return "USB" + std::to_string(i); };
  std::string expected = Header();
  for (int i = 0; i < kRecords; ++i) expected += Record(pc(i), usb(i), i + 0.25, i + 0.5);
  for (bool close : {true, false}) {
    SCOPED_TRACE(close ? "closed" : "left to its destructor");
    {
      mailbridge::CSyncIndexFile file;
      ASSERT_EQ(file.CreateIndexFile(true), 1);
      for (int i = 0; i < kRecords; ++i)
        ASSERT_EQ(file.AppendIndexRecord(pc(i).c_str(), usb(i).c_str(), i + 0.25, i + 0.5), 1);
      if (close) file.Close();
    }
    EXPECT_EQ(IndexBytes().size(), expected.size());
    EXPECT_TRUE(IndexBytes() == expected);
    std::vector<mailtest::IndexRecord> read;
    ASSERT_TRUE(mailtest::ReadIndex(IndexHostPath(), read));
    ASSERT_EQ(read.size(), static_cast<size_t>(kRecords));
    EXPECT_EQ(read.back().pc, pc(kRecords - 1));
    EXPECT_EQ(read.back().usbModified, kRecords - 1 + 0.5);
  }
  CMailIndex index;
  ASSERT_EQ(mailbridge::LoadIndexFile(index), 1);
  ASSERT_EQ(mailbridge::SaveIndexFile(index), 1);
  EXPECT_TRUE(IndexBytes() == expected);
  EXPECT_TRUE(Messages().empty());
}

// On a drive that fills up, an append whose record cannot be written says so (0); every record whose
// append said 1 is in the file.
TEST_F(IndexTest, AnAppendOnAFullDriveReportsTheRecordItLoses) {
  std::vector<int> accepted;
  {
    mailbridge::CSyncIndexFile file;
    ASSERT_EQ(file.CreateIndexFile(true), 1);
    drive_->room = 1000;
    for (int i = 0; i < 200; ++i)
      if (file.AppendIndexRecord(("PC" + std::to_string(i)).c_str(), ("USB" + std::to_string(i)).c_str(), i, i + 1))
        accepted.push_back(i);
    try {
      file.Close();
    } catch (const CFileException&) {
    }
  }
  drive_->room = -1;
  EXPECT_LT(accepted.size(), 200u) << "the drive filled up";
  std::vector<mailtest::IndexRecord> read;
  ASSERT_TRUE(mailtest::ReadIndex(IndexHostPath(), read));
  ASSERT_EQ(read.size(), accepted.size());
  for (std::size_t k = 0; k < read.size(); ++k) EXPECT_EQ(read[k].usb, "USB" + std::to_string(accepted[k]));
}

class FolderPathTest : public mailtest::MailFixture {};

TEST_F(FolderPathTest, CreatesEachMissingLevelAndNeverTheDriveRoot) {
  mailbridge::SetMailBaseFolder('E');
  fs::create_directories(HostOf("E:\\Outlook Data\\"));
  std::ofstream(HostOf("E:\\afile")) << "x";
  struct Case {
    const char* path;
    int result;
    std::vector<std::string> exist;    // host folders under the drive afterwards
    std::vector<std::string> absent;
    std::vector<std::string> tried;    // the levels asked for, in order
  } cases[] = {
      {"E:\\Outlook Data\\PC-ann\\", 1, {"Outlook Data/PC-ann"}, {}, {"Outlook Data", "Outlook Data/PC-ann"}},
      {"E:\\Outlook Data\\PC-ann\\", 0, {"Outlook Data/PC-ann"}, {}, {"Outlook Data", "Outlook Data/PC-ann"}},
      {"", 0, {}, {}, {}},
      {"E:\\a\\b\\file.txt", 1, {"a/b"}, {"a/b/file.txt"}, {"a", "a/b"}},
      // A doubled separator makes x and y one level, asked for at once (as x/y): without x it fails.
      {"E:\\x\\\\y\\", 0, {}, {"x", "x/y"}, {"x/y"}},
      // Nothing after the doubled separator: the level before it is made.
      {"E:\\p\\\\", 1, {"p"}, {}, {"p"}},
      // The drive's root with a doubled separator is still the root: never asked for.
      {"E:\\\\sub\\", 1, {"sub"}, {}, {"sub"}},
      {"E:\\\\", 0, {}, {}, {}},
      {"E:/m/n/", 1, {"m/n"}, {}, {"m", "m/n"}},
      {"E:\\afile\\sub\\", 0, {}, {"afile/sub"}, {"afile", "afile/sub"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    drive_->madeDirectories.clear();
    EXPECT_EQ(mailbridge::CreateFolderPath(c.path), c.result);
    for (auto& e : c.exist) EXPECT_TRUE(fs::is_directory(usbRoot_ / e)) << e;
    for (auto& a : c.absent) EXPECT_FALSE(fs::is_directory(usbRoot_ / a)) << a;
    // The levels asked of the drive, in order; its root E:\ ("") is never among them.
    EXPECT_EQ(drive_->madeDirectories, c.tried);
  }
  drive_->madeDirectories.clear();
  EXPECT_EQ(mailbridge::CreateFolderPath(nullptr), 0);
  EXPECT_TRUE(drive_->madeDirectories.empty());
}

TEST_F(FolderPathTest, AccountPathsAreBuiltFromTheDriveAndTheMachinesNames) {
  mailbridge::SetMailBaseFolder('E');
  EXPECT_EQ(mailbridge::g_baseFolder, "E:\\Outlook Data\\");
  EXPECT_EQ(mailbridge::GetAccountFolderName(), "QVSTATION-ann");
  EXPECT_EQ(mailbridge::GetStoreFilePath(nullptr), "E:\\Outlook Data\\QVSTATION-ann\\~DuroROD.pst");
  EXPECT_EQ(mailbridge::GetStoreFilePath(""), "E:\\Outlook Data\\QVSTATION-ann\\~DuroROD.pst");
  EXPECT_EQ(mailbridge::GetIndexFilePath("OFFICE-ann"), "E:\\Outlook Data\\OFFICE-ann\\~DuroROD.upi");
}

}  // namespace
