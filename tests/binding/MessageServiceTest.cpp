/*
 * Tests the message service. A handler set by the program must be called from a separately loaded
 * library that has its own copy of the service. With no handler, ShowMessage writes one line,
 * "caption: text", to stderr and returns the answer of the style's default button.
 * DefaultMessageAnswer's choice is checked case by case.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DynLib.h"
#include "MessageService.h"

namespace {

struct Seen {
    std::string text;
    std::string caption;
    unsigned style;
};
std::vector<Seen> g_seen;

// A null caption is recorded as "(none)". The answer is the int that context points to, so context
// must never be null here.
int AnswerNo(const char* text, const char* caption, unsigned style, void* context) {
    g_seen.push_back({text, caption ? caption : "(none)", style});
    return *static_cast<int*>(context);
}

TEST(MessageService, HandlerSetByTheProgramAnswersInsideALibrary) {
    // The probe keeps its own copy of the service, so this test shows the handler is shared across
    // copies, not per copy.
    void* probe = rux::LoadLibraryByName(BINDING_LIBS "/probe/libMessageProbe.so");
    ASSERT_NE(probe, nullptr) << rux::LastLibraryError();
    auto show = reinterpret_cast<int (*)(const char*, const char*, unsigned)>(
        rux::GetLibrarySymbol(probe, "ProbeShowMessage"));
    ASSERT_NE(show, nullptr);

    int answer = rux::IDNO;
    g_seen.clear();
    rux::SetMessageHandler(AnswerNo, &answer);
    EXPECT_EQ(show("Program: flash busy", "Error", rux::MB_YESNO), rux::IDNO);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].text, "Program: flash busy");
    EXPECT_EQ(g_seen[0].caption, "Error");
    EXPECT_EQ(g_seen[0].style, rux::MB_YESNO);

    // Taking the handler away is seen there too: the library falls back to the default button.
    rux::SetMessageHandler(nullptr);
    // Without a handler, the default second button of YES/NO gives IDNO and a single stderr line.
    testing::internal::CaptureStderr();
    EXPECT_EQ(show("Continue?", "Question", rux::MB_YESNO | rux::MB_DEFBUTTON2), rux::IDNO);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Question: Continue?\n");
    // The removed handler was not called again; only the first box was seen.
    EXPECT_EQ(g_seen.size(), 1u);
    rux::FreeLibraryHandle(probe);
}

TEST(MessageService, WithoutHandlerOneLineAndTheDefaultButton) {
    rux::SetMessageHandler(nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(rux::ShowMessage("first line\nsecond line", nullptr, rux::MB_OKCANCEL | rux::MB_ICONERROR), rux::IDOK);
    // A null caption with the error icon prints "Error", and the newline in the text becomes a
    // space to keep one line.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: first line second line\n");
}

TEST(MessageService, DefaultAnswerFollowsTheDefaultButton) {
    const struct {
        unsigned style;
        int answer;
    } cases[] = {
        {rux::MB_OK, rux::IDOK},
        {rux::MB_OKCANCEL | rux::MB_DEFBUTTON2, rux::IDCANCEL},
        {rux::MB_YESNO, rux::IDYES},
        {rux::MB_YESNO | rux::MB_DEFBUTTON2, rux::IDNO},
        {rux::MB_YESNO | rux::MB_DEFBUTTON3, rux::IDNO},  // no third button: the last one
        {rux::MB_YESNOCANCEL | rux::MB_DEFBUTTON3, rux::IDCANCEL},
        {rux::MB_ABORTRETRYIGNORE | rux::MB_DEFBUTTON2, rux::IDRETRY},
        {rux::MB_RETRYCANCEL | rux::MB_ICONWARNING, rux::IDRETRY},
        {rux::MB_CANCELTRYCONTINUE | rux::MB_DEFBUTTON3, rux::IDCONTINUE},
    };
    // The style is printed in hex on failure so its button and flag bits can be read off.
    for (const auto& c : cases) EXPECT_EQ(rux::DefaultMessageAnswer(c.style), c.answer) << std::hex << c.style;
}

}  // namespace
