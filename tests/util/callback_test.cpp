// Progress callbacks: report thresholds, the derived step, cascaded stages, the bridge to a
// DCallback, the automatic finish, and MulDiv's rounding.
#include <gtest/gtest.h>

#include <vector>

#include "util/mul_div.h"
#include "xvbase/callback.h"

namespace {

struct Report {
  uint32_t type, value;
  // EXPECT_EQ needs this for single reports and, through std::vector's own comparison, for whole
  // lists of them.
  bool operator==(const Report& other) const { return type == other.type && value == other.value; }
};

// Lets gtest print a readable pair when a comparison fails. It sits in the same namespace as
// Report so that argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& out, const Report& r) { return out << "(" << r.type << "," << r.value << ")"; }

// Records every report; answers with `answer` so tests can see results passed back.
struct Recorder {
  std::vector<Report> reports;
  int32_t answer = 1;
  // Static because the callback is a plain function pointer. The recorder travels as the integer
  // made by Data(), so it must stay at the same address and outlive every callback that holds it.
  static int32_t Function(uint32_t type, uint32_t value, intptr_t userData) {
    Recorder& self = *reinterpret_cast<Recorder*>(userData);
    self.reports.push_back({type, value});
    return self.answer;
  }
  intptr_t Data() { return reinterpret_cast<intptr_t>(this); }
  std::vector<uint32_t> Steps() const {
    std::vector<uint32_t> steps;
    for (const Report& r : reports) {
      if (r.type == PROGRESS_STEP) steps.push_back(r.value);
    }
    return steps;
  }
};

std::vector<uint32_t> ExpectedSteps(uint32_t total, uint32_t step) {
  // Each multiple of the step is reported twice (on it and one after), then the total once.
  std::vector<uint32_t> steps;
  // For total 95 and step 10 this yields 10, 11, 20, 21, ..., 90, 91, and the total is added
  // below. The step must not be 0, or the loop would not end.
  for (uint32_t at = step; at < total; at += step) {
    steps.push_back(at);
    if (at + 1 <= total) steps.push_back(at + 1);
  }
  // When the total is one past a multiple, as with total 11 and step 10, the loop has already
  // added it, so it must not be added twice.
  if (steps.empty() || steps.back() != total) steps.push_back(total);
  return steps;
}

TEST(Callback, SingleTicksReportEveryStepTwiceAndTheTotalOnce) {
  struct Case {
    uint32_t total, step;
  };
  for (const Case c : {Case{100, 10}, Case{95, 10}}) {
    SCOPED_TRACE(c.total);
    Recorder recorder;
    DCallback progress;
    progress.SetExtCallBack(Recorder::Function, recorder.Data());
    progress.Start(c.total, c.step);
    // Ticks well past the total, to show that the surplus ones add no reports and that the finish
    // carries the capped position, not 150.
    for (int i = 0; i < 150; ++i) progress.Tick(1);
    progress.Finish();
    ASSERT_FALSE(recorder.reports.empty());
    EXPECT_EQ(recorder.reports.front(), (Report{PROGRESS_START, c.total}));
    EXPECT_EQ(recorder.reports.back(), (Report{PROGRESS_FINISH, c.total}));
    EXPECT_EQ(recorder.Steps(), ExpectedSteps(c.total, c.step));
  }
}

TEST(Callback, ZeroStepOrNoFunctionReportsNothing) {
  Recorder recorder;
  DCallback progress;
  progress.SetExtCallBack(Recorder::Function, recorder.Data());
  // Tick hands back the function's answer when it reports, so getting 1 instead of 7 proves that
  // the function was not called.
  recorder.answer = 7;
  progress.Start(100, 0);
  EXPECT_EQ(progress.Tick(50), 1);
  EXPECT_EQ(progress.Tick(50), 1);
  progress.Finish();
  EXPECT_TRUE(recorder.reports.empty());

  DCallback silent;
  EXPECT_EQ(silent.Tick(1), 1);  // never started: counters at zero report nothing
  silent.Start(10, 1);
  EXPECT_EQ(silent.Tick(1), 1);
  silent.Finish();
}

TEST(Callback, BigTickCapsAtTheTotalAndReportsItTwiceThenStops) {
  Recorder recorder;
  recorder.answer = 42;
  DCallback progress;
  progress.SetExtCallBack(Recorder::Function, recorder.Data());
  progress.Start(100, 10);
  // The position is cut from 1000 to 100, and the function's answer 42 comes back through Tick.
  // The third tick reports nothing and so returns the default 1.
  EXPECT_EQ(progress.Tick(1000), 42);
  EXPECT_EQ(progress.Tick(1), 42);
  EXPECT_EQ(progress.Tick(1), 1);
  EXPECT_EQ(recorder.Steps(), (std::vector<uint32_t>{100, 100}));
}

TEST(Callback, ThreeArgumentStartDerivesTheStepFrom64KiB) {
  struct Case {
    uint32_t itemSize, itemCount;
    uint32_t firstReport;  // 0: no reports at all
  };
  // The step is 65536 / itemSize, but at least 1: 65536 / 100000 would be 0, so each item is
  // reported. A total of exactly 64 KiB still reports.
  const Case cases[] = {
      {4, 10000, 0},        // 40000 bytes: below 64 KiB
      {4, 20000, 16384},    // 65536 / 4
      {100000, 10, 1},      // more than 64 KiB per item: every item
      {1, 65536, 65536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.itemSize);
    Recorder recorder;
    DCallback progress;
    progress.SetExtCallBack(Recorder::Function, recorder.Data());
    progress.Start(c.itemCount, c.itemSize, c.itemCount);
    // Stops at the first step report, since only the first threshold is checked; without any
    // report it runs through all items.
    for (uint32_t i = 0; i < c.itemCount && recorder.Steps().empty(); ++i) progress.Tick(1);
    if (c.firstReport == 0) {
      // Checks the whole list and not just the steps: below 64 KiB even the start report is left
      // out.
      EXPECT_TRUE(recorder.reports.empty());
    } else {
      ASSERT_EQ(recorder.Steps().size(), 1u);
      EXPECT_EQ(recorder.Steps()[0], c.firstReport);
    }
  }
}

TEST(Callback, AutoFinishReportsOnceAtScopeEnd) {
  Recorder recorder;
  DCallback progress;
  progress.SetExtCallBack(Recorder::Function, recorder.Data());
  progress.Start(10, 1);
  progress.Tick(3);
  {
    DAutoFinishCallback finish(&progress);
    DAutoFinishCallback none(nullptr);
    none = finish;  // both now finish the same target
  }
  // One start, one step at 3 and a finish from each of the two guards. Finish reports the position
  // reached, 3, and not the total 10.
  ASSERT_EQ(recorder.reports.size(), 4u);
  EXPECT_EQ(recorder.reports[2], (Report{PROGRESS_FINISH, 3}));
  EXPECT_EQ(recorder.reports[3], (Report{PROGRESS_FINISH, 3}));
}

// Runs one sub-operation of `total` positions, ticking one by one up to `upTo`.
void RunStage(DCallbackCascade& cascade, uint32_t total, uint32_t upTo, bool finish) {
  // A step of 1 makes each tick reach the cascade, which scales it to the stage's share before
  // reporting it.
  cascade.m_Internal.Start(total, 1);
  for (uint32_t i = 0; i < upTo; ++i) cascade.m_Internal.Tick(1);
  // Finishing is what moves the cascade on to the next stage's base; without it the sub-operation
  // stays partway through its stage.
  if (finish) cascade.m_Internal.Finish();
}

// A cascade reporting into a recorder.
class Cascade : public ::testing::Test {
 protected:
  void SetUp() override { cascade.SetExtCallBack(Recorder::Function, recorder.Data()); }
  // Declared before the cascade, which holds its address, so it is destroyed after it.
  Recorder recorder;
  DCallbackCascade cascade;
};

TEST_F(Cascade, MapsSubOperationProgressIntoItsStage) {
  // The start report carries stages times share: 4 * 1000 = 4000.
  EXPECT_EQ(cascade.InitInternalCallBack(4, 1000), 1);
  EXPECT_EQ(recorder.reports.back(), (Report{PROGRESS_START, 4000}));
  EXPECT_EQ(cascade.CheckInternalCallBack(0), 1);
  RunStage(cascade, 10, 10, true);
  EXPECT_EQ(recorder.reports.back(), (Report{PROGRESS_STEP, 1000}));  // the sub-operation's finish is not passed on
  cascade.CheckInternalCallBack(1);
  EXPECT_EQ(recorder.reports.back(), (Report{PROGRESS_STEP, 1000}));
  // Stage 1 starts at 1000, and 50 of 200 positions add 50 * 1000 / 200 = 250, giving 1250.
  RunStage(cascade, 200, 50, false);
  EXPECT_EQ(recorder.reports.back(), (Report{PROGRESS_STEP, 1250}));
}

TEST_F(Cascade, StagesOnlyMoveForwardAndFinishAddsTheLastShare) {
  cascade.InitInternalCallBack(3, 100);
  for (uint32_t stage = 0; stage < 3; ++stage) {
    cascade.CheckInternalCallBack(stage);
    RunStage(cascade, 3, 3, true);
  }
  // All three stages are finished, so the base is 300. Asking for the earlier stage 1 does not
  // move it back to 100.
  cascade.CheckInternalCallBack(1);
  EXPECT_EQ(recorder.reports.back(), (Report{PROGRESS_STEP, 300}));
  recorder.answer = 9;
  // The finish value is the current base plus one share, 300 + 100 = 400, and the function's
  // answer is passed back.
  EXPECT_EQ(cascade.FinishInternalCallBack(), 9);
  EXPECT_EQ(recorder.reports.back(), (Report{PROGRESS_FINISH, 400}));
}

TEST_F(Cascade, RoundsTheShareAsMulDivDoes) {
  cascade.InitInternalCallBack(1, 10);
  RunStage(cascade, 4, 1, false);  // 1 * 10 / 4 = 2.5 -> 3
  EXPECT_EQ(recorder.reports.back(), (Report{PROGRESS_STEP, 3}));
}

TEST_F(Cascade, WithoutAFunctionNothingIsReportedAndStagesStayPut) {
  cascade.SetExtCallBack(nullptr, 0);
  EXPECT_EQ(cascade.InitInternalCallBack(4, 10), 1);
  // The stage is recorded even with no function installed, which the check after the reinstall
  // relies on.
  EXPECT_EQ(cascade.CheckInternalCallBack(2), 1);
  RunStage(cascade, 5, 5, true);
  EXPECT_EQ(cascade.FinishInternalCallBack(), 1);
  // A function installed now sees stage 2's base: the finished sub-operation did not advance it.
  cascade.SetExtCallBack(Recorder::Function, recorder.Data());
  // Stage 0 lies behind the current stage 2, so the base stays at 2 * 10 = 20.
  cascade.CheckInternalCallBack(0);
  EXPECT_EQ(recorder.reports.back(), (Report{PROGRESS_STEP, 20}));
}

TEST_F(Cascade, CopiesReportIntoThemselves) {
  DCallbackCascade& original = cascade;
  original.InitInternalCallBack(2, 100);
  // The internal callback refers to the cascade that owns it. A copy must point its own at itself,
  // or its sub-operations would advance the original.
  DCallbackCascade copy(original);
  // Finishing halfway, at 5 of 10, still moves the copy a full stage, to base 100.
  RunStage(copy, 10, 5, true);
  // The copy advanced its own stage; the original did not move.
  copy.CheckInternalCallBack(0);
  EXPECT_EQ(recorder.reports.back(), (Report{PROGRESS_STEP, 100}));
  original.CheckInternalCallBack(0);
  EXPECT_EQ(recorder.reports.back(), (Report{PROGRESS_STEP, 0}));
  DCallbackCascade assigned;
  // Assignment takes over the copy's stage 1. Finishing one more sub-operation then gives base
  // 200, which also shows that the internal callback drives the assigned object.
  assigned = copy;
  RunStage(assigned, 10, 10, true);
  assigned.CheckInternalCallBack(0);
  EXPECT_EQ(recorder.reports.back(), (Report{PROGRESS_STEP, 200}));
}

TEST_F(Cascade, BridgeDrivesADCallbackToAbsolutePositions) {
  DCallback target;
  target.SetExtCallBack(Recorder::Function, recorder.Data());
  // Reports now pass from the cascade through the bridge to the target and on to the recorder. The
  // target's address travels as an integer, so it must outlive the cascade's reports.
  cascade.SetExtCallBack(DCallbackCascade2DCallback, reinterpret_cast<intptr_t>(&target));
  cascade.InitInternalCallBack(2, 50);
  cascade.CheckInternalCallBack(0);
  RunStage(cascade, 10, 10, true);
  cascade.CheckInternalCallBack(1);
  RunStage(cascade, 2, 1, false);
  cascade.FinishInternalCallBack();
  std::vector<Report> expected = {{PROGRESS_START, 100}};
  // Ten ticks share a stage of 50, so each one moves the target by 5.
  for (uint32_t i = 1; i <= 10; ++i) expected.push_back({PROGRESS_STEP, i * 5});
  expected.push_back({PROGRESS_STEP, 50});  // stage 1's check: a report exactly on the threshold repeats
  expected.push_back({PROGRESS_STEP, 75});  // half of stage 1
  // The bridge finishes the target at the position it has reached, 50 + 25 = 75, whatever value
  // the cascade's finish carries.
  expected.push_back({PROGRESS_FINISH, 75});
  EXPECT_EQ(recorder.reports, expected);
  // A report type the bridge does not know is answered with 1.
  EXPECT_EQ(DCallbackCascade2DCallback(99, 0, reinterpret_cast<intptr_t>(&target)), 1);
}

TEST(Arithmetic, MulDivRoundsHalvesAwayFromZero) {
  struct Case {
    int32_t a, b, c, expected;
  };
  // The result is -1 for a zero divisor or a quotient that does not fit 32 bits: 0x40000000 * 4 /
  // 2 is 2^31, one above INT32_MAX. The product itself may be larger, as INT32_MAX * INT32_MAX /
  // INT32_MAX shows, so it needs 64 bits. A caller cannot tell this -1 from a true quotient of -1.
  const Case cases[] = {
      {5, 1, 2, 3},     {-5, 1, 2, -3},  {5, -1, 2, -3},  {5, 1, -2, -3},  {-5, -1, -2, -3},
      {7, 1, 3, 2},     {8, 1, 3, 3},    {-8, 1, 3, -3},  {1, 1, 3, 0},    {50, 1000, 200, 250},
      {1, 1, 0, -1},    {0x40000000, 4, 1, -1},            {0x40000000, 4, 2, -1},
      {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},         {46341, 46341, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << "*" << c.b << "/" << c.c);
    EXPECT_EQ(xv::MulDiv(c.a, c.b, c.c), c.expected);
  }
}

}  // namespace
