// The program's texts and arithmetic, case by case.
#include <QtTest>

#include "Presentation.h"

using namespace flashutil;

class RulesTest : public QObject {
    Q_OBJECT
private slots:
    void sizeText_data();
    void sizeText();
    void usageTexts_data();
    void usageTexts();
    void writeRunPercent_data();
    void writeRunPercent();
    void addPosition_data();
    void addPosition();
    void deleteIndexes();
    void reconfigureAddress_data();
    void reconfigureAddress();
    void protectedRow_data();
    void protectedRow();
    void moduleNames_data();
    void moduleNames();
    void blockColumns();
    void exceptionText_data();
    void exceptionText();
    void splashLayout_data();
    void splashLayout();
    void folderOfBlockFile_data();
    void folderOfBlockFile();
};

// Sizes switch unit at 1024 and at 1048576 bytes and keep one decimal from KB up, rounding rather
// than cutting: 1048575 bytes is 1023.999 KB and reads "1024.0KB", not "1.0MB", and 4294967295,
// the largest 32-bit value, is 4095.999 MB and reads "4096.0MB".
void RulesTest::sizeText_data() {
    QTest::addColumn<quint32>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0u << "0B";
    QTest::newRow("1023") << 1023u << "1023B";
    QTest::newRow("1024") << 1024u << "1.0KB";
    QTest::newRow("1048575") << 1048575u << "1024.0KB";
    QTest::newRow("1048576") << 1048576u << "1.0MB";
    QTest::newRow("16 MiB") << 16777216u << "16.0MB";
    // 1572864 is 1.5 MiB and 52429 a shade over 0.05 MiB, so these 1625293 bytes are 1.550000 MiB
    // and must round up to "1.6MB".
    QTest::newRow("rounded") << 1572864u + 52429u << "1.6MB";
    QTest::newRow("largest") << 0xFFFFFFFFu << "4096.0MB";
}

void RulesTest::sizeText() {
    QFETCH(quint32, bytes);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(SizeText(bytes)), text);
}

// Each row gives the four lines the usage helper builds. An empty fourth entry means no percentage
// line is expected, which both zero-size rows need, since a percentage of a size of 0 cannot be
// formed.
void RulesTest::usageTexts_data() {
    QTest::addColumn<quint32>("size");
    QTest::addColumn<quint32>("used");
    QTest::addColumn<QStringList>("lines");  // size, used, unused, percentage ("" when not shown)
    // 1048604 is one MiB of block plus the 28 bytes of the table. The 15728612 unused bytes are
    // 14.99997 MiB and read "15.0MB", and 1048604 of 16777216 is 6.25%, shown as "6%".
    QTest::newRow("16 MiB, header and one block")
        << 16777216u << 1048604u
        << QStringList{"The flash provides 16.0MB (16777216 bytes)", "1.0MB (1048604 bytes) have been used",
                       "15.0MB (15728612 bytes) are unused", "6% of the flash is used"};
    QTest::newRow("size unreadable") << 0u << 0u
                                     << QStringList{"The flash provides 0B (0 bytes)", "0B (0 bytes) have been used",
                                                    "0B (0 bytes) are unused", ""};
    // Before a module type is chosen only the table's bytes are known.
    QTest::newRow("size unknown, table counted")
        << 0u << 28u
        << QStringList{"The flash provides 0B (0 bytes)", "28B (28 bytes) have been used", "0B (0 bytes) are unused",
                       ""};
    // 60000000 bytes is 57.22 MiB and the 7108864 left is 6.78 MiB. 60000000 of 67108864 is 89.4%,
    // shown as "89%".
    QTest::newRow("64 MiB nearly full")
        << 67108864u << 60000000u
        << QStringList{"The flash provides 64.0MB (67108864 bytes)", "57.2MB (60000000 bytes) have been used",
                       "6.8MB (7108864 bytes) are unused", "89% of the flash is used"};
}

void RulesTest::usageTexts() {
    QFETCH(quint32, size);
    QFETCH(quint32, used);
    QFETCH(QStringList, lines);
    UsageTexts t = MakeUsageTexts(size, used);
    QCOMPARE(QString::fromStdString(t.size), lines[0]);
    QCOMPARE(QString::fromStdString(t.used), lines[1]);
    QCOMPARE(QString::fromStdString(t.unused), lines[2]);
    // hasPercent must be false exactly when no percentage text is expected; the percentage text is
    // compared only when it is shown.
    QCOMPARE(t.hasPercent, !lines[3].isEmpty());
    if (t.hasPercent) QCOMPARE(QString::fromStdString(t.percent), lines[3]);
}

