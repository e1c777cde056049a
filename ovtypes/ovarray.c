/* Growable arrays with element descriptors, and the strings and byte arrays built on them. */
#include "ovtypes/ovarray.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "ovtypes/ovmatrix.h"

/* Arrays use the ownership bit of matrices: storage is freed or resized in
   place only when the record owns it; anything else is left to its owner. */

static void stringArrayConstruct(void* element);
static int stringArrayCopyConstruct(void* dst, const void* src);
static void stringArrayDestruct(void* element);
static int stringArrayCompare(const void* a, const void* b);

/* Strings are known by this descriptor's address, not its contents (see isString). One-byte
   elements with no callbacks are copied with memcpy, zero-filled on construction and compared with
   memcmp. */
const OvArrayDescriptor g_ovStringDescriptor = {1, NULL, NULL, NULL, NULL};
/* Each element is a whole OvString record. Copying, destroying and comparing an element go through
   the string functions below, so every element owns its own characters. */
const OvArrayDescriptor g_ovStringArrayDescriptor = {sizeof(OvString), stringArrayConstruct,
                                                     stringArrayCopyConstruct, stringArrayDestruct,
                                                     stringArrayCompare};
/* Holds the same values as the string descriptor but has a different address, so isString is false
   for byte arrays and no terminating zero is kept for them. */
const OvArrayDescriptor g_ovByteArrayDescriptor = {1, NULL, NULL, NULL, NULL};

static int isString(const OvArray* a) { return a->descriptor == &g_ovStringDescriptor; }

static int owns(const OvArray* a) { return (a->flags & OV_FLAG_OWNS_DATA) != 0; }

/* Elements that callers see: a string's terminating zero is not one of them. */
static size_t logicalSize(const OvArray* a) {
  /* For a string, size counts the terminating zero. Size 6 holds "hello" with logical size 5, and
     size 0 means no storage at all. */
  if (isString(a)) return a->size ? a->size - 1 : 0;
  return a->size;
}

/* Elements that can be read; a record without descriptor or data has none. */
static size_t elementCount(const OvArray* a) { return (a->data && a->descriptor) ? logicalSize(a) : 0; }

static void* elementAt(const OvArray* a, size_t index) {
  /* No bounds check here: callers keep index below elementCount. */
  return (char*)a->data + index * a->descriptor->elementSize;
}

/* Null on overflow or when the heap refuses. */
static void* allocateElements(size_t count, size_t elementSize) {
  /* Returns null for a zero count, a zero element size, or a product that would overflow size_t. */
  if (count == 0 || elementSize == 0 || count > SIZE_MAX / elementSize) return NULL;
  return malloc(count * elementSize);
}

static void destructRange(const OvArrayDescriptor* d, void* first, size_t count) {
  /* With no destruct callback the elements are plain bytes and need no cleanup. */
  if (!d->destruct) return;
  for (size_t i = 0; i < count; ++i) d->destruct((char*)first + i * d->elementSize);
}

/* Copies count elements; on failure the ones already made are destroyed again. */
static int copyRange(const OvArrayDescriptor* d, void* dst, const void* src, size_t count) {
  if (count == 0) return 0;
  if (!d->copyConstruct) {
    memcpy(dst, src, count * d->elementSize);
    return 0;
  }
  for (size_t i = 0; i < count; ++i) {
    if (d->copyConstruct((char*)dst + i * d->elementSize, (const char*)src + i * d->elementSize) != 0) {
      /* Only the i elements already made are destroyed, so the caller can free dst without
         leaking. */
      destructRange(d, dst, i);
      return -1;
    }
  }
  return 0;
}

static void constructRange(const OvArrayDescriptor* d, void* first, size_t count) {
  /* Without a construct callback, new elements are all zero bytes. */
  if (!d->construct) {
    memset(first, 0, count * d->elementSize);
    return;
  }
  for (size_t i = 0; i < count; ++i) d->construct((char*)first + i * d->elementSize);
}

static int pointsInto(const OvArray* a, const void* p) {
  if (!a->data || !p || !a->descriptor) return 0;
  const char* begin = (const char*)a->data;
  /* The range runs to reserved, not size, so a pointer into spare capacity also counts as inside. */
  const char* end = begin + a->reserved * a->descriptor->elementSize;
  return (const char*)p >= begin && (const char*)p < end;
}

