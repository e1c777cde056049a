// The plug-in's journal: line assembly per thread, the journal file, and the
// switching of a journal from one file to another.
#include "ovcommon/src/journaller.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

#include "ovcommon/src/ovstringops.h"
#include "ovtypes/ovtime.h"
#include "platform/debugoutput.h"
#include "platform/filesystem.h"
#include "platform/threadid.h"

namespace {

constexpr const char* kLevelTexts[] = {"[TRACE] ", "[DEBUG] ", "[ALERT] ",
                                       "[ERROR] ", "[FATAL] ", "[WRITE] "};

// Content is carried from one file to another in pieces of this size, so that
// a journal of any length moves without one buffer of its whole size.
constexpr std::size_t kCopyChunk = std::size_t{1} << 20;

// What a thread formats for every line, kept per thread: its id (the system
// call that reads it costs as much as the rest of a line) and the text of the
// last second it stamped. A forked child gets a new id, so a fork invalidates
// every cache. Trivially destructible, so that unloading leaves nothing behind.
struct ThreadCache {
  unsigned generation = 0;  // 0: not filled
  int32_t id = 0;
  int idLength = 0;
  char idText[16] = {};
  int64_t seconds = 0;
  int secondsLength = 0;  // 0: no second formatted yet
  char secondsText[32] = {};
};

std::atomic<unsigned> g_forkGeneration{1};

void afterFork() { g_forkGeneration.fetch_add(1); }

ThreadCache& threadCache() {
  static const bool forkWatched = (pthread_atfork(nullptr, nullptr, afterFork), true);
  (void)forkWatched;
  thread_local ThreadCache cache;
  const unsigned generation = g_forkGeneration.load(std::memory_order_relaxed);
  if (cache.generation != generation) {
    cache = ThreadCache{};
    cache.generation = generation;
    cache.id = static_cast<int32_t>(platform::currentThreadId());
    cache.idLength =
        std::snprintf(cache.idText, sizeof cache.idText, "<%04X> ", static_cast<uint32_t>(cache.id));
  }
  return cache;
}

int32_t callingThread() { return threadCache().id; }

using ovstringops::check;
using ovstringops::copyString;
using ovstringops::toForwardSlashes;

bool hasChar(const OvString& text, char c) { return OvArray_find(&text, &c) >= 0; }

bool sameName(const OvString& a, const OvString& b) { return OvArray_compare(&a, &b) == 0; }

// Two names that reach one file on disk by different spellings (a bare name
// and its completed form, a doubled separator, a link): moving or adopting
// between them would truncate or duplicate the content and then erase it.
bool sameFileOnDisk(const OvString& a, const OvString& b) {
  std::error_code error;
  return std::filesystem::equivalent(OvString_c_str(&a), OvString_c_str(&b), error) && !error;
}

// Copies the whole of source (from its start) to the write position of
// target, when target is not null, in bounded pieces, and flushes target.
// Returns the bytes read and tells in complete whether every byte of the
// source's length was read, written and flushed. The source's position is put
// back at its end, where a journal that shares it goes on appending.
uint64_t carryContent(OvFile& source, OvFile* target, bool& complete) {
  complete = true;
  const int64_t length = OvFile_tell(&source);
  if (length <= 0) return 0;
  std::vector<char> buffer(static_cast<std::size_t>(std::min<int64_t>(length, kCopyChunk)));
  OvFile_seek(&source, 0);
  uint64_t total = 0;
  uint64_t remaining = static_cast<uint64_t>(length);
  while (remaining > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(remaining, buffer.size()));
    const std::size_t got = OvFile_read(&source, buffer.data(), 1, want);
    if (got == 0) break;
    total += got;
    remaining -= got;
    if (target == nullptr || OvFile_write(target, buffer.data(), 1, got) != got) complete = false;
    if (got < want) break;
  }
  if (remaining != 0) complete = false;
  // On disk before the caller erases the source: a process that ends without
  // closing the target (a crash) must not take the only copy with it.
  if (target != nullptr && total != 0 && OvFile_flush(target) != 0) complete = false;
  OvFile_seek_r(&source, 0);
  return total;
}

