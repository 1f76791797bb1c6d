/*
 * Three flags persist across calls so that a node change then a handle removal yields Removal, an
 * arrival then a node change yields Arrival, and each signal clears its flags.
 */
#include "DeviceChange.h"

namespace rux::usb {

DeviceChangeFilter::Signal DeviceChangeFilter::OnDeviceChange(int code, int deviceType) {
    if (code == kDevNodesChanged) {
        m_nodesChanged = true;
        // A handle removal seen before the node change is dropped here, so only that order signals
        // a removal.
        m_handleRemoved = false;
    } else if (code == kDeviceArrival) {
        m_arrival = true;
        m_nodesChanged = false;
    } else if (code == kDeviceRemoveComplete && deviceType == kDeviceTypeHandle) {
        m_handleRemoved = true;
    }
    if (m_handleRemoved) {
        if (!m_nodesChanged) return Signal::None;
        m_nodesChanged = false;
        m_handleRemoved = false;
        return Signal::Removal;
    }
    if (m_nodesChanged && m_arrival) {
        m_arrival = false;
        m_nodesChanged = false;
        return Signal::Arrival;
    }
    return Signal::None;
}

}  // namespace rux::usb
