// The descriptor reports a board writes for support: the device, its
// configuration with interfaces and endpoints, and its pipes.
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <exception>
#include <memory>
#include <string>

#include "HwUsb.h"
#include "RuxExc.h"
#include "SafeWrite.h"

namespace {
constexpr uint32_t kInvalidFile = 0xE0003;

// A report is gathered in memory and written whole when it is done, under a
// fresh name beside the target: never half a report, never through a link
// planted in the folder.
class Report {
public:
    // The writer gets an empty name when fileName is null, so no string is built from a null
    // pointer, and the short-circuit raises before Open is tried. The target is opened first, so a
    // bad name fails before any memory stream exists.
    explicit Report(const char* fileName) : m_out(fileName ? fileName : "") {
        if (!fileName || !m_out.Open()) RUX_RAISE(kInvalidFile);
        // open_memstream grows its own buffer as the report is printed, and m_text and m_size are
        // only current after a flush or close.
        m_stream = open_memstream(&m_text, &m_size);
        if (!m_stream) RUX_RAISE(kInvalidFile);
    }
    ~Report() {
        // Closing the stream first is what makes m_text and m_size final; reading them earlier
        // would write a truncated report.
        std::fclose(m_stream);
        // As before, a report that cannot be written leaves the old file as it was.
        if (std::uncaught_exceptions() == m_exceptions && m_out.Write(m_text, m_size)) m_out.Commit();
        // The buffer from open_memstream is freed here whether or not it was written.
        std::free(m_text);
    }
    // Copying is removed because two copies would both close the stream, write the file and free
    // the same buffer.
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;
    std::FILE* get() const { return m_stream; }

private:
    rux::SafeWriter m_out;
    std::FILE* m_stream = nullptr;
    char* m_text = nullptr;
    size_t m_size = 0;
    // This is captured when the object is built. A report made while another exception is already
    // unwinding (count 1) still writes when its own destructor sees 1.
    const int m_exceptions = std::uncaught_exceptions();
};

// The strings hold UCS-2 characters from the descriptors; the report is UTF-8.
std::string Narrow(const wchar_t* text) {
    std::string out;
    // Reading stops at a NUL or after kStringChars characters, so a buffer filled to its end stays
    // bounded.
    for (size_t i = 0; i < rux::usb::kStringChars && text[i]; ++i) {
        const auto c = static_cast<uint32_t>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}
}  // namespace

// Each line is printed into the in-memory report, and the file is written only when f goes out of
// scope at the return. A missing or unopenable name raises from the Report constructor instead of
// returning an error code.
int CHwUsb::WriteDeviceReport(const char* fileName) {
    Report f(fileName);
    std::FILE* o = f.get();
    std::fprintf(o, "Device Name: ............................................. %s\n", DeviceName);
    // The release is split into its high and low byte, so 0x0200 prints as 2.00.
    std::fprintf(o, "USB Specification Release Number (bcdUSB): ............... %d.%02d\n", BcdUSB >> 8, BcdUSB & 0xFF);
    std::fprintf(o, "Class code (bDeviceClass): ............................... 0x%02x\n", DevClass);
    std::fprintf(o, "Subclass code (bDeviceSubClass): ......................... 0x%02x\n", DevSubClass);
    std::fprintf(o, "Protocol code (bDeviceProtocol): ......................... 0x%02x\n", DevProtocol);
    std::fprintf(o, "Max packet size for EP0 (bMaxPacketSize0): ............... %d bytes\n", MaxPacketSize);
    std::fprintf(o, "Vendor ID (idVendor): .................................... 0x%04x\n", VendorID);
    std::fprintf(o, "Product ID (idProduct): .................................. 0x%04x\n", ProductID);
    std::fprintf(o, "Device release number (bcdDevice): ....................... %d.%02d\n", BcdDevice >> 8,
                 BcdDevice & 0xFF);
    std::fprintf(o, "Manufacturer (iManufacturer): ............................ %s\n", Narrow(Manufacturer).c_str());
    std::fprintf(o, "Product (iProduct): ...................................... %s\n", Narrow(Product).c_str());
    std::fprintf(o, "Serial Number (iSerialNumber): ........................... %s\n", Narrow(SerialNumber).c_str());
    // A closed device reports zero configurations, whatever NumConfigurations holds.
    std::fprintf(o, "Number of possible configurations (bNumConfigurations): .. %d\n",
                 IsDeviceOpen() ? NumConfigurations : 0);
    return 0;
}

int CHwUsb::WriteConfigurationReport(const char* fileName) {
    Report f(fileName);
    std::FILE* o = f.get();
    std::fprintf(o, "\n**********************************\n");
    // Devices are shown counted from 1, so m_index 0 prints as Device Descriptor: 1.
    std::fprintf(o, "Device  Descriptor: %d\n", m_index + 1);
    std::fprintf(o, "**********************************\n");
    const rux::usb::UsbConfiguration* c = GetConfiguration(m_index);
    // Without a configuration, the return still destroys f, so a report holding only the header is
    // written.
    if (!c) return 0;
    std::fprintf(o, "Size of the descriptor (bLength): ................ %d bytes\n", c->bLength);
    std::fprintf(o, "Configurator descriptor type (bDescriptorType): .. %d\n", c->bDescriptorType);
    std::fprintf(o, "Configuration data length (wTotalLength): ........ %d\n", c->wTotalLength);
    std::fprintf(o, "Number of interfaces (bNumInterfaces): ........... %d\n", c->bNumInterfaces);
    std::fprintf(o, "Configuration number (bConfigurationValue): ...... %d\n", c->bConfigurationValue);
    std::fprintf(o, "Index of string descriptor (iConfiguration): ..... %d\n", c->iConfiguration);
    std::fprintf(o, "Configuration characteristics (bmAttributes): .... 0x%02x\n", c->bmAttributes);
    std::fprintf(o, "Maximum power consumption (MaxPower): ............ %d mA\n", c->MaxPower);
    // Interfaces are numbered by their order in the list, not by bInterfaceNumber.
    int n = 1;
    for (const auto& i : c->Interfaces) {
        std::fprintf(o, "\n++++++++++++++++++++++++++++++++++\n");
        std::fprintf(o, "Interface  Descriptor: %d\n", n++);
        std::fprintf(o, "++++++++++++++++++++++++++++++++++\n");
        std::fprintf(o, "Size of the descriptor (bLength): ............. %d bytes\n", i->bLength);
        std::fprintf(o, "Interface descriptor type (bDescriptorType: ... %d\n", i->bDescriptorType);
        std::fprintf(o, "Interface index (bInterfaceNumber): ........... %d\n", i->bInterfaceNumber);
        std::fprintf(o, "Alternate setting index (bAlternateSetting): .. %d\n", i->bAlternateSetting);
        std::fprintf(o, "Number of endpoints (bNumEndpoints): .......... %d\n", i->bNumEndpoints);
        std::fprintf(o, "Class code (bInterfaceClass): ................. 0x%02x\n", i->bInterfaceClass);
        std::fprintf(o, "Subclass code (bInterfaceSubClass): ........... 0x%02x\n", i->bInterfaceSubClass);
        std::fprintf(o, "Protocol code code (bInterfaceProtocol): ...... 0x%02x\n", i->bInterfaceProtocol);
        std::fprintf(o, "Index of string descriptor (iInterface): ...... %d\n", i->iInterface);
        // Places run from 1 to EndpointPlaces(), so place 0 is left out here, while the pipe
        // report includes it as the control endpoint.
        for (int e = 1; e <= i->EndpointPlaces(); ++e) {
            const rux::usb::CCyUSBEndPoint* ep = i->EndPoints[e];
            std::fprintf(o, "--------------------------------\n");
            std::fprintf(o, "EndPoint  Descriptor: %d\n", e);
            std::fprintf(o, "--------------------------------\n");
            std::fprintf(o, "Size of the descriptor (bLength): ............ %d bytes\n", ep->DscLen);
            std::fprintf(o, "Endpoint descriptor type (bDescriptorType): .. %d\n", ep->DscType);
            std::fprintf(o, "Endpoint address (bEndpointAddress): ......... 0x%02x\n", ep->Address);
            std::fprintf(o, "Endpoint attributes (bmAttributes): .......... 0x%02x\n", ep->Attributes);
            std::fprintf(o, "Maximum packet size (wMaxPacketSize): ........ %d bytes\n", ep->MaxPktSize);
            std::fprintf(o, "Interval for polling endpoints (bInterval): .. %d\n", ep->Interval);
        }
    }
    return 0;
}

int CHwUsb::WritePipeReport(const char* fileName) {
    // Each table has four entries and is indexed by a two-bit field of bmAttributes masked with &
    // 3, so the index stays within 0 to 3.
    static const char* const kSync[] = {"No Synchronization ", "Asynchronous ", "Adaptive ", "Synchronous "};
    static const char* const kType[] = {"Control ", "Isochronous ", "Bulk   ", "Interrupt "};
    static const char* const kUsage[] = {"Data endpoint\t", "Feedback endpoint\t", "Implicit feedback Data endpoint\t",
                                         "Reserved endpoint\t"};
    Report f(fileName);
    std::FILE* o = f.get();
    std::fprintf(o, "\nDEVICE : %d\n", m_index + 1);
    std::fprintf(o, "**************\n");
    const rux::usb::UsbConfiguration* c = GetConfiguration(m_index);
    if (!c) return 0;
    int n = 1;
    for (const auto& i : c->Interfaces) {
        std::fprintf(o, "\nINTERFACE : %d\n", n++);
        std::fprintf(o, "++++++++++++++++++++\n");
        for (int e = 0; e <= i->EndpointPlaces(); ++e) {
            // Place 0 is the control endpoint once an interface is current; before that
            // it is the device's control endpoint all the same.
            const rux::usb::CCyUSBEndPoint* ep = e == 0 ? ControlEndPt : i->EndPoints[e];
            // Empty places are skipped, so the pipe numbers printed can have gaps.
            if (!ep) continue;
            std::fprintf(o, "Pipe %d: ", e);
            // Bits 2-3 select synchronization, bits 0-1 the transfer type and bits 4-5 the usage,
            // so attributes 0x02 print as No Synchronization, Bulk, Data endpoint.
            std::fprintf(o, "%s", kSync[ep->Attributes >> 2 & 3]);
            std::fprintf(o, "%s", kType[ep->Attributes & 3]);
            std::fprintf(o, "%s", kUsage[ep->Attributes >> 4 & 3]);
            // The low four bits of the address are the endpoint number and bit 7 the direction, so
            // 0x81 prints as 1 IN.
            std::fprintf(o, "%d ", ep->Address & 0x0F);
            std::fprintf(o, "%s,\t", (ep->Address & 0x80) ? "IN " : "OUT");
            std::fprintf(o, "MaxPktSize: %d\n", ep->MaxPktSize);
        }
    }
    return 0;
}
