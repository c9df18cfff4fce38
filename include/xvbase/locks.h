/// @file
/// Recursive in-process locks with a spin count, a scope guard, and a base class whose derived
/// classes share one lock.
#ifndef XVBASE_LOCKS_H
#define XVBASE_LOCKS_H

#include <cstdint>

#include "xvbase/allocator.h"
#include "xvbase/export.h"
#include "xvbase/wintypes.h"

struct XVLockStartup;

/// A recursive lock: the owning thread may enter again and leaves as often as it entered. Enter
/// spins before it sleeps and makes no system call while the lock is free.
class XVBASE_API XV_CriticalSectionContainer {
 public:
  XV_DECLARE_MK_NEW_DELETE

  /// An unheld lock that spins spinCount times before it sleeps.
  explicit XV_CriticalSectionContainer(uint32_t spinCount = 4000);
  ~XV_CriticalSectionContainer();

  void Enter();  ///< waits until this thread holds the lock (at once when it already does)
  /// Nonzero when entered (or already held by this thread), 0 when another thread holds it.
  int32_t TryEnter();
  void Leave();  ///< leaves once; the lock is free after as many leaves as entries

  /// Copies the raw lock record. Only for locks that are neither held nor used afterwards.
  XV_CriticalSectionContainer& operator=(const XV_CriticalSectionContainer& other);

  /// A lock whose record stays all zero until the library's start-up initialises it; used for the
  /// static lock whose lifetime the start-up sequence owns.
  struct StartupOwned {};
  /// The start-up-owned lock: see StartupOwned.
  constexpr explicit XV_CriticalSectionContainer(StartupOwned) : m_Section{} {}

 private:
  friend struct XVLockStartup;
  CRITICAL_SECTION m_Section;
};

/// Holds a lock entered from construction to destruction.
class XVBASE_API AutoLocker {
 public:
  explicit AutoLocker(XV_CriticalSectionContainer& lock);  ///< enters `lock`
  ~AutoLocker();  ///< leaves it
  /// Copies m_Lock only; both guards would then leave the same lock, which is not a supported use.
  AutoLocker& operator=(const AutoLocker& other);

 private:
  XV_CriticalSectionContainer* m_Lock;
};

/// Base for client classes that guard their shared tables with one process-wide lock, m_CS.
class XVBASE_API XVGlobalTablesBase {
 public:
  XV_DECLARE_MK_NEW_DELETE

  XVGlobalTablesBase();  ///< m_Value 0
  ~XVGlobalTablesBase();
  XVGlobalTablesBase& operator=(const XVGlobalTablesBase& other);  ///< copies m_Value

  int32_t m_Value;  ///< a value of the client's; the library never reads it

 protected:
  static XV_CriticalSectionContainer m_CS;  ///< set up at load with spin count 4000

 private:
  friend struct XVLockStartup;
};

#endif
