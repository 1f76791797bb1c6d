// The libusb backend on a carrier that umockdev puts on a fake bus: sysfs and
// udev describe it, and every usbfs request libusb makes on its device node is
// answered here by the bench's controller model. Runs under umockdev-wrapper.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <umockdev.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

#include "CyUSBDevice.h"
#include "Fx2Carrier.h"
#include "HwUsb.h"
#include "LibusbBackend.h"
#include "RuxExc.h"

namespace {

// This path matches the BUSNUM, DEVNUM and DEVNAME given to the testbed, and the ioctl handler is
// attached here.
constexpr const char* kDevnode = "/dev/bus/usb/001/002";

// The device side of usbfs: URBs go to the controller model; bulk IN URBs wait
// for an answer, and are given back cancelled when the host discards them.
class UsbfsCarrier {
public:
    // Only a reference is kept, so the carrier must outlive this object. The fixture declares
    // m_carrier before m_usbfs, which makes m_usbfs go first.
    explicit UsbfsCarrier(rux::sim::Fx2Carrier& carrier) : m_carrier(carrier) {}

    // Runs on the handler thread for each ioctl on the device node. Each case completes the client
    // itself and returns TRUE, except when the capabilities argument cannot be resolved, which
    // returns FALSE.
    gboolean Handle(UMockdevIoctlClient* client) {
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        GError* error = nullptr;
        const gulong request = umockdev_ioctl_client_get_request(client);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // A REAPURBNDELAY is logged only if a finished URB was already queued. This keeps
            // libusb's empty polls out of the order the release test checks.
            if (request != USBDEVFS_REAPURBNDELAY || !m_done.empty()) m_log.push_back(request);
        }
        switch (request) {
            case USBDEVFS_GET_CAPABILITIES: {
                UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), &error);
                if (!caps) return FALSE;
                *reinterpret_cast<uint32_t*>(caps->data) = USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
                g_object_unref(caps);
                umockdev_ioctl_client_complete(client, 0, 0);
                return TRUE;
            }
            case USBDEVFS_CLAIMINTERFACE:
                // EBUSY is how the kernel refuses a claim on an interface already held.
                if (m_claimedElsewhere) {
                    umockdev_ioctl_client_complete(client, -1, EBUSY);
                    return TRUE;
                }
                umockdev_ioctl_client_complete(client, 0, 0);
                return TRUE;
            case USBDEVFS_RELEASEINTERFACE:
            case USBDEVFS_CLEAR_HALT:
            case USBDEVFS_RESET:
            case USBDEVFS_SETINTERFACE:
                umockdev_ioctl_client_complete(client, 0, 0);
                return TRUE;
            // These return ENODATA, so no kernel driver is reported on the interface.
            case USBDEVFS_GETDRIVER:
            case USBDEVFS_IOCTL:
                umockdev_ioctl_client_complete(client, -1, ENODATA);
                return TRUE;
            // Submit queues or finishes the URB; the break reaches the success completion after
            // the switch.
            case USBDEVFS_SUBMITURB: Submit(arg); break;
            case USBDEVFS_DISCARDURB:
                // The argument is the URB's address in the client. Discarding succeeds only for a
                // URB still pending; otherwise the client gets -1 with EINVAL.
                umockdev_ioctl_client_complete(client, Discard(*reinterpret_cast<gulong*>(arg->data)) ? 0 : -1, EINVAL);
                return TRUE;
            case USBDEVFS_REAPURB:
            case USBDEVFS_REAPURBNDELAY: {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Pending bulk IN URBs are retried on every reap, so data the carrier produced
                // since, for example after an OUT write, reaches them.
                RetryPending();
                if (m_done.empty()) {
                    // With nothing finished the client gets EAGAIN and polls again.
                    umockdev_ioctl_client_complete(client, -1, EAGAIN);
                    return TRUE;
                }
                Urb urb = m_done.front();
                m_done.pop_front();
                // The argument is where the URB's address goes.
                UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
                // The URB's client address goes into libusb's pointer slot, which tells libusb
                // which of its transfers finished.
                umockdev_ioctl_data_set_ptr(slot, 0, urb.urb);
                umockdev_ioctl_client_complete(client, 0, 0);
                g_object_unref(slot);
                // This drops the references taken when the URB and its buffer were resolved in
                // Submit; a reaped URB is no longer held here.
                g_object_unref(urb.urb);
                g_object_unref(urb.buffer);
                return TRUE;
            }
            default:
                umockdev_ioctl_client_complete(client, -1, ENOTTY);
                return TRUE;
        }
        // Only SUBMITURB gets here.
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    }

    // The number of control URBs submitted so far.
    int ControlRequests() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_controls;
    }
    // The usbfs requests seen, in order (polls that found nothing left out).
    std::vector<gulong> Log() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_log;
    }
    int Count(gulong request) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<int>(std::count(m_log.begin(), m_log.end(), request));
    }
    // Another program holds the interface: the kernel refuses the claim.
    void SetClaimedElsewhere(bool claimed) { m_claimedElsewhere = claimed; }
    // Bulk URBs still waiting for data.
    int PendingUrbs() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<int>(m_pending.size());
    }

