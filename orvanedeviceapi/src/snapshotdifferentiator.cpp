// The public face of the snapshot differentiator: it owns the private part.
#include "orvanedeviceapi/src/snapshotdifferentiator.h"

#include "orvanedeviceapi/src/snapshotdifferentiatorprivate.h"

SnapshotDifferentiator::SnapshotDifferentiator(uint8_t wrapBits, uint8_t second, bool third)
    : d(new SnapshotDifferentiatorPrivate(wrapBits, second, third)) {}

SnapshotDifferentiator::~SnapshotDifferentiator() { delete d; }

void SnapshotDifferentiator::processPacket(OvDataPacket& packet) { d->processPacket(packet); }
