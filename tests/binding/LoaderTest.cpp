/*
 * Tests the dynamic library binders. Each loader class is constructed with RUX_LIBRARY_PATH
 * pointed at folders of prepared libraries, and the test checks the RUXExc it raises, which
 * entries it binds, how often the library is loaded, and which message boxes appear. SetUp
 * installs CaptureBox as the message handler so every box is recorded instead of shown, and
 * TearDown removes it along with the per-test folder. Raised turns a throwing constructor or Load
 * call into a value the cases can compare.
 */
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "MessageService.h"
#include "RuxCfgLoad.h"
#include "RuxDevConLoad.h"
#include "RuxDrvLoad.h"
#include "RuxDrvUsbLoad.h"
#include "RuxExc.h"
#include "RuxTimInfoLoad.h"

namespace fs = std::filesystem;

namespace {

std::string Libs(const std::string& folders) {
    // "a:b" -> "<libs>/a:<libs>/b"
    std::string out;
    size_t start = 0;
    // Using <= rather than < still takes the segment after the last colon. An empty input
    // therefore gives one entry, "<libs>/", and a trailing colon adds a trailing "<libs>/".
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        if (!out.empty()) out += ':';
        out += std::string(BINDING_LIBS) + "/" + folders.substr(start, end - start);
        start = end + 1;
    }
    return out;
}

// One message box as the handler received it; defaultCaption is true when the caller passed a null
// caption.
struct Box {
    std::string text;
    bool defaultCaption;
    unsigned style;
};
std::vector<Box> g_boxes;

// Every box is appended in order and answered with IDOK, so a loader's report never waits for
// input.
int CaptureBox(const char* text, const char* caption, unsigned style, void*) {
    g_boxes.push_back({text, caption == nullptr, style});
    return rux::IDOK;
}

// The caught RUXExc is returned by value. If nothing is thrown, a non-fatal failure is recorded
// and a default RUXExc is returned, so the caller's field checks still run and fail. Exceptions of
// other types pass through.
template <class F>
RUXExc Raised(F construct) {
    try {
        construct();
    } catch (RUXExc& e) {
        return e;
    }
    ADD_FAILURE() << "nothing was raised";
    return RUXExc{};
}

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name carries the process id and test name, so parallel runs and successive
        // tests never share files. "empty" is a search folder with no libraries in it.
        m_dir = fs::temp_directory_path() /
                ("binding-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir / "empty");
        g_boxes.clear();
        rux::SetMessageHandler(CaptureBox);
    }
    void TearDown() override {
        // Restores the default handler and drops the load log variable so later tests neither
        // record boxes nor append loads.
        rux::SetMessageHandler(nullptr);
        unsetenv("RUX_TEST_LOAD_LOG");
        fs::remove_all(m_dir);
    }
    // Overwrites the search path. The tests switch it between Load calls on the same loader, so
    // each Load is expected to read it afresh.
    static void UseLibraries(const std::string& path) { setenv("RUX_LIBRARY_PATH", path.c_str(), 1); }
    // Counts the "load" lines the libraries' constructor hook appends; a missing log file yields
    // 0.
    int LoadsLogged() const {
        std::ifstream in(m_dir / "loads.log");
        int n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }

    fs::path m_dir;
};

TEST_F(LoaderTest, MissingLibraryRaisesTheLoadersCodeAndName) {
    struct Case {
        const char* unit;
        std::function<void()> construct;
        uint32_t code;
        const char* text;
    };
    const Case cases[] = {
        {"common/RuxDrvLoad.cpp", [] { CRuxDrvLoad l; }, 0x80001, "Could not find RuxDrv.dll"},
        {"common/RuxDrvUsbLoad.cpp", [] { CRuxDrvUsbLoad l; }, 0x80009, "Could not find RuxDrvUsb.dll"},
        {"common/RuxTimInfoLoad.cpp", [] { CRuxTimInfoLoad l; }, 0x80002, "Could not find RuxTimInfo.dll"},
        {"common/RuxCfgLoad.cpp", [] { CRuxCfgLoad l; }, 0x80003, "Could not find RuxCfg.dll"},
        {"common/RuxDevConLoad.cpp", [] { CRuxDevConLoad l; }, 0x80008, "Could not find RuxDevCon.dll"},
    };
    // With no library anywhere on the path, every loader must raise its own code and message and
    // name its own source file.
    UseLibraries((m_dir / "empty").string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit);
        const RUXExc e = Raised(c.construct);
        EXPECT_EQ(e.nError, c.code);
        EXPECT_STREQ(e.szMessage, c.text);
        // szFile must match the loader's unit exactly, nLine must be a real line, and nAddition
        // must stay 0 for a missing library.
        EXPECT_STREQ(e.szFile, c.unit);
        EXPECT_GT(e.nLine, 0);
        EXPECT_EQ(e.nAddition, 0);
    }
}

TEST_F(LoaderTest, FirstMissingEntryInTableOrderIsNamed) {
    struct Case {
        const char* folders;
        std::function<void()> construct;
        uint32_t code;
        const char* text;
    };
    const Case cases[] = {
        {"nostopscan", [] { CRuxDrvLoad l; }, 0x80001, "Could not locate RuxStopScan() function."},
        // RuxGetFactory and RuxOpenBoard are both missing: the earlier in the table is named.
        {"twomissing", [] { CRuxDrvLoad l; }, 0x80001, "Could not locate RuxOpenBoard() function."},
        // The first folder of the search path that has the library wins.
        {"twomissing:nostopscan", [] { CRuxDrvLoad l; }, 0x80001, "Could not locate RuxOpenBoard() function."},
        {"nostopscan:twomissing", [] { CRuxDrvLoad l; }, 0x80001, "Could not locate RuxStopScan() function."},
        {"nodllver", [] { CRuxDrvUsbLoad l; }, 0x80009, "Could not locate RuxUsbGetDLLVer() function."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folders);
        // Libs turns the case's folder list into a search path, and the order of folders decides
        // which copy is found.
        UseLibraries(Libs(c.folders));
        const RUXExc e = Raised(c.construct);
        EXPECT_EQ(e.nError, c.code);
        EXPECT_STREQ(e.szMessage, c.text);
    }
}

