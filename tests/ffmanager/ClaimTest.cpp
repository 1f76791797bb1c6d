// Two programs on one carrier, each a real process: the second is refused with
// the holder's name and process id, never writes, and whatever the holder
// reported as written is in the table afterwards and checks out.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "Crc.h"
#include "ManagerFixture.h"
#include "ToolRun.h"

namespace fftest {
namespace {

const std::string kHolder = RUX_BINARY_DIR "/bin/carrier_holder";
const std::string kRuxflash = RUX_BINARY_DIR "/bin/ruxflash";

// A program started with a pipe to its standard input and one from its output.
class OtherProgram {
public:
    explicit OtherProgram(const std::vector<std::string>& args) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            std::vector<char*> argv;
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }
    ~OtherProgram() { Finish(); }

    pid_t Pid() const { return m_pid; }
    void Send(const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(write(m_in, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // The next line it prints, waited for up to a deadline; "" when none came.
    std::string Line() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            if (const size_t nl = m_buffer.find('\n'); nl != std::string::npos) {
                std::string line = m_buffer.substr(0, nl);
                m_buffer.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{m_out, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::string();
            char chunk[256];
            const ssize_t n = read(m_out, chunk, sizeof chunk);
            if (n <= 0) return std::string();
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
    }
    // Closes its input and waits for it to end; its exit status.
    int Finish() {
        if (m_in >= 0) close(m_in);
        m_in = -1;
        if (m_pid <= 0) return m_status;
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        if (m_out >= 0) close(m_out);
        m_out = -1;
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return m_status;
    }
    void Kill() {
        if (m_pid > 0) kill(m_pid, SIGKILL);
        Finish();
    }

private:
    pid_t m_pid = -1;
    int m_in = -1, m_out = -1, m_status = -1;
    std::string m_buffer;
};

class ClaimTest : public ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        WriteImage(0, 12, {});
        WriteImage(1, 13, {});
    }
    std::string HolderOf(int index) {
        void* library = rux::LoadLibraryByName("RuxFFManager.dll");
        auto holder =
            reinterpret_cast<PFN_RuxFFManagerCarrierHolder>(rux::GetLibrarySymbol(library, "RuxFFManagerCarrierHolder"));
        char text[128] = {};
        if (!holder || holder(m_system, kBusPci, index, text, sizeof text) != 1) return std::string();
        return text;
    }
    static std::string Me() { return "test_ffmanager (pid " + std::to_string(getpid()) + ")"; }
};

// The other program takes carrier 0 first: this manager is refused and told
// who holds it, the other carrier stays free, and the block the other program
// reports as committed is in the table with data that checks out.
TEST_F(ClaimTest, ASecondManagerIsRefusedAndTheHoldersBlockSurvives) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool commits;
    };
    const std::vector<Case> cases = {
        {"another manager", {kHolder, "manager", "0", "RUX402"}, true},
        {"the board manager", {kHolder, "board", "0"}, false},
    };
    const std::string file = DataFile("other.dat", 3 * kSector + 5, 9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteImage(0, 12, {});
        OtherProgram other(c.args);
        ASSERT_EQ(other.Line(), "held");
        Recorder recorder;
        EXPECT_EQ(Flash(0, recorder), nullptr);
        EXPECT_EQ(HolderOf(0), "carrier_holder (pid " + std::to_string(other.Pid()) + ")");
        Recorder second;
        EXPECT_NE(Flash(1, second), nullptr) << "another carrier is not held";
        if (c.commits) {
            other.Send("add " + file + " 1");
            EXPECT_EQ(other.Line(), "committed " + std::to_string(kFlashResultDone));
        }
        EXPECT_EQ(other.Finish(), 0);
        Close();

        const std::vector<uint8_t> image = ReadFile(Image(0));
        const StoredTable table = ReadTable(image);
        ASSERT_EQ(table.magic, kFlashTableMagic);
        ASSERT_EQ(table.entries.size(), c.commits ? 1u : 0u);
        if (c.commits) {
            const std::vector<uint8_t> data = ReadFile(file);
            const auto& e = table.entries[0];
            ASSERT_EQ(e.byteCount, data.size());
            EXPECT_TRUE(std::equal(data.begin(), data.end(), image.begin() + e.address));
        }
        // Let go, the carrier is free again.
        Recorder again;
        EXPECT_NE(Flash(0, again), nullptr);
        Close();
    }
}

// This manager holds carrier 0: every other program is refused with this
// program's name and process id, and the image is not touched.
TEST_F(ClaimTest, EveryOtherProgramIsRefusedWhileTheManagerHoldsTheCarrier) {
    const std::string file = DataFile("p.dat", kSector, 3);
    Recorder recorder;
    IFFlash* flash = Flash(0, recorder);
    ASSERT_NE(flash, nullptr);
    ReadAndSelect(flash, recorder, "RUX402");
    const std::vector<uint8_t> before = ReadFile(Image(0));

    for (const auto& args : std::vector<std::vector<std::string>>{{kHolder, "manager", "0", "RUX402"},
                                                                  {kHolder, "board", "0"}}) {
        SCOPED_TRACE(args[1]);
        OtherProgram other(args);
        EXPECT_EQ(other.Line(), "refused " + Me());
        EXPECT_EQ(other.Finish(), 3);
    }
    struct ToolCase {
        std::vector<std::string> args;
        std::string error;
    };
    const std::string image = Image(0).string();
    const std::vector<ToolCase> tools = {
        {{"carrier", "program", "0", file, "--partition", "1"}, "ruxflash: carrier 0 is in use by " + Me() + "\n"},
        {{"carrier", "show", "0"}, "ruxflash: carrier 0 is in use by " + Me() + "\n"},
        {{"image", "program", image, file, "--position", "3", "--yes"},
         "ruxflash: " + image + ": carrier 0 is in use by " + Me() + "\n"},
        {{"image", "list", image}, "ruxflash: " + image + ": carrier 0 is in use by " + Me() + "\n"},
    };
    for (const ToolCase& t : tools) {
        SCOPED_TRACE(t.args[0] + " " + t.args[1]);
        const ToolRun run = RunTool(kRuxflash, t.args);
        EXPECT_EQ(run.exit, 1);
        EXPECT_EQ(run.err, t.error);
    }
    EXPECT_EQ(ReadFile(Image(0)), before);

    // What this manager commits meanwhile is all there.
    flash->AddBlock(2, 1, 0, file.c_str(), "", 1, 0, 0);
    ASSERT_EQ(recorder.Run([&] { return flash->Commit(); }), kFlashResultDone);
    const StoredTable table = ReadTable(ReadFile(Image(0)));
    ASSERT_EQ(table.entries.size(), 1u);
    EXPECT_EQ(table.entries[0].position, 2);
}

// A holder that dies without letting go frees the carrier with its process.
TEST_F(ClaimTest, AClaimEndsWithItsProcess) {
    OtherProgram other({kHolder, "board", "0"});
    ASSERT_EQ(other.Line(), "held");
    Recorder recorder;
    EXPECT_EQ(Flash(0, recorder), nullptr);
    Close();
    other.Kill();
    Recorder again;
    EXPECT_NE(Flash(0, again), nullptr);
}

}  // namespace
}  // namespace fftest
