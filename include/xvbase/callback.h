/// @file
/// Progress callbacks that nest: DCallback, DCallbackCascade and their helpers.
#ifndef XVBASE_CALLBACK_H
#define XVBASE_CALLBACK_H

#include <cstdint>

#include "xvbase/allocator.h"
#include "xvbase/export.h"

/// @name Report types
/// Passed to a progress function, with the meaning of `value`.
/// @{
constexpr uint32_t PROGRESS_START = 1;   ///< the total (end position) of the work
constexpr uint32_t PROGRESS_STEP = 2;    ///< the current position, 0 to the total
constexpr uint32_t PROGRESS_FINISH = 3;  ///< the position reached when the work ended
/// @}

/// A caller's progress function; userData is the value given with it to SetExtCallBack. Its result
/// comes back from the call that made the report; what value asks to stop is the caller's choice.
typedef int32_t (*ExtCallBackFunc)(uint32_t type, uint32_t value, intptr_t userData);

/// The progress object of one operation: Start once, Tick any number of times, Finish once. A
/// report is due every m_Step positions (0: never). Without a function nothing is reported and
/// every call that returns a result returns 1. A new object reports nothing until started.
class XVBASE_API DCallback {
 public:
  XV_DECLARE_MK_NEW_DELETE

  DCallback();
  ~DCallback() {}

  /// The function that receives the reports (null: none), and the value passed to it.
  void SetExtCallBack(ExtCallBackFunc function, intptr_t userData);
  /// Resets the position; reports (PROGRESS_START, total) when there is a function and a step.
  void Start(uint32_t total, uint32_t step);
  /// As above with a step of 65536 / itemSize items, or no reports at all when the work is
  /// smaller than 64 KiB (itemSize * itemCount < 65536).
  void Start(uint32_t total, uint32_t itemSize, uint32_t itemCount);
  /// Advances by delta (capped at the total) and reports the position when a report is due.
  /// Returns the function's result when it reported, else 1.
  int32_t Tick(uint32_t delta);
  /// Reports (PROGRESS_FINISH, position) when there is a function and a step.
  void Finish();

 protected:
  friend class DCallbackCascade;
  friend XVBASE_API int32_t DCallbackCascade2DCallback(uint32_t type, uint32_t value, intptr_t userData);

  ExtCallBackFunc m_Callback;  ///< the progress function, or null
  intptr_t m_UserData;         ///< passed to the function with every report
  uint32_t m_Pos;              ///< the current position
  uint32_t m_Step;             ///< the reporting step; 0 means nothing is ever reported
  uint32_t m_Next;             ///< the position at which the next report is due
  uint32_t m_Total;            ///< the end position
};

/// Splits one progress range into m_StageCount equal stages of m_StageWeight units. Each
/// sub-operation is handed m_Internal; its progress appears within the current stage and its
/// Finish moves the cascade to the next stage. The stage never goes back. The three calls that
/// report return the function's result, or 1 without a function.
class XVBASE_API DCallbackCascade {
 public:
  XV_DECLARE_MK_NEW_DELETE

  DCallbackCascade();
  ~DCallbackCascade() {}
  /// A copy takes the stage fields and the internal counters, but its m_Internal reports into the
  /// copy itself, not into the original.
  ///@{
  DCallbackCascade(const DCallbackCascade& other);
  DCallbackCascade& operator=(const DCallbackCascade& other);
  ///@}

  /// The function that receives the cascade's reports (null: none), and the value passed to it.
  void SetExtCallBack(ExtCallBackFunc function, intptr_t userData);
  /// Sets the stages and reports (PROGRESS_START, stageCount * stageWeight).
  int32_t InitInternalCallBack(uint32_t stageCount, uint32_t stageWeight);
  /// Moves up to `stage` (never down) and reports (PROGRESS_STEP, start of the current stage).
  int32_t CheckInternalCallBack(uint32_t stage);
  /// Reports (PROGRESS_FINISH, current stage start plus the last sub-operation's share).
  int32_t FinishInternalCallBack();
  /// The function behind m_Internal; userData is the cascade.
  static int32_t INTERNAL_CALLBACK(uint32_t type, uint32_t value, intptr_t userData);

 protected:
  /// The internal counters' share of a stage, scaled by the stage weight.
  uint32_t InternalShare() const;

  ExtCallBackFunc m_Callback;  ///< the progress function, or null
  intptr_t m_UserData;         ///< passed to the function with every report
  uint32_t m_Stage;            ///< the highest stage reached
  uint32_t m_StageCount;       ///< the number of stages
  uint32_t m_StageWeight;      ///< progress units per stage
  uint32_t m_Base;             ///< the progress at which the current stage began

 public:
  /// The progress object to hand to the sub-operation of the current stage.
  DCallback m_Internal;
};

/// A progress function that passes a cascade's reports on to the DCallback at userData:
/// cascade.SetExtCallBack(DCallbackCascade2DCallback, reinterpret_cast<intptr_t>(&target)).
XVBASE_API int32_t DCallbackCascade2DCallback(uint32_t type, uint32_t value, intptr_t userData);

/// Finishes a DCallback when the scope ends (a null target does nothing).
class XVBASE_API DAutoFinishCallback {
 public:
  XV_DECLARE_MK_NEW_DELETE

  explicit DAutoFinishCallback(DCallback* callback) : m_Target(callback) {}  ///< finishes `callback` later
  ~DAutoFinishCallback();  ///< calls Finish of the target, if any
  /// Takes the other's target.
  DAutoFinishCallback& operator=(const DAutoFinishCallback& other) {
    m_Target = other.m_Target;
    return *this;
  }

 private:
  DCallback* m_Target;
};

#endif
