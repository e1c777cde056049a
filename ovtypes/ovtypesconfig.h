/* Export macro and basic types shared by every header of the types library. */
#ifndef OVTYPES_OVTYPESCONFIG_H
#define OVTYPES_OVTYPESCONFIG_H

#include <stddef.h>
#include <stdint.h>

#if defined(OVTYPES_BUILDING)
#define OVTYPES_API __attribute__((visibility("default")))
#else
#define OVTYPES_API
#endif

/* The C++ faces of the records (constructors, destructors) are defined by the
   product libraries, which export them with this macro. */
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