static void releaseStorage(OvArray* a) {
  /* Borrowed storage is neither destroyed nor freed, but the record forgets it all the same. */
  if (a->data && owns(a)) {
    if (a->descriptor) destructRange(a->descriptor, a->data, a->size);
    free(a->data);
  }
  a->data = NULL;
  a->size = 0;
  a->reserved = 0;
  /* Clearing flags drops the ownership bit; the descriptor is kept. */
  a->flags = 0;
}

/* Overwrites without releasing, so it is only used on records whose old contents are not to be
   freed. */
static void makeEmpty(OvArray* a, const OvArrayDescriptor* descriptor) {
  a->data = NULL;
  a->size = 0;
  a->reserved = 0;
  a->flags = 0;
  a->descriptor = descriptor;
}

/* Returns no status: a failure leaves an empty record with the descriptor set, and callers detect
   it by a null data. For a string with count 3, total is 4, three characters are copied, a zero is
   written at index 3, and size and reserved are both 4. */
void OvArray_construct(void* array, const OvArrayDescriptor* descriptor, size_t count, const void* source) {
  OvArray* a = (OvArray*)array;
  if (!a) return;
  makeEmpty(a, descriptor);
  if (!descriptor || count == 0) return;
  /* A string gets count characters and its terminating zero. */
  size_t total = count;
  if (isString(a)) {
    /* No room to add the terminating zero. */
    if (count == SIZE_MAX) return;
    total = count + 1;
  }
  void* data = allocateElements(total, descriptor->elementSize);
  if (!data) return;
  if (source) {
    if (copyRange(descriptor, data, source, count) != 0) {
      free(data);
      return;
    }
  } else {
    /* With no source, elements are built by the construct callback or zero-filled. */
    constructRange(descriptor, data, count);
  }
  if (isString(a)) ((char*)data)[count] = '\0';
  a->data = data;
  a->size = total;
  a->reserved = total;
  a->flags = OV_FLAG_OWNS_DATA;
}

/* Copies size elements, which for a string includes its zero, and sets reserved to exactly that
   size. On failure the destination stays empty but carries the source's descriptor. */
void OvArray_copyConstruct(void* dst, const void* src) {
  OvArray* d = (OvArray*)dst;
  const OvArray* s = (const OvArray*)src;
  if (!d) return;
  if (!s) {
    makeEmpty(d, NULL);
    return;
  }
  makeEmpty(d, s->descriptor);
  if (!s->descriptor || s->size == 0 || !s->data) return;
  void* data = allocateElements(s->size, s->descriptor->elementSize);
  if (!data) return;
  if (copyRange(s->descriptor, data, s->data, s->size) != 0) {
    free(data);
    return;
  }
  d->data = data;
  d->size = s->size;
  d->reserved = s->size;
  d->flags = OV_FLAG_OWNS_DATA;
}

void OvArray_copy(void* dst, const void* src) {
  OvArray* d = (OvArray*)dst;
  const OvArray* s = (const OvArray*)src;
  if (!d || !s || d == s) return;
  /* When the source has no descriptor, the destination keeps its own after being emptied. */
  const OvArrayDescriptor* descriptor = s->descriptor ? s->descriptor : d->descriptor;
  /* Plain elements go into the storage already owned when it is large enough. */
  if (s->descriptor && !s->descriptor->copyConstruct && d->descriptor == s->descriptor && owns(d) &&
      d->data && d->reserved >= s->size && s->size > 0 && s->data) {
    /* memmove tolerates the source sharing the destination's storage. Reserved is left as it was. */
    memmove(d->data, s->data, s->size * s->descriptor->elementSize);
    d->size = s->size;
    return;
  }
  OvArray copy;
  /* The copy is built before the destination is released. A failed copy still leaves the
     destination emptied, which is how copyString detects it: null data while the source had a
     size. */
  OvArray_copyConstruct(&copy, s);
  releaseStorage(d);
  if (copy.descriptor) {
    *d = copy;
  } else {
    d->descriptor = descriptor;
  }
}

