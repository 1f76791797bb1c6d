// Which backend the device access layer of this process talks through.
#pragma once

#include "UsbBackend.h"

namespace rux::usb {

// The backend of this process: the bench's emulated bus (the library RuxUsbSim,
// found by name) when RUX_BENCH names a bench that lists USB carriers, libusb
// otherwise. Tests may put their own in place.
UsbBackend& CurrentUsbBackend();
// Null goes back to the automatic choice. The caller keeps ownership.
void SetUsbBackend(UsbBackend* backend);
// Chooses the automatic backend again when RUX_BENCH changed since it was chosen.
// Only for a moment when nothing holds a device of the old one (the board list
// calls it when it opens with no board listed).
void ReconsiderUsbBackend();

}  // namespace rux::usb
