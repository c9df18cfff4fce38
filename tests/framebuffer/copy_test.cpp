// The band copy between every pair of kinds at 1, 4, 8, 24 and 32 bits per pixel, its progress
// reports, and its failures.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "fb_fixture.h"
#include "xvbase/mappedframebuffer.h"
#include "xvbase/memframebuffer.h"

namespace {

using fbtest::Kind;
using fbtest::KindName;

// Copies a patterned raster between frame buffers and checks the bytes, the geometry and the
// progress reports. Maker builds both sides, the source is filled through row locks, and a
// successful copy starts from a target without a store, which Copy has to make. Maker owns the
// caller memory and the scratch folder, so it must outlive the buffers it hands out. The failure
// tests inject allocation failures and rely on their fixture to switch the injection off again.
constexpr uint32_t kWidth = 37;  // partial last bytes and row slack at every depth
constexpr uint32_t kHeight = 23;
constexpr uint32_t kAlign = 4;

// Builds frame buffers of each kind; mapped ones get a budget of three strides so that a copy
// from them runs in several bands.
class Maker {
 public:
  // withStore makes no difference for caller memory, which is complete after Init. Setup errors
  // are recorded with EXPECT because ASSERT needs a function that returns void.
  std::unique_ptr<DFrameBuffer> Make(Kind kind, uint32_t bpp, bool withStore) {
    switch (kind) {
      case Kind::Memory: {
        std::unique_ptr<DMemFrameBuffer> fb(new DMemFrameBuffer);
        if (withStore) {
          EXPECT_EQ(fb->InitStore(kWidth, kHeight, bpp, kAlign), 0);
        }
        return fb;
      }
      case Kind::UserMemory: {
        // Bottom-up caller memory: row 0 is the last row in memory.
        uint32_t stride = (kWidth * bpp + 31) / 32 * 4;
        // Growing the outer vector moves the inner ones but not their heap bytes, so pointers held
        // by earlier buffers stay valid. At 8 bits the stride is (37 * 8 + 31) / 32 * 4 = 40,
        // which makes 920 bytes.
        memory_.emplace_back(stride * kHeight, 0);
        std::unique_ptr<DUserMemFrameBuffer> fb(new DUserMemFrameBuffer);
        // Row 0 starts 22 strides in, at byte 880 for a stride of 40, and the negative stride
        // leads back to byte 0 for row 22.
        fb->Init(kWidth, kHeight, bpp, -static_cast<int32_t>(stride), memory_.back().data() + stride * (kHeight - 1));
        return fb;
      }
      case Kind::MappedReadWrite:
      case Kind::MappedView: {
        std::unique_ptr<DMappedFrameBuffer> fb(new DMappedFrameBuffer);
        // The mode comes before InitStore because it is refused once a store exists.
        EXPECT_EQ(fb->SetUseReadWrite(kind == Kind::MappedReadWrite), 0);
        uint32_t stride = (kWidth * bpp + kAlign * 8 - 1) / (kAlign * 8) * kAlign;
        // The counter gives each buffer its own file; under a shared name the second Init would
        // replace the first buffer's file.
        EXPECT_EQ(fb->Init(fbtest::Wide(folder_.File("fb" + std::to_string(files_++))), 3 * stride), 0);
        if (withStore) {
          EXPECT_EQ(fb->InitStore(kWidth, kHeight, bpp, kAlign), 0);
        }
        return fb;
      }
    }
    return nullptr;
  }

 private:
  xvtest::ScratchFolder folder_;
  std::vector<std::vector<unsigned char>> memory_;
  int files_ = 0;
};

using CopyCase = std::tuple<Kind, Kind, uint32_t>;

// The parameters are the source kind, the target kind and the bits per pixel, in that order.
class CopyBetweenKinds : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CopyBetweenKinds, CopiesEveryPixelAndTicksOncePerBand) {
  Kind from = std::get<0>(GetParam()), to = std::get<1>(GetParam());
  uint32_t bpp = std::get<2>(GetParam());
  Maker maker;
  std::unique_ptr<DFrameBuffer> source = maker.Make(from, bpp, true);
  std::unique_ptr<DFrameBuffer> target = maker.Make(to, bpp, false);
  fbtest::WritePattern(*source, bpp);

