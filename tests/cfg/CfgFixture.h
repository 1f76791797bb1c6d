// A registry file and a folder of its own for every test of the configuration library.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Cfg.h"

class CfgFixture : public ::testing::Test {
public:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path File(const std::string& name) const { return m_dir / name; }
    std::string RegistryPath() const { return File("registry.reg").string(); }
    // Makes the registry file read-only, as a file the user may not change.
    void LockRegistry() const;

    // Two boards: board 0 "Alpha" heads its chain with two processors of module
    // "TIM-A"; board 1 "Beta" joins board 0's chain with one processor.
    void EnterTwoBoardSystem();

    // The processor value that a getter gives, or "<rc>" when it fails.
    std::string ProcText(int32_t (IFCfg::*get)(uint32_t, uint32_t, char*, uint32_t*), uint32_t board, uint32_t proc);
    std::string BoardName(uint32_t board);
    std::string TimName(uint32_t board, uint32_t module);

    CCfg m_cfg;
    std::filesystem::path m_dir;
};

std::string ReadFileBytes(const std::filesystem::path& file);
void WriteFileBytes(const std::filesystem::path& file, const std::string& bytes);
