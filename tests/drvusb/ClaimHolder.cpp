// Another program using a USB carrier, for the list tests: loads the driver
// library by name, claims board 0 of the bench in RUX_BENCH and keeps the claim
// until its standard input closes.
#include <cstdio>

#include "RuxDrvUsbLoad.h"
#include "RuxExc.h"

int main() {
    try {
        CRuxDrvUsbLoad usb;
        usb.RuxUsbOpen(kRuxUsbNoWindow);
        if (!usb.RuxUsbOpenBoard(0)) {
            std::fprintf(stderr, "usb_claim_holder: board 0 could not be claimed\n");
            return 1;
        }
        while (std::getchar() != EOF) {
        }
        usb.RuxUsbCloseBoard(0);
        usb.RuxUsbClose();
        return 0;
    } catch (const RUXExc& e) {
        std::fprintf(stderr, "usb_claim_holder: %s\n", e.szMessage);
        return 1;
    }
}
