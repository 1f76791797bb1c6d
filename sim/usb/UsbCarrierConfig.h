// What the bench file says about one USB carrier, beyond what every carrier has.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Bench.h"

namespace rux::sim {

// How the DSP network behind the carrier answers a boot.
struct DspNetworkConfig {
    enum class Root { Ok, Nak, Silent };
    Root root = Root::Ok;          // ok: 0xAA000003; nak: another word with the type; silent: no answer
    uint32_t rootType = 0;         // type the root reports; 0: the one the host expected
    uint32_t status = 0;           // network report: 0 matched, 1 not responding, 2 wrong type
    uint32_t link = 0;
    uint32_t expectedType = 0;
    uint32_t foundType = 0;
    std::string name0 = "DSP0";    // the processor the report is about is connected to this one
    std::string name1 = "DSP1";
};

struct UsbCarrierConfig {
    std::string name;
    uint16_t vendorId = 0x1781;
    uint16_t productId = 0x0D48;
    uint16_t bcdDevice = 0xA001;
    std::string serial;
    int port = 0;                       // the hub port it is plugged into; 0: its place in the bench, from 1
    std::filesystem::path flashImage;   // empty: no module flash behind the pipes
    int sizeExponent = 24;
    NorTiming timing;
    NorFaults faults;
    uint32_t version = 0;
    bool powerOn = true;
    std::filesystem::path eepromImage;  // empty: an EEPROM that lives in memory
    bool eepromConnected = true;
    bool firmwareAtPowerUp = true;      // the carrier boots its firmware from the EEPROM
    uint32_t transferUs = 0;            // round trip added to every bulk transfer
    uint32_t driverVersion = 0x01050500;
    DspNetworkConfig dsp;
};

// The bench's USB carriers, in file order. Throws BenchError naming the line of a bad key.
std::vector<UsbCarrierConfig> UsbCarriersOf(const Bench& bench);

}  // namespace rux::sim