// One write of a non-empty line to the file, or with a null file to the debugger.
void writeText(const std::string& text, JournalFile* target) {
  if (text.empty()) return;
  if (target != nullptr) {
    target->write(text);
  } else {
    platform::outputDebugString(text.c_str());
  }
}

}  // namespace

const char* JournalLevel::text(int32_t level) {
  return level >= Trace && level <= Write ? kLevelTexts[level] : "";
}

// ---------------------------------------------------------------- JournalFile

JournalFile::JournalFile(const OvString& name, bool purge) : fileName(name), handle{} {
  OvFile_destruct(&handle);
  std::memset(static_cast<void*>(&handle), 0, sizeof handle);

  if (!hasChar(fileName, ':') && !hasChar(fileName, '/') && !hasChar(fileName, '\\')) {
    char directory[1024] = {};
    if (platform::currentDirectory(directory, sizeof directory) == 0) directory[0] = 0;
    const std::size_t directoryLength = std::strlen(directory);
    OvString completed;
    check(OvArray_reserve(&completed, directoryLength + 1 + OvString_length(&fileName) + 1));
    if (directoryLength != 0) check(OvString_assignCharArray(&completed, directory));
    // Even an unreadable directory leaves the separator in front of the name.
    check(OvString_push_back(&completed, '/'));
    check(OvString_append(&completed, &fileName));
    copyString(fileName, completed);
  }

  if (purge || OvFile_openText(&handle, &fileName, 0) != 0) {
    OvFile_createText(&handle, &fileName, 0);
  }
  if (OvFile_isOpen(&handle) == 0) OvFile_seek_r(&handle, 0);
}

JournalFile::~JournalFile() {
  OvFile_flush(&handle);
  OvFile_close(&handle);
  OvFile_destruct(&handle);
}

void JournalFile::write(const std::string& text) {
  if (OvFile_isOpen(&handle) == 0) OvFile_write(&handle, text.data(), 1, text.size());
}

void JournalFile::flush() { OvFile_flush(&handle); }

OvString JournalFile::filename() const { return fileName; }

bool JournalFile::isOpen() const { return OvFile_isOpen(&handle) == 0; }

// ------------------------------------------------------------ JournalThreader

LockGuard::LockGuard(JournalThreader& threader, int32_t callingThreadId) : threader_(threader) {
  threader_.lock.enter();
  held_ = true;
  threader_.lockCount.fetch_add(1);
  threader_.lockOwner = static_cast<uint32_t>(callingThreadId);
}

LockGuard::~LockGuard() {
  if (held_) unlock();
}

void LockGuard::unlock() {
  held_ = false;
  if (threader_.lockCount.fetch_sub(1) == 1) threader_.lockOwner = 0;
  threader_.lock.leave();
}

ThreadLine& JournalThreader::entry(int32_t threadId) {
  LockGuard guard(*this, threadId);
  ThreadLine& found = lines.try_emplace(threadId).first->second;
  guard.unlock();
  return found;
}

std::string& JournalThreader::buffer(int32_t threadId) { return entry(threadId).line; }

int32_t JournalThreader::level(int32_t threadId) { return entry(threadId).level; }

int32_t JournalThreader::setLevel(int32_t threadId, int32_t level) {
  ThreadLine& line = entry(threadId);
  const int32_t previous = line.level;
  line.level = level;
  return previous;
}

void JournalThreader::writeLine(int32_t threadId, JournalFile* target) {
  writeText(buffer(threadId), target);
}

// ----------------------------------------------------------------- Journaller

Journaller::Journaller(const OvString& fileName, bool purge, int32_t level)
    : fileLevel(level), debugLevel(level), threader(std::make_shared<JournalThreader>()) {
  file = std::make_shared<JournalFile>(fileName, purge);
}

// The steps of log work on the thread's entry, looked up once: an entry never
// moves while the threader lives and only its own thread touches it, so one
// lookup under the lock serves the whole line (every step looking it up again
// would take the lock as many times). The line's write and its flush take the
// lock once more, together.
void Journaller::log(int32_t level, const std::string& message) {
  if (level < fileLevel && level < debugLevel) return;
  ThreadLine& line = threader->entry(callingThread());
  line.level = level;
  writeTimeStamp(line);

  const ThreadCache& cache = threadCache();
  appendText(line, cache.idText, static_cast<std::size_t>(cache.idLength));
  // An empty tag appends nothing and, unlike an empty piece, emits nothing.
  if (!tag.empty()) appendText(line, tag.data(), tag.size());
  const char* levelText = JournalLevel::text(level);
  // A level without a text leaves the step out rather than emit half a line.
  if (levelText[0] != 0) appendText(line, levelText, std::strlen(levelText));
  appendText(line, message.data(), message.size());
  // The new line ends the line as appendText would, then the flush follows
  // under the same hold of the lock as the write.
  line.line.push_back('\n');
  emitThreadLine(line, level >= flushLevel);
}