// Each finished module counts as 100 and the one being written by its own progress, over the
// module count: one of two done with the second at 50 gives (100 + 50) / 2 = 75, and one of three
// done with the second at 0 gives 100 / 3, shown as 33. No modules, or no module being written,
// gives 0.
void RulesTest::writeRunPercent_data() {
    QTest::addColumn<quint32>("total");
    QTest::addColumn<quint32>("done");
    QTest::addColumn<bool>("current");
    QTest::addColumn<quint32>("progress");
    QTest::addColumn<quint32>("percent");
    QTest::newRow("two, second at 50") << 2u << 1u << true << 50u << 75u;
    QTest::newRow("three, second at 0") << 3u << 1u << true << 0u << 33u;
    QTest::newRow("single erase follows the module") << 1u << 0u << true << 42u << 42u;
    QTest::newRow("single erase complete") << 1u << 0u << true << 100u << 100u;
    QTest::newRow("nothing written") << 0u << 0u << true << 50u << 0u;
    QTest::newRow("no module being written") << 2u << 1u << false << 50u << 0u;
}

void RulesTest::writeRunPercent() {
    QFETCH(quint32, total);
    QFETCH(quint32, done);
    QFETCH(bool, current);
    QFETCH(quint32, progress);
    QFETCH(quint32, percent);
    QCOMPARE(WriteRunPercent(total, done, current, progress), percent);
}

// Modes are 0 basic, 1 optimized and 2 user, and -1 stands for a blank entry. A blank entry in
// basic or optimized mode takes one past the largest position in use, whatever their order ({0, 3,
// 1} gives 4); in user mode it stays -1. An entered position is kept, except on an empty flash,
// where the first block takes 0 even in user mode.
void RulesTest::addPosition_data() {
    QTest::addColumn<int>("entered");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QList<int>>("positions");
    QTest::addColumn<int>("chosen");
    QTest::newRow("blank basic follows largest") << -1 << 0 << QList<int>{0, 3, 1} << 4;
    QTest::newRow("blank optimized follows largest") << -1 << 1 << QList<int>{0, 1, 2, 3} << 4;
    QTest::newRow("blank user stays blank") << -1 << 2 << QList<int>{0, 3} << -1;
    QTest::newRow("entered kept") << 2 << 0 << QList<int>{0, 3} << 2;
    QTest::newRow("empty flash, entered 7") << 7 << 0 << QList<int>{} << 0;
    QTest::newRow("empty flash, user mode") << -1 << 2 << QList<int>{} << 0;
}

void RulesTest::addPosition() {
    QFETCH(int, entered);
    QFETCH(int, mode);
    QFETCH(QList<int>, positions);
    QFETCH(int, chosen);
    QCOMPARE(ChooseAddPosition(entered, mode, std::vector<int>(positions.begin(), positions.end())), chosen);
}

// Indexes are used in ascending order, each lowered by the number of rows already removed, because
// every delete shifts the rows below it up: {1, 2, 4} gives 1, 2 - 1 = 1 and 4 - 2 = 2, and the
// unsorted {4, 1, 2} gives the same calls.
void RulesTest::deleteIndexes() {
    QCOMPARE(DeleteIndexes({1, 2, 4}), (std::vector<int>{1, 1, 2}));
    QCOMPARE(DeleteIndexes({4, 1, 2}), (std::vector<int>{1, 1, 2}));
    QCOMPARE(DeleteIndexes({0, 1, 2}), (std::vector<int>{0, 0, 0}));
    // No selected rows give no calls at all.
    QCOMPARE(DeleteIndexes({}), std::vector<int>{});
}

// Reconfigure addresses are slot starts, multiples of 0x800000 from 0 up to 0x3800000. 0x4000000
// is past the last slot, and 0x800100 lies 0x100 bytes into slot 1.
void RulesTest::reconfigureAddress_data() {
    QTest::addColumn<quint32>("address");
    QTest::addColumn<bool>("ok");
    QTest::newRow("0") << 0x0u << true;
    QTest::newRow("slot 1") << 0x800000u << true;
    QTest::newRow("slot 2") << 0x1000000u << true;
    QTest::newRow("last slot") << 0x3800000u << true;
    QTest::newRow("beyond the slots") << 0x4000000u << false;
    QTest::newRow("inside a slot") << 0x800100u << false;
}

void RulesTest::reconfigureAddress() {
    QFETCH(quint32, address);
    QFETCH(bool, ok);
    QCOMPARE(IsReconfigureAddress(address), ok);
}

