/*
 * Checks both error-text tables and the helpers that raise error records. GetErrorText and
 * CExc::GetErrorText map a code to a fixed string, and any code not in the table gets a generic
 * text. RUX_RAISE and RaiseRuxExceptText throw a record holding the code, the unit, the line and
 * the message, each cut to fit its field. RethrowCopy throws a copy typed only as the base record.
 * CEXC_RAISE formats a printf-style detail into the message.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "FlashExc.h"
#include "RuxExc.h"

namespace {

// Value-initialised, so every field other than the code is zero.
RUXExc Record(uint32_t code) {
    RUXExc e{};
    e.nError = code;
    return e;
}

struct TextCase {
    uint32_t code;
    const char* text;
};

TEST(SuiteErrorTable, TextsByCode) {
    const TextCase cases[] = {
        {9, "Could not open the Z-Adud device"},
        {0xB0009, "Unknown error."},
        {0x30006, "Unknown error."},
        {0x80005, "Unknown error."},
        {0x80006, "Unknown error."},
        {0x80007, "Unknown error."},
        {0, "Unknown error."},
        {0x30005, "At least one of the sections specified in the .coff file \ncould not be placed in the DSP memory space."},
        {0x50006, "User defined error value.   See 'nAddition' field."},
        {0xF0008, "Wrong flahs address"},
        {0xF000A, "ID doesn't exist"},
        {0xE0009, "Error processing RuxDrvUsb.dll"},
    };
    // On a mismatch the code is printed in hex, the form the table uses.
    for (const auto& c : cases) EXPECT_STREQ(GetErrorText(Record(c.code)), c.text) << std::hex << c.code;
}

TEST(SuiteErrorTable, RaiseFillsRecordWithTableText) {
    try {
        RUX_RAISE(0xF0009);
        FAIL() << "no throw";
    } catch (const RuxExcept& e) {
        EXPECT_EQ(e.nError, 0xF0009u);
        EXPECT_EQ(e.nAddition, 0);
        // A positive line and this file's name in szFile show that the macro records its own call
        // site.
        EXPECT_GT(e.nLine, 0);
        EXPECT_STREQ(e.szMessage, "Error when programming the flash");
        EXPECT_NE(std::string(e.szFile).find("ErrorTablesTest.cpp"), std::string::npos);
    }
}

TEST(SuiteErrorTable, OwnTextAndLongUnitAreTruncated) {
    const std::string longText(3000, 'x');
    try {
        // The same 3000-character text is passed as both message and unit; each comes back as its
        // first 1023 characters, while the line number is kept as given.
        RaiseRuxExceptText(0x80001, longText.c_str(), longText.c_str(), 7);
        FAIL() << "nothing was thrown";
    } catch (const RUXExc& e) {
        EXPECT_EQ(e.nError, 0x80001u);
        EXPECT_EQ(std::string(e.szMessage), longText.substr(0, 1023));
        EXPECT_EQ(std::string(e.szFile), longText.substr(0, 1023));
        EXPECT_EQ(e.nLine, 7);
    }
}

// The original is thrown as RuxExcept, but the copy from RethrowCopy skips the RuxExcept handler
// even though that handler comes first. It lands in the RUXExc handler with its code intact.
TEST(SuiteErrorTable, RethrownCopyIsCaughtAsBaseRecordOnly) {
    bool caughtAsDerived = false;
    bool caughtAsBase = false;
    try {
        try {
            RUX_RAISE(0xF0002);
        } catch (const RUXExc& e) {
            RethrowCopy(e);  // after clean-up
        }
    } catch (const RuxExcept&) {
        caughtAsDerived = true;
    } catch (const RUXExc& e) {
        caughtAsBase = e.nError == 0xF0002;
    }
    EXPECT_FALSE(caughtAsDerived);
    EXPECT_TRUE(caughtAsBase);
}

TEST(ManagerErrorTable, TextsByCode) {
    const TextCase cases[] = {
        {1, "No block signature"},
        {18, "Unknown error"},
        {42, "Unknown error"},
        {44, "Unknown error"},
        {0x10009, "Unknown error"},
        {43, "Bitstreams path entry not found"},
        {45, "This Radaviv app file format is not supported.\nRebuild your application with V3.0 or above"},
        {14, "Application was build without \\ROM flag"},
        {0x10013, "Value not found in TIM file"},
    };
    for (const auto& c : cases) {
        CExc e;
        e.nError = c.code;
        EXPECT_STREQ(e.GetErrorText(), c.text) << c.code;
    }
}

// A fresh record has code 0 and empty strings, with no need for a raise first.
TEST(ManagerErrorTable, DefaultRecordIsEmpty) {
    CExc e;
    EXPECT_EQ(e.nError, 0u);
    EXPECT_STREQ(e.szFile, "");
    EXPECT_STREQ(e.szMessage, "");
}

TEST(ManagerErrorTable, RaiseFormatsDetailWithinItsField) {
    const std::string key(300, 'k');
    try {
        // The 300-character key makes the formatted text longer than the message field. It comes
        // back as its first 127 characters and still starts with the format's own words. The
        // second argument lands in szFile, and the code still maps to its table text.
        CEXC_RAISE(0x10013, "Flash", "Could not find integer value '%s' in TIM file", key.c_str());
        FAIL() << "no throw";
    } catch (CFlashExc& e) {
        EXPECT_EQ(e.nError, 0x10013u);
        EXPECT_STREQ(e.szFile, "Flash");
        EXPECT_EQ(std::strlen(e.szMessage), 127u);
        EXPECT_EQ(std::string(e.szMessage).rfind("Could not find integer value 'kkk", 0), 0u);
        EXPECT_STREQ(e.GetErrorText(), "Value not found in TIM file");
    }
}

}  // namespace
