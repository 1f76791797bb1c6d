// Shows a simulated bench's carriers, switches their power as a user pulls or
// plugs a supply, and unplugs or plugs in its USB carriers; the running driver
// sees the change in the control file beside the bench.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "Bench.h"
#include "InstallLayout.h"

namespace {

// Printed on stdout with exit status 0 whenever --help or -h is anywhere on the command line,
// before any other argument is checked.
const char* const kHelp =
    "Usage: ruxbench COMMAND BENCH [ARGS...]\n"
    "\n"
    "Shows and switches the carriers of a simulated bench file. The bench file\n"
    "(RUX_BENCH for the suite's programs) lists the simulated carriers; a running\n"
    "driver watches the control file beside it (BENCH.ctl), so a carrier's power\n"
    "changes while a program uses it, as when a user pulls or plugs its supply.\n"
    "\n"
    "Commands:\n"
    "  list BENCH                  one line per carrier: bus, PCI index, section,\n"
    "                              name, type, board number and power\n"
    "  power BENCH INDEX on|off    switch PCI carrier INDEX (counted from 0) on or off\n"
    "  usb BENCH INDEX on|off      unplug or plug in USB carrier INDEX (counted from 0)\n"
    "\n"
    "'ruxbench --version' prints the version.\n"
    "Exit status: 0 done, 1 failed, 2 wrong command line.\n";

// A wrong command line is named as the tool's other errors are, in its first line.
int Usage() {
    // Status 2 is kept for command-line mistakes; failures while loading or switching the bench
    // return 1 instead.
    std::fprintf(stderr,
                 "ruxbench: wrong command line\n"
                 "usage: ruxbench list BENCH\n"
                 "       ruxbench power BENCH INDEX on|off\n"
                 "       ruxbench usb BENCH USB-INDEX on|off\n"
                 "Try 'ruxbench --help'.\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // "ruxbench power --help" too: the one help text describes every command.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return std::fputs(kHelp, stdout), 0;
    }
    // --version counts only as the sole argument; with more arguments it is taken as a command and
    // fails later.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        return std::puts(rux::VersionText("ruxbench").c_str()), 0;
    }
    if (argc < 3) return Usage();
    std::string verb = argv[1];
    try {
        // The bench is loaded before the command is checked, so an unreadable bench file gives
        // status 1 even when the command is also wrong.
        rux::sim::Bench bench = rux::sim::LoadBench(argv[2]);
        if (verb == "list" && argc == 3) {
            auto power = rux::sim::ReadPowerControl(rux::sim::ControlFile(bench.file));
            auto plugs = rux::sim::ReadPowerControl(rux::sim::UsbControlFile(bench.file));
            // PCI and USB carriers are numbered separately, in bench-file order: a bench listing
            // pci, usb, pci shows pci 0, usb 0, pci 1.
            int pci = 0, usb = 0;
            for (const auto& c : bench.carriers) {
                bool isPci = c.bus == rux::sim::BenchBus::Pci;
                int index = isPci ? pci++ : usb++;
                bool on = c.powerOn;
                auto& control = isPci ? power : plugs;
                // An entry in the control file overrides the bench file's powerOn; carriers it
                // does not name show the bench's own setting.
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
        // A non-numeric index is a command-line mistake (status 2), while a number past the last
        // carrier is a failure (status 1).
        if (!rux::sim::ParseU32(argv[3], &index)) {
            std::fprintf(stderr, "ruxbench: '%s' is not a carrier index\n", argv[3]);
            return 2;
        }
        std::string state = argv[4];
        if (state != "on" && state != "off") return Usage();
        const auto bus = usb ? rux::sim::BenchBus::Usb : rux::sim::BenchBus::Pci;
        size_t count = 0;
        // Only carriers on the chosen bus are counted, because indices are per bus.
        for (const auto& c : bench.carriers) count += c.bus == bus;
        // With two PCI carriers, "power BENCH 2 on" prints that the bench has 2 PCI carriers and
        // there is no carrier 2, then returns 1.
        if (index >= count) {
            std::fprintf(stderr, "ruxbench: the bench has %zu %s carrier%s; there is no carrier %u\n", count,
                         usb ? "USB" : "PCI", count == 1 ? "" : "s", index);
            return 1;
        }
        const auto control = usb ? rux::sim::UsbControlFile(bench.file) : rux::sim::ControlFile(bench.file);
        // Only the control file changes; the bench file stays as it is, and the running driver's
        // watcher applies the change on its next pass.
        rux::sim::WritePowerControl(control, static_cast<int>(index), state == "on");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ruxbench: %s\n", e.what());
        return 1;
    }
}
