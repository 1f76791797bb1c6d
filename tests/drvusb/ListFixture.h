// The board list on a bench of emulated carriers written into the test's folder,
// with the libraries a board object binds (the one-board configuration store).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "EmulatedUsbBackend.h"
#include "FactoryUsb.h"
#include "UsbBench.h"

namespace usbtest {

class ListTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = TestFolder();
        const std::string libs = std::string(DRVUSB_FAKE_CFG) + ":" + RUX_BINARY_DIR + "/bin";
        setenv("RUX_LIBRARY_PATH", libs.c_str(), 1);
        setenv("RUX_FIRMWARE_PATH", (fs::path(RUX_SOURCE_DIR) / "data" / "firmware").c_str(), 1);
        setenv("RUX_TIM_PATH", (fs::path(RUX_SOURCE_DIR) / "data" / "tim").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (m_dir / "run").c_str(), 1);
        fs::create_directories(m_dir / "run");
        unsetenv("RUX_FAKE_CFG_BOARD");
    }

    void TearDown() override {
        m_list.reset();
        rux::usb::SetUsbBackend(nullptr);
        m_backend.reset();
    }

    // One kind-0 carrier per name, each with a small quick flash; "-off" after a
    // name starts that carrier unplugged. extra lines go to every carrier.
    void StartBench(const std::vector<std::string>& carriers, const std::string& extra = "") {
        std::string text;
        int n = 0;
        for (std::string name : carriers) {
            const bool off = name.size() > 4 && name.substr(name.size() - 4) == "-off";
            if (off) name.resize(name.size() - 4);
            const std::string id = std::to_string(n++);
            text += "[usb" + id + "]\nbus = usb\nname = " + name + "\nimage = flash" + id +
                    ".img\nsize_exponent = 20\nprogram_us = 0\nsector_erase_ms = 0\nchip_erase_ms = 0\n" +
                    (off ? "power = off\n" : "") + extra;
        }
        m_bench = m_dir / "test.bench";
        WriteText(m_bench, text);
        m_backend = rux::sim::EmulatedUsbBackend::FromBench(m_bench);
        rux::usb::SetUsbBackend(m_backend.get());
        m_list = std::make_unique<rux::usb::CFactoryUsb>();
    }

    UsbBoardInfo Info(unsigned index) {
        UsbBoardInfo info{};
        EXPECT_EQ(m_list->BoardInfo(index, &info), 0);
        return info;
    }

    fs::path m_dir;
    fs::path m_bench;
    std::unique_ptr<rux::sim::EmulatedUsbBackend> m_backend;
    std::unique_ptr<rux::usb::CFactoryUsb> m_list;
};

}  // namespace usbtest
