/*
 * Turns the bytes of a configuration descriptor into a UsbConfiguration: the nine-byte header,
 * then one UsbInterface per interface descriptor (each alternate setting separately), each holding
 * the endpoint objects made from the endpoint descriptors that follow it. The interface's owned
 * vector keeps these objects, and EndPoints[1..] point at them in descriptor order; entry 0 is
 * left for the control endpoint.
 */
#include "UsbConfiguration.h"

#include <algorithm>

namespace rux::usb {

int UsbInterface::EndpointPlaces() const { return static_cast<int>(owned.size()); }

namespace {

std::unique_ptr<CCyUSBEndPoint> MakeEndPoint(UsbConnection* device, const uint8_t* desc) {
    // The low two bits of bmAttributes give the transfer type. A control endpoint is built from
    // byte 4 alone, the low byte of wMaxPacketSize.
    switch (desc[3] & 3) {
        case 0: return std::make_unique<CCyControlEndPoint>(device, desc[4]);
        case 1: return std::make_unique<CCyIsocEndPoint>(device, desc);
        case 2: return std::make_unique<CCyBulkEndPoint>(device, desc);
        default: return std::make_unique<CCyInterruptEndPoint>(device, desc);
    }
}

}  // namespace

std::unique_ptr<UsbConfiguration> ParseConfiguration(const uint8_t* data, int size, UsbConnection* device) {
    auto config = std::make_unique<UsbConfiguration>();
    if (!data || size < 9) return config;
    config->bLength = data[0];
    config->bDescriptorType = data[1];
    config->wTotalLength = static_cast<uint16_t>(data[2] | data[3] << 8);
    config->bNumInterfaces = data[4];
    config->bConfigurationValue = data[5];
    config->iConfiguration = data[6];
    config->bmAttributes = data[7];
    config->MaxPower = data[8];

    // Bytes past either the received size or the declared total length are never read: size 64
    // with wTotalLength 32 walks 32 bytes.
    const int end = std::min<int>(size, config->wTotalLength);
    // The walk starts after the header as its own length field places it, at least two bytes in.
    int pos = std::max<int>(config->bLength, 2);
    UsbInterface* current = nullptr;
    int interfaceStart = 0;
    int skipped = 0;
    while (pos + 2 <= end) {
        const uint8_t len = data[pos];
        const uint8_t type = data[pos + 1];
        if (len < 2 || pos + len > end) break;  // a descriptor that cannot be stepped over ends the walk
        if (type == 4 && len >= 9) {
            // An interface's length runs to the next interface descriptor: one at offset 9
            // followed by one at offset 32 gets 23.
            if (current) current->wTotalLength = static_cast<uint16_t>(pos - interfaceStart);
            // A ninth interface ends the walk; current is cleared so the length just set is not
            // overwritten after the loop.
            if (static_cast<int>(config->Interfaces.size()) >= kMaxInterfaces) {
                current = nullptr;
                break;
            }
            auto intf = std::make_unique<UsbInterface>();
            intf->bLength = len;
            intf->bDescriptorType = type;
            intf->bInterfaceNumber = data[pos + 2];
            intf->bAlternateSetting = data[pos + 3];
            intf->bNumEndpoints = data[pos + 4];
            intf->bInterfaceClass = data[pos + 5];
            intf->bInterfaceSubClass = data[pos + 6];
            intf->bInterfaceProtocol = data[pos + 7];
            intf->iInterface = data[pos + 8];
            current = intf.get();
            interfaceStart = pos;
            skipped = 0;
            config->Interfaces.push_back(std::move(intf));
        } else if (current) {
            // Only places 1 to 15 exist, so at most fifteen endpoints per interface are made;
            // endpoint descriptors beyond bNumEndpoints are passed over.
            const int wanted = std::min<int>(current->bNumEndpoints, kMaxEndpointPlaces - 1);
            // Once more than kMaxSkippedDescriptors other descriptors have followed this
            // interface, its further endpoints are ignored.
            if (type == 5 && len >= 7 && current->EndpointPlaces() < wanted && skipped <= kMaxSkippedDescriptors) {
                auto ep = MakeEndPoint(device, data + pos);
                ep->TimeOut = kDefaultEndpointTimeoutMs;
                ep->XferMode = 1;
                current->EndPoints[current->EndpointPlaces() + 1] = ep.get();
                current->owned.push_back(std::move(ep));
            } else if (type != 5) {
                ++skipped;  // class-specific descriptors among the endpoints
            }
        }
        pos += len;
    }
    if (current) current->wTotalLength = static_cast<uint16_t>(std::min(pos, end) - interfaceStart);
    for (auto& a : config->Interfaces) {
        // Counts the interfaces sharing each number: numbers 0, 0, 1 give 2, 2 and 1.
        a->bAltSettings = static_cast<uint8_t>(std::count_if(
            config->Interfaces.begin(), config->Interfaces.end(),
            [&](const auto& b) { return b->bInterfaceNumber == a->bInterfaceNumber; }));
    }
    return config;
}

}  // namespace rux::usb