void Journaller::setDebugLevel(int32_t level, bool announce) {
  debugLevel = level;
  if (announce && isLogging(JournalLevel::Write)) {
    log(JournalLevel::Write, std::string("Journaller::setDebugLevel Debugger output log level set to ") +
                                 JournalLevel::text(level));
  }
}

void Journaller::writeTimeStamp() { writeTimeStamp(threader->entry(callingThread())); }

void Journaller::appendText(const std::string& text) {
  appendText(threader->entry(callingThread()), text.data(), text.size());
}

void Journaller::emitThreadLine() { emitThreadLine(threader->entry(callingThread())); }

void Journaller::writeTimeStamp(ThreadLine& line) {
  OvTimeStamp now{0};
  OvTimeStamp_now(&now);
  if (!useLocalTime) {
    const int64_t seconds = now.msTime / 1000;
    const int32_t rest = static_cast<int32_t>(now.msTime - 1000 * seconds);
    char text[48];
    int length = 0;
    ThreadCache& cache = threadCache();
    if (rest >= 0) {
      // "%10lld.%03d " with the seconds' text formatted once per second.
      if (cache.secondsLength == 0 || cache.seconds != seconds) {
        cache.seconds = seconds;
        cache.secondsLength = std::snprintf(cache.secondsText, sizeof cache.secondsText, "%10lld",
                                            static_cast<long long>(seconds));
      }
      std::memcpy(text, cache.secondsText, static_cast<std::size_t>(cache.secondsLength));
      length = cache.secondsLength;
      text[length++] = '.';
      text[length++] = static_cast<char>('0' + rest / 100);
      text[length++] = static_cast<char>('0' + rest / 10 % 10);
      text[length++] = static_cast<char>('0' + rest % 10);
      text[length++] = ' ';
    } else {
      length = std::snprintf(text, sizeof text, "%10lld.%03d ", static_cast<long long>(seconds), rest);
    }
    appendText(line, text, static_cast<std::size_t>(length));
    return;
  }
  OvTimeStamp local{0};
  OvTimeStamp_utcToLocalTime(&now, &local);
  OvString text;
  OvTimeStamp_toString(&local, &text);
  const char* chars = OvString_c_str(&text);
  appendText(line, chars, std::strlen(chars));
}

void Journaller::appendText(ThreadLine& line, const char* text, std::size_t length) {
  if (length == 0) {
    emitThreadLine(line);
    return;
  }
  line.line.append(text, length);
  const char last = text[length - 1];
  if (last == '\n' || last == '\r') emitThreadLine(line);
}

// File switching holds the threader's lock while it carries the content over
// and replaces file, so a line written under it lands whole, once, in the file
// that is current for it: before the carry in the old one, after it in the new
// one. The lock also keeps the file alive while the line is written.
void Journaller::emitThreadLine(ThreadLine& line, bool flush) {
  if (line.line.empty()) return;
  const bool toFile = line.level >= fileLevel;
  if (toFile || flush) {
    LockGuard guard(*threader, callingThread());
    if (toFile) writeText(line.line, file.get());
    if (flush && file) file->flush();
  }
  if (line.level >= debugLevel) writeText(line.line, nullptr);
  line.line.clear();  // keeps the storage for the thread's next line
}

// -------------------------------------------------------------- file switching

OvString Journaller::filename() const {
  LockGuard guard(*threader, callingThread());
  // A journal without a file (only a host's can be one) has an empty name.
  return file ? file->filename() : OvString();
}

void Journaller::setFile(JournalFile* newFile) {
  LockGuard guard(*threader, callingThread());
  // Taking ownership of the file it already owns would delete it twice.
  if (newFile == file.get()) return;
  std::shared_ptr<JournalFile> previous(newFile);
  file.swap(previous);
  guard.unlock();
  // The old file closes here, once this call has left the lock.
}

