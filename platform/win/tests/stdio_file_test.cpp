#include <cstring>

#include "platform/win/mfc_files.h"
#include "platform/win/tests/file_test_fixture.h"

namespace {

using StdioFile = FileFixture;

// An empty line comes back as an empty string with ReadString still true, so blank lines are
// collected and the loop ends at the end of the file.
std::vector<std::string> ReadLines(const char* path) {
  std::vector<std::string> lines;
  CStdioFile f;
  EXPECT_TRUE(f.Open(path, CFile::modeRead | CFile::shareDenyNone | CFile::typeText));
  CString line;
  while (f.ReadString(line)) lines.push_back(line.str());
  f.Close();
  return lines;
}

TEST_F(StdioFile, TextModeReadsLinesWithoutTheirEnds) {
  using L = std::vector<std::string>;
  struct {
    std::string disk;
    L lines;
  } cases[] = {
      {"a\r\nb\r\n", L{"a", "b"}},
      {"a\r\nlast", L{"a", "last"}},  // a last line without a line end is still a line
      {"a\nb\n", L{"a", "b"}},        // a bare LF ends a line too
      {"\r\n\r\nx", L{"", "", "x"}},
      {"lone\rcr\r\n", L{"lone\rcr"}},  // a lone CR is kept
      {"end\r", L{"end\r"}},
      {"", L{}},
      {std::string(5000, 'x') + "\r\ny", L{std::string(5000, 'x'), "y"}},  // longer than the buffer
  };
  int i = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(i);
    // i is raised here, after SCOPED_TRACE has taken it, so a failure traced as 3 belongs to
    // t3.txt.
    std::string name = "t" + std::to_string(i++) + ".txt";
    WriteHost(name, c.disk);
    EXPECT_EQ(ReadLines(("T:\\" + name).c_str()), c.lines);
  }
}

TEST_F(StdioFile, WriteStringWritesCrLfAndRoundTrips) {
  {
    CStdioFile f;
    ASSERT_TRUE(f.Open("T:\\out.cfg", CFile::modeCreate | CFile::modeWrite | CFile::typeText));
    f.WriteString("first line\n");
    f.WriteString("second\rline\n");
    f.WriteString("no end");
    f.Close();
  }
  EXPECT_EQ(ReadHost("out.cfg"), "first line\r\nsecond\rline\r\nno end");
  EXPECT_EQ(ReadLines("T:\\out.cfg"), (std::vector<std::string>{"first line", "second\rline", "no end"}));

  // modeNoTruncate appends after a seek to the end; binary mode writes bytes as they are.
  {
    // modeCreate alone would empty the existing file. The destructor closes it at the end of this
    // scope, before ReadHost.
    CStdioFile f("T:\\out.cfg", CFile::modeCreate | CFile::modeNoTruncate | CFile::modeReadWrite | CFile::typeBinary);
    f.SeekToEnd();
    f.WriteString("\n+\n");
  }
  EXPECT_EQ(ReadHost("out.cfg"), "first line\r\nsecond\rline\r\nno end\n+\n");
}

TEST_F(StdioFile, BufferedReadsAndWritesKeepPositions) {
  // Line starts on disk are 0, 5 and 10, and the file is 17 bytes long; the positions below follow
  // from these.
  WriteHost("p.txt", "one\r\ntwo\r\nthree\r\n");
  CStdioFile f;
  ASSERT_TRUE(f.Open("T:\\p.txt", CFile::modeReadWrite));
  CString line;
  ASSERT_TRUE(f.ReadString(line));
  EXPECT_EQ(line, "one");
  EXPECT_EQ(f.GetPosition(), 5u);  // the position is on disk bytes
  // Four characters become five bytes on disk, which fill 5 to 9 exactly and leave "three"
  // untouched.
  f.WriteString("TWO\n");          // over "two\r\n"
  EXPECT_EQ(f.GetPosition(), 10u);
  ASSERT_TRUE(f.ReadString(line));
  EXPECT_EQ(line, "three");
  EXPECT_FALSE(f.ReadString(line));
  f.Seek(0, CFile::begin);
  char buf[8];
  EXPECT_STREQ(f.ReadString(buf, sizeof buf), "one\n");  // the char form keeps the '\n'
  // A size of 3 leaves room for two characters and the terminator, so "TWO" is cut.
  EXPECT_STREQ(f.ReadString(buf, 3), "TW");
  EXPECT_EQ(f.GetLength(), 17u);
  f.Close();
  EXPECT_EQ(ReadHost("p.txt"), "one\r\nTWO\r\nthree\r\n");
}

