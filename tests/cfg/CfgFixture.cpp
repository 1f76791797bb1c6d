/*
 * Gives each configuration test its own temporary folder, named from the process id, suite and
 * test, and points RUX_REGISTRY at a registry file inside it. Helpers fill m_cfg with a two-board
 * system and read board, module and processor values back as text, turning failures into "<rc>".
 * LockRegistry makes the registry file read-only, so TearDown first gives the owner full rights
 * again and then removes the folder without throwing.
 */
#include "CfgFixture.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Registry.h"

namespace fs = std::filesystem;

void CfgFixture::SetUp() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    m_dir = fs::temp_directory_path() /
            ("cfg-" + std::to_string(getpid()) + "-" + info->test_suite_name() + "-" + info->name());
    // Clears anything left behind by an earlier run with the same id and name.
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    setenv("RUX_REGISTRY", RegistryPath().c_str(), 1);
}

void CfgFixture::TearDown() {
    std::error_code ec;
    // Rights are added back first so a read-only file cannot stop the removal; the error_code
    // keeps both calls from throwing.
    fs::permissions(m_dir, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_dir, ec);
    unsetenv("RUX_REGISTRY");
}

void CfgFixture::LockRegistry() const {
    {
        // The store lives only in this block, so it is gone before the file's permissions change.
        rux::RegistryStore store;
        store.CreateKey("SOFTWARE\\Korvella\\RuxCfg\\Boards");
    }
    fs::permissions(RegistryPath(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

void CfgFixture::EnterTwoBoardSystem() {
    m_cfg.SetBoardCount(2);
    m_cfg.SetBoardName(0, "Alpha");
    // -1 gives board 0 no master; board 1 then takes board 0 as its master.
    m_cfg.SetMaster(0, -1);
    m_cfg.AddTim(0, "TIM-A", 2);
    m_cfg.SetBoardType(0, 7);
    m_cfg.SetBoardName(1, "Beta");
    m_cfg.SetMaster(1, 0);
    m_cfg.AddTim(1, "TIM-B", 1);
    m_cfg.AddTim(1, "", 0);
    const char* names[] = {"DSP_A0", "DSP_A1"};
    for (uint32_t p = 0; p < 2; ++p) {
        m_cfg.SetProcName(0, p, names[p]);
        m_cfg.SetProcCcsDriver(0, p, "rux510.dvr");
        m_cfg.SetProcCcsInternal(0, p, p == 0 ? "CPU_A0" : "CPU_A1");
        m_cfg.SetProcCcsType(0, p, "TMS320C6701");
    }
    m_cfg.SetProcName(1, 0, "DSP_B0");
    m_cfg.SetProcCcsDriver(1, 0, "RUX510.DVR");
    m_cfg.SetProcCcsInternal(1, 0, "CPU_B0");
    m_cfg.SetProcCcsType(1, 0, "TMS320C6201");
}

std::string CfgFixture::ProcText(int32_t (IFCfg::*get)(uint32_t, uint32_t, char*, uint32_t*), uint32_t board,
                                 uint32_t proc) {
    char buffer[256];
    uint32_t size = sizeof buffer;
    // Calls the given IFCfg getter on m_cfg through the member pointer with a 256-byte buffer and
    // its size; a nonzero rc such as -3 becomes "<-3>".
    const int32_t rc = (m_cfg.*get)(board, proc, buffer, &size);
    return rc == 0 ? std::string(buffer) : "<" + std::to_string(rc) + ">";
}

std::string CfgFixture::BoardName(uint32_t board) {
    char buffer[256];
    uint32_t size = sizeof buffer;
    const int32_t rc = m_cfg.GetBoardName(board, buffer, &size);
    return rc == 0 ? std::string(buffer) : "<" + std::to_string(rc) + ">";
}

std::string CfgFixture::TimName(uint32_t board, uint32_t module) {
    char buffer[256];
    uint32_t size = sizeof buffer;
    const int32_t rc = m_cfg.GetTimName(board, module, buffer, &size);
    return rc == 0 ? std::string(buffer) : "<" + std::to_string(rc) + ">";
}

std::string ReadFileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFileBytes(const fs::path& file, const std::string& bytes) {
    // trunc replaces whatever the file held before.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}
