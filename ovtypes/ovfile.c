/* Binary-safe files opened for reading and writing through the C stream library. */
#define _FILE_OFFSET_BITS 64
#define _POSIX_C_SOURCE 200809L
#include "ovtypes/ovfile.h"

#include <stdio.h>
#include <stdio_ext.h>

/* Yields null for a null record as well as for a closed one, so every call below treats both the
   same way and fails with -1 or 0. */
static FILE* stream(const OvFile* f) { return f ? (FILE*)f->handle : NULL; }

static int openStream(OvFile* f, const OvString* name, const char* mode) {
  if (!f) return -1;
  /* Any stream already open is closed first, so a failed open leaves the record closed. */
  OvFile_close(f);
  if (!name || OvString_empty(name)) return -1;
  OvString copy;
  /* The name is opened from a copy and replaces f->name only once fopen succeeds. On failure the
     copy is released and the previous name stays. */
  OvArray_copyConstruct(&copy, name);
  if (!copy.data) return -1;
  FILE* file = fopen(OvString_c_str(&copy), mode);
  if (!file) {
    OvArray_destruct(&copy);
    return -1;
  }
  OvArray_destruct(&f->name);
  f->name = copy;
  f->handle = file;
  return 0;
}

int OvFile_openText(OvFile* f, const OvString* name, int shareMode) {
  (void)shareMode;
  /* "r+b" needs an existing file and keeps its contents, while "w+b" below creates or truncates.
     Binary mode passes bytes through unchanged. */
  return openStream(f, name, "r+b");
}

int OvFile_createText(OvFile* f, const OvString* name, int shareMode) {
  (void)shareMode;
  return openStream(f, name, "w+b");
}

/* The convention is inverted: 0 means open and -1 means closed. */
int OvFile_isOpen(const OvFile* f) { return stream(f) ? 0 : -1; }

int OvFile_seek(OvFile* f, int64_t offset) {
  FILE* file = stream(f);
  if (!file || offset < 0) return -1;
  return fseeko(file, (off_t)offset, SEEK_SET) == 0 ? 0 : -1;
}

int OvFile_seek_r(OvFile* f, int64_t offset) {
  FILE* file = stream(f);
  if (!file || offset < 0) return -1;
  /* The offset is a distance back from the end, hence the negation; offset 4 on a 10-byte file
     lands at position 6. */
  return fseeko(file, -(off_t)offset, SEEK_END) == 0 ? 0 : -1;
}

int64_t OvFile_tell(OvFile* f) {
  FILE* file = stream(f);
  if (!file) return -1;
  return (int64_t)ftello(file);
}

/* A stream open for update must be repositioned between a write and a read
   (and back); the callers mix both freely. */
size_t OvFile_read(OvFile* f, void* buffer, size_t elementSize, size_t count) {
  FILE* file = stream(f);
  if (!file || !buffer || elementSize == 0 || count == 0) return 0;
  /* The seek to the current position also flushes pending output; if it fails, nothing is read and
     0 is returned. */
  if (__fwriting(file) && fseeko(file, 0, SEEK_CUR) != 0) return 0;
  return fread(buffer, elementSize, count, file);
}

size_t OvFile_write(OvFile* f, const void* buffer, size_t elementSize, size_t count) {
  FILE* file = stream(f);
  if (!file || !buffer || elementSize == 0 || count == 0) return 0;
  if (__freading(file) && fseeko(file, 0, SEEK_CUR) != 0) return 0;
  return fwrite(buffer, elementSize, count, file);
}

int OvFile_flush(OvFile* f) {
  FILE* file = stream(f);
  if (!file) return -1;
  return fflush(file) == 0 ? 0 : -1;
}

int OvFile_close(OvFile* f) {
  FILE* file = stream(f);
  if (!file) return -1;
  /* The handle is cleared before fclose, so the record counts as closed even when fclose reports
     an error and is never closed twice. */
  f->handle = NULL;
  return fclose(file) == 0 ? 0 : -1;
}

void OvFile_destruct(OvFile* f) {
  if (!f) return;
  /* Closing an already closed record just returns -1, which is ignored here, so destructing twice
     only releases the name again. */
  OvFile_close(f);
  OvArray_destruct(&f->name);
}
