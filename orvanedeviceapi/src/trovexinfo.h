/* The library functions of trovex64: logging set-up, version and location
   queries, the host's pool handle, and the end of the library's work. */
#ifndef TROVEX_TROVEXINFO_H
#define TROVEX_TROVEXINFO_H

#include "orvanedeviceapi/src/trovexexport.h"
#include "ovtypes/ovarray.h"
#include "ovtypes/ovtime.h"

#ifdef __cplusplus
class Journaller;
extern "C" {
#else
/* Opaque to C callers: the host's journal is built by C++ code. */
typedef struct Journaller Journaller;
#endif

/* "quillet.log", the journal file's name in the log directory; static text. */
TROVEX_API const char* txDefaultLogFileName(void);
/* out = the absolute path of the loaded library file; empty when unknown. A
   null out does nothing. */
TROVEX_API void txDllPath(OvString* out);
/* Records the directory ('/' separators, a trailing '/') and creates the
   library's own journal file there, or moves it there with its content. While
   a host journal is installed, only records the directory. Null does nothing.
   Processors may log meanwhile: each of their lines lands whole and once.
   txSetLogPath, txSetLogger and txTerminate may be called from several
   threads at once: each call acts as if it were alone, in some order. A fork
   waits for these calls and for lines being logged; calls made while a fork
   waits wait in turn. In a forked child, the first move leaves the journal
   file it shares with the parent in place. */
TROVEX_API void txSetLogPath(const OvString* directory);
/* Makes the host's journal current (the library's own journal hands its
   content to it and is deleted once no thread logs through it any more); null
   gives up a host journal. Processors may log meanwhile, as above. */
TROVEX_API void txSetLogger(Journaller* journal);
/* Records the host's worker-pool handle, never used; null forgets it. */
TROVEX_API void txSetThreadPoolInstance(void* pool);
/* Runs the termination handlers and forgets the pool handle and the log
   directory; only the first call per load does anything. */
TROVEX_API void txTerminate(void);
/* out = 2022.1.0 build 345, repository version 124107. A null out does nothing. */
TROVEX_API void txVersion(OvVersion* out);

#ifdef __cplusplus
}
#endif

#endif
