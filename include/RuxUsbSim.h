// The bench's emulated USB bus, a library of its own (RuxUsbSim) that the USB
// driver finds by name when a bench lists USB carriers, as the PCI stand-in is.
// The driver ships without it.
#pragma once

#include <cstddef>

#include "RuxExport.h"
#include "UsbBackend.h"

// The bus of a bench file: its USB carriers and the plugs "ruxbench usb" sets.
// Null when the bench lists no USB carrier or cannot be read; then error (when
// given) holds why, empty for a bench without USB carriers.
RUX_EXTERN_C rux::usb::UsbBackend* RuxUsbSimOpen(const char* benchFile, char* error, size_t errorSize);
RUX_EXTERN_C void RuxUsbSimClose(rux::usb::UsbBackend* backend);

namespace rux::usb {
inline constexpr const char* kUsbSimLibrary = "RuxUsbSim.dll";
inline constexpr const char* kUsbSimOpen = "RuxUsbSimOpen";
inline constexpr const char* kUsbSimClose = "RuxUsbSimClose";
using UsbSimOpenFunction = rux::usb::UsbBackend* (*)(const char*, char*, size_t);
using UsbSimCloseFunction = void (*)(rux::usb::UsbBackend*);
}  // namespace rux::usb
