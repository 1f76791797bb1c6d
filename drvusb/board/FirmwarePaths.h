// Where the controller firmware files live: RUX_FIRMWARE_PATH when set, else
// share/korvella/firmware beside an installed library, else the source tree's
// data/firmware (a build tree). The files keep their shipped names.
#pragma once

#include <string>

namespace rux::usb {

constexpr int kFirmwareModelA = 148;
constexpr int kFirmwareModelB = 144;

std::string FirmwareFolder();
// "" for a model without firmware.
std::string DefaultFirmwarePath(int model);
std::string DefaultEepromFirmwarePath();

}  // namespace rux::usb
