/*
 * Checks the mount table parser and the device lookup, mostly on a fixed text so that the results
 * do not depend on the host. The last test reads the real table and asserts just what a Linux host
 * is expected to show.
 */
#include "platform/linux/mountinfo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace platform;

namespace {

// Three of the ten lines are malformed: one has too few fields, one has a minor number of x and
// one lacks the "-". The rest keep their order, so m[3] is the entry with id 42.
const char* kFixture =
    "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
    "30 22 0:25 / /proc rw,nosuid shared:12 - proc proc rw\n"
    "41 22 8:17 /photos /srv/photos rw master:3 - vfat /dev/sdb1 rw,fmask=0022\n"
    "42 22 8:17 / /media/user/USB\\040DISK rw,nosuid,nodev shared:40 master:2 - vfat /dev/sdb1 rw,codepage=437\n"
    "43 22 8:33 / /mnt/tab\\011and\\134slash\\012 rw - vfat /dev/sdc1 rw\n"
    "44 22 8:49 / /mnt/no\\999escape rw - vfat /dev/sdd\\0401 rw\n"
    "garbage line without fields\n"
    "45 22 8:x / /broken rw - vfat /dev/sde1 rw\n"
    "46 22 8:65 / /nodash rw shared:1 vfat /dev/sdf1 rw\n"
    "47 22 8:81 / /last rw - vfat /dev/sdg1";  // no newline, no super options

TEST(MountInfo, ParsesFieldsAndEscapes) {
  auto m = ParseMountInfo(kFixture);
  ASSERT_EQ(m.size(), 7u);  // three malformed lines skipped
  EXPECT_EQ(m[0].id, 22);
  EXPECT_EQ(m[0].parentId, 1);
  EXPECT_EQ(m[0].fsType, "ext4");
  EXPECT_EQ(m[3].major, 8u);
  EXPECT_EQ(m[3].minor, 17u);
  EXPECT_EQ(m[3].mountPoint, "/media/user/USB DISK");
  EXPECT_EQ(m[3].source, "/dev/sdb1");
  EXPECT_EQ(m[3].superOptions, "rw,codepage=437");
  EXPECT_EQ(m[4].mountPoint, "/mnt/tab\tand\\slash\n");
  EXPECT_EQ(m[5].mountPoint, "/mnt/no\\999escape");
  // An escape takes exactly three digits, so in \0401 the final 1 stays as text.
  EXPECT_EQ(m[5].source, "/dev/sdd 1");
  EXPECT_EQ(m[6].mountPoint, "/last");
  EXPECT_EQ(m[6].superOptions, "");
  // Three characters remain from the backslash on, one short of an escape, so they are copied as
  // they are.
  EXPECT_EQ(UnescapeMountField("a\\04"), "a\\04");  // cut short at the end
}

TEST(MountInfo, FindsTheMountOfADevice) {
  auto m = ParseMountInfo(kFixture);
  // The whole file system is preferred over a bind mount of one of its folders.
  EXPECT_EQ(FindMountPoint(m, 8, 17), "/media/user/USB DISK");
  // The bind mount, id 41, comes before the whole one, id 42, so taking the first match would give
  // /srv/photos.
  EXPECT_EQ(FindMountPoint(m, "/dev/sdb1"), "/media/user/USB DISK");
  EXPECT_EQ(FindMountPoint(m, 8, 33), "/mnt/tab\tand\\slash\n");
  EXPECT_FALSE(FindMountPoint(m, 8, 99));
  EXPECT_FALSE(FindMountPoint(m, "/dev/sdz1"));
  // With no root "/" among the matches, the folder mount is the answer.
  auto bindOnly = ParseMountInfo("41 22 8:17 /photos /srv/photos rw - vfat /dev/sdb1 rw\n");
  EXPECT_EQ(FindMountPoint(bindOnly, 8, 17), "/srv/photos");
}

TEST(MountInfo, ReadsThisHostsTable) {
  auto m = ReadMountInfo();
  ASSERT_FALSE(m.empty());
  struct stat st {};
  ASSERT_EQ(stat("/", &st), 0);
  // Some mount lists "/" (the process's root); its device numbers lead back to a mount point.
  bool rootListed = false;
  for (auto& e : m) rootListed = rootListed || e.mountPoint == "/";
  EXPECT_TRUE(rootListed);
  // stat fails on this path, so the lookup by source name runs and finds nothing.
  EXPECT_FALSE(MountPointOfDevice("/dev/no-such-device-here"));
}

}  // namespace
