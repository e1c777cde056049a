// The library functions of trovex64, its library-wide state, the termination
// registry and the entry point that the loader calls.
#include "orvanedeviceapi/src/trovexinfo.h"

#include <pthread.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <type_traits>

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
  std::atomic<Journaller*> currentJournal{nullptr};
  bool journalOwned = true;
  OvString* logDirectory = nullptr;  // '/' separators, trailing '/' unless empty
  void* threadPoolInstance = nullptr;
  bool terminated = false;
  platform::ModuleHandle moduleHandle = nullptr;
  HandlerRegistry* terminationHandlers = nullptr;
  // Taken shared by every JournalHold and exclusively to replace the current
  // journal, so that a replaced journal is deleted only after its last hold.
  // Writers go first: threads that log without pause cannot keep the host
  // waiting.
  pthread_rwlock_t journalUse = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
  // Held through each of txSetLogPath, txSetLogger and txTerminate: a host
  // may call them from several threads at once, and each must act as if it
  // were alone. Processors never take it.
  pthread_mutex_t setUp = PTHREAD_MUTEX_INITIALIZER;
  // Forks waiting for the two locks above: set-up calls that come meanwhile
  // wait until the fork is done, so that a host thread calling them without
  // pause cannot keep the fork waiting.
  std::atomic<int> forksPending{0};
  // In a forked child, the file of the own journal inherited from the parent,
  // which the parent may still write: a move carries its content but never
  // erases it. Null once the journal no longer writes there.
  const JournalFile* inheritedFile = nullptr;
};
static_assert(std::is_trivially_destructible_v<LibraryState>);

LibraryState& state() {
  static constinit LibraryState libraryState;
  return libraryState;
}

// Makes next the current journal and returns the one it replaced, which no
// JournalHold can reach any more.
Journaller* exchangeCurrentJournal(Journaller* next) {
  LibraryState& s = state();
  pthread_rwlock_wrlock(&s.journalUse);
  Journaller* previous = s.currentJournal.exchange(next);
  pthread_rwlock_unlock(&s.journalUse);
  return previous;
}

void waitWhileForkPending() {
  std::atomic<int>& pending = state().forksPending;
  for (int seen = pending.load(); seen != 0; seen = pending.load()) pending.wait(seen);
}

// Holds the set-up lock for the length of a set-up call.
class SetUpGuard {
 public:
  SetUpGuard() {
    waitWhileForkPending();
    pthread_mutex_lock(&state().setUp);
  }
  ~SetUpGuard() { pthread_mutex_unlock(&state().setUp); }
  SetUpGuard(const SetUpGuard&) = delete;
  SetUpGuard& operator=(const SetUpGuard&) = delete;
};

using ovstringops::check;
using ovstringops::copyString;
using ovstringops::toForwardSlashes;

void releaseThreadPool() { state().threadPoolInstance = nullptr; }

// A fork waits for the set-up calls and the journal holds in progress (lock
// order: set-up, then journal use; every journal lock of the library is taken
// inside one of them), so that the child inherits no lock held by a thread it
// lacks and no journal in the middle of a change.
void prepareFork() {
  LibraryState& s = state();
  s.forksPending.fetch_add(1);
  pthread_mutex_lock(&s.setUp);
  pthread_rwlock_wrlock(&s.journalUse);
}

void resumeAfterForkInParent() {
  LibraryState& s = state();
  pthread_rwlock_unlock(&s.journalUse);
  pthread_mutex_unlock(&s.setUp);
  s.forksPending.fetch_sub(1);
  s.forksPending.notify_all();
}

// The child's one thread holds the locks under an id of its own, which the
// locks do not know: they are made anew instead of released.
void resumeAfterForkInChild() {
  LibraryState& s = state();
  const LibraryState fresh;
  std::memcpy(static_cast<void*>(&s.journalUse), &fresh.journalUse, sizeof s.journalUse);
  std::memcpy(static_cast<void*>(&s.setUp), &fresh.setUp, sizeof s.setUp);
  s.forksPending.store(0);
  Journaller* journal = s.currentJournal.load();
  s.inheritedFile = s.journalOwned && journal != nullptr ? journal->file.get() : nullptr;
}

// Whether the journal writes to the file that a forked child inherited.
bool writesToInheritedFile(const Journaller& journal) {
  const JournalFile* inherited = state().inheritedFile;
  return inherited != nullptr && journal.file.get() == inherited;
}

int DllMain(platform::ModuleHandle module, unsigned long reason, void* reserved) {
  state().moduleHandle = module;
  if (reason == platform::kProcessAttach) {
    registerTerminationHandler(releaseJournal, kReleaseJournalPriority);
    OvTime_initializeTime();
    // Registered for this module: unloading it takes the handlers away.
    pthread_atfork(prepareFork, resumeAfterForkInParent, resumeAfterForkInChild);
  } else if (reason == platform::kProcessDetach && reserved == nullptr) {
    txTerminate();
  }
  return 1;
}

}  // namespace

PLATFORM_DLL_ENTRY(DllMain)

Journaller* currentJournal() { return state().currentJournal.load(); }

JournalHold::JournalHold() : journal_(nullptr) {
  LibraryState& s = state();
  held_ = pthread_rwlock_rdlock(&s.journalUse) == 0;
  if (held_) journal_ = s.currentJournal.load(std::memory_order_relaxed);
}

JournalHold::~JournalHold() {
  if (held_) pthread_rwlock_unlock(&state().journalUse);
}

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
  state().inheritedFile = nullptr;
  Journaller* previous = exchangeCurrentJournal(nullptr);
  if (state().journalOwned) deleteJournal(&previous);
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
  const SetUpGuard setUp;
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
  if (Journaller* current = s.currentJournal.load(); current != nullptr) {
    // A child's journal leaves the file it shares with its parent on disk.
    current->moveLogFile(file, true, !writesToInheritedFile(*current));
    if (!writesToInheritedFile(*current)) s.inheritedFile = nullptr;
    return;
  }
  auto journal = std::make_unique<Journaller>(file, true, JournalLevel::Alert);
  journal->setDebugLevel(JournalLevel::Fatal, true);
  journal->writeFileHeader(kHeader);
  exchangeCurrentJournal(journal.release());
}

void txSetLogger(Journaller* journal) {
  const SetUpGuard setUp;
  LibraryState& s = state();
  if (journal == s.currentJournal.load()) return;
  if (journal == nullptr) {
    // The library's own journal stays; a host's is forgotten, not deleted.
    if (!s.journalOwned) {
      exchangeCurrentJournal(nullptr);
      s.journalOwned = true;
    }
    return;
  }
  Journaller* own = s.journalOwned ? s.currentJournal.load() : nullptr;
  // Handed over before the state changes, so that a failure leaves the
  // library's own journal current rather than lost. Threads that still log
  // through it until the exchange write into the host's file, which it now
  // shares.
  if (own != nullptr) own->adoptFile(journal, !writesToInheritedFile(*own));
  Journaller* previous = exchangeCurrentJournal(journal);
  if (own != nullptr) deleteJournal(&previous);
  s.journalOwned = false;
  s.inheritedFile = nullptr;
  if (journal->isLogging(JournalLevel::Write)) {
    std::ostringstream message;
    message << "txSetLogger Quillet now logging to " << journal->filename();
    journal->log(JournalLevel::Write, message.str());
  }
}

void txSetThreadPoolInstance(void* pool) { state().threadPoolInstance = pool; }

void txTerminate(void) {
  const SetUpGuard setUp;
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
