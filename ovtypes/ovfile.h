/* Text files opened for reading and writing. Text mode on this platform keeps bytes unchanged. */
#ifndef OVTYPES_OVFILE_H
#define OVTYPES_OVFILE_H

#include "ovtypes/ovarray.h"

OV_EXTERN_C_BEGIN

typedef struct OvFile {
  void* handle; /* FILE*, null when closed */
  OvString name;
} OvFile;

/* f must be zeroed or destructed. Opens an existing file for reading and
   writing, positioned at its start. 0 on success. The share mode is ignored. */
OVTYPES_API int OvFile_openText(OvFile* f, const OvString* name, int shareMode);
/* Creates the file empty (truncating an existing one) for reading and writing. 0 on success. */
OVTYPES_API int OvFile_createText(OvFile* f, const OvString* name, int shareMode);
/* 0 when the file is open. */
OVTYPES_API int OvFile_isOpen(const OvFile* f);
/* Positions at offset bytes from the start. 0 on success. */
OVTYPES_API int OvFile_seek(OvFile* f, int64_t offset);
/* Positions at offset bytes before the end. 0 on success. */
OVTYPES_API int OvFile_seek_r(OvFile* f, int64_t offset);
/* The current position, -1 when not open. */
OVTYPES_API int64_t OvFile_tell(OvFile* f);
/* Element counts read or written. */
OVTYPES_API size_t OvFile_read(OvFile* f, void* buffer, size_t elementSize, size_t count);
OVTYPES_API size_t OvFile_write(OvFile* f, const void* buffer, size_t elementSize, size_t count);
OVTYPES_API int OvFile_flush(OvFile* f);
OVTYPES_API int OvFile_close(OvFile* f);
/* Closes the file and releases the name; harmless on a released record. */
OVTYPES_API void OvFile_destruct(OvFile* f);

OV_EXTERN_C_END

#endif
