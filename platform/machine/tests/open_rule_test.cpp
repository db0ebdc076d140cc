/*
 * Tests PlanOpen, which decides from the disposition, the wish to write, the requested attributes
 * and the present file's attributes what an open should do. The cases form a table, and a single
 * test runs through it and compares each field of the plan. PlanOpen is given attributes rather
 * than a path, so no file is created here.
 */
#include "platform/machine/open_rule.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/win/files.h"
#include "platform/win/last_error.h"

namespace {

using platform::OpenPlan;
using platform::PlanOpen;

// No value means that the file does not exist, which differs from a file whose attributes are 0.
constexpr std::optional<DWORD> kNoFile = std::nullopt;
constexpr std::optional<DWORD> kPlain = FILE_ATTRIBUTE_ARCHIVE;
// Refuses whatever would change the file: emptying it, replacing it or opening it for writing.
// Opening it for reading succeeds.
constexpr std::optional<DWORD> kReadOnly = FILE_ATTRIBUTE_READONLY;
// Matters to CREATE_ALWAYS, which has to be given the same attribute; OPEN_EXISTING may write to
// such a file without it.
constexpr std::optional<DWORD> kHidden = FILE_ATTRIBUTE_HIDDEN;
constexpr std::optional<DWORD> kSystem = FILE_ATTRIBUTE_SYSTEM;
constexpr std::optional<DWORD> kFolder = FILE_ATTRIBUTE_DIRECTORY;

// attributes is what the caller asks for, existing what the file has now. Asking for hidden does
// not cover a system file: CREATE_ALWAYS with FILE_ATTRIBUTE_HIDDEN on kSystem is denied.
struct Case {
  const char* name;
  // The valid values run from 1 (CREATE_NEW) to 5 (TRUNCATE_EXISTING); the table also tries 0 and
  // 6, the values just outside.
  DWORD disposition;
  bool write;
  DWORD attributes;
  std::optional<DWORD> existing;
  // In order: error, create, truncate, replaceAttributes. CREATE_ALWAYS on a plain file expects
  // {0, false, true, true}, while TRUNCATE_EXISTING ends in false because the file keeps its
  // attributes.
  OpenPlan expected;
};

// CreateFile's documented dispositions: what each does with a missing file, a file, a read-only
// file, a hidden or system file (CREATE_ALWAYS needs the same attribute) and a folder.
const Case kCases[] = {
    {"CreateNewMakesAMissingFile", CREATE_NEW, true, 0, kNoFile, {0, true, false, false}},
    {"CreateNewFailsOnAFile", CREATE_NEW, true, 0, kPlain, {ERROR_FILE_EXISTS, false, false, false}},
    {"CreateAlwaysMakesAMissingFile", CREATE_ALWAYS, true, 0, kNoFile, {0, true, false, false}},
    {"CreateAlwaysEmptiesAFile", CREATE_ALWAYS, true, 0, kPlain, {0, false, true, true}},
    {"CreateAlwaysRefusesAReadOnlyFile", CREATE_ALWAYS, true, 0, kReadOnly, {ERROR_ACCESS_DENIED, false, false, false}},
    {"CreateAlwaysRefusesAHiddenFileWithoutHidden", CREATE_ALWAYS, true, 0, kHidden,
     {ERROR_ACCESS_DENIED, false, false, false}},
    {"CreateAlwaysReplacesAHiddenFileWithHidden", CREATE_ALWAYS, true, FILE_ATTRIBUTE_HIDDEN, kHidden,
     {0, false, true, true}},
    {"CreateAlwaysRefusesASystemFileWithoutSystem", CREATE_ALWAYS, true, FILE_ATTRIBUTE_HIDDEN, kSystem,
     {ERROR_ACCESS_DENIED, false, false, false}},
    {"OpenExistingFailsOnAMissingFile", OPEN_EXISTING, false, 0, kNoFile, {ERROR_FILE_NOT_FOUND, false, false, false}},
    {"OpenExistingReadsAReadOnlyFile", OPEN_EXISTING, false, 0, kReadOnly, {0, false, false, false}},
    {"OpenExistingWillNotWriteAReadOnlyFile", OPEN_EXISTING, true, 0, kReadOnly,
     {ERROR_ACCESS_DENIED, false, false, false}},
    {"OpenExistingKeepsAHiddenFile", OPEN_EXISTING, true, 0, kHidden, {0, false, false, false}},
    {"OpenAlwaysMakesAMissingFile", OPEN_ALWAYS, true, 0, kNoFile, {0, true, false, false}},
    {"OpenAlwaysKeepsAFile", OPEN_ALWAYS, true, 0, kPlain, {0, false, false, false}},
    {"TruncateExistingFailsOnAMissingFile", TRUNCATE_EXISTING, true, 0, kNoFile,
     {ERROR_FILE_NOT_FOUND, false, false, false}},
    {"TruncateExistingEmptiesAFileKeepingItsAttributes", TRUNCATE_EXISTING, true, 0, kPlain, {0, false, true, false}},
    {"TruncateExistingRefusesAReadOnlyFile", TRUNCATE_EXISTING, true, 0, kReadOnly,
     {ERROR_ACCESS_DENIED, false, false, false}},
    {"AFolderIsNeverOpenedAsAFile", OPEN_EXISTING, false, 0, kFolder, {ERROR_ACCESS_DENIED, false, false, false}},
    {"AFolderIsNeverReplaced", CREATE_ALWAYS, true, 0, kFolder, {ERROR_ACCESS_DENIED, false, false, false}},
    {"DispositionZeroIsInvalid", 0, false, 0, kPlain, {ERROR_INVALID_PARAMETER, false, false, false}},
    {"DispositionSixIsInvalid", 6, false, 0, kNoFile, {ERROR_INVALID_PARAMETER, false, false, false}},
};

TEST(OpenRuleTest, EachDispositionTreatsTheFileAsCreateFileDoes) {
  for (const auto& c : kCases) {
    // Adds the case name to a failure, since all the rows share the same checks.
    SCOPED_TRACE(c.name);
    const OpenPlan got = PlanOpen(c.disposition, c.write, c.attributes, c.existing);
    EXPECT_EQ(c.expected.error, got.error);
    EXPECT_EQ(c.expected.create, got.create);
    EXPECT_EQ(c.expected.truncate, got.truncate);
    EXPECT_EQ(c.expected.replaceAttributes, got.replaceAttributes);
  }
}

}  // namespace