// A row is protected when protection is on, the name is a model with a default bitstream and the
// row's block sits at position 0. A row is an index into the positions list: a row past the list's
// end counts as protected, while -1 (no selection) and an empty list never do. Of the two USB
// display names, only one counts as a protected model.
void RulesTest::protectedRow_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QList<int>>("positions");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("safe");
    QTest::addColumn<bool>("isProtected");
    QTest::newRow("default bitstream") << 0 << QList<int>{0, 1} << "RUX402" << true << true;
    QTest::newRow("safe mode off") << 0 << QList<int>{0, 1} << "RUX402" << false << false;
    QTest::newRow("other position") << 1 << QList<int>{0, 1} << "RUX402" << true << false;
    QTest::newRow("position 0 in a later row") << 1 << QList<int>{2, 0} << "RUX400 (USB)" << true << true;
    QTest::newRow("row beyond the list") << 5 << QList<int>{3} << "RUX459" << true << true;
    QTest::newRow("no selection") << -1 << QList<int>{0} << "RUX402" << true << false;
    QTest::newRow("no blocks") << 0 << QList<int>{} << "RUX402" << true << false;
    QTest::newRow("model without default") << 0 << QList<int>{0} << "RUX420" << true << false;
    QTest::newRow("USB name not protected") << 0 << QList<int>{0} << "RUX201 (USB)" << true << false;
}

void RulesTest::protectedRow() {
    QFETCH(int, row);
    QFETCH(QList<int>, positions);
    QFETCH(QString, name);
    QFETCH(bool, safe);
    QFETCH(bool, isProtected);
    QCOMPARE(IsProtectedRow(row, std::vector<int>(positions.begin(), positions.end()), name.toStdString(), safe),
             isProtected);
}

// On USB, a leading word before the model name is dropped, and one model is shown with a " (USB)"
// suffix and reports that through the flag. PCI names pass unchanged, and the match is
// case-sensitive, so a lower-case name is left as it is.
void RulesTest::moduleNames_data() {
    QTest::addColumn<QString>("board");
    QTest::addColumn<bool>("usb");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("usbNamed");
    QTest::newRow("USB RUX400 with prefix") << "Korvella RUX400" << true << "RUX400 (USB)" << true;
    QTest::newRow("USB RUX402 keeps its name") << "RUX402" << true << "RUX402" << false;
    QTest::newRow("USB prefix dropped") << "Korvella RUX402" << true << "RUX402" << false;
    QTest::newRow("PCI name unchanged") << "Korvella RUX400" << false << "Korvella RUX400" << false;
    QTest::newRow("case matters") << "korvella rux400" << true << "korvella rux400" << false;
}

void RulesTest::moduleNames() {
    QFETCH(QString, board);
    QFETCH(bool, usb);
    QFETCH(QString, shown);
    QFETCH(bool, usbNamed);
    // The flag starts opposite to the expected value, so the comparison fails unless the helper
    // writes it.
    bool named = !usbNamed;
    QCOMPARE(QString::fromStdString(ModuleDisplayName(board.toStdString(), usb, &named)), shown);
    QCOMPARE(named, usbNamed);
}

// Column order: index, file, type, position, address in upper-case hex, mode, byte count, last
// offset, version major.minor, date, access and comment. Type 0 reads "Bitstream", mode 1
// "optimized", and a false third argument gives "R/W".
void RulesTest::blockColumns() {
    FlashBlockInfo info{};
    info.nType = 0;
    info.nAddrMode = 1;
    info.nAddress = 0x1A0000;
    info.nByteCount = 0x2F3;
    info.nLastOffset = 0x3FF;
    info.nPosition = 3;
    info.nVerMajor = 2;
    info.nVerMinor = 11;
    std::memcpy(info.szComment, "first light", 11);
    std::memcpy(info.szFileName, "/data/top.bit", 13);
    // The date reads day\month\year with the time; the third field appears nowhere in the text,
    // and the fourth is the day.
    info.stDate = FlashDate{2024, 3, 2, 5, 7, 8, 9, 0};
    std::vector<std::string> expected = {"1", "/data/top.bit", "Bitstream", "3", "0x1A0000", "optimized",
                                         "0x2F3", "0x3FF", "2.11", "05\\03\\2024 07:08:09", "R/W", "first light"};
    QCOMPARE(BlockColumnTexts(1, info, false), expected);

    // Type 7 reads "Other", mode 2 "user" and position -1 "N/A", and a true third argument turns
    // the access into "R".
    info.nType = 7;
    info.nAddrMode = 2;
    info.nPosition = -1;
    // A comment filling its whole field has no terminator; the text stops at the field's end.
    std::memset(info.szComment, 'x', sizeof info.szComment);
    std::vector<std::string> other = BlockColumnTexts(0, info, true);
    QCOMPARE(other[2], std::string("Other"));
    QCOMPARE(other[3], std::string("N/A"));
    QCOMPARE(other[5], std::string("user"));
    QCOMPARE(other[10], std::string("R"));
    // A field with no terminator is read up to its full size.
    QCOMPARE(other[11].size(), sizeof info.szComment);
    // Any mode other than 1 and 2 reads "basic".
    info.nAddrMode = 9;
    QCOMPARE(BlockColumnTexts(0, info, false)[5], std::string("basic"));
}