private:
    // A URB paired with its data buffer, both resolved into this process. The references are kept
    // until the URB is reaped.
    struct Urb {
        UMockdevIoctlData* urb;
        UMockdevIoctlData* buffer;
        usbdevfs_urb* Raw() const { return reinterpret_cast<usbdevfs_urb*>(urb->data); }
    };

    // The argument is the URB's address; the URB holds the buffer's.
    void Submit(UMockdevIoctlData* arg) {
        // First the URB struct is resolved at the argument's address. Then the buffer it points to
        // is resolved, buffer_length bytes long, from the pointer field inside that struct.
        UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
        auto* raw = reinterpret_cast<usbdevfs_urb*>(urbData->data);
        UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve(urbData, offsetof(usbdevfs_urb, buffer),
                                                                static_cast<gsize>(raw->buffer_length), nullptr);
        Urb urb{urbData, buffer};
        std::lock_guard<std::mutex> lock(m_mutex);
        const uint64_t gen = m_carrier.Generation();
        if (raw->type == USBDEVFS_URB_TYPE_CONTROL) {
            ++m_controls;
            // A control URB's buffer starts with the 8-byte setup packet: request type, request,
            // then value, index and length, each little-endian. The data follows at offset 8. For
            // example, bytes 40 A0 10 E0 00 00 08 00 give value 0xE010, index 0 and length 8.
            uint8_t* setup = buffer->data;
            const auto value = static_cast<uint16_t>(setup[2] | setup[3] << 8);
            const auto index = static_cast<uint16_t>(setup[4] | setup[5] << 8);
            const auto length = static_cast<uint16_t>(setup[6] | setup[7] << 8);
            const rux::usb::UsbResult r = m_carrier.Control(gen, setup[0], setup[1], value, index, setup + 8, length);
            Finish(urb, r);
            return;
        }
        // A bulk URB is tried at once; a bulk IN with nothing to read waits in m_pending.
        if (!Try(urb)) m_pending.push_back(urb);
    }

    // False when a bulk IN finds nothing to read yet.
    bool Try(const Urb& urb) {
        usbdevfs_urb* raw = urb.Raw();
        const rux::usb::UsbResult r =
            m_carrier.Bulk(m_carrier.Generation(), raw->endpoint, urb.buffer->data, raw->buffer_length, 0);
        // A Timeout on an IN endpoint (bit 0x80) means no data yet, because Bulk is called with a
        // time-out of 0. On an OUT endpoint, and for any other status, the URB finishes with
        // whatever the carrier reported.
        if ((raw->endpoint & 0x80) && r.status == rux::usb::UsbStatus::Timeout) return false;
        Finish(urb, r);
        return true;
    }

    void Finish(const Urb& urb, const rux::usb::UsbResult& r) {
        usbdevfs_urb* raw = urb.Raw();
        raw->actual_length = r.moved;
        // A Stall maps to -EPIPE, which libusb reports as a stall; any other failure becomes
        // -EPROTO.
        raw->status = r.ok() ? 0 : (r.status == rux::usb::UsbStatus::Stall ? -EPIPE : -EPROTO);
        m_done.push_back(urb);
    }

    void RetryPending() {
        // Only URBs that finished leave the list; the rest keep their order.
        for (auto it = m_pending.begin(); it != m_pending.end();)
            it = Try(*it) ? m_pending.erase(it) : std::next(it);
    }

    bool Discard(gulong address) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
            // client_addr is the URB's address in the libusb process, the same value DISCARDURB
            // passes.
            if (it->urb->client_addr != address) continue;
            // -ENOENT marks the URB cancelled, with no bytes moved; it still has to be reaped like
            // any other URB.
            it->Raw()->status = -ENOENT;
            it->Raw()->actual_length = 0;
            m_done.push_back(*it);
            m_pending.erase(it);
            return true;
        }
        return false;
    }

    rux::sim::Fx2Carrier& m_carrier;
    std::mutex m_mutex;
    // A list, because finished URBs are removed from anywhere in it. m_done is handed back in
    // completion order.
    std::list<Urb> m_pending;
    std::deque<Urb> m_done;
    int m_controls = 0;
    std::vector<gulong> m_log;
    // Atomic because the test thread sets it while the handler thread reads it without the mutex.
    std::atomic<bool> m_claimedElsewhere{false};
};

