// The plug-in's journal: line assembly per thread, the journal file, and the
// switching of a journal from one file to another.
#include "ovcommon/src/journaller.h"

#include <limits.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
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

// A name without ':', '/' or '\\', which a JournalFile places in the current directory.
bool isBare(const OvString& name) {
  return !hasChar(name, ':') && !hasChar(name, '/') && !hasChar(name, '\\');
}

std::string withForwardSlashes(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// The room that the current directory has in front of a bare name.
constexpr std::size_t kBareNameDirectory = 1024;

// The name by which a JournalFile made now opens name: a name that does not
// start at the root is joined to the current directory, read into a buffer of
// 1024 bytes for a bare name (whose completion is kept as the file's name) and
// of the system's path length otherwise. Empty when the directory cannot be read.
std::string absoluteName(const char* name, bool bare) {
  if (name[0] == '/') return name;
  std::vector<char> directory(bare ? kBareNameDirectory : PATH_MAX);
  if (platform::currentDirectory(directory.data(), directory.size()) == 0) return {};
  return std::string(directory.data()) + '/' + name;
}

FILE* streamOf(const OvFile& handle) { return static_cast<FILE*>(handle.handle); }

int descriptorOf(const OvFile& handle) {
  FILE* stream = streamOf(handle);
  return stream != nullptr ? fileno(stream) : -1;
}

platform::FileIdentity identityOf(const JournalFile& file) {
  return platform::identityOfDescriptor(descriptorOf(file.handle));
}

// The name the file was opened by: absolute when the current directory could
// be read then, so that it still leads to the file after the host changed its
// current directory.
std::string openedName(const JournalFile& file) { return OvString_c_str(&file.handle.name); }

// Whether moving the journal from file to newName would move it onto itself
// (truncating its only copy and then erasing it). An open file is the same as
// newName when newName, completed as a JournalFile completes it now, spells
// the name the file was opened by (backslashes read as slashes), or leads to
// the open file on disk (another spelling, a link). A file that was renamed
// away (log rotation) is not the file that now stands at its name. A closed
// file has only its name.
bool leadsToFile(const JournalFile& file, const OvString& newName) {
  OvString current(file.fileName);
  OvString wanted(newName);
  toForwardSlashes(current);
  toForwardSlashes(wanted);
  // A bare name that was never completed has no place to compare.
  if (!file.isOpen()) return !isBare(file.fileName) && sameName(current, wanted);
  const bool bare = isBare(newName);
  const std::string opened = openedName(file);
  if (!opened.empty() && opened[0] == '/') {
    const std::string spelled = absoluteName(OvString_c_str(&wanted), bare);
    if (!spelled.empty() && spelled == withForwardSlashes(opened)) return true;
  } else if (sameName(current, wanted)) {
    return true;  // opened by a relative name: the names are all there is to compare
  }
  const std::string resolved = absoluteName(OvString_c_str(&newName), bare);
  const char* probe = resolved.empty() ? OvString_c_str(&newName) : resolved.c_str();
  return platform::identityOfPath(probe).sameAs(identityOf(file));
}

// Erases the file that a journal has just let go of, by the name it was
// opened by, but only while that name still leads to that file: another
// program may have put a file of its own there since.
void eraseFormerFile(const std::string& name, const platform::FileIdentity& identity) {
  if (!name.empty()) platform::unlinkFileIfIdentity(name.c_str(), identity);
}

// Why a bare name could not be completed: the two usual causes told apart.
const char* incompleteNameReason() {
  char directory[kBareNameDirectory];
  platform::DirectoryFailure failure = platform::DirectoryFailure::None;
  platform::currentDirectory(directory, sizeof directory, &failure);
  switch (failure) {
    case platform::DirectoryFailure::TooLong:
      return ": the name of the current directory is too long";
    case platform::DirectoryFailure::Removed:
      return ": the current directory was removed";
    default:
      return ": the current directory cannot be read";
  }
}

void logSwitchFailure(Journaller& journal, const OvString& newName, const char* reason) {
  if (!journal.isLogging(JournalLevel::Error)) return;
  std::ostringstream message;
  message << "Journaller::moveLogFile Could not switch to new log location " << newName << reason;
  journal.log(JournalLevel::Error, message.str());
}

// True when the stream's last write failed and left the file ending inside a
// line: what reached the disk before a write failed (a full disk) is kept,
// the rest dropped, so the file may end in a cut line. Judged by the file's
// real last byte: its end is not our position once others write or truncate
// it. Clears the stream's error indicator. The caller holds the stream's lock.
bool endsInACutLine(OvFile& handle) {
  FILE* stream = streamOf(handle);
  if (ferror_unlocked(stream) == 0) return false;
  clearerr_unlocked(stream);
  const int descriptor = descriptorOf(handle);
  const int64_t end = platform::sizeOfDescriptor(descriptor);
  char last = '\n';
  return end > 0 && platform::readAt(descriptor, &last, 1, static_cast<uint64_t>(end - 1)) == 1 &&
         last != '\n';
}

// Copies what source holds now, from its start, to target when target is not
// null, in bounded pieces, and flushes target. Returns the bytes read and
// tells in complete whether every byte read was written and flushed. The
// source is read at offsets and never repositioned: its descriptor may be
// shared with a process that still writes to it. A source cut short during
// the copy (rotation by truncation) has given all it holds.
uint64_t carryContent(OvFile& source, OvFile* target, bool& complete) {
  complete = true;
  const int descriptor = descriptorOf(source);
  const int64_t length = platform::sizeOfDescriptor(descriptor);
  if (length <= 0) return 0;
  std::vector<char> buffer(static_cast<std::size_t>(std::min<int64_t>(length, kCopyChunk)));
  uint64_t total = 0;
  while (total < static_cast<uint64_t>(length)) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<uint64_t>(static_cast<uint64_t>(length) - total, buffer.size()));
    const int64_t got = platform::readAt(descriptor, buffer.data(), want, total);
    if (got <= 0) {
      if (got < 0) complete = false;
      break;
    }
    const std::size_t count = static_cast<std::size_t>(got);
    total += count;
    if (target == nullptr || OvFile_write(target, buffer.data(), 1, count) != count) complete = false;
  }
  // On disk before the caller erases the source: a process that ends without
  // closing the target (a crash) must not take the only copy with it.
  if (target != nullptr && total != 0 && OvFile_flush(target) != 0) complete = false;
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

  const bool bare = isBare(fileName);
  const std::string absolute = absoluteName(OvString_c_str(&fileName), bare);
  if (bare) {
    // Without the current directory a bare name would land at the root: the
    // file stays closed and its name bare.
    if (absolute.empty()) return;
    OvString completed;
    check(OvString_assignCharArray(&completed, absolute.c_str()));
    copyString(fileName, completed);
  }
  // Opened by its absolute name where there is one, which the handle keeps:
  // the journal finds its file by it after the host changed directory.
  OvString openName;
  if (absolute.empty()) {
    copyString(openName, fileName);
  } else {
    check(OvString_assignCharArray(&openName, absolute.c_str()));
  }

  if (purge || OvFile_openText(&handle, &openName, 0) != 0) {
    OvFile_createText(&handle, &openName, 0);
  }
  if (OvFile_isOpen(&handle) != 0) return;
  // Every line goes to the kernel in one write (a buffer would split a line
  // longer than itself), at the file's end: another program writing the same
  // file, or a rotation that copied and truncated it, must find every line
  // whole and no gap. The types library opens every file for update, so the
  // append mode is set on this descriptor alone.
  setvbuf(streamOf(handle), nullptr, _IONBF, 0);
  platform::appendOnly(descriptorOf(handle));
  OvFile_seek_r(&handle, 0);
}

