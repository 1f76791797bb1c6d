// The exported pair through which the USB driver opens the bench's emulated bus.
#include "RuxUsbSim.h"

#include <cstdio>
#include <exception>

#include "EmulatedUsbBackend.h"

namespace {
// Copies the text into the caller's buffer, cut to fit and terminated; a null buffer or a size of
// zero leaves it untouched.
void Tell(char* error, size_t size, const char* text) {
    if (error && size > 0) std::snprintf(error, size, "%s", text);
}
}  // namespace

rux::usb::UsbBackend* RuxUsbSimOpen(const char* benchFile, char* error, size_t errorSize) {
    // Cleared first, so a null return with an empty message means no bench file was named or the
    // bench has no carriers.
    Tell(error, errorSize, "");
    if (!benchFile || !*benchFile) return nullptr;
    try {
        auto backend = rux::sim::EmulatedUsbBackend::FromBench(benchFile);
        if (backend->CarrierCount() == 0) return nullptr;
        // The caller owns the backend from here on and hands it back through RuxUsbSimClose.
        return backend.release();
    } catch (const std::exception& e) {
        Tell(error, errorSize, e.what());
    }
    return nullptr;
}

void RuxUsbSimClose(rux::usb::UsbBackend* backend) {
    delete backend;
}
