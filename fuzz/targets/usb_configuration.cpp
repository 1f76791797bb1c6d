// The configuration descriptor walk: it reads only bytes inside the buffer and
// inside the configuration's total length (bytes after it change nothing), keeps
// at most the interfaces and endpoints there is room for, and each interface's
// extent lies inside what was walked.
#include <algorithm>
#include <vector>

#include "FuzzSupport.h"
#include "UsbConfiguration.h"

namespace {

using rux::usb::UsbConfiguration;
using rux::usb::UsbInterface;

std::unique_ptr<UsbConfiguration> Walk(const uint8_t* data, size_t size) {
    // An exact copy, so that any read past the buffer is caught.
    std::vector<uint8_t> buffer(data, data + size);
    return rux::usb::ParseConfiguration(buffer.empty() ? nullptr : buffer.data(), static_cast<int>(buffer.size()), nullptr);
}

void CheckInterface(const UsbConfiguration& config, const UsbInterface& intf, size_t walked) {
    const int places = intf.EndpointPlaces();
    FUZZ_CHECK(places <= std::min<int>(intf.bNumEndpoints, rux::usb::kMaxEndpointPlaces - 1),
               "more endpoints than the interface names or there is room for");
    FUZZ_CHECK(intf.EndPoints[0] == nullptr, "a control endpoint before the interface is current");
    for (int i = 1; i < rux::usb::kMaxEndpointPlaces; ++i)
        FUZZ_CHECK(intf.EndPoints[i] == (i <= places ? intf.owned[size_t(i - 1)].get() : nullptr),
                   "the endpoint table and the endpoints made disagree");
    FUZZ_CHECK(intf.bLength >= 9 && intf.wTotalLength >= intf.bLength && intf.wTotalLength <= walked,
               "an interface's extent runs outside the configuration");
    const auto same = std::count_if(config.Interfaces.begin(), config.Interfaces.end(),
                                    [&](const auto& b) { return b->bInterfaceNumber == intf.bInterfaceNumber; });
    FUZZ_CHECK(intf.bAltSettings == same, "alternate settings miscounted");
}

// The parts of a walk that the descriptors decide.
bool SameWalk(const UsbConfiguration& a, const UsbConfiguration& b) {
    if (a.AltInterfaces() != b.AltInterfaces()) return false;
    for (size_t i = 0; i < a.Interfaces.size(); ++i) {
        const UsbInterface& x = *a.Interfaces[i];
        const UsbInterface& y = *b.Interfaces[i];
        if (x.bInterfaceNumber != y.bInterfaceNumber || x.bAlternateSetting != y.bAlternateSetting ||
            x.wTotalLength != y.wTotalLength || x.EndpointPlaces() != y.EndpointPlaces())
            return false;
        for (size_t e = 0; e < x.owned.size(); ++e)
            if (x.owned[e]->Address != y.owned[e]->Address || x.owned[e]->Attributes != y.owned[e]->Attributes ||
                x.owned[e]->MaxPktSize != y.owned[e]->MaxPktSize)
                return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x20000) return 0;
    const auto config = Walk(data, size);
    if (size < 9) {
        FUZZ_CHECK(config->Interfaces.empty() && config->wTotalLength == 0, "a short buffer yields a configuration");
        return 0;
    }
    FUZZ_CHECK(config->AltInterfaces() <= rux::usb::kMaxInterfaces, "more interfaces than there is room for");
    const size_t walked = std::min<size_t>(size, config->wTotalLength);
    for (const auto& intf : config->Interfaces) CheckInterface(*config, *intf, walked);

    // Cut to the total length, or with the total length covering less of the
    // buffer, the walk must come out the same.
    if (walked >= 9 && walked < size) {
        FUZZ_CHECK(SameWalk(*config, *Walk(data, walked)), "bytes past the total length changed the walk");
    }
    return 0;
}
