// The library functions of trovex64, its library-wide state, the termination
// registry and the entry point that the loader calls.
#include "orvanedeviceapi/src/trovexinfo.h"

#include <climits>
#include <map>
#include <memory>
#include <sstream>

#include "orvanedeviceapi/src/trovexstate.h"
#include "orvanedeviceapi/src/trovexversion.h"
#include "ovcommon/src/journaller.h"
#include "ovcommon/src/ovstringops.h"
#include "platform/module.h"

namespace {

constexpr const char* kDefaultLogFileName = "quillet.log";
constexpr const char* kHeader = TROVEX_JOURNAL_HEADER;
constexpr int32_t kReleaseJournalPriority = 2147483647;

using HandlerRegistry = std::multimap<int32_t, TerminationHandler>;

// One set per loaded library. Every field is constant-initialised and the
// whole is trivially destructible, so the entry point may use it before any
// other static initialiser has run and after every static destructor.
struct LibraryState {
  Journaller* currentJournal = nullptr;
  bool journalOwned = true;
  OvString* logDirectory = nullptr;  // '/' separators, trailing '/' unless empty
  void* threadPoolInstance = nullptr;
  bool terminated = false;
  platform::ModuleHandle moduleHandle = nullptr;
  HandlerRegistry* terminationHandlers = nullptr;
};

LibraryState& state() {
  static LibraryState libraryState;
  return libraryState;
}

using ovstringops::check;
using ovstringops::copyString;
using ovstringops::toForwardSlashes;

void releaseThreadPool() { state().threadPoolInstance = nullptr; }

int DllMain(platform::ModuleHandle module, unsigned long reason, void* reserved) {
  state().moduleHandle = module;
  if (reason == platform::kProcessAttach) {
    registerTerminationHandler(releaseJournal, kReleaseJournalPriority);
    OvTime_initializeTime();
  } else if (reason == platform::kProcessDetach && reserved == nullptr) {
    txTerminate();
  }
  return 1;
}

}  // namespace

PLATFORM_DLL_ENTRY(DllMain)

Journaller* currentJournal() { return state().currentJournal; }

bool journalOwned() { return state().journalOwned; }

void registerTerminationHandler(TerminationHandler handler, int32_t priority) {
  HandlerRegistry*& registry = state().terminationHandlers;
  if (registry != nullptr) {
    for (auto it = registry->begin(); it != registry->end(); ++it) {
      if (it->second == handler) {
        registry->erase(it);
        break;
      }
    }
  } else {
    registry = new HandlerRegistry();
  }
  // A multimap inserts after the equal keys already present.
  registry->emplace(priority, handler);
}

void runTerminationHandlers() {
  // Detached first, so that a handler that registers another cannot disturb
  // the walk; what it registers waits for the next run.
  std::unique_ptr<HandlerRegistry> registry(state().terminationHandlers);
  state().terminationHandlers = nullptr;
  if (!registry) return;
  for (const auto& [priority, handler] : *registry) handler();
}

void releaseJournal() {
  LibraryState& s = state();
  if (s.journalOwned) {
    deleteJournal(&s.currentJournal);
  } else {
    s.currentJournal = nullptr;
  }
}

extern "C" {

const char* txDefaultLogFileName(void) { return kDefaultLogFileName; }

void txDllPath(OvString* out) {
  if (out == nullptr) return;
  // The longest path the system gives.
  char path[PATH_MAX] = {};
  if (platform::moduleFileName(state().moduleHandle, path, sizeof path) == 0) {
    OvArray_destruct(out);
    return;
  }
  const OvString text(path);
  copyString(*out, text);
}

void txSetLogPath(const OvString* directory) {
  if (directory == nullptr) return;
  LibraryState& s = state();
  if (s.logDirectory == nullptr) {
    s.logDirectory = new OvString(*directory);
  } else {
    copyString(*s.logDirectory, *directory);
  }
  OvString& recorded = *s.logDirectory;
  toForwardSlashes(recorded);
  if (!OvString_empty(&recorded) && recorded.data[OvString_length(&recorded) - 1] != '/') {
    check(OvString_push_back(&recorded, '/'));
  }

  OvString file(recorded);
  const OvString name(kDefaultLogFileName);
  check(OvString_append(&file, &name));

  if (!s.journalOwned) return;
  if (s.currentJournal != nullptr) {
    s.currentJournal->moveLogFile(file, true, true);
    return;
  }
  auto journal = std::make_unique<Journaller>(file, true, JournalLevel::Alert);
  journal->setDebugLevel(JournalLevel::Fatal, true);
  journal->writeFileHeader(kHeader);
  s.currentJournal = journal.release();
}

void txSetLogger(Journaller* journal) {
  LibraryState& s = state();
  if (journal == s.currentJournal) return;
  if (journal == nullptr) {
    // The library's own journal stays; a host's is forgotten, not deleted.
    if (!s.journalOwned) {
      s.currentJournal = nullptr;
      s.journalOwned = true;
    }
    return;
  }
  if (s.journalOwned && s.currentJournal != nullptr) {
    // Handed over before the state changes, so that a failure leaves the
    // library's own journal current rather than lost.
    s.currentJournal->adoptFile(journal, true);
    deleteJournal(&s.currentJournal);
  }
  s.currentJournal = journal;
  s.journalOwned = false;
  if (journal->isLogging(JournalLevel::Write)) {
    std::ostringstream message;
    message << "txSetLogger Quillet now logging to " << journal->filename();
    journal->log(JournalLevel::Write, message.str());
  }
}

void txSetThreadPoolInstance(void* pool) { state().threadPoolInstance = pool; }

void txTerminate(void) {
  LibraryState& s = state();
  if (s.terminated) return;
  s.terminated = true;
  runTerminationHandlers();
  releaseThreadPool();
  delete s.logDirectory;
  s.logDirectory = nullptr;
}

void txVersion(OvVersion* out) {
  if (out == nullptr) return;
  out->major = TROVEX_VERSION_MAJOR;
  out->minor = TROVEX_VERSION_MINOR;
  out->revision = TROVEX_VERSION_REVISION;
  out->build = TROVEX_VERSION_BUILD;
  out->reposVersion = TROVEX_VERSION_REPOSITORY;
  const OvString extra(TROVEX_VERSION_EXTRA);
  copyString(out->extra, extra);
}

}  // extern "C"
