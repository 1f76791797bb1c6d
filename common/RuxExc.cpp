/*
 * Maps the suite's numeric error codes to fixed message texts and builds and throws RuxExcept
 * values from them. GetErrorText searches kErrorTable. MakeRuxExcept fills the code, source unit,
 * line and message. The two raise functions differ only in whether the message comes from the
 * table or from the caller. Codes are grouped by facility in their upper digits; for example,
 * 0x30004 falls in the 0x3xxxx group of .coff file errors.
 */
#include "RuxExc.h"

#include "FixedText.h"
#include <cstring>
#include <iterator>

namespace {

// One row of the lookup: a code and a string literal. The literal has static storage, so a
// returned text pointer stays valid for the whole run.
struct ErrorText {
    uint32_t code;
    const char* text;
};

// The suite's one error table; facility codes without texts (0x7xxxx, most of
// 0x8xxxx) are raised with the raiser's own text.
constexpr ErrorText kErrorTable[] = {
    {9, "Could not open the Z-Adud device"},
    {0x10001, "Could not open the .app file."},
    {0x20001, "The comport write operation was cancelled."},
    {0x20002, "The comport read operation was cancelled."},
    {0x30001, "Could not open the .coff file specified."},
    {0x30002, "Not a valid .coff file format. (Wrong header size)"},
    {0x30003, "Not a valid .coff file format. (No optional header)"},
    {0x30004, "The .coff file is not executable."},
    {0x30005, "At least one of the sections specified in the .coff file \ncould not be placed in the DSP memory space."},
    {0x30007, "Could not re-locate the boot loader."},
    {0x30008, "Unknown TIM type specified."},
    {0x40001, "Invalid mailbox number specified."},
    {0x40002, "A MbWrite operation has been canceled."},
    {0x40003, "A MbRead operation has been canceled."},
    {0x50001, "Could not lock the memory buffer."},
    {0x50002, "Invalid HSC channel number specified."},
    {0x50003, "High Speed Channel is not supported on this carrier board."},
    {0x50004, "The HSC operation was cancelled."},
    {0x50005, "The HSC channel has already been opened."},
    {0x50006, "User defined error value.   See 'nAddition' field."},
    {0x60001, "The root processor is not accessible."},
    {0x60002, "The root processor did not respond."},
    {0x60003, "The root processor is the wrong type."},
    {0x60004, "The actual network didn't match the network specified in the .app file."},
    {0x60005, "Bad header in application file"},
    {0x60006, "Corrupt application file"},
    {0x60007, "Unexpected end of application file"},
    {0x80001, "Error processing RuxDrv.dll"},
    {0x80002, "Error processing RuxTimInfo.dll"},
    {0x80003, "Error processing RuxCfg.dll"},
    {0x80004, "Error processing RuxUI.dll"},
    {0x80008, "Error processing RuxDevCon.dll"},
    {0xB0002, "Z-Adud device class not recognised"},
    {0xB0003, "Invalid Z-Adud device number"},
    {0xB0004, "XLink operation canceled"},
    {0xB0005, "Buffer not alligned on a 32-bit boundary"},
    {0xB0006, "Failed to lock memory"},
    {0xB0007, "Invalid parameter passed to driver"},
    {0xB0008, "An exception occured in the driver"},
    {0xB000A, "Z-Adud device class number not recognised"},
    {0xC0001, "Could not open the file for the raw FPGA data"},
    {0xC0002, "Could not get the raw data from the bitstream"},
    {0xC0003, "The buffer is not valid"},
    {0xC0004, "Could not open the file"},
    {0xC0005, "Wrong number of bit"},
    {0xC0006, "Fail to configure the clock register"},
    {0xC0007, "Fail to open the RuxDrv library"},
    {0xC0008, "Could not open the interface to the carrier board"},
    {0xC0009, "The burst size is too big. The maximum burst size is 16K/8 = 2048."},
    {0xC000A, "The transmission (comport or RSL) has been timed out."},
    {0xC000B, "The number of bytes is not a multiple of 4."},
    {0xC000C, "The number of bytes is not a multiple of 8."},
    {0xC000D, "The buffer is not alligned on 64-bit."},
    {0xC000E, "Memory lock failed."},
    {0xD0001, "End of file"},
    {0xD0002, "Bad hex digit"},
    {0xD0003, "Bad hex character"},
    {0xD0004, "Cannot open file"},
    {0xD0005, "Cannot allocate buffer"},
    {0xD0006, "Record start with unexpected characterd"},
    {0xD0007, "Checksum error"},
    {0xD0008, "Bad record"},
    {0xD0009, "Invalid buffer"},
    {0xE0001, "No valid control endpoint"},
    {0xE0002, "Invalid buffer"},
    {0xE0003, "Invalid file"},
    {0xE0004, "Read failed"},
    {0xE0005, "Write failed"},
    {0xE0006, "Buffer allocation failed"},
    {0xE0007, "No EEPROM connected"},
    {0xE0008, "No endpoint suitable for transfer"},
    {0xE0009, "Error processing RuxDrvUsb.dll"},
    {0xE000A, "The resource file is missing"},
    {0xF0001, "The flash is corrupted"},
    {0xF0002, "Read from flash failed"},
    {0xF0003, "Write to flash failed"},
    {0xF0004, "Error when erasing the flash"},
    {0xF0005, "Error when erasing a sector of the flash"},
    {0xF0006, "undefined pointer"},
    {0xF0007, "Error when reading the file"},
    {0xF0008, "Wrong flahs address"},
    {0xF0009, "Error when programming the flash"},
    {0xF000A, "ID doesn't exist"},
};

}  // namespace

// Linear search in table order, where the first match wins and only nError is read. A code with no
// row, such as 0x70001, gets the generic text rather than null, so callers never need a null
// check.
const char* GetErrorText(RUXExc e) {
    for (const auto& entry : kErrorTable)
        if (entry.code == e.nError) return entry.text;
    return "Unknown error.";
}

RuxExcept MakeRuxExcept(uint32_t code, const char* message, const char* unit, int line) {
    // Value-initialised, so any field not set below starts zeroed.
    RuxExcept e{};
    e.nError = code;
    e.nLine = line;
    rux::CopyFixedText(e.szFile, unit);
    // Always 0 here, although the 0x50006 text points callers at this field for user-defined
    // errors.
    e.nAddition = 0;
    rux::CopyFixedText(e.szMessage, message);
    return e;
}

void RaiseRuxExcept(uint32_t code, const char* unit, int line) {
    // A throwaway value carrying only the code, because GetErrorText takes the whole exception
    // type.
    RUXExc probe{};
    probe.nError = code;
    // Example: code 0x40001 throws with "Invalid mailbox number specified.", and an unlisted code
    // throws with "Unknown error.".
    throw MakeRuxExcept(code, GetErrorText(probe), unit, line);
}

void RaiseRuxExceptText(uint32_t code, const char* message, const char* unit, int line) {
    // For codes without a table text, or for a more specific message from the caller; no lookup is
    // made.
    throw MakeRuxExcept(code, message, unit, line);
}