void Journaller::moveLogFile(const OvString& newName, bool purge, bool eraseOld) {
  // Held until the new file is in place: threads that log meanwhile wait, and
  // none writes into the old file while its content is carried over. Its own
  // lines (the announcement, the header) take the lock again.
  LockGuard guard(*threader, callingThread());
  if (file) {
    OvString current(file->fileName);
    OvString wanted(newName);
    toForwardSlashes(current);
    toForwardSlashes(wanted);
    if (sameName(current, wanted) || sameFileOnDisk(file->fileName, newName)) return;
  }

  auto fresh = std::make_unique<JournalFile>(newName, purge);
  if (!fresh->isOpen()) {
    if (isLogging(JournalLevel::Error)) {
      std::ostringstream message;
      message << "Journaller::moveLogFile Could not switch to new log location " << newName;
      log(JournalLevel::Error, message.str());
    }
    return;
  }

  OvString oldName;
  uint64_t carried = 0;
  bool complete = true;
  if (file && file->isOpen()) {
    copyString(oldName, file->fileName);
    if (isLogging(JournalLevel::Write)) {
      std::ostringstream message;
      message << "Journaller::moveLogFile Switching to file " << newName;
      log(JournalLevel::Write, message.str());
    }
    // Carried before the switch rather than after it, so that no buffer has to
    // hold the whole content while the old file is closed.
    carried = carryContent(file->handle, &fresh->handle, complete);
  }

  setFile(fresh.release());
  if (carried == 0) writeFileHeader(header);
  guard.unlock();

  // The old file goes only once its whole content stands in the new one.
  if (!OvString_empty(&oldName) && eraseOld && complete) {
    platform::unlinkFile(OvString_c_str(&oldName));
  }
}

void Journaller::adoptFile(Journaller* other, bool eraseOld) {
  if (other == nullptr) return;
  // Both journals' lines wait while the content moves: none lands in this
  // journal's file after the carry, and none in the middle of the carried text.
  LockGuard guard(*threader, callingThread());
  std::optional<LockGuard> otherGuard;
  if (other->threader && other->threader != threader) otherGuard.emplace(*other->threader, callingThread());

  // Nothing to hand over to: a journal without a file would leave this
  // journal's content nowhere once its file was erased.
  if (!other->file || other->file == file) return;
  if (file && (sameName(other->file->fileName, file->fileName) ||
               sameFileOnDisk(other->file->fileName, file->fileName))) {
    return;
  }

  std::shared_ptr<JournalFile> target = other->file;
  OvString oldName;
  bool complete = true;
  if (file && file->isOpen()) {
    copyString(oldName, file->fileName);
    carryContent(file->handle, &target->handle, complete);
  }

  file.swap(target);
  otherGuard.reset();
  guard.unlock();
  target.reset();  // the former file, closed outside the locks

  if (!OvString_empty(&oldName) && eraseOld && complete) {
    platform::unlinkFile(OvString_c_str(&oldName));
  }
}

void Journaller::writeFileHeader(const std::string& text) {
  header = text;
  if (!isLogging(JournalLevel::Write)) return;

  std::ostringstream message;
  message << "Journaller::writeFileHeader Journaller logging to " << filename();
  if (!text.empty()) {
    // Taken with its terminating zero, so the message stops at the first zero.
    OvString carried;
    check(OvString_assign(&carried, text.size() + 1, text.c_str()));
    message << " for " << carried;
  }
  OvTimeStamp now{0};
  OvTimeStamp_now(&now);
  OvString time;
  OvTimeStamp_toString(&now, &time);
  message << " on " << time;
  log(JournalLevel::Write, message.str());
}

// ----------------------------------------------------------------------- free

void deleteJournal(Journaller** journal) {
  if (journal == nullptr || *journal == nullptr) return;
  delete *journal;
  *journal = nullptr;
}

std::ostream& operator<<(std::ostream& stream, const OvString& text) {
  if (OvString_empty(&text) || text.data == nullptr) return stream;
  return stream.write(text.data, static_cast<std::streamsize>(strnlen(text.data, text.size)));
}
