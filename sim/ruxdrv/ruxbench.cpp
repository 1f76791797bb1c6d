// Switches a simulated carrier's power as a user pulls or plugs its supply:
//   ruxbench power <bench> <index> on|off
// or unplugs and plugs in a USB carrier:
//   ruxbench usb <bench> <usb index> on|off
// The running driver sees the change in the control file beside the bench.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "Bench.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: ruxbench power <bench> <index> on|off\n"
                 "       ruxbench usb <bench> <usb index> on|off\n"
                 "       ruxbench list <bench>\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    std::string verb = argv[1];
    try {
        rux::sim::Bench bench = rux::sim::LoadBench(argv[2]);
        if (verb == "list" && argc == 3) {
            auto power = rux::sim::ReadPowerControl(rux::sim::ControlFile(bench.file));
            auto plugs = rux::sim::ReadPowerControl(rux::sim::UsbControlFile(bench.file));
            int pci = 0, usb = 0;
            for (const auto& c : bench.carriers) {
                bool isPci = c.bus == rux::sim::BenchBus::Pci;
                int index = isPci ? pci++ : usb++;
                bool on = c.powerOn;
                auto& control = isPci ? power : plugs;
                if (control.count(index)) on = control[index];
                std::printf("%-4s %3s  [%s] %s, type %u, board %u, %s\n", isPci ? "pci" : "usb",
                            std::to_string(index).c_str(), c.section.c_str(), c.name.c_str(), c.type,
                            c.boardNumber, on ? "on" : "off");
            }
            return 0;
        }
        if ((verb != "power" && verb != "usb") || argc != 5) return Usage();
        const bool usb = verb == "usb";
        uint32_t index = 0;
        if (!rux::sim::ParseU32(argv[3], &index)) {
            std::fprintf(stderr, "ruxbench: '%s' is not a carrier index\n", argv[3]);
            return 2;
        }
        std::string state = argv[4];
        if (state != "on" && state != "off") return Usage();
        const auto bus = usb ? rux::sim::BenchBus::Usb : rux::sim::BenchBus::Pci;
        size_t count = 0;
        for (const auto& c : bench.carriers) count += c.bus == bus;
        if (index >= count) {
            std::fprintf(stderr, "ruxbench: the bench has %zu %s carriers; there is no carrier %u\n", count,
                         usb ? "USB" : "PCI", index);
            return 1;
        }
        const auto control = usb ? rux::sim::UsbControlFile(bench.file) : rux::sim::ControlFile(bench.file);
        rux::sim::WritePowerControl(control, static_cast<int>(index), state == "on");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ruxbench: %s\n", e.what());
        return 1;
    }
}