TEST_F(StdioFile, OpenNeverThrowsButMembersDo) {
  CFileException e;
  CStdioFile f;
  EXPECT_FALSE(f.Open("T:\\missing.txt", CFile::modeRead, &e));
  EXPECT_EQ(e.m_cause, CFileException::fileNotFound);
  EXPECT_EQ(e.m_lOsError, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(e.m_strFileName, "T:\\missing.txt");
  EXPECT_FALSE(f.Open("T:\\nodir\\x.txt", CFile::modeCreate | CFile::modeWrite, &e));
  EXPECT_EQ(e.m_cause, CFileException::badPath);
  EXPECT_THROW(CStdioFile("T:\\missing.txt", CFile::modeRead), CFileException);

  // Compatibility mode is exclusive, as in the class library.
  WriteHost("x.txt", "x");
  CFile a;
  ASSERT_TRUE(a.Open("T:\\x.txt", CFile::modeRead));
  CFile b;
  // b is willing to share, but a was opened without a share flag and still refuses it.
  EXPECT_FALSE(b.Open("T:\\x.txt", CFile::modeRead | CFile::shareDenyNone, &e));
  EXPECT_EQ(e.m_cause, CFileException::sharingViolation);
  a.Close();
  ASSERT_TRUE(b.Open("T:\\x.txt", CFile::modeRead | CFile::shareDenyWrite));
  EXPECT_EQ(b.GetFileName(), "x.txt");
  char c;
  EXPECT_THROW(b.Write(&c, 1), CFileException);
  EXPECT_THROW(b.Seek(-10, CFile::begin), CFileException);
  b.Close();
  EXPECT_THROW(CFile::Remove("T:\\missing.txt"), CFileException);
  CFile::Rename("T:\\x.txt", "T:\\y.txt");
  EXPECT_TRUE(HostExists("y.txt"));
}

TEST_F(StdioFile, BinaryCFileReadSeekLength) {
  std::string data(70000, '\0');
  // 7 is odd, so the values run through all 256 bytes, CR, LF and zero included; a text
  // translation would break the comparison.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  WriteHost("img.bin", data);
  CFile f;
  ASSERT_TRUE(f.Open("T:\\img.bin", CFile::modeRead | CFile::shareDenyWrite | CFile::typeBinary));
  EXPECT_EQ(f.GetLength(), data.size());
  std::vector<char> buf(65536);
  EXPECT_EQ(f.Read(buf.data(), 65536), 65536u);
  EXPECT_EQ(std::memcmp(buf.data(), data.data(), 65536), 0);
  // A read that reaches the end is short, here 4464 bytes, and the next one returns 0 without
  // throwing.
  EXPECT_EQ(f.Read(buf.data(), 65536), 70000u - 65536u);
  EXPECT_EQ(f.Read(buf.data(), 65536), 0u);
  EXPECT_EQ(f.Seek(512, CFile::begin), 512u);
  EXPECT_EQ(f.Read(buf.data(), 1), 1u);
  EXPECT_EQ(buf[0], data[512]);
  f.Close();

  CFile w("T:\\new.bin", CFile::modeCreate | CFile::modeWrite);
  w.Write("abcdef", 6);
  w.SetLength(3);
  EXPECT_EQ(w.GetLength(), 3u);
  w.Close();
  EXPECT_EQ(ReadHost("new.bin"), "abc");
}

}  // namespace
