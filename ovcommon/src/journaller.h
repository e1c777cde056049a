// The plug-in's journal: levelled, time-stamped lines per thread, written to a
// text file and, by level, to the debugger output.
//
// Journaller, JournalThreader, ThreadLine and JournalFile are laid out as the
// host's device interface layer lays them out: the host may hand its own
// journal to the plug-in, which then runs this code on the host's instance.
// Their fields, field order and widths must therefore not change, and none of
// them may gain a base class or a virtual function.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "ovtypes/ovarray.h"
#include "ovtypes/ovfile.h"
#include "platform/criticalsection.h"

// Levels travel as 32-bit signed integers; only 0 to 5 have a text.
struct JournalLevel {
  enum : int32_t { Trace = 0, Debug = 1, Alert = 2, Error = 3, Fatal = 4, Write = 5 };

  // The text a line carries for level, ending in one blank; "" outside 0 to 5.
  static const char* text(int32_t level);
};

// The file a journal writes to. Flushed and closed when its last owner lets go.
class JournalFile {
 public:
  // A name without ':', '/' or '\' is placed in the current directory; when
  // that cannot be read, the name stays bare and the handle closed. Opens the
  // file (purge false) or creates it empty (purge true, or when it cannot be
  // opened), by its absolute name where the current directory can be read
  // (the handle keeps that name), unbuffered and in append mode: every write
  // lands at the file's end as it is then. A file that can be neither opened
  // nor created leaves the handle closed: writes are then dropped.
  JournalFile(const OvString& name, bool purge);
  ~JournalFile();
  JournalFile(const JournalFile&) = delete;
  JournalFile& operator=(const JournalFile&) = delete;

  // One write of the whole text when the file is open. After a write that
  // failed (a full disk) cut the file's last line short, a new line goes first,
  // in the same write.
  void write(const std::string& text);
  void flush();
  OvString filename() const;
  // True when the handle is open.
  bool isOpen() const;

  int32_t marker = 1;  // kept for the host's layout; nothing reads it
  OvString fileName;
  OvFile handle;
};

// The line a thread is building; storage is kept from one line to the next.
struct ThreadLine {
  std::string line;
  int32_t level = JournalLevel::Write;
};

// Per-thread lines of one journal. The lock guards the map alone: an entry,
// once made, never moves, and only its own thread touches it.
class JournalThreader {
 public:
  JournalThreader() = default;
  JournalThreader(const JournalThreader&) = delete;
  JournalThreader& operator=(const JournalThreader&) = delete;

  // Finds or makes the entry of threadId, the calling thread's id; the
  // reference lives as long as this.
  ThreadLine& entry(int32_t threadId);
  std::string& buffer(int32_t threadId);
  int32_t level(int32_t threadId);
  // Stores level and returns the previous one.
  int32_t setLevel(int32_t threadId, int32_t level);
  // The thread's line, when not empty, in one write to file or, with a null
  // file, to the debugger output.
  void writeLine(int32_t threadId, JournalFile* file);

  std::map<int32_t, ThreadLine> lines;
  platform::CriticalSection lock;
  // Bookkeeping kept for the host's layout: brought up to date on every
  // acquisition and release of lock, read by nothing.
  uint32_t lockOwner = 0;
  std::atomic<int32_t> lockCount{0};
};

// Holds a JournalThreader's lock for the calling thread, whose id the caller
// gives (reading it costs a system call), keeping lockOwner and lockCount up to
// date; releases it on destruction when unlock() has not run.
class LockGuard {
 public:
  LockGuard(JournalThreader& threader, int32_t callingThreadId);
  ~LockGuard();
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

  void unlock();

 private:
  JournalThreader& threader_;
  bool held_ = false;
};

class Journaller {
 public:
  // fileLevel = debugLevel = level, flushLevel ALERT; writes nothing.
  Journaller(const OvString& fileName, bool purge, int32_t level);
  ~Journaller() = default;
  Journaller(const Journaller&) = delete;
  Journaller& operator=(const Journaller&) = delete;

  // Callers ask before they build a message.
  bool isLogging(int32_t level) const { return level >= fileLevel || level >= debugLevel; }
  void log(int32_t level, const std::string& message);
  // Announces the new level at WRITE when announce is true and WRITE passes.
  void setDebugLevel(int32_t level, bool announce);

  // The steps of log, on the calling thread's line.
  void writeTimeStamp();
  // An empty text, or one ending in '\n' or '\r', emits the line.
  void appendText(const std::string& text);
  void emitThreadLine();

  // File switching. Other threads may log through this journal meanwhile:
  // each of their lines lands whole and once, in the file before the switch
  // or in the file after it.
  OvString filename() const;
  // Takes ownership of newFile (deleted when the ownership cannot be set up).
  void setFile(JournalFile* newFile);
  // Switches to newName, carrying over what the old file holds at that moment
  // (read at offsets, so a descriptor shared with a forked process keeps its
  // position); with eraseOld the old file is erased once all of it stands in
  // the new one, by the name it was opened by and only while that name still
  // leads to it. Nothing
  // happens when newName names the open file (backslashes read as slashes,
  // or the same file on disk). A copy that does not complete (no room) does
  // not switch: the new file is removed, or cut back to its former length
  // when it was there before, and an ERROR line says so.
  void moveLogFile(const OvString& newName, bool purge, bool eraseOld);
  // Appends this journal's content to other's file, then shares that file.
  // Nothing happens when other is null, has no file, or has this file. Two
  // journals may adopt each other's file at once from two threads.
  void adoptFile(Journaller* other, bool eraseOld);
  void writeFileHeader(const std::string& text);

  std::shared_ptr<JournalFile> file;
  std::string tag;
  std::string header;
  int32_t fileLevel;
  int32_t debugLevel;
  int32_t flushLevel = JournalLevel::Alert;
  std::shared_ptr<JournalThreader> threader;
  bool useLocalTime = false;

 private:
  void writeTimeStamp(ThreadLine& line);
  void appendText(ThreadLine& line, const char* text, std::size_t length);
  // Flushes the file after the line when flush is true.
  void emitThreadLine(ThreadLine& line, bool flush = false);
};

// The layout shared with the host (x86-64, the same compiler and standard library).
static_assert(sizeof(JournalFile) == 96 && offsetof(JournalFile, fileName) == 8 &&
              offsetof(JournalFile, handle) == 48);
static_assert(sizeof(ThreadLine) == 40 && offsetof(ThreadLine, level) == 32);
static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t));
// The map makes JournalThreader non-standard-layout; GCC still gives offsets.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(JournalThreader) == 96 && offsetof(JournalThreader, lock) == 48 &&
              offsetof(JournalThreader, lockOwner) == 88 && offsetof(JournalThreader, lockCount) == 92);
#pragma GCC diagnostic pop
static_assert(sizeof(Journaller) == 120 && offsetof(Journaller, tag) == 16 &&
              offsetof(Journaller, header) == 48 && offsetof(Journaller, fileLevel) == 80 &&
              offsetof(Journaller, debugLevel) == 84 && offsetof(Journaller, flushLevel) == 88 &&
              offsetof(Journaller, threader) == 96 && offsetof(Journaller, useLocalTime) == 112);

// Deletes *journal and sets it to null; nothing for a null pointer or journal.
void deleteJournal(Journaller** journal);

// The characters up to the first zero; nothing for an empty string.
std::ostream& operator<<(std::ostream& stream, const OvString& text);
