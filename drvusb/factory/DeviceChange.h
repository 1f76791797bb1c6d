// Turns the bus's device-change notices into removal and arrival signals for the
// board list: a removal once a node change and then a handle removal were seen,
// an arrival once an arrival and then a node change were seen.
#pragma once

namespace rux::usb {

constexpr int kDevNodesChanged = 7;
constexpr int kDeviceArrival = 0x8000;
constexpr int kDeviceRemoveComplete = 0x8004;
constexpr int kDeviceTypeHandle = 6;

class DeviceChangeFilter {
public:
    enum class Signal { None, Removal, Arrival };
    // deviceType is the notice's header type (only read for a removal).
    Signal OnDeviceChange(int code, int deviceType);

private:
    bool m_arrival = false;
    bool m_nodesChanged = false;
    bool m_handleRemoved = false;
};

}  // namespace rux::usb
