/*
 * Builds a UsbCarrierConfig for each USB carrier of a parsed bench. The fields every carrier has
 * are copied as they are, and the USB-only keys are read from the section's extra map. KeyReader
 * wraps one carrier's extra entries. Each of its readers keeps the output's default when the key
 * is absent, and throws a BenchError naming the file and line when the value is bad. Keys are
 * checked against a fixed list before any value is read, so a misspelled key stops the load
 * instead of being ignored.
 */
#include "UsbCarrierConfig.h"

#include <sstream>

#include "IniReader.h"

namespace rux::sim {

namespace {

class KeyReader {
public:
    KeyReader(const Bench& bench, const BenchCarrier& c) : m_bench(bench), m_carrier(c) {}

    // Each extra entry holds the value and its line; only the value is returned, or null when the
    // key is absent.
    const std::string* Find(const std::string& key) const {
        auto it = m_carrier.extra.find(key);
        return it == m_carrier.extra.end() ? nullptr : &it->second.first;
    }
    [[noreturn]] void Fail(const std::string& key, const std::string& reason) const {
        int line = m_carrier.line;
        // Points at the key's own line when it is present, else at the carrier section's line.
        if (auto it = m_carrier.extra.find(key); it != m_carrier.extra.end()) line = it->second.second;
        throw BenchError(m_bench.file.filename().string() + ":" + std::to_string(line) + ": " + reason);
    }
    // A value that does not parse and one above max fail alike; with max 127, "128" throws.
    void U32(const std::string& key, uint32_t* out, uint32_t max = 0xFFFFFFFF) const {
        const std::string* v = Find(key);
        if (!v) return;
        uint32_t u = 0;
        if (!ParseU32(*v, &u) || u > max) Fail(key, "'" + key + "' needs a number up to " + std::to_string(max) +
                                                        ", not '" + *v + "'");
        *out = u;
    }
    void U16(const std::string& key, uint16_t* out) const {
        // Starting from the current value keeps the default when the key is absent.
        uint32_t u = *out;
        U32(key, &u, 0xFFFF);
        *out = static_cast<uint16_t>(u);
    }
    void Bool(const std::string& key, bool* out) const {
        const std::string* v = Find(key);
        if (!v) return;
        // Case does not matter: "YES" and "On" both count.
        const std::string t = Lower(*v);
        if (t == "yes" || t == "on" || t == "true" || t == "1") *out = true;
        else if (t == "no" || t == "off" || t == "false" || t == "0") *out = false;
        else Fail(key, "'" + key + "' needs yes or no, not '" + *v + "'");
    }
    // The lowered value is compared with each name, so names must be given in lower case. The list
    // "ok|nak|silent" is built along the way, and it is used only when nothing matched.
    template <class T>
    void Choice(const std::string& key, T* out, std::initializer_list<std::pair<const char*, T>> choices) const {
        const std::string* v = Find(key);
        if (!v) return;
        std::string names;
        for (const auto& [name, value] : choices) {
            if (Lower(*v) == name) {
                *out = value;
                return;
            }
            names += names.empty() ? name : std::string("|") + name;
        }
        Fail(key, "'" + key + "' is " + names + ", not '" + *v + "'");
    }

private:
    const Bench& m_bench;
    const BenchCarrier& m_carrier;
};

}  // namespace

std::vector<UsbCarrierConfig> UsbCarriersOf(const Bench& bench) {
    std::vector<UsbCarrierConfig> out;
    for (const BenchCarrier& c : bench.carriers) {
        if (c.bus != BenchBus::Usb) continue;
        KeyReader keys(bench, c);
        static const char* const kKnown[] = {"vendor_id", "product_id", "device_release", "serial", "eeprom",
                                             "eeprom_connected", "firmware", "driver_version", "dsp_root",
                                             "dsp_root_type", "dsp_network", "dsp_link", "dsp_expected_type",
                                             "dsp_found_type", "dsp_names", "port"};
        // Every key in the section is checked, not just the first unknown one per carrier.
        for (const auto& [key, value] : c.extra) {
            bool known = false;
            for (const char* k : kKnown) known = known || key == k;
            if (!known) keys.Fail(key, "unknown key '" + key + "' for a USB carrier");
        }
        UsbCarrierConfig u;
        u.name = c.name;
        u.flashImage = c.image;
        u.sizeExponent = c.sizeExponent;
        u.timing = c.timing;
        u.faults = c.faults;
        u.version = c.version;
        u.powerOn = c.powerOn;
        u.transferUs = c.transferUs;
        // The board number is the serial unless a serial key is given below.
        u.serial = std::to_string(c.boardNumber);
        keys.U16("vendor_id", &u.vendorId);
        keys.U16("product_id", &u.productId);
        keys.U16("device_release", &u.bcdDevice);
        // The default port counts only USB carriers, so the third USB carrier gets 3 even when
        // other-bus carriers lie between.
        uint32_t port = static_cast<uint32_t>(out.size() + 1);
        keys.U32("port", &port, 127);
        u.port = static_cast<int>(port);
        if (const std::string* s = keys.Find("serial")) u.serial = *s;
        if (const std::string* e = keys.Find("eeprom")) {
            u.eepromImage = *e;
            // A relative EEPROM path is taken from the bench file's folder, not the working
            // directory.
            if (u.eepromImage.is_relative()) u.eepromImage = bench.folder / u.eepromImage;
        }
        keys.Bool("eeprom_connected", &u.eepromConnected);
        keys.Choice<bool>("firmware", &u.firmwareAtPowerUp, {{"running", true}, {"none", false}});
        keys.U32("driver_version", &u.driverVersion);
        using Root = DspNetworkConfig::Root;
        keys.Choice<Root>("dsp_root", &u.dsp.root, {{"ok", Root::Ok}, {"nak", Root::Nak}, {"silent", Root::Silent}});
        keys.U32("dsp_root_type", &u.dsp.rootType);
        // The names map to report codes; "other" gives 7.
        keys.Choice<uint32_t>("dsp_network", &u.dsp.status,
                              {{"ok", 0u}, {"not_responding", 1u}, {"wrong_type", 2u}, {"other", 7u}});
        keys.U32("dsp_link", &u.dsp.link);
        keys.U32("dsp_expected_type", &u.dsp.expectedType);
        keys.U32("dsp_found_type", &u.dsp.foundType);
        if (const std::string* names = keys.Find("dsp_names")) {
            // Splits at the first comma, so "A,B,C" gives "A" and "B,C"; the 200-character limit
            // counts both names without the comma.
            const size_t comma = names->find(',');
            if (comma == std::string::npos) keys.Fail("dsp_names", "'dsp_names' is two names with a comma between");
            u.dsp.name0 = names->substr(0, comma);
            u.dsp.name1 = names->substr(comma + 1);
            if (u.dsp.name0.size() + u.dsp.name1.size() > 200)
                keys.Fail("dsp_names", "'dsp_names' holds more than 200 characters");
        }
        out.push_back(std::move(u));
    }
    return out;
}

}  // namespace rux::sim
