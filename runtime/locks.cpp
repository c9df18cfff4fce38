// The exported lock classes over the platform's recursive lock, and the start-up steps of the
// shared lock of XVGlobalTablesBase.
#include "xvbase/locks.h"

#include "platform/platform.h"
#include "runtime/startup.h"

namespace {
constexpr uint32_t kGlobalTablesSpinCount = 4000;
}

XV_CriticalSectionContainer::XV_CriticalSectionContainer(uint32_t spinCount) {
  xvplat::LockInit(&m_Section, spinCount);
}

XV_CriticalSectionContainer::~XV_CriticalSectionContainer() { xvplat::LockDelete(&m_Section); }

void XV_CriticalSectionContainer::Enter() { xvplat::LockEnter(&m_Section); }

int32_t XV_CriticalSectionContainer::TryEnter() { return xvplat::LockTryEnter(&m_Section) ? 1 : 0; }

void XV_CriticalSectionContainer::Leave() { xvplat::LockLeave(&m_Section); }

XV_CriticalSectionContainer& XV_CriticalSectionContainer::operator=(const XV_CriticalSectionContainer& other) {
  m_Section = other.m_Section;
  return *this;
}

AutoLocker::AutoLocker(XV_CriticalSectionContainer& lock) : m_Lock(&lock) { m_Lock->Enter(); }

AutoLocker::~AutoLocker() { m_Lock->Leave(); }

AutoLocker& AutoLocker::operator=(const AutoLocker& other) {
  m_Lock = other.m_Lock;
  return *this;
}

// Constant-initialised to an all-zero record: no static constructor runs, so the start-up
// sequence alone decides when the lock becomes usable.
XV_CriticalSectionContainer XVGlobalTablesBase::m_CS{XV_CriticalSectionContainer::StartupOwned{}};

XVGlobalTablesBase::XVGlobalTablesBase() : m_Value(0) {}

XVGlobalTablesBase::~XVGlobalTablesBase() {}

XVGlobalTablesBase& XVGlobalTablesBase::operator=(const XVGlobalTablesBase& other) {
  m_Value = other.m_Value;
  return *this;
}

struct XVLockStartup {
  static void Init() { xvplat::LockInit(&XVGlobalTablesBase::m_CS.m_Section, kGlobalTablesSpinCount); }
  static void Delete() { xvplat::LockDelete(&XVGlobalTablesBase::m_CS.m_Section); }
};

namespace xv {

void GlobalTablesLockStartup() { XVLockStartup::Init(); }

void GlobalTablesLockCleanup() { XVLockStartup::Delete(); }

}  // namespace xv
