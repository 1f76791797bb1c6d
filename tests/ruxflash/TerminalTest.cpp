// ruxflash on a terminal: the progress bar is drawn there, and only there.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "RunRuxflash.h"

namespace fs = std::filesystem;

namespace {

// Runs `command` in a shell whose standard input, output and error are a new
// pseudo-terminal, as in a user's terminal window; returns everything it wrote
// there and its exit status (-1 when it had to be stopped).
Result RunOnTerminal(const std::string& command) {
    Result r;
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return r;
    const std::string slaveName = ptsname(master);
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        const int slave = open(slaveName.c_str(), O_RDWR);
        if (slave < 0) _exit(127);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        if (slave > 2) close(slave);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Read until the terminal's last writer is gone; a program that never ends
    // is stopped at the deadline instead of holding up the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    char buffer[4096];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            kill(child, SIGKILL);
            break;
        }
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO once the child and its shell have closed the terminal
        r.err.append(buffer, static_cast<size_t>(n));
    }
    int status = 0;
    waitpid(child, &status, 0);
    close(master);
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// A bench of one PCI carrier and an image file, both in a temporary folder.
class TerminalTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(RUX_BINARY_DIR) / "tmp" / "ruxflash-terminal" /
              (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "." +
               std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "sys/bus/pci/devices");
        std::ofstream(dir / "test.bench") << "[bench]\nlog = bench.log\n\n"
                                             "[a]\nbus = pci\nname = Korvella RUX412\ntype = 14\nboard = 2\n"
                                             "version = 0x0201\nimage = a.img\nsize_exponent = 25\n"
                                             "program_us = 0\nsector_erase_ms = 0\nchip_erase_ms = 0\n";
        std::vector<char> data(0x60000);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13 + (i >> 8));
        std::ofstream(dir / "data.dat", std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(dir);
    }

    static constexpr const char* kEnvironment =
        "HOME=. XDG_CONFIG_HOME=./cfg XDG_STATE_HOME=./state XDG_RUNTIME_DIR=. RUX_REGISTRY=./registry.reg "
        "RUX_SYSFS_ROOT=./sys RUX_BENCH=./test.bench ";

    std::string Command(const std::vector<std::string>& args) const {
        std::string command = "cd " + Quote(dir.string()) + " && " + kEnvironment + Quote(RUX_BINARY_DIR "/bin/ruxflash");
        for (const std::string& a : args) command += " " + Quote(a);
        return command;
    }

    fs::path dir;
};

TEST_F(TerminalTest, ProgressBarIsDrawnOnATerminalOnly) {
    ASSERT_EQ(RunRuxflash(dir, "", {"image", "create", "m.img", "--size-exp", "22"}).exit, 0);
    struct Case {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"image program", {"image", "program", "m.img", "data.dat", "--position", "0"}},
        {"carrier program", {"carrier", "program", "0", "data.dat", "--partition", "1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result terminal = RunOnTerminal(Command(c.args));
        ASSERT_EQ(terminal.exit, 0) << terminal.err;
        // Redrawn in place, full at the end, and the line closed after it.
        EXPECT_NE(terminal.err.find("\r["), std::string::npos) << terminal.err;
        const size_t full = terminal.err.rfind("] 100%");
        ASSERT_NE(full, std::string::npos) << terminal.err;
        EXPECT_NE(terminal.err.find('\n', full), std::string::npos) << "the bar's line is left open";

        // The same command again into files, as a script runs it: no bar.
        std::vector<std::string> again = c.args;
        if (c.args[0] == "carrier") again.push_back("--replace");
        else again.push_back("--yes");
        const Result script = RunRuxflash(dir, kEnvironment, again);
        ASSERT_EQ(script.exit, 0) << script.err;
        EXPECT_EQ(script.err.find('['), std::string::npos) << script.err;
    }
}

}  // namespace