// Bridges the GObject signal to the UsbfsCarrier passed as user data when the signal was
// connected.
gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    return static_cast<UsbfsCarrier*>(self)->Handle(client);
}

// Sends a standard GET_DESCRIPTOR straight to the model: request 6 with a device-to-host request
// type. The high byte of value is the descriptor type and the low byte its index, so 0x0100 is the
// device descriptor and 0x0200 is configuration 0. The result is cut to the bytes actually moved.
std::vector<uint8_t> Descriptor(rux::sim::Fx2Carrier& carrier, uint16_t value) {
    std::vector<uint8_t> d(512);
    const rux::usb::UsbResult r =
        carrier.Control(carrier.Generation(), 0x80, 6, value, 0, d.data(), static_cast<uint16_t>(d.size()));
    d.resize(static_cast<size_t>(r.moved));
    return d;
}

class LibusbBackend : public ::testing::Test {
protected:
    void SetUp() override {
        const char* preload = std::getenv("LD_PRELOAD");
        // Without the preload library, libusb would reach the real /dev, so the test is skipped.
        if (!preload || !std::strstr(preload, "umockdev-preload")) GTEST_SKIP() << "needs umockdev-wrapper";
        rux::sim::UsbCarrierConfig config;
        config.name = "Korvella RUX248";
        config.serial = "77";
        m_carrier = std::make_unique<rux::sim::Fx2Carrier>(config, 2);
        m_usbfs = std::make_unique<UsbfsCarrier>(*m_carrier);

        m_bed = umockdev_testbed_new();
        // Sysfs attributes come first, then udev properties, each list ending with nullptr. Vendor
        // 1781 is the one every test looks the carrier up by.
        m_syspath = umockdev_testbed_add_device(
            m_bed, "usb", "1-1", nullptr, "busnum", "1\n", "devnum", "2\n", "speed", "480\n", "idVendor", "1781",
            "idProduct", "0d48", "product", "Korvella RUX248 (sysfs)", "bConfigurationValue", "1", "dev", "189:1", nullptr, "BUSNUM",
            "001", "DEVNUM", "002", "DEVNAME", kDevnode, "DEVTYPE", "usb_device", nullptr);
        // The sysfs descriptors attribute holds the device descriptor followed by the
        // configuration descriptor.
        std::vector<uint8_t> descriptors = Descriptor(*m_carrier, 0x0100);
        const std::vector<uint8_t> config0 = Descriptor(*m_carrier, 0x0200);
        descriptors.insert(descriptors.end(), config0.begin(), config0.end());
        umockdev_testbed_set_attribute_binary(m_bed, m_syspath, "descriptors", descriptors.data(),
                                              static_cast<gint>(descriptors.size()));

        // The node the handler is attached to must exist in the bed.
        gchar* root = umockdev_testbed_get_root_dir(m_bed);
        const std::string node = std::string(root) + kDevnode;
        g_free(root);
        // The parent directories are created, then an empty file that stands as the node.
        g_mkdir_with_parents(std::string(node, 0, node.rfind('/')).c_str(), 0755);
        g_file_set_contents(node.c_str(), "", 0, nullptr);

        // The handler answers on a main loop of its own, while libusb blocks this thread.
        m_context = g_main_context_new();
        m_loop = g_main_loop_new(m_context, FALSE);
        m_handler = umockdev_ioctl_base_new();
        g_signal_connect(m_handler, "handle-ioctl", G_CALLBACK(OnIoctl), m_usbfs.get());
        std::mutex attached;
        // The mutex is locked here and unlocked by the thread once attach has returned. The second
        // lock below therefore waits until m_attached is set.
        attached.lock();
        m_thread = std::thread([this, &attached] {
            // Making m_context the thread default puts the handler's sources on this loop.
            g_main_context_push_thread_default(m_context);
            GError* error = nullptr;
            m_attached = umockdev_testbed_attach_ioctl(m_bed, kDevnode, m_handler, &error);
            attached.unlock();
            g_main_loop_run(m_loop);
            g_main_context_pop_thread_default(m_context);
        });
        attached.lock();
        attached.unlock();
        ASSERT_TRUE(m_attached);
        // The backend is made after the handler is attached, so its first look at the bus finds
        // the fake carrier.
        m_backend = rux::usb::MakeLibusbBackend();
        ASSERT_NE(m_backend, nullptr);
        rux::usb::SetUsbBackend(m_backend.get());
    }