JournalFile::~JournalFile() {
  OvFile_flush(&handle);
  OvFile_close(&handle);
  OvFile_destruct(&handle);
}

void JournalFile::write(const std::string& text) {
  if (OvFile_isOpen(&handle) != 0) return;
  FILE* stream = streamOf(handle);
  // Only after a failed write: a line written once the disk has room again
  // must not be glued to the one that the failure cut short. Under the
  // stream's lock, as two journals may share it.
  if (ferror(stream) != 0) {
    flockfile(stream);
    if (endsInACutLine(handle)) {
      // One write still: another program's line must not land between the two.
      const std::string mended = '\n' + text;
      OvFile_write(&handle, mended.data(), 1, mended.size());
    } else {
      OvFile_write(&handle, text.data(), 1, text.size());
    }
    funlockfile(stream);
    return;
  }
  OvFile_write(&handle, text.data(), 1, text.size());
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
  // The message and the new line go as one piece: an empty message, or one
  // that ends in a new line or a carriage return, would otherwise leave ahead
  // of the new line, and another thread's line could land between the two.
  // The flush follows under the same hold of the lock as the write.
  line.line.append(message);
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
  if (file && leadsToFile(*file, newName)) return;

  // Whether the new file is there before: only one that the move made may be
  // removed when the content does not fit in it.
  const std::string wantedName = absoluteName(OvString_c_str(&newName), isBare(newName));
  const bool existed =
      !purge &&
      platform::identityOfPath(wantedName.empty() ? OvString_c_str(&newName) : wantedName.c_str()).known;
  auto fresh = std::make_unique<JournalFile>(newName, purge);
  if (!fresh->isOpen()) {
    // A bare name stays bare when the current directory cannot be read.
    logSwitchFailure(*this, newName, isBare(fresh->fileName) ? incompleteNameReason() : "");
    return;
  }

  std::string oldName;
  platform::FileIdentity oldIdentity;
  uint64_t carried = 0;
  bool complete = true;
  if (file && file->isOpen()) {
    oldName = openedName(*file);
    oldIdentity = identityOf(*file);
    if (isLogging(JournalLevel::Write)) {
      std::ostringstream message;
      message << "Journaller::moveLogFile Switching to file " << newName;
      log(JournalLevel::Write, message.str());
    }
    // Carried before the switch rather than after it, so that no buffer has to
    // hold the whole content while the old file is closed.
    const int64_t lengthBefore = platform::sizeOfDescriptor(descriptorOf(fresh->handle));
    carried = carryContent(file->handle, &fresh->handle, complete);
    if (!complete) {
      // A file without room: the journal stays in its old file, which has
      // everything, and the new file goes back to what it was.
      if (existed) {
        OvFile_flush(&fresh->handle);
        platform::truncateDescriptor(descriptorOf(fresh->handle),
                                     static_cast<uint64_t>(std::max<int64_t>(lengthBefore, 0)));
        fresh.reset();
      } else {
        const std::string partName = openedName(*fresh);
        const platform::FileIdentity partIdentity = identityOf(*fresh);
        fresh.reset();
        eraseFormerFile(partName, partIdentity);
      }
      logSwitchFailure(*this, newName, ": the journal could not be copied there in full");
      return;
    }
  }

  setFile(fresh.release());
  if (carried == 0) writeFileHeader(header);
  guard.unlock();

  // The old file goes only once its whole content stands in the new one.
  if (eraseOld) eraseFormerFile(oldName, oldIdentity);
}

