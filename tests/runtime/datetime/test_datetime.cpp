// Date-time values, their texts and the local clock.
#include "QvDateTime.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <ctime>

// Each case is checked in both directions: encoding must give the serial, and decoding it must
// give the date back. The serial counts days from 1899-12-30, so 1900-01-01 is 2, and 0001-01-01
// and 9999-12-31 are the ends of the accepted range.
TEST(DateTime, EncodesDaysSince18991230) {
    struct Case {
        int y, m, d;
        double serial; // from Python's date arithmetic
    };
    const Case cases[] = {
        {1899, 12, 30, 0},   {1899, 12, 29, -1},   {1900, 1, 1, 2},    {2000, 2, 29, 36585},
        {2024, 3, 5, 45356}, {2016, 11, 9, 42683}, {1, 1, 1, -693593}, {9999, 12, 31, 2958465},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.serial);
        int y, m, d;
        DecodeDate(c.serial, y, m, d);
        // Packs the date into one integer so that a mismatch shows as a single readable number;
        // for example, 2024-03-05 becomes 20240305.
        EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d);
    }
    // DayOfWeek runs from 1 for Sunday to 7 for Saturday.
    EXPECT_EQ(DayOfWeek(EncodeDate(2024, 3, 5)), 3); // a Tuesday; Sunday is 1
    EXPECT_EQ(DayOfWeek(0), 7);                      // 1899-12-30 was a Saturday
}

// The date cases are a 29 February outside a leap year, month 13, April 31, day 0, and years 0 and
// 10000. The time cases put each field one past its top, plus a negative hour. Each call must
// raise Exception with the fixed message.
TEST(DateTime, RejectsImpossibleDatesAndTimes) {
    for (auto [y, m, d] :
         {std::tuple{2023, 2, 29}, {2024, 13, 1}, {2024, 4, 31}, {0, 1, 1}, {10000, 1, 1}, {2024, 1, 0}}) {
        // The same year-month-day packing serves as the trace label.
        SCOPED_TRACE(y * 10000 + m * 100 + d);
        EXPECT_EQ(RaisedMessage<Exception>([&] { EncodeDate(y, m, d); }), "无效的日期参数");
    }
    for (auto [h, n, s, ms] :
         {std::tuple{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}, {-1, 0, 0, 0}}) {
        EXPECT_EQ(RaisedMessage<Exception>([&] { EncodeTime(h, n, s, ms); }), "无效的时间参数");
    }
}

TEST(DateTime, BeforeTheEpochTheFractionStillCountsForwards) {
    // 1899-12-29 06:00 is -1.25: the day counts back, the time of day forwards.
    const TDateTime dt = EncodeDateTime(1899, 12, 29, 6, 0, 0, 0);
    // Read as a plain number, 06:00 on the day before the epoch would be -0.75. Here the whole
    // part -1 picks the day and the fraction 0.25 adds six hours to it.
    EXPECT_EQ(dt, -1.25);
    int y, m, d, h, n, s, ms;
    DecodeDateTime(dt, y, m, d, h, n, s, ms);
    EXPECT_EQ(std::tie(y, m, d, h, n, s, ms), std::make_tuple(1899, 12, 29, 6, 0, 0, 0));
    // -0.5 and 0.5 are both noon of 1899-12-30.
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn", -0.5), "1899-12-30 12:00");
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn", 0.5), "1899-12-30 12:00");
    // Spans and steps follow the calendar, not the raw numbers.
    EXPECT_EQ(MilliSecondsBetween(EncodeDateTime(1899, 12, 29, 23, 0, 0, 0),
                                  EncodeDateTime(1899, 12, 30, 1, 0, 0, 0)),
              2 * 3600 * 1000);
    // Stepping works on calendar parts, as in the two-hour span above, where the raw serials
    // -1.958 and 0.042 differ by two days. Here 1899-12-31 06:00 is 1.25, and two days back is
    // 1899-12-29 06:00, or -1.25, not the raw 1.25 - 2 = -0.75.
    EXPECT_EQ(IncDay(EncodeDateTime(1899, 12, 31, 6, 0, 0, 0), -2), -1.25);
    // Adding a whole day in seconds to 1899-12-29 06:00 reaches 1899-12-30 06:00, which is 0.25
    // rather than the raw -0.25.
    EXPECT_EQ(IncSecond(-1.25, 24 * 3600), 0.25);
}