    void TearDown() override {
        // The backend is uninstalled and destroyed while the handler loop still runs, so its last
        // ioctls are answered.
        rux::usb::SetUsbBackend(nullptr);
        m_backend.reset();
        // m_loop is null when SetUp skipped before creating it.
        if (m_loop) {
            g_main_loop_quit(m_loop);
            m_thread.join();
            g_main_loop_unref(m_loop);
            g_main_context_unref(m_context);
        }
        if (m_handler) g_object_unref(m_handler);
        if (m_bed) g_object_unref(m_bed);
        g_free(m_syspath);
    }

    std::unique_ptr<rux::sim::Fx2Carrier> m_carrier;
    std::unique_ptr<UsbfsCarrier> m_usbfs;
    UMockdevTestbed* m_bed = nullptr;
    gchar* m_syspath = nullptr;
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    UMockdevIoctlBase* m_handler = nullptr;
    bool m_attached = false;
    std::thread m_thread;
    std::unique_ptr<rux::usb::UsbBackend> m_backend;
};

}  // namespace

TEST_F(LibusbBackend, FindsTheCarrierByVendorAndReadsItsDescriptors) {
    EXPECT_EQ(m_backend->CountDevices(0x1781), 1);
    // A vendor with no device on the fake bus counts zero.
    EXPECT_EQ(m_backend->CountDevices(0x04B4), 0);
    rux::usb::CCyUSBDevice device(nullptr, 0, true);
    ASSERT_TRUE(device.IsDeviceOpen());
    EXPECT_EQ(device.VendorID, 0x1781);
    EXPECT_EQ(device.ProductID, 0x0D48);
    // Product comes from the model's string descriptor, whereas FriendlyName comes from the sysfs
    // product attribute, which carries the "(sysfs)" suffix.
    EXPECT_STREQ(device.Product, L"Korvella RUX248");  // from the string descriptor
    EXPECT_STREQ(device.SerialNumber, L"77");
    EXPECT_STREQ(device.FriendlyName, "Korvella RUX248 (sysfs)");
    EXPECT_STREQ(device.DeviceName, "usb:1-1");
    EXPECT_EQ(device.USBAddress, 2);
    EXPECT_TRUE(device.bHighSpeed);
    EXPECT_EQ(device.EndPointCount(), 3);
    ASSERT_NE(device.BulkInEndPt, nullptr);
    EXPECT_EQ(device.BulkInEndPt->Address, 0x86);
}

TEST_F(LibusbBackend, ControlAndBulkPipesReachTheController) {
    rux::usb::CCyUSBDevice device(nullptr, 0, true);
    ASSERT_TRUE(device.IsDeviceOpen());
    // A vendor request out and back: the scratch area.
    rux::usb::CCyControlEndPoint& control = *device.ControlEndPt;
    // The same request and value are used first as a write and then as a read, and the bytes must
    // come back unchanged.
    control.ReqCode = 0xA0;
    control.Value = 0xE010;
    control.Direction = 0;
    uint8_t out[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    int len = sizeof out;
    ASSERT_TRUE(control.Transfer(out, &len));
    EXPECT_EQ(len, 8);
    control.Direction = 1;
    uint8_t back[8] = {};
    len = sizeof back;
    ASSERT_TRUE(control.Transfer(back, &len));
    EXPECT_EQ(std::vector<uint8_t>(back, back + 8), std::vector<uint8_t>(out, out + 8));

    // The version word asked for on the OUT pipe comes back on the IN pipe.
    uint8_t ask[4] = {0, 0, 0, 0xC0};
    len = 4;
    ASSERT_TRUE(device.BulkOutEndPt->Transfer(ask, &len));
    // The answer is filled with 0xEE first, so a 0 in the first byte shows it was written by the
    // transfer.
    uint8_t answer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    len = 4;
    device.BulkInEndPt->TimeOut = 1000;
    ASSERT_TRUE(device.BulkInEndPt->Transfer(answer, &len));
    EXPECT_EQ(len, 4);
    EXPECT_EQ(answer[0], 0);
}

TEST_F(LibusbBackend, PendingReadEndsWhenItsPipeIsAborted) {
    rux::usb::CCyUSBDevice device(nullptr, 0, true);
    ASSERT_NE(device.BulkInEndPt, nullptr);
    // The time-out is long enough that only the abort can end this read within 5 seconds.
    device.BulkInEndPt->TimeOut = 20000;
    std::thread aborter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        // The abort discards the pending URB, which comes back with -ENOENT and no data.
        device.BulkInEndPt->AbortPipe();
    });
    uint8_t buffer[4];
    int len = sizeof buffer;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(device.BulkInEndPt->Transfer(buffer, &len));
    aborter.join();
    EXPECT_EQ(len, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    // A read that nobody answers gives up at its time-out.
    device.BulkInEndPt->TimeOut = 50;
    len = sizeof buffer;
    EXPECT_FALSE(device.BulkInEndPt->Transfer(buffer, &len));
    EXPECT_EQ(len, 0);
}

