/*
 * Builds the environment the setup writer tests run in. SetUp creates a ti/drivers folder in the
 * fixture's file area, points TI_DIR and RUX_CCS_SETUP at it, clears Korvella, writes one driver
 * description for two processor types and zeroes the notification counter. TearDown unsets the
 * variables again before the base teardown. The helpers write a bench of PCI carriers and point
 * RUX_BENCH at it, copy the driver into Korvella's special driver folder, enter a three-board
 * chain into m_cfg and read wizard files back. s_notifications is static state that Notified
 * raises, so tests that read it depend on SetUp resetting it.
 */
#include "SetupFixture.h"

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

int SetupFixture::s_notifications = 0;

void SetupFixture::Notified(uint32_t value) {
    // Only the value 42 counts; the tests register Notified with 42, so calls that carry any other
    // value are ignored.
    if (value == 42) ++s_notifications;
}

void SetupFixture::SetUp() {
    CfgFixture::SetUp();
    fs::create_directories(File("ti/drivers"));
    setenv("TI_DIR", TiDir().c_str(), 1);
    setenv("RUX_CCS_SETUP", File("ccs-setup.txt").c_str(), 1);
    // With Korvella unset, drivers are looked up in TI_DIR alone; DriversBesideUs sets it when a
    // test wants the second location.
    unsetenv("Korvella");
    WriteDriver("rux510.dvr", {"TMS320C6201", "TMS320C6701"});
    // The counter is static and outlives each fixture object, so it is reset for every test.
    s_notifications = 0;
}

void SetupFixture::TearDown() {
    unsetenv("TI_DIR");
    unsetenv("RUX_CCS_SETUP");
    unsetenv("RUX_BENCH");
    CfgFixture::TearDown();
}

void SetupFixture::WriteBench(const std::vector<Carrier>& carriers) {
    std::ofstream bench(File("test.bench"));
    // Each carrier becomes a section "[cI]" named RUXI with its type and board number; for example
    // {2, 5} at index 0 gives "[c0]", "name = RUX0", "type = 2" and "board = 5".
    for (size_t i = 0; i < carriers.size(); ++i)
        bench << "[c" << i << "]\nbus = pci\nname = RUX" << i << "\ntype = " << carriers[i].type
              << "\nboard = " << carriers[i].number << "\nimage = c" << i << ".img\nsize_exponent = 17\n";
    setenv("RUX_BENCH", File("test.bench").c_str(), 1);
}

void SetupFixture::WriteDriver(const std::string& name, const std::vector<std::string>& types) {
    std::ofstream out(File("ti/drivers/" + name));
    out << "; test driver\n[driver]\nname = " << name << "\n[processor types]\n";
    for (const auto& t : types) out << "type = " << t << "\n";
}

void SetupFixture::DriversBesideUs() {
    fs::create_directories(File("k/Wizard/SpecialCCSDrivers"));
    // Overwriting lets DriversBesideUs run again within one test, as the error cases do once per
    // case.
    fs::copy_file(File("ti/drivers/rux510.dvr"), File("k/Wizard/SpecialCCSDrivers/rux510.dvr"),
                  fs::copy_options::overwrite_existing);
    setenv("Korvella", File("k").c_str(), 1);
}

void SetupFixture::SetProcessor(uint32_t board, uint32_t proc, const char* name, const char* driver,
                                const char* internal, const char* type) {
    // A null name leaves the stored processor name as it is; the three CCS values are always set.
    if (name) m_cfg.SetProcName(board, proc, name);
    m_cfg.SetProcCcsDriver(board, proc, driver);
    m_cfg.SetProcCcsInternal(board, proc, internal);
    m_cfg.SetProcCcsType(board, proc, type);
}

void SetupFixture::EnterChainSystem() {
    // Boards 0, 1 and 2 get the board numbers 5, 6 and 7, which ServerBoards shows as "#5" and
    // "#7".
    WriteBench({{2, 5}, {16, 6}, {2, 7}});
    // Clearing first lets loops enter the system again from no boards.
    m_cfg.ClearAll(true);
    m_cfg.SetBoardCount(3);
    m_cfg.SetBoardName(0, "Alpha");
    m_cfg.SetMaster(0, -1);
    m_cfg.AddTim(0, "TIM-A", 2);
    SetProcessor(0, 0, "DSP_A0", "rux510.dvr", "CPU_A0", "TMS320C6701");
    // The type is lower case here and board 1's driver is upper case; the writer tests expect both
    // to match their upper and lower case forms.
    SetProcessor(0, 1, "DSP_A1", "rux510.dvr", "CPU_A1", "tms320c6701");
    m_cfg.SetBoardName(1, "Beta");
    // Board 1 takes board 0 as its master; -1 marks a board with no master.
    m_cfg.SetMaster(1, 0);
    m_cfg.AddTim(1, "TIM-B", 1);
    SetProcessor(1, 0, "DSP_B0", "RUX510.DVR", "CPU_B0", "TMS320C6201");
    m_cfg.SetBoardName(2, "Gamma");
    m_cfg.SetMaster(2, -1);
    m_cfg.AddTim(2, "TIM-C", 1);
    SetProcessor(2, 0, "DSP_C0", "rux510.dvr", "CPU_C0", "TMS320C6201");
}

std::string SetupFixture::Wizard(uint32_t board) const {
    const fs::path path = File("ti/Wizard" + std::to_string(board) + ".dat");
    return fs::exists(path) ? ReadFileBytes(path) : "<none>";
}

std::string SetupFixture::Lines(const std::vector<std::string>& lines) {
    std::string text;
    // Every line ends in "\n\r", the ending the expected wizard files use.
    for (const auto& l : lines) text += l + "\n\r";
    return text;
}