// The helper puts the error text inside a fixed frame, adds the message in parentheses only when
// it is not empty, and names the line and the file, keeping only the part of the path after its
// last backslash.
void RulesTest::exceptionText_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("text");
    QTest::newRow("no detail")
        << "" << "Flash" << "The following exception occured:\n\nNo Tim selected\n\nDetails: line 12 in Flash.";
    QTest::newRow("with detail, directory dropped")
        << "RUX402" << "src\\ffmanager\\System"
        << "The following exception occured:\n\nNo Tim selected (RUX402)\n\nDetails: line 12 in System.";
}

void RulesTest::exceptionText() {
    QFETCH(QString, message);
    QFETCH(QString, file);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(ExceptionText("No Tim selected", message.toLatin1().constData(), 12,
                                                  file.toLatin1().constData())),
             text);
}

void RulesTest::splashLayout_data() {
    QTest::addColumn<int>("legend");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("pictureLeft");
    QTest::addColumn<int>("statusLeft");
    // The window is the wider text plus 50, and each part is centred by integer halving: (350 -
    // 198) / 2 = 76 for the picture and (350 - 200) / 2 = 75 for the status. A picture wider than
    // the window gets a negative left, (171 - 198) / 2 = -13.5, cut toward zero to -13.
    QTest::newRow("legend longer") << 300 << 200 << 350 << 76 << 75;
    QTest::newRow("status longer, narrow picture") << 100 << 121 << 171 << -13 << 25;
}

void RulesTest::splashLayout() {
    QFETCH(int, legend);
    QFETCH(int, status);
    QFETCH(int, width);
    QFETCH(int, pictureLeft);
    QFETCH(int, statusLeft);
    const int h = 13;
    // Picture 198 wide and 193 high with a text height of 13: the picture starts 50 down, the
    // legend one text line below it, the status from 2.5 to 3.5 lines below it, and the window
    // adds four text lines to picture and margin.
    SplashLayout l = ComputeSplashLayout(198, 193, legend, status, h);
    QCOMPARE(l.width, width);
    QCOMPARE(l.height, 193 + 50 + 4 * h);
    QCOMPARE(l.picture.left, pictureLeft);
    QCOMPARE(l.picture.top, 50);
    QCOMPARE(l.legend.left, (width - legend) / 2);
    QCOMPARE(l.legend.top, 50 + 193 + h);
    QCOMPARE(l.status.left, statusLeft);
    QCOMPARE(l.status.top, 50 + 193 + 32);                 // 2.5 x 13 = 32.5, cut
    QCOMPARE(l.status.top + l.status.height, 50 + 193 + 45);  // 3.5 x 13 = 45.5, cut
}

// Both backslash and slash end the folder; a dot inside the folder is not taken for an extension,
// and a bare name has no folder and gives an empty text.
void RulesTest::folderOfBlockFile_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("folder");
    QTest::newRow("windows path") << "D:\\fpga\\top.rev.bit" << "D:\\fpga";
    QTest::newRow("linux path") << "/home/u/fpga/top.bit" << "/home/u/fpga";
    QTest::newRow("dotted folder, no extension") << "/home/u/v1.2/top" << "/home/u/v1.2";
    QTest::newRow("bare name") << "top.bit" << "";
}

void RulesTest::folderOfBlockFile() {
    QFETCH(QString, file);
    QFETCH(QString, folder);
    QCOMPARE(QString::fromStdString(FolderOfBlockFile(file.toStdString())), folder);
}

// QTEST_APPLESS_MAIN runs the slots without creating an application object, since every helper
// tested here is plain arithmetic or text.
QTEST_APPLESS_MAIN(RulesTest)
#include "RulesTest.moc"
