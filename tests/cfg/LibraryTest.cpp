// RuxCfg.dll as its callers see it: loaded by name, store and setup writer through
// their interfaces, failures crossing the library border.
#include <gtest/gtest.h>

#include "RuxCfgLoad.h"
#include "SetupFixture.h"

namespace {

using Library = SetupFixture;

TEST_F(Library, BoardSystemRoundTripsAndReachesTheSetup) {
    CRuxCfgLoad lib;
    // Every later call goes through the loaded library, so the test stops if loading failed.
    ASSERT_TRUE(lib.IsLoaded());
    EnterChainSystem();

    IFCfg* cfg = lib.RuxCfgOpen();
    ASSERT_NE(cfg, nullptr);
    const std::string stack = File("system.stk").string();
    EXPECT_EQ(cfg->SaveStack(stack.c_str()), 0);
    // Clearing the store means the TIM name read below can only come from the stack file.
    cfg->ClearAll(true);
    EXPECT_EQ(cfg->LoadStack(stack.c_str()), 0);
    char name[32];
    uint32_t size = sizeof name;
    EXPECT_EQ(cfg->GetTimName(1, 0, name, &size), 0);
    EXPECT_STREQ(name, "TIM-B");

    // A five-byte stack file is too small; the CStackException thrown inside the library reaches
    // the caller with its message intact.
    WriteFileBytes(File("bad.stk"), "12345");
    std::string error;
    try {
        cfg->LoadStack(File("bad.stk").c_str());
    } catch (const CStackException& e) {
        error = e.GetMessage();
    }
    EXPECT_EQ(error, "Stack file to small");

    IFCfgCCS* setup = lib.RuxCfgCCSOpen(&SetupFixture::Notified, 42);
    ASSERT_NE(setup, nullptr);
    setup->WriteSetup();
    // The setup just written matches the store; changing a processor type makes it no longer
    // match.
    EXPECT_TRUE(setup->CheckSetup());
    cfg->SetProcCcsType(2, 0, "TMS320C6701");
    EXPECT_FALSE(setup->CheckSetup());

    unsetenv("TI_DIR");
    DriversBesideUs();
    // With TI_DIR unset and the drivers beside the test, WriteSetup fails, and Raised gives the
    // error as its code and text.
    EXPECT_EQ(Raised([&] { setup->WriteSetup(); }),
              "0x70005: There was an error while creating the CCS configuration file");
    unsetenv("Korvella");

    // The setup writer is closed before the store.
    lib.RuxCfgCCSClose(setup);
    lib.RuxCfgClose(cfg);
}

}  // namespace