void Journaller::adoptFile(Journaller* other, bool eraseOld) {
  if (other == nullptr) return;
  // Both journals' lines wait while the content moves: none lands in this
  // journal's file after the carry, and none in the middle of the carried text.
  // The two locks are taken in one order, by address: two journals adopting
  // each other's file at once would otherwise each hold one and wait for the
  // other.
  JournalThreader* first = threader.get();
  JournalThreader* second = other->threader.get();
  if (second == first) second = nullptr;
  if (first == nullptr || (second != nullptr && std::less<JournalThreader*>()(second, first))) {
    std::swap(first, second);
  }
  const int32_t self = callingThread();
  std::optional<LockGuard> firstGuard;
  std::optional<LockGuard> secondGuard;
  if (first != nullptr) firstGuard.emplace(*first, self);
  if (second != nullptr) secondGuard.emplace(*second, self);

  // Nothing to hand over to: a journal without a file would leave this
  // journal's content nowhere once its file was erased.
  if (!other->file || other->file == file) return;
  if (file && (sameName(other->file->fileName, file->fileName) ||
               identityOf(*other->file).sameAs(identityOf(*file)))) {
    return;
  }

  std::shared_ptr<JournalFile> target = other->file;
  std::string oldName;
  platform::FileIdentity oldIdentity;
  bool complete = true;
  if (file && file->isOpen()) {
    oldName = openedName(*file);
    oldIdentity = identityOf(*file);
    carryContent(file->handle, &target->handle, complete);
  }

  file.swap(target);
  secondGuard.reset();
  firstGuard.reset();
  target.reset();  // the former file, closed outside the locks

  if (eraseOld && complete) eraseFormerFile(oldName, oldIdentity);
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
