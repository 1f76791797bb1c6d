// A simulated bench of PCI carriers, a setup server state file, driver description
// files in TI_DIR and a registry of the test's own, for the setup writer's tests.
#pragma once

#include <string>
#include <vector>

#include "CfgFixture.h"
#include "IFCfgCCS.h"
#include "RuxExc.h"

class SetupFixture : public CfgFixture {
public:
    void SetUp() override;
    void TearDown() override;

    // One PCI carrier per entry: its carrier type and board number.
    struct Carrier {
        uint32_t type;
        uint32_t number;
    };
    void WriteBench(const std::vector<Carrier>& carriers);
    // A driver description file in TI_DIR's drivers folder.
    void WriteDriver(const std::string& name, const std::vector<std::string>& types);
    // The driver description also in $Korvella/Wizard/SpecialCCSDrivers, found without TI_DIR.
    void DriversBesideUs();

    // Three boards on carriers of types 2, 16 and 2 (numbers 5, 6, 7): board 0
    // "Alpha" heads a chain that board 1 "Beta" joins; board 2 "Gamma" stands alone.
    void EnterChainSystem();
    void SetProcessor(uint32_t board, uint32_t proc, const char* name, const char* driver, const char* internal,
                      const char* type);

    std::string TiDir() const { return File("ti").string(); }
    std::string Wizard(uint32_t board) const;
    static std::string Lines(const std::vector<std::string>& lines);

    // The code and message of the RUXExc a call raises; "0: none" when it raises nothing.
    template <class Call>
    static std::string Raised(Call call) {
        try {
            call();
        } catch (const RUXExc& e) {
            char code[16];
            std::snprintf(code, sizeof code, "0x%X", e.nError);
            return std::string(code) + ": " + e.szMessage;
        }
        return "0: none";
    }

    static int s_notifications;
    static void Notified(uint32_t value);
};
