/* Growable arrays of the types library, and the strings and byte arrays built on them. */
#ifndef OVTYPES_OVARRAY_H
#define OVTYPES_OVARRAY_H

#include "ovtypes/ovtypesconfig.h"

OV_EXTERN_C_BEGIN

/* Describes the elements of an array. A null function stands for the plain
   byte-wise behaviour: zero fill, memcpy, nothing, memcmp. */
typedef struct OvArrayDescriptor {
  size_t elementSize; /* bytes per element; always the first field */
  void (*construct)(void* element);
  /* Returns 0 on success; on failure dst is left as a released element. */
  int (*copyConstruct)(void* dst, const void* src);
  void (*destruct)(void* element);
  int (*compare)(const void* a, const void* b);
} OvArrayDescriptor;

/* The common layout of every array record. The functions below take any record
   with this layout (OvString, OvStringArray, OvByteArray) as a void pointer. */
typedef struct OvArray {
  void* data;
  size_t size;     /* elements in use */
  size_t reserved; /* elements allocated */
  uint32_t flags;  /* bit 0 (OV_FLAG_OWNS_DATA): data is owned; without it data is a view, never freed */
  const OvArrayDescriptor* descriptor;
} OvArray;

struct OvString;

/* Characters; size counts the terminating zero, so an empty string has size 0
   (no storage) or 1. */
typedef struct OvString {
  char* data;
  size_t size;
  size_t reserved;
  uint32_t flags;
  const OvArrayDescriptor* descriptor;
#ifdef __cplusplus
  OVTYPES_API OvString(const char* text = nullptr);
  OVTYPES_API OvString(const OvString& other);
  OVTYPES_API ~OvString();
  OVTYPES_API OvString& append(const OvString& other);
  OvString& operator=(const OvString&) = delete;
#endif
} OvString;

typedef struct OvStringArray {
  struct OvString* data;
  size_t size;
  size_t reserved;
  uint32_t flags;
  const OvArrayDescriptor* descriptor;
} OvStringArray;

typedef struct OvByteArray {
  uint8_t* data;
  size_t size;
  size_t reserved;
  uint32_t flags;
  const OvArrayDescriptor* descriptor;
} OvByteArray;

OV_STATIC_ASSERT(sizeof(OvArray) == 40, "OvArray layout");
OV_STATIC_ASSERT(sizeof(OvString) == sizeof(OvArray), "OvString has the array layout");
OV_STATIC_ASSERT(sizeof(OvByteArray) == sizeof(OvArray), "OvByteArray has the array layout");

OVTYPES_API extern const OvArrayDescriptor g_ovStringDescriptor;
OVTYPES_API extern const OvArrayDescriptor g_ovStringArrayDescriptor;
OVTYPES_API extern const OvArrayDescriptor g_ovByteArrayDescriptor;

/* The record must be zeroed or released. With a source, copies count elements
   from it; without, count elements are default-constructed. On allocation
   failure the array is left empty with no data. For strings count counts the
   characters; the terminating zero is added (count 0: no storage). */
OVTYPES_API void OvArray_construct(void* array, const OvArrayDescriptor* descriptor, size_t count,
                                   const void* source);
/* dst must be zeroed or released. On allocation failure dst has no data. */
OVTYPES_API void OvArray_copyConstruct(void* dst, const void* src);
/* dst becomes a copy of src; on allocation failure dst is left empty with no data. */
OVTYPES_API void OvArray_copy(void* dst, const void* src);
/* Inserts count elements copied from items before index; index -1 appends.
   Returns 0 on success, -1 on allocation failure or a bad index. */
OVTYPES_API int OvArray_insert(void* array, ptrdiff_t index, size_t count, const void* items);
/* Ensures room for count elements. Returns 0 on success. */
OVTYPES_API int OvArray_reserve(void* array, size_t count);
/* Index of the first element equal to item, negative when absent. */
OVTYPES_API ptrdiff_t OvArray_find(const void* array, const void* item);
/* 0 when both arrays hold equal elements in the same order. */
OVTYPES_API int OvArray_compare(const void* a, const void* b);
/* Frees what the array owns; harmless on a released record. */
OVTYPES_API void OvArray_destruct(void* array);

/* Strings. Every call keeps the terminating zero. Return 0 on success, -1 on
   allocation failure (the string is then left unchanged). */
OVTYPES_API int OvString_assignCharArray(OvString* s, const char* text);
/* Narrows wide characters; those above 0xFF become '?'. */
OVTYPES_API int OvString_assignWCharArray(OvString* s, const wchar_t* text);
OVTYPES_API int OvString_assign(OvString* s, size_t count, const char* chars);
OVTYPES_API int OvString_append(OvString* s, const OvString* other);
OVTYPES_API int OvString_push_back(OvString* s, char c);
/* Replaces every occurrence of what by by; nothing when what is empty. */
OVTYPES_API int OvString_replaceAll(OvString* s, const OvString* what, const OvString* by);
/* Non-zero when the string holds no characters. */
OVTYPES_API int OvString_empty(const OvString* s);
/* The characters, never null: "" for an empty string. */
OVTYPES_API const char* OvString_c_str(const OvString* s);
/* Characters without the terminating zero. */
OVTYPES_API size_t OvString_length(const OvString* s);

OV_EXTERN_C_END

#endif
