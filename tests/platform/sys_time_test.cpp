/*
 * Checks calendar conversion, the zone offset, the wall clock and the lookup of the zone's name.
 * Tests that depend on TZ set it through EnvGuard, which puts the old value back when the test
 * ends. The name tests work on a small zone tree in a test folder and pass its paths in, so the
 * machine's own zone settings do not decide the result.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/platform.h"
#include "platform/posix/sys/posix_sys_int.h"
#include "tests/platform/sys_test_util.h"
#include "tests/support/child.h"

TEST(SysTime, CalendarRangeIsTheYears1970To3000) {
  struct Case {
    i64 t;
    int ok, year, mon, mday, hour, min, sec, wday, yday;
  };
  // Fields count as in struct tm: years from 1900, months and days of the year from 0. So
  // 951782400 gives year 100, month 1, yday 59 (31 + 28). The refused rows on either side are one
  // second outside the range.
  const Case cases[] = {
      {-1, 0},
      {0, 1, 70, 0, 1, 0, 0, 0, 4, 0},
      {951782400, 1, 100, 1, 29, 0, 0, 0, 2, 59},  // 2000-02-29, a leap day
      {32535215999LL, 1, 1100, 11, 31, 23, 59, 59, 3, 364},
      {32535216000LL, 0},
  };
  EnvGuard env;
  // With a zero offset local time equals UTC, so one table serves both conversions.
  env.set("TZ", "UTC0");
  for (const Case &c : cases) {
    for (int local = 0; local < 2; local++) {
      SCOPED_TRACE(testing::Message() << c.t << (local ? " local" : " utc"));
      struct tm tm = {};
      int ok = local ? plat_localtime(c.t, &tm) : plat_gmtime(c.t, &tm);
      ASSERT_EQ(ok, c.ok);
      if (!ok) continue;
      EXPECT_EQ(tm.tm_year, c.year);
      EXPECT_EQ(tm.tm_mon, c.mon);
      EXPECT_EQ(tm.tm_mday, c.mday);
      EXPECT_EQ(tm.tm_hour, c.hour);
      EXPECT_EQ(tm.tm_min, c.min);
      EXPECT_EQ(tm.tm_sec, c.sec);
      EXPECT_EQ(tm.tm_wday, c.wday);
      EXPECT_EQ(tm.tm_yday, c.yday);
    }
  }
}

TEST(SysTime, LocalZoneFollowsTzAtEveryCall) {
  EnvGuard env;
  // POSIX counts offsets westward, so "XYZ-3" lies three hours east of UTC and the epoch falls at
  // 03:00 there.
  env.set("TZ", "XYZ-3");
  EXPECT_EQ(plat_tz_west(), -3 * 3600);
  struct tm tm = {};
  ASSERT_TRUE(plat_localtime(0, &tm));
  EXPECT_EQ(tm.tm_hour, 3);

  env.set("TZ", "ABC+5");
  EXPECT_EQ(plat_tz_west(), 5 * 3600);
  ASSERT_TRUE(plat_localtime(0, &tm));
  // Five hours before the epoch is 19:00 on 31 December 1969: the lower limit applies to the time
  // value, not to the local year.
  EXPECT_EQ(tm.tm_year, 69);
  EXPECT_EQ(tm.tm_hour, 19);

  // The standard offset, with daylight saving shown by the calendar fields.
  env.set("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(plat_tz_west(), -3600);
  ASSERT_TRUE(plat_localtime(1690000000, &tm));  // 2023-07-22 04:26:40 UTC
  EXPECT_EQ(tm.tm_isdst, 1);
  // Two hours ahead of UTC in summer (04 to 06), one in winter (22 to 23), while plat_tz_west
  // stays at -3600.
  EXPECT_EQ(tm.tm_hour, 6);
  ASSERT_TRUE(plat_localtime(1700000000, &tm));  // 2023-11-14 22:13:20 UTC
  EXPECT_EQ(tm.tm_isdst, 0);
  EXPECT_EQ(tm.tm_hour, 23);
}

TEST(SysTime, WallClockAgreesWithTheCLibrary) {
  // The reading is taken between two calls of time(), so its second has to lie between theirs.
  time_t before = time(nullptr);
  u64 ns = plat_unix_time_ns();
  time_t after = time(nullptr);
  EXPECT_GE((i64)(ns / 1000000000ull), (i64)before);
  // The C library's time() may read the kernel's coarse clock, which lags the precise one by up
  // to a scheduler tick: across a second boundary it can still name the second before.
  EXPECT_LE((i64)(ns / 1000000000ull), (i64)after + 1);
}

class SysTimeZone : public testing::Test {
 protected:
  void SetUp() override {
    root = test_dir("tzdata");
    zi = root + "/zoneinfo";
    for (const char *z : {"Europe/Paris", "Asia/Tokyo", "Test/Zoné", "Test/\xF0\x9D\x92\xB5"}) {
      std::filesystem::create_directories(std::filesystem::path(zi + "/" + z).parent_path());
      write_text(zi + "/" + z, "TZif");
    }
    // 65 characters with the prefix: the zone file exists, but its name cannot fit the 64 bytes
    // that zone() offers.
    std::string long_name = "Test/" + std::string(60, 'x');
    write_text(zi + "/" + long_name, "TZif");
  }
  // Each call replaces the link and the zone file, so nothing carries over from the call before.
  // An empty target leaves no link at all, and "(none)" stands for a lookup that returned 0.
  std::string zone(const char *tz, const std::string &link_target = "", const char *tzfile = "") {
    std::string link = root + "/localtime", file = root + "/timezone";
    unlink(link.c_str());
    if (!link_target.empty()) EXPECT_EQ(symlink(link_target.c_str(), link.c_str()), 0);
    write_text(file, tzfile);
    char out[64];
    if (!plat_time_zone_in(tz, zi.c_str(), link.c_str(), file.c_str(), out, sizeof out)) return "(none)";
    return out;
  }
  std::string root, zi;
};

TEST_F(SysTimeZone, NameComesFromTzThenTheLocaltimeLinkThenTheZoneFile) {
  EXPECT_EQ(zone(nullptr, "/usr/share/zoneinfo/Europe/Paris"), "Europe/Paris");
  // The name is what follows "zoneinfo/", less a leading "posix/".
  EXPECT_EQ(zone(nullptr, "../usr/share/zoneinfo/posix/Asia/Tokyo"), "Asia/Tokyo");
  EXPECT_EQ(zone(nullptr, "/somewhere/else"), "(none)");
  EXPECT_EQ(zone(nullptr, "", "Etc/UTC\n"), "Etc/UTC");
  EXPECT_EQ(zone(nullptr, "", ""), "(none)");

  const std::string paris = "/usr/share/zoneinfo/Europe/Paris";
  EXPECT_EQ(zone("Asia/Tokyo", paris), "Asia/Tokyo");
  EXPECT_EQ(zone(":Asia/Tokyo", paris), "Asia/Tokyo");
  EXPECT_EQ(zone((zi + "/Asia/Tokyo").c_str(), paris), "Asia/Tokyo");
  // An empty TZ is still set: it means UTC and does not fall through to the link.
  EXPECT_EQ(zone("", paris), "UTC");
  // A rule rather than a zone file has no name; the link is not what is in force.
  EXPECT_EQ(zone("CET-1CEST", paris), "(none)");
  // Refused even though the path leads back to an existing zone file.
  EXPECT_EQ(zone("../zoneinfo/Asia/Tokyo", paris), "(none)");
}

TEST_F(SysTimeZone, CharactersOutsideAsciiBecomeUnderscores) {
  EXPECT_EQ(zone("Test/Zoné"), "Test/Zon_");
  EXPECT_EQ(zone("Test/\xF0\x9D\x92\xB5"), "Test/__");  // two UTF-16 units
  EXPECT_EQ(zone(("Test/" + std::string(60, 'x')).c_str()), "(none)");  // 65 units
  char small[8];
  std::string link = root + "/localtime";
  unlink(link.c_str());
  ASSERT_EQ(symlink("/usr/share/zoneinfo/Europe/Paris", link.c_str()), 0);
  // "Europe/Paris" needs 13 bytes with its terminator; a name that does not fit is refused, not
  // cut.
  EXPECT_EQ(plat_time_zone_in(nullptr, zi.c_str(), link.c_str(), "/nonexistent", small, sizeof small), 0);
}
