/*
 * Picks the folder holding controller firmware and builds file paths in it, trying the environment
 * first, then a folder relative to the loaded library, then a path fixed at build time.
 */
#include "FirmwarePaths.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace rux::usb {

std::string FirmwareFolder() {
    if (const char* env = std::getenv("RUX_FIRMWARE_PATH"); env && *env) return env;
    Dl_info info{};
    // dladdr on one of this library's own functions gives the file it was loaded from.
    if (dladdr(reinterpret_cast<void*>(&FirmwareFolder), &info) && info.dli_fname) {
        std::error_code ec;
        fs::path installed = fs::path(info.dli_fname).parent_path() / ".." / "share" / "korvella" / "firmware";
        if (fs::is_directory(installed, ec)) return installed.lexically_normal().string();
    }
    return RUX_FIRMWARE_DEFAULT_PATH;
}

std::string DefaultFirmwarePath(int model) {
    if (model == kFirmwareModelA) return (fs::path(FirmwareFolder()) / "RuxUsb_RUX248FX.hex").string();
    if (model == kFirmwareModelB) return (fs::path(FirmwareFolder()) / "RuxUsb_RUX244.hex").string();
    return "";
}

std::string DefaultEepromFirmwarePath() { return (fs::path(FirmwareFolder()) / "Vend_ax.hex").string(); }

}  // namespace rux::usb
