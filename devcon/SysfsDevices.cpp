/*
 * Builds the device list from a sysfs tree and changes driver bindings through it. ListDevices
 * walks the PCI device folders, then the USB ones. For each entry, DescribePci or DescribeUsb
 * reads hexadecimal attributes to fill the class name and to build the hardware, compatible and
 * instance identifiers. The driver calls write a device's name into the bus's sysfs control files,
 * each in a single write.
 */
#include "SysfsDevices.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace rux::devcon {

namespace {

// PCI base class (and USB serial-bus subclass) to the setup class a device of
// that kind is installed under.
struct PciClassName {
    unsigned base;
    int sub;  // -1: any
    const char* name;
};
// Scanned in order and the first match wins; a base class or subclass not listed, such as base
// 0x0C with sub 0x07, leaves the device "Unknown".
constexpr PciClassName kPciClasses[] = {
    {0x01, -1, "HDC"},     {0x02, -1, "Net"},    {0x03, -1, "Display"}, {0x04, -1, "MEDIA"},
    {0x06, -1, "System"},  {0x0C, 0x03, "USB"},  {0x0C, 0x05, "System"}, {0x08, -1, "System"},
};
constexpr const char* kUsbClass = "USB";
constexpr const char* kOtherClass = "Unknown";

// Only the first line is read, and trailing whitespace is dropped, including the newline sysfs
// ends values with. A missing file gives none; an empty one gives an empty string.
std::optional<std::string> ReadAttribute(const fs::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::string text;
    std::getline(in, text);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

// An attribute holding a hexadecimal number ("0x4144", or "4144" for USB).
std::optional<unsigned long> ReadHex(const fs::path& folder, const char* name) {
    auto text = ReadAttribute(folder / name);
    if (!text || text->empty()) return std::nullopt;
    char* end = nullptr;
    // strtoul in base 16 accepts an optional "0x" prefix, so both forms parse; any character left
    // after the digits rejects the value.
    unsigned long v = std::strtoul(text->c_str(), &end, 16);
    if (!end || *end != '\0') return std::nullopt;
    return v;
}

std::string Hex(unsigned long v, int digits) {
    char text[16];
    // Zero-padded, upper-case hexadecimal at least digits wide: Hex(0x1, 2) gives "01" and
    // Hex(0x4144, 4) gives "4144".
    std::snprintf(text, sizeof text, "%0*lX", digits, v);
    return text;
}

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

void DescribePci(Device& d) {
    auto vendor = ReadHex(d.folder, "vendor"), device = ReadHex(d.folder, "device");
    auto subVendor = ReadHex(d.folder, "subsystem_vendor"), subDevice = ReadHex(d.folder, "subsystem_device");
    auto revision = ReadHex(d.folder, "revision"), cls = ReadHex(d.folder, "class");
    d.className = kOtherClass;
    if (cls) {
        // The class attribute holds the base class in bits 16-23 and the subclass in bits 8-15:
        // 0x020000 gives base 0x02, which the table maps to "Net".
        const unsigned base = static_cast<unsigned>(*cls >> 16 & 0xFF), sub = static_cast<unsigned>(*cls >> 8 & 0xFF);
        for (const PciClassName& c : kPciClasses)
            if (c.base == base && (c.sub < 0 || static_cast<unsigned>(c.sub) == sub)) {
                d.className = c.name;
                break;
            }
    }
    // The class name is set before this check, so a device whose ids cannot be read still has a
    // class but no identifiers and an empty instanceId.
    if (!vendor || !device) return;
    const std::string ven = "PCI\\VEN_" + Hex(*vendor, 4);
    const std::string venDev = ven + "&DEV_" + Hex(*device, 4);
    const std::string rev = revision ? "&REV_" + Hex(*revision, 2) : "";
    std::string shortId = venDev;
    if (subVendor && subDevice) {
        // The subsystem's device id comes first, then its vendor id.
        const std::string subsys = venDev + "&SUBSYS_" + Hex(*subDevice, 4) + Hex(*subVendor, 4);
        if (revision) d.hardwareIds.push_back(subsys + rev);
        d.hardwareIds.push_back(subsys);
        shortId = subsys;
    }
    if (cls) {
        // For class 0x020000, cc6 is "CC_020000" and cc4 is "CC_0200".
        const std::string cc6 = "CC_" + Hex(*cls & 0xFFFFFF, 6), cc4 = "CC_" + Hex(*cls >> 8 & 0xFFFF, 4);
        d.hardwareIds.push_back(venDev + "&" + cc6);
        d.hardwareIds.push_back(venDev + "&" + cc4);
        if (revision) d.compatibleIds.push_back(venDev + rev);
        d.compatibleIds.push_back(venDev);
        d.compatibleIds.push_back(ven + "&" + cc6);
        d.compatibleIds.push_back(ven + "&" + cc4);
        d.compatibleIds.push_back(ven);
        d.compatibleIds.push_back("PCI\\" + cc6);
        d.compatibleIds.push_back("PCI\\" + cc4);
    } else {
        if (revision) d.compatibleIds.push_back(venDev + rev);
        d.compatibleIds.push_back(venDev);
        d.compatibleIds.push_back(ven);
    }
    // E.g. "PCI\VEN_4144&DEV_0010&SUBSYS_00000105&REV_01\0000:01:00.0". Without subsystem ids the
    // short form is the vendor and device pair, and Upper turns hex letters in the sysfs name into
    // capitals.
    d.instanceId = shortId + rev + "\\" + Upper(d.name);
}

void DescribeUsb(Device& d) {
    d.className = kUsbClass;
    auto vendor = ReadHex(d.folder, "idVendor"), product = ReadHex(d.folder, "idProduct");
    auto release = ReadHex(d.folder, "bcdDevice");
    if (!vendor || !product) return;
    const std::string vidPid = "USB\\VID_" + Hex(*vendor, 4) + "&PID_" + Hex(*product, 4);
    if (release) d.hardwareIds.push_back(vidPid + "&REV_" + Hex(*release, 4));
    d.hardwareIds.push_back(vidPid);
    auto cls = ReadHex(d.folder, "bDeviceClass"), sub = ReadHex(d.folder, "bDeviceSubClass");
    auto prot = ReadHex(d.folder, "bDeviceProtocol");
    if (cls) {
        const std::string c = "USB\\Class_" + Hex(*cls, 2);
        if (sub) {
            if (prot) d.compatibleIds.push_back(c + "&SubClass_" + Hex(*sub, 2) + "&Prot_" + Hex(*prot, 2));
            d.compatibleIds.push_back(c + "&SubClass_" + Hex(*sub, 2));
        }
        d.compatibleIds.push_back(c);
    }
    // Unlike the PCI form, the release is left out of the instance identifier.
    d.instanceId = vidPid + "\\" + Upper(d.name);
}

void ListBus(const fs::path& root, const std::string& bus, std::vector<Device>& out) {
    std::error_code ec;
    std::vector<Device> found;
    // With the error code, a bus without a devices folder yields an empty range instead of
    // throwing, so that bus adds nothing.
    for (const fs::directory_entry& e : fs::directory_iterator(root / "bus" / bus / "devices", ec)) {
        Device d;
        d.folder = e.path();
        d.bus = bus;
        d.name = e.path().filename().string();
        // USB interfaces ("1-1:1.0") belong to their device; the device is what is switched.
        if (bus == "usb" && d.name.find(':') != std::string::npos) continue;
        if (bus == "pci") DescribePci(d);
        else DescribeUsb(d);
        found.push_back(std::move(d));
    }
    // Plain string order, so "1-10" sorts before "1-2".
    std::sort(found.begin(), found.end(), [](const Device& a, const Device& b) { return a.name < b.name; });
    // Appended after what out already holds, which keeps the PCI devices listed first ahead of the
    // USB ones.
    std::move(found.begin(), found.end(), std::back_inserter(out));
}

// One write of `text` to a sysfs attribute, as `echo text > file` does.
bool WriteAttribute(const fs::path& file, const std::string& text) {
    // O_NOFOLLOW concerns only the last path component, so the "driver" link inside the path is
    // still followed.
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t n = ::write(fd, text.data(), text.size());
    const bool closed = ::close(fd) == 0;
    // True only when every byte went out in one write and the close succeeded.
    return n == static_cast<ssize_t>(text.size()) && closed;
}

}  // namespace

fs::path SysfsRoot() {
    const char* root = std::getenv("RUX_SYSFS_ROOT");
    // An empty RUX_SYSFS_ROOT counts as unset.
    return root && *root ? fs::path(root) : fs::path("/sys");
}

std::optional<std::vector<Device>> ListDevices(const fs::path& root) {
    std::error_code ec;
    // Only the bus folder itself is required; a missing pci or usb folder below it gives no
    // devices of that bus rather than failure.
    if (!fs::is_directory(root / "bus", ec)) return std::nullopt;
    std::vector<Device> devices;
    ListBus(root, "pci", devices);
    ListBus(root, "usb", devices);
    return devices;
}

bool KnownClassName(const std::string& name) {
    if (SameName(name, kUsbClass) || SameName(name, kOtherClass)) return true;
    return std::any_of(std::begin(kPciClasses), std::end(kPciClasses),
                       [&](const PciClassName& c) { return SameName(name, c.name); });
}

bool UnbindDriver(const Device& device) {
    std::error_code ec;
    // exists with an error code also returns false when the test fails, so that case is treated
    // like a device without a driver.
    if (!fs::exists(device.folder / "driver", ec)) return true;
    return WriteAttribute(device.folder / "driver" / "unbind", device.name);
}

bool ProbeDriver(const fs::path& root, const Device& device) {
    WriteAttribute(device.folder / "driver_override", "\n");
    // drivers_probe takes the device's sysfs name, as unbind does.
    return WriteAttribute(root / "bus" / device.bus / "drivers_probe", device.name);
}

// Only the PCI bus is rescanned; nothing is written for USB.
bool RescanBuses(const fs::path& root) { return WriteAttribute(root / "bus" / "pci" / "rescan", "1"); }

}  // namespace rux::devcon
