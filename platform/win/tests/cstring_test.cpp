/*
 * Tests CString: clamped substrings, searching and editing in place, formatting, direct buffer
 * access and tokenizing.
 */
#include "platform/win/cstring.h"

#include <gtest/gtest.h>

TEST(CString, SubstringsClampLikeTheClassLibrary) {
  CString s("ABCDEF");
  EXPECT_EQ(s.Left(3), "ABC");
  EXPECT_EQ(s.Left(99), "ABCDEF");
  EXPECT_EQ(s.Left(-1), "");
  EXPECT_EQ(s.Right(2), "EF");
  EXPECT_EQ(s.Mid(4), "EF");
  EXPECT_EQ(s.Mid(10), "");
  EXPECT_EQ(s.Mid(1, 2), "BC");
  // The negative start becomes 0 while the count stays 2, giving AB.
  EXPECT_EQ(s.Mid(-3, 2), "AB");
}

TEST(CString, FindTrimReplaceAndCase) {
  CString s("  key = Value \t");
  EXPECT_EQ(s.Find('='), 6);
  EXPECT_EQ(s.Find("Val"), 8);
  EXPECT_EQ(s.Find('x'), -1);
  s.Trim();
  EXPECT_EQ(s, "key = Value");
  EXPECT_EQ(s.Replace(" ", ""), 2);
  EXPECT_EQ(s, "key=Value");
  EXPECT_EQ(CString("abc").CompareNoCase("ABC"), 0);
  EXPECT_LT(CString("abc").CompareNoCase("ABD"), 0);
  CString u("MiXeD");
  u.MakeUpper();
  EXPECT_EQ(u, "MIXED");
  EXPECT_EQ(CString("a.b.c").ReverseFind('.'), 3);
}

TEST(CString, FormatAndBufferAccess) {
  CString s;
  // 10 prints as 0A, and the minus of -5 follows the literal dash, hence two dashes.
  s.Format("VER%02X-%s-%d", 10, "x", -5);
  EXPECT_EQ(s, "VER0A-x--5");
  s.AppendFormat("+%u", 7u);
  EXPECT_EQ(s, "VER0A-x--5+7");
  char* p = s.GetBuffer(32);
  // 33 is the 32 characters asked for plus the terminator; ReleaseBuffer then takes the length
  // from the terminator.
  std::snprintf(p, 33, "%s", "short");
  s.ReleaseBuffer();
  EXPECT_EQ(s.GetLength(), 5);
  int start = 0;
  CString line("a, b,,c");
  EXPECT_EQ(line.Tokenize(", ", start), "a");
  EXPECT_EQ(line.Tokenize(", ", start), "b");
  // Both characters are delimiters and a run of them counts as one, so the double comma yields no
  // empty token.
  EXPECT_EQ(line.Tokenize(", ", start), "c");
  EXPECT_EQ(line.Tokenize(", ", start), "");
  EXPECT_EQ(start, -1);
}