// The decoded parts come from the value rounded to whole milliseconds, so 14:30:15.123 survives
// being stored as a double.
TEST(DateTime, DecodingRoundsToTheMillisecond) {
    const TDateTime t = EncodeDateTime(2024, 3, 5, 14, 30, 15, 123);
    int h, n, s, ms;
    DecodeTime(t, h, n, s, ms);
    EXPECT_EQ(std::tie(h, n, s, ms), std::make_tuple(14, 30, 15, 123));
    // A hair before midnight is midnight of the next day, not 23:59:59.1000.
    const TDateTime almost = EncodeDate(2024, 3, 5) + 0.99999999999;
    // 0.99999999999 of a day falls short of midnight by 1e-11 × 86,400,000 ≈ 0.00086 ms. Rounding
    // to the millisecond therefore carries into the next day.
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", almost), "2024-03-06 00:00:00.000");
    // Spans are counted across midnight from calendar values: 00:00:01 minus 23:59:59 of the
    // previous day gives 2 seconds.
    EXPECT_EQ(
        SecondsBetween(EncodeDateTime(2024, 3, 5, 0, 0, 1, 0), EncodeDateTime(2024, 3, 4, 23, 59, 59, 0)), 2);
    // 2024 is a leap year, so 5 February to 5 March spans 29 days.
    EXPECT_EQ(DaysBetween(EncodeDate(2024, 3, 5), EncodeDate(2024, 2, 5)), 29);
}

TEST(FormatDateTime, Patterns) {
    const TDateTime dt = EncodeDateTime(2016, 11, 9, 14, 30, 5, 7);
    const TDateTime morning = EncodeDateTime(2024, 3, 5, 0, 5, 9, 0);
    struct Case {
        const char* fmt;
        TDateTime value;
        const char* expected;
    };
    // The cases show the following. "mm" right after an hour specifier means minutes. An am/pm
    // marker switches to the 12-hour clock, so 14 prints as 02 and 0 as 12; "ampm" prints the
    // Chinese marker. Text in single or double quotes is copied literally. "ddddd", "dddddd", "t",
    // "tt" and "c" are whole date or time shorthands, and "c" drops the time for a whole-day
    // value. An empty pattern prints date and time. Day and month names come out in Chinese.
    const Case cases[] = {
        {"yyyy-mm-dd hh:nn:ss", dt, "2016-11-09 14:30:05"},
        {"yyyymmddhhmmss", dt, "20161109143005"}, // bill numbers; "mm" after "hh" is minutes
        {"yyyymmddhhnnss", dt, "20161109143005"},
        {"hh:mm", dt, "14:30"},
        {"yy/m/d", morning, "24-3-5"}, // "/" is the date separator
        {"h:n:s.z", morning, "0:5:9.0"},
        {"hh:nn:ss.zzz", dt, "14:30:05.007"},
        {"YYYY-MM-DD", dt, "2016-11-09"}, // specifiers ignore case
        {"hh:nn am/pm", dt, "02:30 pm"},
        {"h:nn AM/PM", morning, "12:05 AM"},
        {"h a/p", dt, "2 p"},
        {"hh ampm", dt, "02 下午"},
        {"'qvClinicLog'yyyy-mm-dd'.log'", morning, "qvClinicLog2024-03-05.log"},
        {"\"d:\"d", dt, "d:9"}, // quoted text is copied as is
        {"ddddd", dt, "2016-11-09"},
        {"dddddd", dt, "2016-11-09 14:30:05"},
        {"tt", dt, "14:30:05"},
        {"t", dt, "14:30"},
        {"c", dt, "2016-11-09 14:30:05"},
        {"c", EncodeDate(2016, 11, 9), "2016-11-09"},
        {"", dt, "2016-11-09 14:30:05"},
        {"ddd dddd", morning, "周二 星期二"},
        {"mmmm", dt, "十一月"},
        {"结算于 yyyy年m月d日", dt, "结算于 2016年11月9日"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fmt);
        EXPECT_EQ(FormatDateTime(c.fmt, c.value), c.expected);
    }
}

TEST(DateTimeText, ProcessFormatsAndTheMidnightRule) {
    const TDateTime dt = EncodeDateTime(2024, 3, 5, 8, 4, 3, 0);
    EXPECT_EQ(DateToStr(dt), "2024-03-05");
    EXPECT_EQ(TimeToStr(dt), "08:04:03");
    EXPECT_EQ(DateTimeToStr(dt), "2024-03-05 08:04:03");
    // At midnight only the date is shown (milliseconds do not count).
    EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 3, 5)), "2024-03-05");
    EXPECT_EQ(DateTimeToStr(EncodeDateTime(2024, 3, 5, 0, 0, 0, 500)), "2024-03-05");
    // A single second past midnight is enough for the time to be shown.
    EXPECT_EQ(DateTimeToStr(EncodeDateTime(2024, 3, 5, 0, 0, 1, 0)), "2024-03-05 00:00:01");
}

