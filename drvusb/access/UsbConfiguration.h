// A configuration as its descriptors describe it: interfaces (alternate settings
// each count as one) and their endpoints.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "CyUSBEndPoint.h"

namespace rux::usb {

constexpr int kMaxInterfaces = 8;
constexpr int kMaxEndpointPlaces = 16;   // entry 0 is the control endpoint
constexpr int kMaxSkippedDescriptors = 11;

class UsbInterface {
public:
    // Entry 0 points at the device's control endpoint once the interface is current.
    CCyUSBEndPoint* EndPoints[kMaxEndpointPlaces] = {};
    uint8_t bLength = 0;
    uint8_t bDescriptorType = 0;
    uint8_t bInterfaceNumber = 0;
    uint8_t bAlternateSetting = 0;
    uint8_t bNumEndpoints = 0;
    uint8_t bInterfaceClass = 0;
    uint8_t bInterfaceSubClass = 0;
    uint8_t bInterfaceProtocol = 0;
    uint8_t iInterface = 0;
    uint8_t bAltSettings = 0;   // interfaces of the configuration with this interface number
    uint16_t wTotalLength = 0;  // bytes from this interface descriptor to the next one

    // Endpoint objects made from the descriptors, owning what EndPoints[1..] point at.
    std::vector<std::unique_ptr<CCyUSBEndPoint>> owned;
    int EndpointPlaces() const;  // endpoints made, without the control endpoint
};

class UsbConfiguration {
public:
    uint8_t bLength = 0;
    uint8_t bDescriptorType = 0;
    uint16_t wTotalLength = 0;
    uint8_t bNumInterfaces = 0;
    uint8_t bConfigurationValue = 0;
    uint8_t iConfiguration = 0;
    uint8_t bmAttributes = 0;
    uint8_t MaxPower = 0;
    std::vector<std::unique_ptr<UsbInterface>> Interfaces;  // at most kMaxInterfaces
    int AltInterfaces() const { return static_cast<int>(Interfaces.size()); }
};

// Reads a whole configuration descriptor (as many bytes as were received).
// Walks by the length fields, never past `size` nor past the total length, and
// stops at a descriptor shorter than two bytes, which could not be stepped over.
std::unique_ptr<UsbConfiguration> ParseConfiguration(const uint8_t* data, int size, UsbConnection* device);

}  // namespace rux::usb
