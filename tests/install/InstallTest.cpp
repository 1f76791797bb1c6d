// The installed suite: cmake --install into a temporary prefix and cpack -G DEB,
// once for every case; then the installed programs run from there with no RUX_*
// variable but the bench, the way a user who installed the package runs them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "RuxBuildInfo.h"

namespace fs = std::filesystem;

namespace {

// Exit codes follow the shell's habit: 126 when the child could not enter `dir` or redirect its
// output, 127 when `execvp` failed, and 128 plus the signal number when a signal ended the
// program.
struct Result {
    int exit = -1;  // -1: did not end in time
    std::string out, err;
};

// Reads the whole file unchanged. A missing file leaves the stream failed, so the iterator already
// equals the end and the result is an empty string.
std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// True when `part` occurs anywhere in `text`, so a single substring check stands for a whole line
// or field.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Runs a program in `dir` with the environment of the test less every RUX_*
// variable, plus `extra`; ends it (by its id) when it outlives the deadline.
Result RunProgram(const std::vector<std::string>& argv, const fs::path& dir, const std::map<std::string, std::string>& extra,
           int seconds = 60) {
    // Both capture files live in `dir` itself, so a later run in the same folder overwrites them.
    // The callers here run one program at a time.
    const fs::path out = dir / ".out", err = dir / ".err";
    // Everything up to `_exit` runs only in the child, so changing the folder, the environment and
    // the standard streams never touches the test process.
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        // Names are gathered first and removed afterwards, because `unsetenv` rewrites `environ`
        // while the loop would still be walking it.
        std::vector<std::string> names;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            // The prefix test `rfind(..., 0) == 0` matches only names that begin with RUX_. The
            // name is the text before the first '='.
            if (entry.rfind("RUX_", 0) == 0) names.push_back(entry.substr(0, entry.find('=')));
        }
        for (const std::string& n : names) unsetenv(n.c_str());
        // `extra` is applied after the removal, so a RUX_BENCH passed here survives. Overwrite 1
        // replaces any inherited HOME, PATH or DISPLAY.
        for (const auto& [name, value] : extra) setenv(name.c_str(), value.c_str(), 1);
        if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(126);
        std::vector<char*> args;
        // `execvp` wants `char*` entries. The strings in `argv` stay alive until the exec replaces
        // the process.
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // A bare name such as "ruxflash" is searched in the PATH just set from `extra`, so the
        // installed bin folder answers first.
        execvp(args[0], args.data());
        // Reached only when the exec failed. `_exit` skips the parent's atexit handlers and does
        // not flush stdio buffers copied by the fork.
        _exit(127);
    }
    Result r;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // `WNOHANG` makes `waitpid` return 0 while the child still runs, so the loop polls every 20 ms
    // until it ends or the deadline passes.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            // After SIGKILL, the blocking `waitpid` reaps the child so no zombie is left. `r.exit`
            // stays -1 and the note on standard error gives the limit.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            r.out = ReadText(out);
            r.err = ReadText(err) + "\n(ended after " + std::to_string(seconds) + " s)";
            return r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A normal end gives the program's own code. A program killed by SIGSEGV (11), for example,
    // reports 139.
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = ReadText(out);
    r.err = ReadText(err);
    return r;
}

// Used as the failure message for assertions, so a failing case shows the code and both streams.
std::string Describe(const Result& r) { return "exit " + std::to_string(r.exit) + "\nout: " + r.out + "\nerr: " + r.err; }

// All cases share one install through static members. SetUpTestSuite fills them once, before the
// first case runs.
class Installed : public ::testing::Test {
protected:
    static inline fs::path root, prefix, package, home;
    // Non-empty when the shared setup broke. Each case then fails in SetUp with this text instead
    // of running against a partial install.
    static inline std::string setupFailure;