/* Gives the array owned storage for at least capacity elements, keeping its
   elements (moved bit-wise: no element refers to its own address). */
static int grow(OvArray* a, size_t capacity) {
  /* Nothing to do when the owned block is already big enough. */
  if (owns(a) && a->data && a->reserved >= capacity) return 0;
  size_t elementSize = a->descriptor->elementSize;
  /* Capacity never drops below the current size, so no element is lost. */
  if (capacity < a->size) capacity = a->size;
  size_t target = capacity;
  /* Doubling keeps repeated appends linear. */
  if (owns(a) && a->reserved <= SIZE_MAX / 2 && a->reserved * 2 > target) target = a->reserved * 2;
  void* data = allocateElements(target, elementSize);
  /* If the doubled block cannot be had, it retries with exactly the requested capacity. */
  if (!data && target > capacity) {
    target = capacity;
    data = allocateElements(target, elementSize);
  }
  if (!data) return -1;
  if (a->size && a->data) {
    /* Owned elements move bitwise and the old block is freed. Borrowed ones are copied with the
       callback, leaving the owner's elements untouched. */
    if (owns(a)) {
      memcpy(data, a->data, a->size * elementSize);
      free(a->data);
    } else if (copyRange(a->descriptor, data, a->data, a->size) != 0) {
      free(data);
      return -1;
    }
  }
  a->data = data;
  a->reserved = target;
  a->flags |= OV_FLAG_OWNS_DATA;
  return 0;
}

/* The count is in elements and, for a string, includes the slot for its zero. A count of 0
   succeeds without change. */
int OvArray_reserve(void* array, size_t count) {
  OvArray* a = (OvArray*)array;
  if (!a || !a->descriptor) return -1;
  if (count == 0) return 0;
  return grow(a, count);
}

/* Index -1 appends; otherwise index is a logical position from 0 to the length. Inserting "xy" at
   1 into "abc" (size 4) gives newSize 6: "bc" shifts to slots 3 and 4, "xy" fills slots 1 and 2, a
   zero goes in slot 5, and the result is "axybc". */
int OvArray_insert(void* array, ptrdiff_t index, size_t count, const void* items) {
  OvArray* a = (OvArray*)array;
  if (!a || !a->descriptor) return -1;
  const OvArrayDescriptor* d = a->descriptor;
  size_t length = logicalSize(a);
  size_t at = index == -1 ? length : (size_t)index;
  if (index < -1 || at > length) return -1;
  if (count == 0) return 0;
  if (!items) return -1;
  size_t extra = isString(a) ? 1 : 0;
  /* Guards length + count + extra against overflow. */
  if (count > SIZE_MAX - length - extra) return -1;
  size_t newSize = length + count + extra;

  /* Items taken from the array itself are copied out first: growing or
     shifting would move them. */
  void* copied = NULL;
  if (pointsInto(a, items)) {
    copied = allocateElements(count, d->elementSize);
    if (!copied) return -1;
    if (copyRange(d, copied, items, count) != 0) {
      free(copied);
      return -1;
    }
    items = copied;
  }
  if (grow(a, newSize) != 0) {
    if (copied) {
      destructRange(d, copied, count);
      free(copied);
    }
    return -1;
  }
  char* base = (char*)a->data;
  size_t es = d->elementSize;
  /* Only the logical elements shift; a string's old zero is rewritten at its new end below. */
  memmove(base + (at + count) * es, base + at * es, (length - at) * es);
  int result = 0;
  if (copied) {
    /* Elements in the temporary copy move in bitwise, so the block is freed without being
       destroyed. */
    memcpy(base + at * es, copied, count * es);
  } else if (copyRange(d, base + at * es, items, count) != 0) {
    /* On a failed copy the tail shifts back, so the contents are as before, though the storage may
       have grown. */
    memmove(base + at * es, base + (at + count) * es, (length - at) * es);
    result = -1;
  }
  free(copied);
  if (result != 0) return -1;
  if (extra) base[length + count] = '\0';
  a->size = newSize;
  return 0;
}

static int elementsEqual(const OvArrayDescriptor* d, const void* x, const void* y) {
  if (d->compare) return d->compare(x, y) == 0;
  return memcmp(x, y, d->elementSize) == 0;
}