TEST(DateTimeText, ParsesTheProcessFormats) {
    struct Case {
        const char* text;
        TDateTime expected;
    };
    // The accepted forms include surrounding spaces, single-digit month, day and hour, missing
    // seconds, and a fraction of a second (".5" is 500 ms). Time-only text gives a serial between
    // 0 and 1, and a date before the epoch keeps its forward fraction.
    const Case cases[] = {
        {"2024-03-05 14:30:15", EncodeDateTime(2024, 3, 5, 14, 30, 15, 0)},
        {"2024-03-05", EncodeDate(2024, 3, 5)},
        {" 2024-3-5 8:05 ", EncodeDateTime(2024, 3, 5, 8, 5, 0, 0)},
        {"2024-03-05 14:30:15.5", EncodeDateTime(2024, 3, 5, 14, 30, 15, 500)},
        {"1899-12-29 06:00:00", -1.25},
        {"14:30", EncodeTime(14, 30, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StrToDateTime(c.text), c.expected);
    }
    // The rejected forms are: empty text, no digits, an impossible day, slash separators, a
    // two-digit year, hour 25, trailing characters, trailing words and a three-digit month.
    for (const char* bad : {"", "abc", "2024-02-30", "2024/03/05", "24-03-05", "2024-03-05 25:00:00",
                            "2024-03-05x", "2024-03-05 14:30:15 junk", "2024-003-05"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(RaisedMessage<Exception>([&] { StrToDateTime(bad); }),
                  "'" + std::string(bad) + "' 不是有效的日期和时间");
        // out is seeded with 7 so the check proves that a failed TryStrToDateTime leaves its
        // output untouched.
        TDateTime out = 7;
        EXPECT_FALSE(TryStrToDateTime(bad, out));
        EXPECT_EQ(out, 7);
    }
    // StrToDate refuses a time part and StrToTime refuses hour 25, each with its own message
    // quoting the text.
    EXPECT_EQ(RaisedMessage<Exception>([] { StrToDate("2024-03-05 10:00"); }),
              "'2024-03-05 10:00' 不是有效的日期");
    EXPECT_EQ(RaisedMessage<Exception>([] { StrToTime("25:00"); }), "'25:00' 不是有效的时间");
    EXPECT_EQ(StrToDate("2024-03-05"), 45356);
    // What the process writes, it reads back.
    const TDateTime dt = EncodeDateTime(2031, 12, 31, 23, 59, 59, 0);
    // 23:59:59 is not midnight, so DateTimeToStr writes the time, and parsing it rebuilds exactly
    // the same double.
    EXPECT_EQ(StrToDateTime(DateTimeToStr(dt)), dt);
}

TEST(DateTime, OutOfRangeValuesRaiseInsteadOfShowingGarbage) {
    // Values outside the day range raise instead of formatting. The message shows the number in
    // upper-case text: 1E20 or NAN.
    EXPECT_EQ(RaisedMessage<Exception>([] { DateToStr(1e20); }), "'1E20' 不是有效的日期和时间");
    EXPECT_EQ(RaisedMessage<Exception>([] { DateToStr(std::numeric_limits<double>::quiet_NaN()); }),
              "'NAN' 不是有效的日期和时间");
}

TEST(DateTime, LocalClockConversions) {
    // China Standard Time as a POSIX rule, so no time-zone database is needed.
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    setenv("TZ", "CST-8", 1);
    tzset();
    // 1478673015 seconds after the Unix epoch is 2016-11-09 06:30:15 UTC, which is 14:30:15 at
    // UTC+8 ("CST-8" in POSIX sign order). The extra 123 ms checks that milliseconds survive both
    // conversions.
    const auto tp = std::chrono::system_clock::from_time_t(1478673015) + std::chrono::milliseconds(123);
    const TDateTime dt = FromTimePoint(tp);
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", dt), "2016-11-09 14:30:15.123");
    EXPECT_EQ(ToTimePoint(dt), tp);
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    // Date is a whole day, Time a fraction of one (checked without comparing two clock
    // readings, which may straddle midnight).
    const TDateTime today = Date();
    // Date() carries no fraction and lies after 2020-01-01, so it is a real current day and not
    // the epoch.
    EXPECT_EQ(today, std::trunc(today));
    EXPECT_GT(today, EncodeDate(2020, 1, 1));
    const TDateTime time = Time();
    EXPECT_GE(time, 0.0);
    EXPECT_LT(time, 1.0);
}