    // One install and one package for every case: they are the slow part.
    static void SetUpTestSuite() {
        // The process id in the name keeps parallel runs apart. `remove_all` clears anything left
        // by an earlier run with the same id.
        root = fs::path(RUX_BINARY_DIR) / "tests" / "install" / ("work-" + std::to_string(getpid()));
        fs::remove_all(root);
        prefix = root / "prefix";
        home = root / "home";
        fs::create_directories(home);
        // Installs from the build tree with a 120 s limit. The empty `extra` still strips RUX_*
        // variables.
        const Result install =
            RunProgram({RUX_CMAKE, "--install", RUX_BINARY_DIR, "--prefix", prefix.string()}, root, {}, 120);
        if (install.exit != 0) {
            setupFailure = "cmake --install failed: " + Describe(install);
            return;
        }
        // cpack reads the build's own CPackConfig.cmake and writes into root/package; packaging
        // gets 180 s.
        const Result cpack = RunProgram({RUX_CPACK, "--config", std::string(RUX_BINARY_DIR) + "/CPackConfig.cmake", "-G",
                                  "DEB", "-B", (root / "package").string()},
                                 root, {}, 180);
        if (cpack.exit != 0) {
            setupFailure = "cpack failed: " + Describe(cpack);
            return;
        }
        // Keeps a .deb found in the output folder. If there is none, `package` stays empty and the
        // failure is recorded.
        for (const auto& e : fs::directory_iterator(root / "package"))
            if (e.path().extension() == ".deb") package = e.path();
        if (package.empty()) setupFailure = "cpack made no .deb: " + Describe(cpack);
    }
    static void TearDownTestSuite() {
        // When any case failed, the work folder stays behind so the install and package can be
        // inspected.
        if (!::testing::UnitTest::GetInstance()->Failed()) fs::remove_all(root);
    }

    // An ASSERT in SetUp ends the case before its body runs.
    void SetUp() override { ASSERT_TRUE(setupFailure.empty()) << setupFailure; }

    // A user's own folders: no registry, no bench, nothing of the build.
    std::map<std::string, std::string> UserEnvironment() const {
        // PATH puts the installed bin folder first and keeps the system folders for sh, man, bash
        // and dpkg-deb. The XDG folders sit under `home`, so whatever the programs write as
        // settings lands there.
        return {{"HOME", home.string()},
                {"XDG_CONFIG_HOME", (home / ".config").string()},
                {"XDG_DATA_HOME", (home / ".local/share").string()},
                {"XDG_RUNTIME_DIR", (home / "run").string()},
                {"PATH", (prefix / "bin").string() + ":/usr/bin:/bin"}};
    }
    // Path of an installed program under prefix/bin.
    fs::path Bin(const char* program) const { return prefix / "bin" / program; }
    // The installed data folder, prefix/share/korvella.
    fs::path Data() const { return prefix / "share" / "korvella"; }
};

// The expected line is built by joining string literals, e.g. program, then " (", the suite name,
// ") ", the version and a newline.
TEST_F(Installed, EveryProgramTellsItsVersion) {
    for (const char* program : {"ruxflash", "ruxreg", "ruxbench", "RuxFlashUtil"}) {
        const Result r = RunProgram({Bin(program).string(), "--version"}, root, UserEnvironment());
        EXPECT_EQ(r.exit, 0) << program << ": " << Describe(r);
        EXPECT_EQ(r.out, std::string(program) + " (" RUX_SUITE_NAME ") " RUX_VERSION "\n") << program;
    }
}