/* Searches only logical elements, so a string's zero is never matched. Returns -1 when nothing
   matches. */
ptrdiff_t OvArray_find(const void* array, const void* item) {
  const OvArray* a = (const OvArray*)array;
  if (!a || !item) return -1;
  size_t length = elementCount(a);
  for (size_t i = 0; i < length; ++i) {
    if (elementsEqual(a->descriptor, elementAt(a, i), item)) return (ptrdiff_t)i;
  }
  return -1;
}

int OvArray_compare(const void* a, const void* b) {
  const OvArray* x = (const OvArray*)a;
  const OvArray* y = (const OvArray*)b;
  if (x == y) return 0;
  /* A null array sorts before any non-null one. */
  if (!x || !y) return x ? 1 : -1;
  size_t nx = elementCount(x);
  size_t ny = elementCount(y);
  size_t n = nx < ny ? nx : ny;
  if (n > 0) {
    const OvArrayDescriptor* d = x->descriptor;
    /* Arrays with different element sizes are ordered by that size. */
    if (d->elementSize != y->descriptor->elementSize)
      return d->elementSize < y->descriptor->elementSize ? -1 : 1;
    /* Uses x's compare callback for both arrays. */
    if (d->compare) {
      for (size_t i = 0; i < n; ++i) {
        int c = d->compare(elementAt(x, i), elementAt(y, i));
        if (c != 0) return c < 0 ? -1 : 1;
      }
    } else {
      int c = memcmp(x->data, y->data, n * d->elementSize);
      if (c != 0) return c < 0 ? -1 : 1;
    }
  }
  /* When the shared prefix is equal, the shorter array comes first: "ab" sorts before "abc". */
  if (nx == ny) return 0;
  return nx < ny ? -1 : 1;
}

void OvArray_destruct(void* array) {
  OvArray* a = (OvArray*)array;
  if (!a) return;
  /* The record is left empty but keeps its descriptor. */
  releaseStorage(a);
}

static void stringArrayConstruct(void* element) {
  OvArray_construct(element, &g_ovStringDescriptor, 0, NULL);
}

static int stringArrayCopyConstruct(void* dst, const void* src) {
  OvArray_copyConstruct(dst, src);
  const OvArray* s = (const OvArray*)src;
  /* OvArray_copyConstruct reports nothing, so failure is inferred from a missing copy of a
     non-empty source. */
  return (s->size != 0 && s->data && !((OvArray*)dst)->data) ? -1 : 0;
}

static void stringArrayDestruct(void* element) { OvArray_destruct(element); }

static int stringArrayCompare(const void* a, const void* b) { return OvArray_compare(a, b); }

/* Strings. */

static void adoptStringDescriptor(OvString* s) {
  /* A zeroed record with no descriptor becomes a string. */
  if (!s->descriptor) s->descriptor = &g_ovStringDescriptor;
}

/* The string takes over fresh storage holding length characters and the zero. */
static void adoptChars(OvString* s, char* data, size_t length) {
  /* data must have room for length + 1 bytes. */
  data[length] = '\0';
  adoptStringDescriptor(s);
  /* Callers copy their characters into data before this, so releasing the old storage cannot lose
     them even when they came from it. */
  releaseStorage((OvArray*)s);
  s->data = data;
  s->size = length + 1;
  s->reserved = length + 1;
  s->flags = OV_FLAG_OWNS_DATA;
}

/* The string becomes the given characters, which may lie inside it. An empty
   result keeps the string without storage when it had none. */
static int setChars(OvString* s, const char* chars, size_t length) {
  adoptStringDescriptor(s);
  /* An empty result allocates nothing when the string owns no storage. */
  if (length == 0 && (!s->data || !owns((const OvArray*)s))) {
    releaseStorage((OvArray*)s);
    return 0;
  }
  /* reserved must exceed length to leave room for the zero: reserved 4 holds at most 3 characters. */
  if (!owns((const OvArray*)s) || !s->data || s->reserved <= length) {
    if (length == SIZE_MAX) return -1;
    char* data = (char*)malloc(length + 1);
    if (!data) return -1;
    memcpy(data, chars, length);
    adoptChars(s, data, length);
    return 0;
  }
  /* memmove, because chars may lie inside the string's own storage. */
  memmove(s->data, chars, length);
  s->data[length] = '\0';
  s->size = length + 1;
  return 0;
}