TEST_F(LoaderTest, MissingEntryKeepsTheLibraryOnlyForAnExistingLoader) {
    // The full path that dlopen would have recorded for the partial library, used below with
    // RTLD_NOLOAD.
    const std::string partial = Libs("nostopscan") + "/libRuxDrv.so";
    UseLibraries(Libs("nostopscan"));
    Raised([] { CRuxDrvLoad l; });
    // A failed construction leaves no object that could ever release the library.
    EXPECT_EQ(dlopen(partial.c_str(), RTLD_LAZY | RTLD_NOLOAD), nullptr);

    // A loader that succeeded once, then unloaded, is reloaded against the partial library to see
    // what a failing Load leaves behind.
    UseLibraries(Libs("completedrv"));
    CRuxDrvLoad loader;
    loader.Unload();
    UseLibraries(Libs("nostopscan"));
    const RUXExc e = Raised([&] { loader.Load(); });
    EXPECT_STREQ(e.szMessage, "Could not locate RuxStopScan() function.");
    // Unlike construction, a failing Load on a live loader keeps the library. Entries bound before
    // the missing one stay set; the missing one stays null.
    EXPECT_TRUE(loader.IsLoaded());
    EXPECT_NE(loader.RuxStartScan, nullptr);
    EXPECT_EQ(loader.RuxStopScan, nullptr);
}

TEST_F(LoaderTest, ConstructingTwiceLoadsOnce) {
    UseLibraries(Libs("complete"));
    setenv("RUX_TEST_LOAD_LOG", (m_dir / "loads.log").c_str(), 1);
    // The first binder lives on the heap so it can be destroyed while the second is still in use.
    auto first = std::make_unique<CRuxTimInfoLoad>();
    CRuxTimInfoLoad second;
    first->Load();  // already loaded: nothing happens
    EXPECT_EQ(LoadsLogged(), 1);
    // The entry really reaches the loaded library, which answers with its marker pointer 42.
    EXPECT_EQ(second.RuxTimInfoOpen(0), reinterpret_cast<IFTimInfo*>(42));

    // The other binder's reference keeps the library in the process.
    first.reset();
    ASSERT_TRUE(second.IsLoaded());
    EXPECT_EQ(second.RuxTimInfoOpen(0), reinterpret_cast<IFTimInfo*>(42));
    EXPECT_EQ(LoadsLogged(), 1);

    // Unload must clear every entry pointer, checked here on the first and last of the TimInfo
    // set.
    second.Unload();
    EXPECT_FALSE(second.IsLoaded());
    EXPECT_EQ(second.RuxTimInfoOpen, nullptr);
    EXPECT_EQ(second.RuxModLibClose, nullptr);
}

TEST_F(LoaderTest, CompleteLibraryBindsEveryEntry) {
    UseLibraries(Libs("complete"));
    CRuxDevConLoad devcon;
    EXPECT_NE(devcon.RuxDevConOpen, nullptr);
    EXPECT_NE(devcon.RuxDevConClose, nullptr);
    // A complete load shows no message box at all.
    EXPECT_TRUE(g_boxes.empty());
}

TEST_F(LoaderTest, OnlyTheUsbLoaderReportsInMessageBoxes) {
    fs::create_directories(m_dir / "broken");
    // A file that exists but is not an object makes dlopen fail with a different error from a
    // missing file.
    std::ofstream(m_dir / "broken" / "libRuxDrvUsb.so") << "not a shared object\n";
    struct Case {
        std::string path;
        std::function<void()> construct;
        std::vector<std::string> boxes;
    };
    const Case cases[] = {
        // ENOENT: no file anywhere.
        {(m_dir / "empty").string(), [] { CRuxDrvUsbLoad l; }, {"2", "Could not find RuxDrvUsb.dll"}},
        // ENOEXEC: a file that is not a library.
        {(m_dir / "broken").string(), [] { CRuxDrvUsbLoad l; }, {"8", "Could not find RuxDrvUsb.dll"}},
        {Libs("nodllver"), [] { CRuxDrvUsbLoad l; }, {"Could not locate RuxUsbGetDLLVer() function."}},
        {(m_dir / "empty").string(), [] { CRuxDrvLoad l; }, {}},
        {Libs("nostopscan"), [] { CRuxDrvLoad l; }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        g_boxes.clear();
        UseLibraries(c.path);
        Raised(c.construct);
        // ASSERT leaves the whole test on a size mismatch, so the index loop below never reads
        // past c.boxes.
        ASSERT_EQ(g_boxes.size(), c.boxes.size());
        for (size_t i = 0; i < g_boxes.size(); ++i) {
            EXPECT_EQ(g_boxes[i].text, c.boxes[i]);
            // Every recorded box must use the default caption and the single OK button.
            EXPECT_TRUE(g_boxes[i].defaultCaption);
            EXPECT_EQ(g_boxes[i].style, rux::MB_OK);
        }
    }
}

}  // namespace
