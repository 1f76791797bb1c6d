// A registry file of its own for every test, in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

class RegistryFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string RegistryPath() const { return (m_dir / "registry.reg").string(); }
    std::string ReadRegistryFile() const;
    void WriteRegistryFile(const std::string& bytes) const;

    std::filesystem::path m_dir;
};

std::string ReadBytes(const std::filesystem::path& file);