int OvString_assignCharArray(OvString* s, const char* text) {
  if (!s) return -1;
  /* A null text sets the string empty. */
  return setChars(s, text ? text : "", text ? strlen(text) : 0);
}

int OvString_assignWCharArray(OvString* s, const wchar_t* text) {
  if (!s) return -1;
  size_t length = text ? wcslen(text) : 0;
  adoptStringDescriptor(s);
  if (length == 0) return setChars(s, "", 0);
  if (length == SIZE_MAX) return -1;
  char* data = (char*)malloc(length + 1);
  if (!data) return -1;
  for (size_t i = 0; i < length; ++i) {
    long long c = (long long)text[i];
    /* Wide characters from 0 to 0xFF keep their value as one byte; all others become '?'. */
    data[i] = (c >= 0 && c <= 0xFF) ? (char)(unsigned char)c : '?';
  }
  adoptChars(s, data, length);
  return 0;
}

int OvString_assign(OvString* s, size_t count, const char* chars) {
  /* chars may be null only when count is 0. */
  if (!s || (count > 0 && !chars)) return -1;
  return setChars(s, chars, count);
}

int OvString_append(OvString* s, const OvString* other) {
  if (!s || !other) return -1;
  size_t count = OvString_length(other);
  if (count == 0) return 0;
  adoptStringDescriptor(s);
  /* other may be s itself; OvArray_insert copies such items out before growing. */
  return OvArray_insert(s, -1, count, other->data);
}

int OvString_push_back(OvString* s, char c) {
  if (!s) return -1;
  adoptStringDescriptor(s);
  return OvArray_insert(s, -1, 1, &c);
}

static size_t countOccurrences(const char* text, size_t length, const char* what, size_t whatLength) {
  size_t count = 0;
  /* Matches are counted left to right without overlap: "aa" occurs once in "aaa". */
  for (size_t i = 0; i + whatLength <= length;) {
    if (memcmp(text + i, what, whatLength) == 0) {
      ++count;
      i += whatLength;
    } else {
      ++i;
    }
  }
  return count;
}

int OvString_replaceAll(OvString* s, const OvString* what, const OvString* by) {
  if (!s || !what) return -1;
  size_t length = OvString_length(s);
  size_t whatLength = OvString_length(what);
  size_t byLength = by ? OvString_length(by) : 0;
  /* An empty pattern, or one longer than the string, changes nothing and succeeds. */
  if (whatLength == 0 || length < whatLength) return 0;
  size_t count = countOccurrences(s->data, length, what->data, whatLength);
  if (count == 0) return 0;
  size_t kept = length - count * whatLength;
  /* Keeps newLength + 1 from overflowing. */
  if (byLength > 0 && count > (SIZE_MAX - 1 - kept) / byLength) return -1;
  size_t newLength = kept + count * byLength;
  /* Built apart: what and by may be the string itself. */
  char* data = (char*)malloc(newLength + 1);
  if (!data) return -1;
  size_t out = 0;
  /* Scans exactly as countOccurrences does, so out ends at newLength. Replacing "-" with "+" in
     "a--b" gives "a++b". */
  for (size_t i = 0; i < length;) {
    if (i + whatLength <= length && memcmp(s->data + i, what->data, whatLength) == 0) {
      if (byLength) memcpy(data + out, by->data, byLength);
      out += byLength;
      i += whatLength;
    } else {
      data[out++] = s->data[i++];
    }
  }
  adoptChars(s, data, newLength);
  return 0;
}

/* A size of 1 holds only the terminating zero. */
int OvString_empty(const OvString* s) { return !s || !s->data || s->size <= 1; }

const char* OvString_c_str(const OvString* s) {
  /* A string with no storage yields a static empty text rather than a null pointer. */
  if (!s || !s->data || s->size == 0) return "";
  return s->data;
}

size_t OvString_length(const OvString* s) {
  if (!s || !s->data || s->size == 0) return 0;
  return s->size - 1;
}
