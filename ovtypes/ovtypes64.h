/* The types library: every record and call of the kit's types. */
#ifndef OVTYPES_OVTYPES64_H
#define OVTYPES_OVTYPES64_H

#include "ovtypes/ovarray.h"
#include "ovtypes/ovdatapacket.h"
#include "ovtypes/ovfile.h"
#include "ovtypes/ovmatrix.h"
#include "ovtypes/ovtime.h"

#endif
