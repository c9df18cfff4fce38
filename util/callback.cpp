// Progress callbacks: reporting thresholds, cascaded stages and the cascade-to-callback bridge.
#include "xvbase/callback.h"

#include "util/mul_div.h"

namespace {
// Thins out position updates into occasional callback calls, and maps several stages onto one
// overall range. DCallback calls out when the position reaches a threshold; a step of 0, also the
// state before Start, silences it. DCallbackCascade routes its inner DCallback to
// INTERNAL_CALLBACK, which scales the stage's progress to the stage weight and adds the base of
// the stages before it. DCallbackCascade2DCallback feeds such overall positions into another
// DCallback.
constexpr double kReportBytes = 65536.0;  // the three-argument Start reports once per 64 KiB
}

DCallback::DCallback() : m_Callback(nullptr), m_UserData(0), m_Pos(0), m_Step(0), m_Next(0), m_Total(0) {}

void DCallback::SetExtCallBack(ExtCallBackFunc function, intptr_t userData) {
  m_Callback = function;
  m_UserData = userData;
}

void DCallback::Start(uint32_t total, uint32_t step) {
  m_Total = total;
  m_Pos = 0;
  m_Step = m_Next = step;
  if (m_Callback != nullptr && step != 0) m_Callback(PROGRESS_START, total, m_UserData);
}

void DCallback::Start(uint32_t total, uint32_t itemSize, uint32_t itemCount) {
  double reports = static_cast<double>(itemSize) * static_cast<double>(itemCount) / kReportBytes;
  uint32_t step = 0;
  if (reports >= 1.0) {
    // 1000 items of 1024 bytes make 15.625 reports, hence a step of 64 items. Below 64 KiB in all,
    // the step stays 0 and nothing is reported.
    step = static_cast<uint32_t>(static_cast<double>(itemCount) / reports);
    // Items larger than 64 KiB truncate to 0, which would switch reporting off.
    if (step == 0) step = 1;
  }
  Start(total, step);
}

int32_t DCallback::Tick(uint32_t delta) {
  if (m_Callback == nullptr || m_Step == 0) return 1;
  // Unsigned: a delta of "minus n" moves back, which the cascade bridge relies on.
  m_Pos += delta;
  if (m_Pos > m_Total) m_Pos = m_Total;
  if (m_Pos < m_Next) return 1;
  if (m_Next < m_Total) {
    // Rounding up (not past) the position: a report exactly on a multiple of the step keeps the
    // threshold there, so the next tick reports too.
    uint64_t next = (uint64_t{m_Pos} + m_Step - 1) / m_Step * m_Step;
    // With step 10 and total 25, position 12 moves the threshold to 20, and position 25 caps it at
    // 25.
    m_Next = next > m_Total ? m_Total : static_cast<uint32_t>(next);
  } else {
    // Once the threshold is above the total, the clamped position can't reach it, so further ticks
    // at the end stay silent.
    m_Next = m_Next + 1;
  }
  return m_Callback(PROGRESS_STEP, m_Pos, m_UserData);
}

void DCallback::Finish() {
  if (m_Callback != nullptr && m_Step != 0) m_Callback(PROGRESS_FINISH, m_Pos, m_UserData);
}

DCallbackCascade::DCallbackCascade()
    : m_Callback(nullptr), m_UserData(0), m_Stage(0), m_StageCount(1), m_StageWeight(1), m_Base(0) {
  m_Internal.SetExtCallBack(INTERNAL_CALLBACK, reinterpret_cast<intptr_t>(this));
}

DCallbackCascade::DCallbackCascade(const DCallbackCascade& other) { *this = other; }

DCallbackCascade& DCallbackCascade::operator=(const DCallbackCascade& other) {
  m_Internal = other.m_Internal;
  // The copied user data still points at the other cascade, which would otherwise receive this
  // one's progress.
  m_Internal.m_UserData = reinterpret_cast<intptr_t>(this);
  m_Callback = other.m_Callback;
  m_UserData = other.m_UserData;
  m_Stage = other.m_Stage;
  m_StageCount = other.m_StageCount;
  m_StageWeight = other.m_StageWeight;
  m_Base = other.m_Base;
  return *this;
}

void DCallbackCascade::SetExtCallBack(ExtCallBackFunc function, intptr_t userData) {
  m_Callback = function;
  m_UserData = userData;
}

int32_t DCallbackCascade::InitInternalCallBack(uint32_t stageCount, uint32_t stageWeight) {
  m_StageCount = stageCount;
  m_StageWeight = stageWeight;
  m_Stage = 0;
  m_Base = 0;
  if (m_Callback == nullptr) return 1;
  return m_Callback(PROGRESS_START, stageCount * stageWeight, m_UserData);
}

// The stage only moves forward. With weight 100, after INTERNAL_CALLBACK has closed stage 0, a
// call with stage 1 leaves the base at 100.
int32_t DCallbackCascade::CheckInternalCallBack(uint32_t stage) {
  if (stage > m_Stage) {
    m_Stage = stage;
    m_Base = stage * m_StageWeight;
  }
  if (m_Callback == nullptr) return 1;
  return m_Callback(PROGRESS_STEP, m_Base, m_UserData);
}

uint32_t DCallbackCascade::InternalShare() const {
  // Position 25 of 50 in a stage of weight 80 gives 40.
  return static_cast<uint32_t>(xv::MulDiv(static_cast<int32_t>(m_Internal.m_Pos), static_cast<int32_t>(m_StageWeight),
                                              static_cast<int32_t>(m_Internal.m_Total)));
}

int32_t DCallbackCascade::FinishInternalCallBack() {
  if (m_Callback == nullptr) return 1;
  return m_Callback(PROGRESS_FINISH, m_Base + InternalShare(), m_UserData);
}

int32_t DCallbackCascade::INTERNAL_CALLBACK(uint32_t type, uint32_t, intptr_t userData) {
  DCallbackCascade& cascade = *reinterpret_cast<DCallbackCascade*>(userData);
  if (cascade.m_Callback == nullptr) return 1;
  switch (type) {
    case PROGRESS_STEP:
      return cascade.m_Callback(PROGRESS_STEP, cascade.m_Base + cascade.InternalShare(), cascade.m_UserData);
    case PROGRESS_FINISH:
      // A stage's end is not passed on; it only moves the base. A stage started with step 0 never
      // gets here, so CheckInternalCallBack has to move past it.
      cascade.m_Stage += 1;
      cascade.m_Base += cascade.m_StageWeight;
      return 1;
    default:
      return 1;
  }
}

int32_t DCallbackCascade2DCallback(uint32_t type, uint32_t value, intptr_t userData) {
  DCallback& target = *reinterpret_cast<DCallback*>(userData);
  switch (type) {
    case PROGRESS_START:
      target.m_Total = value;
      target.m_Pos = 0;
      target.m_Step = 1;
      target.m_Next = 1;
      if (target.m_Callback != nullptr) target.m_Callback(PROGRESS_START, value, target.m_UserData);
      return 1;
    case PROGRESS_STEP:
      // The incoming value is absolute while Tick takes a difference: going from 50 to 40 passes
      // 0xFFFFFFF6, and the wrapping addition lands on 40.
      return target.Tick(value - target.m_Pos);
    case PROGRESS_FINISH:
      target.Finish();
      return 1;
    default:
      return 1;
  }
}

// Runs however the scope is left, early returns included, so the target must outlive this object.
DAutoFinishCallback::~DAutoFinishCallback() {
  if (m_Target != nullptr) m_Target->Finish();
}