// Answered before any window exists: a machine without a display gets its answer
// instead of the toolkit's abort.
TEST_F(Installed, RuxFlashUtilAnswersItsCommandLineWithoutADisplay) {
    // Each case lists the arguments after the program name, the expected exit code and a phrase to
    // find.
    const struct {
        std::vector<std::string> args;
        int exit;
        const char* text;  // in standard output for 0, standard error otherwise
    } cases[] = {
        {{"--help"}, 0, "--screenshot FILE"},
        {{"--screenshot"}, 2, "--screenshot needs a file name"},
        {{"--quit"}, 2, "--quit needs --screenshot"},
        {{"--bogus"}, 2, "unknown option '--bogus'"},
    };
    auto env = UserEnvironment();
    // Empty values replace whatever display the test runner had, so the program sees neither X11
    // nor Wayland.
    env["DISPLAY"] = "";
    env["WAYLAND_DISPLAY"] = "";
    for (const auto& c : cases) {
        std::vector<std::string> argv = {Bin("RuxFlashUtil").string()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const Result r = RunProgram(argv, root, env);
        EXPECT_EQ(r.exit, c.exit) << c.args[0] << ": " << Describe(r);
        // A successful case must print its text to standard output; a failing one to standard
        // error.
        EXPECT_TRUE(Contains(c.exit == 0 ? r.out : r.err, c.text)) << c.args[0] << ": " << Describe(r);
    }
}

TEST_F(Installed, RuxflashProgramsAndListsAnImageFromThePath) {
    auto env = UserEnvironment();
    const fs::path work = home / "images";
    fs::create_directories(work);
    // The bitstream is taken from the installed data folder, so a missing install rule fails here.
    const std::string bitstream = (Data() / "bitstreams" / "counter_rux402.bit").string();
    ASSERT_TRUE(fs::exists(bitstream));
    // By name, as a script calls it: the PATH holds only the installed programs.
    const Result create = RunProgram({"ruxflash", "image", "create", "m.img", "--size-exp", "22"}, work, env);
    ASSERT_EQ(create.exit, 0) << Describe(create);
    const Result program = RunProgram({"ruxflash", "image", "program", "m.img", bitstream, "--position", "0", "--comment",
                                "rev B", "--yes"},
                               work, env);
    ASSERT_EQ(program.exit, 0) << Describe(program);
    const Result list = RunProgram({"ruxflash", "image", "list", "m.img", "--json"}, work, env);
    ASSERT_EQ(list.exit, 0) << Describe(list);
    // The JSON listing must carry both the comment given when programming and the bitstream's file
    // name.
    EXPECT_TRUE(Contains(list.out, "\"comment\": \"rev B\"")) << list.out;
    EXPECT_TRUE(Contains(list.out, "counter_rux402.bit")) << list.out;
}

TEST_F(Installed, RuxFlashUtilStartsOnTheShippedBenchWithNothingConfigured) {
    // The user's bench, laid out by the script shipped with it: its module
    // flashes hold a bitstream and record their module type, as they leave the
    // factory, so the first window lists modules with blocks.
    const fs::path benchDir = home / "bench";
    auto env = UserEnvironment();
    // A login session has its runtime folder; carrier claims live there.
    fs::create_directories(env["XDG_RUNTIME_DIR"]);
    fs::permissions(env["XDG_RUNTIME_DIR"], fs::perms::owner_all);
    // The shipped script sets up the bench in `benchDir` and must print only the path of its bench
    // file.
    const Result prepared = RunProgram({"sh", (Data() / "bench" / "prepare-bench.sh").string(), benchDir.string()}, root, env);
    ASSERT_EQ(prepared.exit, 0) << Describe(prepared);
    EXPECT_EQ(prepared.out, (benchDir / "default.bench").string() + "\n");
    // Added after RunProgram strips the RUX_* names, so this is the only RUX variable the programs
    // see.
    env["RUX_BENCH"] = (benchDir / "default.bench").string();
    const struct {
        const char* carrier;
        const char* image;
        const char* moduleType;
    } modules[] = {{"0", "rux402.img", "402"}, {"1", "rux412.img", "412"}, {"2", "rux400usb.img", "400"}};
    for (const auto& m : modules) {
        const Result shown = RunProgram({"ruxflash", "carrier", "show", m.carrier, "--json"}, root, env);
        ASSERT_EQ(shown.exit, 0) << Describe(shown);
        EXPECT_TRUE(Contains(shown.out, "Factory default bitstream")) << shown.out;
        const Result listed = RunProgram({"ruxflash", "image", "list", (benchDir / "images" / m.image).string()}, root, env);
        ASSERT_EQ(listed.exit, 0) << Describe(listed);
        EXPECT_TRUE(Contains(listed.out, std::string("Module type:  ") + m.moduleType)) << listed.out;
    }
    // Run again, it keeps what is there.
    const auto written = fs::last_write_time(benchDir / "images" / "rux402.img");
    ASSERT_EQ(RunProgram({"sh", (Data() / "bench" / "prepare-bench.sh").string(), benchDir.string()}, root, env).exit, 0);
    EXPECT_EQ(fs::last_write_time(benchDir / "images" / "rux402.img"), written);

    // The offscreen platform lets the window render and be captured with no display.
    env["QT_QPA_PLATFORM"] = "offscreen";
    const fs::path picture = home / "window.png";
    const Result r = RunProgram({Bin("RuxFlashUtil").string(), "--screenshot", picture.string(), "--quit"}, root, env, 90);
    ASSERT_EQ(r.exit, 0) << Describe(r);
    const std::string png = ReadText(picture);
    // More than 1000 bytes, and bytes 1 to 3 read "PNG" as the PNG signature requires after its
    // first byte.
    ASSERT_GT(png.size(), 1000u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    // Boxes went to standard error, and so do the libraries' complaints (a
    // description folder not found): the only ones allowed say that the USB
    // driver library is not part of this build.
    std::string err = r.err;
    // Walks standard error line by line. Only lines beginning with "Rux" are checked, and each
    // must mention RuxDrvUsb or be exactly "RuxFlashUtil: Error: 2".
    for (size_t line = 0; line < err.size();) {
        const size_t end = err.find('\n', line);
        const std::string text = err.substr(line, end == std::string::npos ? std::string::npos : end - line);
        if (text.rfind("Rux", 0) == 0) {
            EXPECT_TRUE(Contains(text, "RuxDrvUsb") || text == "RuxFlashUtil: Error: 2") << text;
        }
        // The last line has no newline; without this break, `end + 1` would wrap `npos` around to
        // 0 and the loop would start again.
        if (end == std::string::npos) break;
        line = end + 1;
    }
    // Installed, the program set the manager's bitstream folder to the shipped one.
    const std::string registry = ReadText(home / ".config" / "korvella" / "registry.reg");
    // `canonical` resolves symlinks and ".." parts and throws if the folder is missing. The value
    // must appear quoted, as in "BitstreamPath"="/…/share/korvella/bitstreams".
    EXPECT_TRUE(Contains(registry, "\"BitstreamPath\"=\"" + fs::canonical(Data() / "bitstreams").string() + "\""))
        << registry;
}

// The programs look for their parts relative to where they are installed; the
// install rules must put the parts there.
TEST_F(Installed, PartsLieWhereTheProgramsLookForThem) {
    const fs::path bin = prefix / "bin";
    // RUX_BIN_TO_LIB is the relative step from the bin folder to the library folder, the same step
    // the programs take at run time.
    const fs::path lib = bin / RUX_BIN_TO_LIB;
    for (const char* library : {"libRuxFFManager.so", "libRuxFlashFpga.so", "libRuxDrv.so", "libRuxTimInfo.so",
                                "libRuxDrvUsb.so", "libRuxUsbSim.so"})
        EXPECT_TRUE(fs::exists(lib / library)) << lib / library;
    EXPECT_TRUE(fs::exists(prefix / "lib" / "udev" / "rules.d" / "60-korvella-usb.rules"));
    EXPECT_TRUE(fs::exists(bin / RUX_BIN_TO_DATA / "help" / "RuxFlashUtil.html"));
    EXPECT_TRUE(fs::exists(lib / RUX_LIB_TO_DATA / "tim" / "RUX402.tim"));
    EXPECT_TRUE(fs::exists(bin / RUX_BIN_TO_DATA / "bitstreams"));
}

// The bench's emulated USB bus is a library of its own: the driver that real
// carriers use carries none of it.
TEST_F(Installed, TheUsbDriverHoldsNoSimulator) {
    const fs::path driver = prefix / "bin" / RUX_BIN_TO_LIB / "libRuxDrvUsb.so";
    ASSERT_TRUE(fs::exists(driver));
    // `-C` demangles the symbols, so names such as rux::sim:: appear as plain text to search for.
    const Result nm = RunProgram({"nm", "-C", driver.string()}, prefix, {});
    ASSERT_EQ(nm.exit, 0) << Describe(nm);
    // Guards against passing on nothing: an empty symbol list would contain none of the names.
    EXPECT_FALSE(nm.out.empty());
    for (const char* simulated : {"rux::sim::", "Fx2Carrier", "EmulatedUsbBackend", "DspBootModel", "NorFlash"})
        EXPECT_FALSE(Contains(nm.out, simulated)) << simulated;
}

TEST_F(Installed, ManualPagesRenderWithoutWarnings) {
    const struct {
        const char* program;
        const char* phrase;  // from a command's own --help, or the program's
    } pages[] = {
        {"ruxflash", "ruxflash image program IMAGE FILE --position N [OPTIONS]"},
        {"ruxreg", "ruxreg export KEY FILE [/y]"},
        {"ruxbench", "power BENCH INDEX on|off"},
        {"RuxFlashUtil", "--screenshot FILE"},
    };
    auto env = UserEnvironment();
    // A 200-column page keeps long synopsis lines unwrapped, so each phrase stays on one line.
    // LC_ALL fixes the locale of the output.
    env["MANWIDTH"] = "200";
    env["LC_ALL"] = "C.UTF-8";
    for (const auto& p : pages) {
        const fs::path page = prefix / "share" / "man" / "man1" / (std::string(p.program) + ".1.gz");
        ASSERT_TRUE(fs::exists(page)) << page;
        // `--warnings` makes man print rendering problems to standard error, which must stay
        // empty. `-l` reads the page from the given file.
        const Result r = RunProgram({"man", "--warnings", "-l", page.string()}, root, env);
        EXPECT_EQ(r.exit, 0) << Describe(r);
        EXPECT_EQ(r.err, "") << p.program;
        // The NAME section renders as "program - summary".
        EXPECT_TRUE(Contains(r.out, std::string(p.program) + " - ")) << p.program << ": no NAME line\n" << r.out;
        EXPECT_TRUE(Contains(r.out, p.phrase)) << p.program << ":\n" << r.out;
    }
}

TEST_F(Installed, DesktopEntryIsValidAndItsIconIsInstalled) {
    const fs::path entry = prefix / "share" / "applications" / "korvella-ruxflashutil.desktop";
    const Result r = RunProgram({"desktop-file-validate", entry.string()}, root, UserEnvironment());
    EXPECT_EQ(r.exit, 0) << Describe(r);
    // On a valid entry the validator prints nothing on either stream.
    EXPECT_EQ(r.out + r.err, "");
    const std::string text = ReadText(entry);
    // Newlines on both sides make the key match a whole line, not a prefix of a longer value.
    EXPECT_TRUE(Contains(text, "\nIcon=korvella-ruxflashutil\n"));
    EXPECT_TRUE(Contains(text, "\nExec=RuxFlashUtil\n"));
    const fs::path icons = prefix / "share" / "icons" / "hicolor";
    for (const char* size : {"48x48", "64x64", "128x128", "256x256"}) {
        const std::string png = ReadText(icons / size / "apps" / "korvella-ruxflashutil.png");
        EXPECT_EQ(png.substr(1, 3), "PNG") << size;
    }
    EXPECT_TRUE(Contains(ReadText(icons / "scalable" / "apps" / "korvella-ruxflashutil.svg"), "<svg"));
}

TEST_F(Installed, BashCompletesCommandsOptionsAndFiles) {
    const fs::path work = home / "completion";
    fs::create_directories(work);
    // Three files with one byte each give the file completions something to offer and something to
    // leave out.
    for (const char* f : {"a.img", "b.bit", "notes.txt"}) std::ofstream(work / f) << "x";
    const fs::path script = prefix / "share" / "bash-completion" / "completions" / "ruxflash";
    const struct {
        std::vector<std::string> words;  // the last one is being completed
        std::string expected;
    } cases[] = {
        {{"ruxflash", ""}, "apply carrier crc image plan --help --version"},
        {{"ruxflash", "apply", "--p"}, "--prune"},
        {{"ruxflash", "image", "er"}, "erase erase-block"},
        {{"ruxflash", "image", "program", "--mo"}, "--mode --module-type"},
        {{"ruxflash", "image", "program", "a.img", "b.bit", "--mode", ""}, "basic optimized user"},
        {{"ruxflash", "image", "list", ""}, "a.img"},
        {{"ruxflash", "image", "program", "a.img", ""}, "b.bit"},
        {{"ruxflash", "carrier", ""}, "erase list program select show verify --help"},
        {{"ruxflash", "carrier", "s"}, "select show"},
        {{"ruxflash", "carrier", "show", ""}, ""},
        {{"ruxflash", "carrier", "program", "0", ""}, "b.bit"},
        {{"ruxflash", "carrier", "verify", "0", "b.bit", "--partition", ""}, "0 1 2 3"},
        {{"ruxflash", "carrier", "erase", "0", "--"}, "--all --json --partition --help"},
        {{"ruxflash", "carrier", "program", "0", "b.bit", "--"}, "--comment --json --partition --replace --version --help"},
    };
    for (const auto& c : cases) {
        std::string words;
        // Each word is single-quoted, so the empty word being completed becomes '' and still
        // counts. {"ruxflash", ""} yields " 'ruxflash' ''".
        for (const std::string& w : c.words) words += " '" + w + "'";
        // Sets the words as bash would, with COMP_CWORD on the last index (1 for two words), calls
        // `_ruxflash` and prints COMPREPLY joined by spaces.
        const std::string program = "source '" + script.string() + "'; COMP_WORDS=(" + words +
                                    "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _ruxflash; echo \"${COMPREPLY[*]}\"";
        // `--norc` keeps any startup file out. Running in `work` lets file completion see a.img,
        // b.bit and notes.txt.
        const Result r = RunProgram({"bash", "--norc", "-c", program}, work, UserEnvironment());
        EXPECT_EQ(r.exit, 0) << Describe(r);
        // The comparison is exact, so order matters, and an empty expectation means an empty line.
        EXPECT_EQ(r.out, c.expected + "\n") << words;
    }
}

TEST_F(Installed, PackageHoldsTheSuiteAndDependsOnWhatItLinks) {
    // The listing shows each file with a path beginning "./".
    const Result contents = RunProgram({"dpkg-deb", "--contents", package.string()}, root, UserEnvironment());
    ASSERT_EQ(contents.exit, 0) << Describe(contents);
    // Library entries are matched only by the "/korvella/…" ending, so the test does not depend on
    // the full library folder.
    for (const char* file :
         {"./usr/bin/RuxFlashUtil", "./usr/bin/ruxflash", "./usr/bin/ruxreg", "./usr/bin/ruxbench",
          "/korvella/libRuxFFManager.so", "/korvella/libRuxTimInfo.so", "./usr/share/korvella/tim/RUX402.tim",
          "./usr/share/korvella/bench/default.bench", "./usr/share/korvella/bench/prepare-bench.sh",
          "./usr/share/korvella/help/RuxFlashUtil.html",
          "./usr/share/man/man1/ruxflash.1.gz", "./usr/share/doc/korvella/copyright", "./usr/share/applications/korvella-ruxflashutil.desktop",
          "./usr/share/icons/hicolor/scalable/apps/korvella-ruxflashutil.svg",
          "./usr/share/bash-completion/completions/ruxflash"})
        EXPECT_TRUE(Contains(contents.out, file)) << file;
    // Any path in the package containing ".gitignore" fails the case.
    EXPECT_FALSE(Contains(contents.out, ".gitignore"));

    // `--field` prints one "Name: value" line for each field asked for.
    const Result control = RunProgram({"dpkg-deb", "--field", package.string(), "Package", "Version", "Depends"}, root,
                               UserEnvironment());
    ASSERT_EQ(control.exit, 0) << Describe(control);
    EXPECT_TRUE(Contains(control.out, "Package: korvella\n"));
    EXPECT_TRUE(Contains(control.out, "Version: " RUX_VERSION "\n"));
    // Computed from the binaries, not written by hand.
    EXPECT_TRUE(Contains(control.out, "libqt6widgets6")) << control.out;
    EXPECT_TRUE(Contains(control.out, "libinih1")) << control.out;
}

// A Debian maintainer takes a package only when lintian finds nothing to say.
TEST_F(Installed, PackageIsLintianClean) {
    // `command -v` in the shell returns nonzero when lintian is not on the PATH, and the case is
    // then skipped instead of failed.
    if (std::system("command -v lintian >/dev/null 2>&1") != 0) GTEST_SKIP() << "lintian is not installed";
    const Result r = RunProgram({"lintian", package.string()}, root, UserEnvironment(), 180);
    EXPECT_EQ(r.exit, 0) << Describe(r);
    // lintian marks errors with "E: " and warnings with "W: ". Either one fails the case even when
    // the exit code is 0.
    EXPECT_FALSE(Contains(r.out, "E: ")) << r.out;
    EXPECT_FALSE(Contains(r.out, "W: ")) << r.out;
}

}  // namespace