TEST_F(LibusbBackend, HotplugListenersHearDeparturesAndArrivals) {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<bool, uint16_t>> heard;
    const int handle = m_backend->AddHotplugListener({0x1781}, [&](bool arrived, uint16_t vendor) {
        std::lock_guard<std::mutex> lock(mutex);
        heard.emplace_back(arrived, vendor);
        changed.notify_all();
    });
    auto waitFor = [&](size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return heard.size() >= n; });
    };
    // Only changes are told: the carrier already present is not an arrival.
    umockdev_testbed_uevent(m_bed, m_syspath, "remove");
    ASSERT_TRUE(waitFor(1));
    umockdev_testbed_uevent(m_bed, m_syspath, "add");
    ASSERT_TRUE(waitFor(2));
    m_backend->RemoveHotplugListener(handle);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(heard, (std::vector<std::pair<bool, uint16_t>>{{false, 0x1781}, {true, 0x1781}}));
}

// The interface is claimed only when asked for, a refusal is told, and a read
// still pending when it is given back ends before the release reaches the kernel.
TEST_F(LibusbBackend, TheInterfaceIsClaimedOnlyWhenAskedAndReleasedAfterItsTransfers) {
    auto connection = m_backend->Open(0x1781, 0);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->Place(), "1-1");
    EXPECT_EQ(connection->Serial(), "77");
    // Opening a connection alone sends no claim.
    EXPECT_EQ(m_usbfs->Count(USBDEVFS_CLAIMINTERFACE), 0);

    m_usbfs->SetClaimedElsewhere(true);
    EXPECT_FALSE(connection->ClaimInterface());
    m_usbfs->SetClaimedElsewhere(false);
    ASSERT_TRUE(connection->ClaimInterface());

    std::thread reader([&] {
        uint8_t answer[4];
        connection->Bulk(0x86, answer, sizeof answer, 20000);
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Waits up to 5 seconds for the reader's bulk IN URB to become pending.
    while (m_usbfs->PendingUrbs() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(m_usbfs->PendingUrbs(), 1);
    connection->ReleaseInterface();
    // The log is taken before the join, so it shows what happened by the time ReleaseInterface
    // returned.
    const std::vector<gulong> log = m_usbfs->Log();
    reader.join();
    const auto discard = std::find(log.begin(), log.end(), USBDEVFS_DISCARDURB);
    // The search for a reap starts at the discard, so only a reap after it counts. If none is
    // found the end iterator fails the comparison.
    const auto reaped = std::find(discard, log.end(), USBDEVFS_REAPURBNDELAY);
    const auto release = std::find(log.begin(), log.end(), USBDEVFS_RELEASEINTERFACE);
    ASSERT_NE(release, log.end());
    EXPECT_LT(discard, release);
    EXPECT_LT(reaped, release) << "the cancelled read was reaped after the interface went back";
}

// A stalled bulk pipe reports the stall (no data moved) and its halt is cleared on request.
TEST_F(LibusbBackend, AStalledPipeSaysSoAndItsHaltIsCleared) {
    auto connection = m_backend->Open(0x1781, 0);
    ASSERT_NE(connection, nullptr);
    ASSERT_TRUE(connection->ClaimInterface());
    // The carrier's core is held: its firmware stops and the OUT pipe stalls.
    uint8_t hold = 1;
    // Request type 0x40 is a vendor request from host to device.
    ASSERT_TRUE(connection->Control(0x40, 0xA0, 0xE600, 0, &hold, 1, 1000).ok());
    uint8_t words[8] = {};
    const rux::usb::UsbResult r = connection->Bulk(0x02, words, sizeof words, 1000);
    // The -EPIPE status set in Finish comes back as Stall.
    EXPECT_EQ(r.status, rux::usb::UsbStatus::Stall);
    EXPECT_EQ(r.moved, 0);
    EXPECT_TRUE(connection->ResetPipe(0x02));
    // Exactly one CLEAR_HALT reaches usbfs for the reset.
    EXPECT_EQ(m_usbfs->Count(USBDEVFS_CLEAR_HALT), 1);
}
