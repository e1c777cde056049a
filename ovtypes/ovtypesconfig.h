/* Export macro and basic types shared by every header of the types library. */
#ifndef OVTYPES_OVTYPESCONFIG_H
#define OVTYPES_OVTYPESCONFIG_H

#include <stddef.h>
#include <stdint.h>

/* The types library exports its C calls and the C++ faces of its records
   (constructors, destructors). The product libraries compile their own copies
   of the faces from the same source and keep them hidden. */
#if defined(OVTYPES_BUILDING)
#define OVTYPES_API __attribute__((visibility("default")))
#else
#define OVTYPES_API
#endif

/* A C++ type that must be one type in the process (OvException, which crosses
   the libraries' boundaries and is caught by its type): the types library alone
   defines its typeinfo and vtable and exports them with its members; every
   other library and program refers to those, never to a copy of its own. */
#define OVTYPES_ONE_TYPE __attribute__((visibility("default")))

/* What the product libraries export of the code they share (the dense
   helpers). */
#if defined(OVSHARED_BUILDING)
#define OVSHARED_API __attribute__((visibility("default")))
#else
#define OVSHARED_API
#endif

#ifdef __cplusplus
#define OV_EXTERN_C_BEGIN extern "C" {
#define OV_EXTERN_C_END }
#define OV_STATIC_ASSERT static_assert
#else
#define OV_EXTERN_C_BEGIN
#define OV_EXTERN_C_END
#define OV_STATIC_ASSERT _Static_assert
#endif

#endif
