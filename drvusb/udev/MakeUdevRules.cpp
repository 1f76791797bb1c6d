// Writes the udev rules for the carriers in the driver's table of USB ids to
// the file named on the command line (the build runs it; the package installs
// what it wrote).
#include <cstdio>

#include "CarrierIds.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_udev_rules FILE\n");
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(out,
                 "# Korvella USB carriers for users without root: members of plugdev, and whoever\n"
                 "# is logged in at the machine's own seat (uaccess). Only the carriers' own\n"
                 "# products: vendor 04b4 is their controller's maker, shared by many devices.\n"
                 "# Made at build time from the driver's table of USB ids (drvusb/board/CarrierIds.h).\n");
    for (const rux::usb::CarrierId& id : rux::usb::kCarrierIds)
        std::fprintf(out,
                     "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"%04x\", "
                     "ATTR{idProduct}==\"%04x\", MODE=\"0664\", GROUP=\"plugdev\", TAG+=\"uaccess\"\n",
                     id.vendorId, id.productId);
    return std::fclose(out) == 0 ? 0 : 1;
}
