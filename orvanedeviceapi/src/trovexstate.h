// The library-wide state of trovex64 that its own code reads: the current
// journal and the termination registry. Not exported.
#pragma once

#include <cstdint>

class Journaller;

// The journal the plug-in logs through; null when there is none. Ask
// Journaller::isLogging before building a message. Threads that log while the
// host may set up logging go through a JournalHold instead.
Journaller* currentJournal();

// The current journal, kept alive while the hold lives: the library deletes a
// journal that it replaces only once every hold taken on it has ended. Hold it
// for one message; a thread takes no second hold while it has one.
class JournalHold {
 public:
  JournalHold();
  ~JournalHold();
  JournalHold(const JournalHold&) = delete;
  JournalHold& operator=(const JournalHold&) = delete;

  // Null when there is none.
  Journaller* journal() const { return journal_; }

 private:
  Journaller* journal_;
  bool held_;
};
// True when the current journal, if any, is the library's own.
bool journalOwned();

using TerminationHandler = void (*)();
// Handlers run in ascending priority, equal priorities in registration order;
// registering a handler again moves it to its new priority.
void registerTerminationHandler(TerminationHandler handler, int32_t priority);
// Runs and forgets every registered handler. Handlers registered while they
// run land in a new registry, run by the next call.
void runTerminationHandlers();
// The handler registered at load: deletes the library's own journal or forgets
// the host's.
void releaseJournal();
