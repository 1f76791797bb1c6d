/*
 * Gives each test a fresh folder under the system temporary directory, named by process id, suite
 * and test, and points RUX_REGISTRY at the registry file inside it. TearDown removes both, and the
 * helpers read and write that file's raw bytes.
 */
#include "RegistryTestSupport.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

void RegistryFixture::SetUp() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    m_dir = fs::temp_directory_path() /
            ("registry-" + std::to_string(getpid()) + "-" + info->test_suite_name() + "-" + info->name());
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    setenv("RUX_REGISTRY", RegistryPath().c_str(), 1);
}

void RegistryFixture::TearDown() {
    // Permissions a test took away must not keep the folder from going.
    std::error_code ec;
    fs::permissions(m_dir, fs::perms::owner_all, fs::perm_options::add, ec);
    // The error_code overloads keep cleanup from throwing.
    fs::remove_all(m_dir, ec);
    unsetenv("RUX_REGISTRY");
}

// Reads in binary mode; a missing file yields an empty string.
std::string ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string RegistryFixture::ReadRegistryFile() const { return ReadBytes(RegistryPath()); }

void RegistryFixture::WriteRegistryFile(const std::string& bytes) const {
    std::ofstream(RegistryPath(), std::ios::binary | std::ios::trunc) << bytes;
}
