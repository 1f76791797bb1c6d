// Real carriers through libusb-1.0.
#pragma once

#include <memory>

#include "UsbBackend.h"

namespace rux::usb {

// Null when libusb cannot be initialised (no USB support on the machine).
std::unique_ptr<UsbBackend> MakeLibusbBackend();

}  // namespace rux::usb
