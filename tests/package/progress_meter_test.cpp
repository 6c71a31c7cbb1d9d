#include "package/progress_meter.h"

#include <gtest/gtest.h>

#include "winapi/fake/fake_win32.h"

namespace {

struct Meter : ::testing::Test {
  void SetUp() override {
    fakeReset();
    bar = fakeCreateWindow(1002);
  }
  ProgressMeter withTotal(uint32_t total) {
    ProgressMeter m{0, total, total / 100, 0, bar, 0, 0};
    return m;
  }
  HWND bar;
};

TEST_F(Meter, SetUpFromTheImageSize) {
  ProgressMeter m;
  // The total is twice the size less 26: 2 * (11553100 - 26) = 23106148. The unit is a hundredth
  // of that, rounded down.
  initProgressMeter(&m, 11553100, bar);
  EXPECT_EQ(m.total, 23106148u);
  EXPECT_EQ(m.unit, 231061u);
  EXPECT_EQ(m.done, 0u);
  EXPECT_EQ(m.lastShown, 0u);
}

TEST_F(Meter, PercentagesAtTheBoundaries) {
  struct Case {
    uint32_t total, done, shown;
  };
  // In the by-unit cases the unit is 231061: 115530 is just under half of it and shows 0, 115531
  // is just over and shows 1.
  const Case cases[] = {
      {1000, 4, 0},           {1000, 5, 1},           // halves round up (small total)
      {100, 1, 1},            {1000, 1000, 100},      // small-total formula
      {41942, 41942, 100},                            // last total of the small formula
      {41943, 41943, 100},                            // first total of the large one
      {23106148, 115530, 0},  {23106148, 115531, 1},  // the large formula, by unit
      {23106148, 23106148, 100},
  };
  for (const Case& c : cases) {
    ProgressMeter m = withTotal(c.total);
    advance(&m, c.done);
    EXPECT_EQ(m.lastShown, c.shown) << c.total << " " << c.done;
    EXPECT_EQ((uint32_t)fakeUserData(bar), c.shown);
    // A case that expects 0 can follow one that showed 100, so the old user data must go.
    fakeReset();
    bar = fakeCreateWindow(1002);
  }
}

TEST_F(Meter, BarIsTouchedOnlyWhenThePercentageChanges) {
  ProgressMeter m = withTotal(1000);
  advance(&m, 0);
  advance(&m, 4);
  EXPECT_EQ(fakeInvalidateCount(bar), 0) << "0 % never touches the bar";
  advance(&m, 1);
  EXPECT_EQ(fakeInvalidateCount(bar), 1);
  EXPECT_EQ(fakeUserData(bar), 1);
  advance(&m, 0);
  advance(&m, 1);  // 0.6 % still shows 1
  EXPECT_EQ(fakeInvalidateCount(bar), 1);
  // done is now 6 + 500 = 506, and 50.6 % rounds to 51.
  advance(&m, 500);
  EXPECT_EQ(fakeInvalidateCount(bar), 2);
  EXPECT_EQ(fakeUserData(bar), 51);
}

TEST_F(Meter, WithoutABarNoWindowIsRepainted) {
  // the packer's meter has no bar: the other windows stay as they are
  ProgressMeter m = withTotal(1000);
  m.bar = NULL;
  advance(&m, 500);
  EXPECT_EQ(m.lastShown, 50u);
  EXPECT_EQ(fakeInvalidateCount(bar), 0);
  EXPECT_EQ(fakeUserData(bar), 0);
}

TEST_F(Meter, NeitherDoneNorPercentageIsClamped) {
  ProgressMeter m = withTotal(1000);
  advance(&m, 1500);
  EXPECT_EQ(m.lastShown, 150u);
}

TEST_F(Meter, ZeroTotalDoesNotDivideByZero) {
  ProgressMeter m;
  initProgressMeter(&m, 26, bar);
  ASSERT_EQ(m.total, 0u);
  advance(&m, 10);
  EXPECT_EQ(m.lastShown, 100u);
}

TEST_F(Meter, ReportProgressAdvancesTheCurrentMeter) {
  ProgressMeter m = withTotal(100);
  currentMeter = &m;
  reportProgress(42);
  EXPECT_EQ(m.done, 42u);
  EXPECT_EQ(fakeUserData(bar), 42);
  // m dies with this test, and the global pointer must not outlive it.
  currentMeter = nullptr;
}

}  // namespace
