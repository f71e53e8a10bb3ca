// How the campaign and callback pages read stored values and choose their
// first date and time: the rules on their own, case by case.
#include <gtest/gtest.h>

#include "screens/lists/campaign_edit_screen.h"
#include "screens/lists/schedule_screen.h"

namespace quolt {
namespace {

// Hour and minute come from the first two parts between colons and later parts are ignored, so
// "17:45:30:99" reads as 17:45. "25:70" comes back as it stands: callers can't take a result as a
// valid time of day.
TEST(SidePageRules, StoredTimesAreReadToTheMinuteWithoutRangeChecks) {
  struct Case {
    std::optional<std::string> text;
    std::optional<TimeOfDay> want;
  };
  const Case cases[] = {
      {"08:30:00", TimeOfDay{8, 30}},
      {"8:5", TimeOfDay{8, 5}},
      {"17:45:30:99", TimeOfDay{17, 45}},
      {"25:70", TimeOfDay{25, 70}},
      {" 9 : 07 ", TimeOfDay{9, 7}},
      {"0830", std::nullopt},
      {"08:", std::nullopt},
      {":30", std::nullopt},
      {"08:3a", std::nullopt},
      {"08.5:00", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& k : cases)
    EXPECT_EQ(CampaignEditScreen::parseTime(k.text), k.want) << k.text.value_or("<none>");
  // Formatting pads both numbers and sets the seconds to 00, so a stored "8:5" would be written
  // back as "08:05:00".
  EXPECT_EQ(CampaignEditScreen::fmtTime({8, 5}), "08:05:00");
  EXPECT_EQ(CampaignEditScreen::fmtTime({18, 30}), "18:30:00");
}

TEST(SidePageRules, StoredDatesKeepTheirFirstTenCharacters) {
  EXPECT_EQ(CampaignEditScreen::dateOnly("2025-03-07 23:59:59"), "2025-03-07");
  EXPECT_EQ(CampaignEditScreen::dateOnly("2025-03-07"), "2025-03-07");
  // Only eight characters long, so there are no ten to keep and the result is none, not a shorter
  // date.
  EXPECT_EQ(CampaignEditScreen::dateOnly("2025-3-7"), std::nullopt);
  EXPECT_EQ(CampaignEditScreen::dateOnly(std::nullopt), std::nullopt);
}

TEST(SidePageRules, CallbackStartsAnHourLaterOnTheDayOfThatHour) {
  struct Case {
    LocalMoment now;
    std::string date, time;
  };
  // The minute is kept and the hour moves on by one; from 23:00 the date moves too. 23:10 on 7
  // March gives 00:10 on the 8th, and the February rows differ because 2024 is a leap year. Year
  // 999 shows that the year isn't padded to four digits.
  const Case cases[] = {
      {{{2025, 3, 7}, {14, 37}}, "2025-03-07", "15:37:00"},
      {{{2025, 3, 7}, {9, 5}}, "2025-03-07", "10:05:00"},
      {{{2025, 3, 7}, {22, 59}}, "2025-03-07", "23:59:00"},
      {{{2025, 3, 7}, {23, 10}}, "2025-03-08", "00:10:00"},
      {{{2024, 2, 28}, {23, 0}}, "2024-02-29", "00:00:00"},
      {{{2025, 2, 28}, {23, 0}}, "2025-03-01", "00:00:00"},
      {{{2025, 12, 31}, {23, 59}}, "2026-01-01", "00:59:00"},
      {{{999, 1, 2}, {0, 0}}, "999-01-02", "01:00:00"},
  };
  for (const Case& k : cases) {
    LocalMoment first = ScheduleScreen::defaultFor(k.now);
    EXPECT_EQ(ScheduleScreen::dateText(first.date), k.date) << k.date;
    EXPECT_EQ(ScheduleScreen::timeText(first.time), k.time) << k.time;
  }
}

}  // namespace
}  // namespace quolt
