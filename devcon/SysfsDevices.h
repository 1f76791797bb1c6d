// The devices of the PCI and USB buses as sysfs shows them under RUX_SYSFS_ROOT
// (default /sys), with the identifiers users know from the carrier's setup
// information: "PCI\VEN_4144&DEV_0010&SUBSYS_00000105&REV_01" and its shorter
// forms, "USB\VID_1781&PID_0C9F&REV_0001" and so on.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace rux::devcon {

struct Device {
    std::filesystem::path folder;  // bus/<bus>/devices/<name>
    std::string bus;               // "pci" or "usb"
    std::string name;              // sysfs name, e.g. "0000:01:00.0" or "1-1.2"
    std::string instanceId;        // "<bus>\<short hardware id>\<NAME>"; empty when unreadable
    std::vector<std::string> hardwareIds;    // most specific first
    std::vector<std::string> compatibleIds;  // most specific first
    std::string className;         // setup class name, e.g. "Net", "USB", "Unknown"
};

// sysfs root: RUX_SYSFS_ROOT, else /sys.
std::filesystem::path SysfsRoot();

// Every present device, PCI first, each bus in name order. None when the root
// has no bus folder (the list cannot be made).
std::optional<std::vector<Device>> ListDevices(const std::filesystem::path& root);

// True when the name is a setup class some device of this system may have.
bool KnownClassName(const std::string& name);

// Unbinds the device from its driver; a device without a driver has nothing to unbind.
bool UnbindDriver(const Device& device);
// Lets the bus find a driver for the device again. Clears a driver override
// first where there is one; that step may fail without harm.
bool ProbeDriver(const std::filesystem::path& root, const Device& device);
// The PCI bus rescan.
bool RescanBuses(const std::filesystem::path& root);

}  // namespace rux::devcon