  DCallback progress;
  fbtest::ProgressCount count;
  count.Attach(progress);
  ASSERT_EQ(target->Copy(source.get(), progress, 1), 0);
  EXPECT_EQ(target->GetWidth(), kWidth);
  EXPECT_EQ(target->GetHeight(), kHeight);
  EXPECT_EQ(target->GetBPP(), bpp);
  EXPECT_TRUE(fbtest::HoldsPattern(*target, bpp));
  EXPECT_TRUE(fbtest::HoldsPattern(*source, bpp));
  // The call counts free slots, so 2 means that the copy left no lock behind.
  EXPECT_EQ(target->GetLockedBlocksCount(), 2);
  EXPECT_EQ(source->GetLockedBlocksCount(), 2);

  // The source alone sets the band height. A mapped source allows 3 rows, so (23 + 3 - 1) / 3 = 8
  // bands, the last of 2 rows; a memory source gives one band even into a mapped target with a
  // budget of three strides.
  uint32_t band = source->GetMaxRows(0);
  uint32_t bands = (kHeight + band - 1) / band;
  EXPECT_EQ(count.starts, 1u);
  EXPECT_EQ(count.total, kHeight);
  EXPECT_EQ(count.finishes, 1u);
  EXPECT_EQ(count.last, bands);  // the finish reports the position: one tick per band
  if (from == Kind::MappedReadWrite || from == Kind::MappedView) {
    EXPECT_GT(bands, 1u);
  } else {
    EXPECT_EQ(bands, 1u);
  }
}

// Caller memory appears only as a source, because Copy refuses it as a target. The lists combine
// to 4 * 3 * 5 = 60 cases.
INSTANTIATE_TEST_SUITE_P(
    AllPairs, CopyBetweenKinds,
    ::testing::Combine(::testing::Values(Kind::Memory, Kind::UserMemory, Kind::MappedReadWrite, Kind::MappedView),
                       ::testing::Values(Kind::Memory, Kind::MappedReadWrite, Kind::MappedView),
                       ::testing::Values(1u, 4u, 8u, 24u, 32u)),
    [](const ::testing::TestParamInfo<CopyCase>& info) {
      // Test names must be unique and free of punctuation; one case reads MemoryToMappedViewAt24.
      return std::string(KindName(std::get<0>(info.param))) + "To" + KindName(std::get<1>(info.param)) + "At" +
             std::to_string(std::get<2>(info.param));
    });

class CopyFailures : public fbtest::FaultFixture {
 protected:
  // As a fixture member it is destroyed after the buffers local to a test body.
  Maker maker;
};

// The two sides differ in depth, so a target reshaped before the refusal would no longer report 24
// bits.
TEST_F(CopyFailures, CopyIntoCallerMemoryIsRefused) {
  std::unique_ptr<DFrameBuffer> source = maker.Make(Kind::Memory, 8, true);
  std::unique_ptr<DFrameBuffer> target = maker.Make(Kind::UserMemory, 24, true);
  DCallback progress;
  fbtest::ProgressCount count;
  count.Attach(progress);
  EXPECT_EQ(target->Copy(source.get(), progress, 1), XV_FB_INVALID_ARGUMENT);
  EXPECT_EQ(target->GetBPP(), 24u);
  EXPECT_EQ(count.starts, 0u);
}

TEST_F(CopyFailures, NullOrSelfSourceIsRefusedBeforeTheStoreIsTouched) {
  for (Kind kind : {Kind::Memory, Kind::MappedReadWrite}) {
    std::unique_ptr<DFrameBuffer> fb = maker.Make(kind, 8, true);
    fbtest::WritePattern(*fb, 4);
    DCallback progress;
    EXPECT_EQ(fb->Copy(nullptr, progress, 1), XV_FB_INVALID_ARGUMENT);
    EXPECT_EQ(fb->Copy(fb.get(), progress, 1), XV_FB_INVALID_ARGUMENT);
    EXPECT_TRUE(fbtest::HoldsPattern(*fb, 4)) << KindName(kind);
  }
}

