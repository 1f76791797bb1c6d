// The USB devices this driver serves, in one table: the board type each product
// is reported as, the firmware it takes, and (from the same rows) the udev rules
// that let users reach them without root.
#pragma once

#include <cstdint>

namespace rux::usb {

enum class CarrierFirmware { None, A, B };

struct CarrierId {
    uint16_t vendorId;
    uint16_t productId;
    int type;                  // board type code; 0 for a carrier the type table does not name
    CarrierFirmware firmware;  // what LoadCarrierFirmware loads into it
};

// 04b4:8613 is the controller's own boot loader: a carrier whose EEPROM holds no
// firmware shows it. Other products of that vendor are other makers' devices.
inline constexpr CarrierId kCarrierIds[] = {
    {0x04B4, 0x8613, 1, CarrierFirmware::None},
    {0x1781, 0x0D49, 2, CarrierFirmware::A},
    {0x1781, 0x0D48, 3, CarrierFirmware::A},
    {0x1781, 0x0D4A, 4, CarrierFirmware::None},
    {0x1781, 0x0D4B, 5, CarrierFirmware::None},
    {0x1781, 0x0D4C, 6, CarrierFirmware::None},
    {0x1781, 0x0D4D, 7, CarrierFirmware::None},
    {0x1781, 0x0D4F, 8, CarrierFirmware::None},
    {0x1781, 0x0D4E, 9, CarrierFirmware::None},
    {0x1781, 0x0D50, 10, CarrierFirmware::A},
    {0x1781, 0x0D51, 0, CarrierFirmware::B},
    {0x1781, 0x0D52, 0, CarrierFirmware::B},
};

inline const CarrierId* FindCarrierId(uint16_t vendorId, uint16_t productId) {
    for (const CarrierId& id : kCarrierIds)
        if (id.vendorId == vendorId && id.productId == productId) return &id;
    return nullptr;
}

}  // namespace rux::usb
