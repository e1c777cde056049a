// The version record, termination and the entry point of fenmark64.
#include "sparsesolver/libraryservices.h"

#include "platform/module.h"
#include "sparsesolver/fenmarkversion.h"
#include "sparsesolver/libraryservicesprivate.h"

namespace fenmark {

namespace detail {

void* moduleHandle = nullptr;
bool libraryAttached = false;
bool libraryTerminated = false;

}  // namespace detail

OvVersion getDllVersion() {
  const OvString text(FENMARK_VERSION_EXTRA);
  // The record's text is copy-constructed from the temporary, which throws
  // std::bad_alloc when the copy receives no storage.
  const int32_t major = FENMARK_VERSION_MAJOR;
  const int32_t minor = FENMARK_VERSION_MINOR;
  const int32_t revision = FENMARK_VERSION_REVISION;
  return OvVersion{major, minor, revision, FENMARK_VERSION_BUILD, FENMARK_VERSION_REPOSITORY, text};
}

void terminate() { detail::libraryTerminated = true; }

namespace {

// Called on load (reason 1) and on unload (reason 0; reserved null while the
// process goes on, not null at process exit). Never fails a load.
int fenmarkMain(platform::ModuleHandle module, unsigned long reason, void* reserved) {
  detail::moduleHandle = module;
  if (reason == platform::kProcessAttach) {
    detail::libraryAttached = true;
  } else if (reason == platform::kProcessDetach && reserved == nullptr) {
    terminate();
  }
  return 1;
}

}  // namespace

PLATFORM_DLL_ENTRY(fenmarkMain)

}  // namespace fenmark