TEST_F(CopyFailures, AStoreThatCannotBeMadeEndsTheCopyBeforeStart) {
  std::unique_ptr<DFrameBuffer> source = maker.Make(Kind::Memory, 8, true);
  std::unique_ptr<DFrameBuffer> target = maker.Make(Kind::Memory, 8, false);
  DCallback progress;
  fbtest::ProgressCount count;
  count.Attach(progress);
  // Zero makes the very next allocation fail, so the copy ends before any progress is reported.
  xv::SetAllocationFailureCountdown(0);
  EXPECT_EQ(target->Copy(source.get(), progress, 1), XV_FB_OUT_OF_MEMORY);
  EXPECT_EQ(count.starts, 0u);

  // Without Init there is no scratch file to hold a store, so Copy fails even though the source is
  // valid.
  DMappedFrameBuffer noFile;
  EXPECT_EQ(noFile.Copy(source.get(), progress, 1), XV_FB_NOT_INITIALISED);
}

TEST_F(CopyFailures, ABandThatCannotBeLockedFreesTheStoreAndFinishes) {
  std::unique_ptr<DFrameBuffer> source = maker.Make(Kind::MappedReadWrite, 8, true);
  fbtest::WritePattern(*source, 2);
  std::unique_ptr<DFrameBuffer> target = maker.Make(Kind::MappedReadWrite, 8, false);
  DCallback progress;
  fbtest::ProgressCount count;
  count.Attach(progress);
  // The target's second band buffer cannot be allocated.
  xv::SetAllocationFailureCountdown(1);
  // A countdown of 1 lets one allocation through and fails the next, so one band is reported
  // before the error. The finish still arrives, which closes the progress for its listener.
  EXPECT_EQ(target->Copy(source.get(), progress, 1), XV_FB_OUT_OF_MEMORY);
  EXPECT_EQ(count.starts, 1u);
  EXPECT_EQ(count.steps, 1u);
  EXPECT_EQ(count.finishes, 1u);
  DBitsData data = {};
  RECT rect = {0, 0, 1, 1};
  // The rectangle lies inside the raster, so the code shows that the store is gone rather than
  // that the area is bad.
  EXPECT_EQ(target->LockRect(&rect, FBLOCK_READ, &data), XV_FB_NOT_INITIALISED);
  EXPECT_EQ(source->GetLockedBlocksCount(), 2);
}

TEST_F(CopyFailures, ProgressOfACopyNestsInACascade) {
  std::unique_ptr<DFrameBuffer> source = maker.Make(Kind::MappedReadWrite, 32, true);
  fbtest::WritePattern(*source, 6);
  std::unique_ptr<DFrameBuffer> first = maker.Make(Kind::Memory, 32, false);
  std::unique_ptr<DFrameBuffer> second = maker.Make(Kind::MappedView, 32, false);
  DCallback overall;
  fbtest::ProgressCount count;
  count.Attach(overall);
  DCallbackCascade cascade;
  cascade.SetExtCallBack(DCallbackCascade2DCallback, reinterpret_cast<intptr_t>(&overall));
  // Two stages of 100 units make the total of 200. CheckInternalCallBack selects the stage into
  // which the following copy's reports are scaled, so it has to run before that copy.
  cascade.InitInternalCallBack(2, 100);
  cascade.CheckInternalCallBack(0);
  ASSERT_EQ(first->Copy(source.get(), cascade.m_Internal, 1), 0);
  cascade.CheckInternalCallBack(1);
  ASSERT_EQ(second->Copy(first.get(), cascade.m_Internal, 1), 0);
  cascade.FinishInternalCallBack();
  EXPECT_TRUE(fbtest::HoldsPattern(*second, 6));
  EXPECT_EQ(count.total, 200u);
  // Each copy finishes its own progress, yet the outer listener sees a single finish for the whole
  // cascade.
  EXPECT_EQ(count.finishes, 1u);
  // A copy ticks once per band against a total of rows: stage 1 copies from memory in one band,
  // so it ends at 1 / 23 of its share.
  EXPECT_EQ(count.last, 100u + 4u);
  // Stage 0 reports each of the source's bands, stage 1 its single band.
  uint32_t bands = (kHeight + source->GetMaxRows(0) - 1) / source->GetMaxRows(0);
  // The source's 8 bands and the single band of stage 1 require at least 9 steps; more are
  // allowed.
  EXPECT_GE(count.steps, bands + 1);
}

}  // namespace
