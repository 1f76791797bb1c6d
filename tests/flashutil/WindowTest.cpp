// The real windows with the real manager on a simulated bench made in a temporary
// folder for each test. Boxes are answered by a recorder instead of a person.
#include <QtTest>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTreeWidget>

#include <atomic>
#include <future>
#include <deque>
#include <thread>
#include <functional>
#include <memory>
#include <mutex>

#include "Artwork.h"
#include "Boxes.h"
#include "DlgAdvanced.h"
#include "DlgBlockEdit.h"
#include "DlgTarg.h"
#include "DynLib.h"
#include "HelpWindow.h"
#include "Presentation.h"
#include "RuxBuildInfo.h"
#include "RuxDrv.h"
#include "RuxFlashUtilDlg.h"
#include "SmallWindows.h"

namespace {

// The source tree's root, fixed at build time; the sample bitstream, the data file, the help page
// and the module descriptions are all taken from below it.
const QString kSource = QStringLiteral(RUX_SOURCE_DIR);
const QString kBitstream = kSource + QStringLiteral("/data/bitstreams/counter_rux402.bit");
const QString kDataFile = kSource + QStringLiteral("/data/bitstreams/sine_table.dat");
// Milliseconds allowed for every wait on the program's own threads, such as a module becoming
// ready, a commit ending or a box being asked for.
constexpr int kWait = 30000;

// One simulated carrier of a bench: its flash holds 2^sizeExponent bytes (24 gives 16777216, 26
// gives 64 MiB), and its chip erase takes chipEraseMs milliseconds of real time.
struct Carrier {
    const char* name;
    int sizeExponent;
    int chipEraseMs;
    const char* faults = "";  // extra bench lines, such as fault keys
    bool usb = false;         // an emulated USB carrier instead of a PCI one
};

// Boxes asked for by the program, answered from a script (Yes/OK when it runs out).
class BoxRecorder {
public:
    // Installs itself as the program's box interceptor, so no box reaches the screen while a
    // recorder lives. Each request is logged, stored and handed to the WhenSeen callback, all
    // under the mutex, since boxes arrive from worker threads as well; that callback must
    // therefore never call back into the recorder. Scripted answers are used first in, first out;
    // once they run out, a Yes/No or Yes/No/Cancel box gets Yes and any other box gets OK.
    BoxRecorder() {
        flashutil::SetBoxInterceptor([this](const flashutil::BoxRequest& r) {
            std::lock_guard<std::mutex> g(m_mutex);
            qInfo("box [%s] %s", r.caption.c_str(), r.text.c_str());
            m_boxes.push_back(r);
            if (m_seen) m_seen(r);
            if (m_answers.empty()) {
                unsigned type = r.style & rux::MB_TYPEMASK;
                return type == rux::MB_YESNO || type == rux::MB_YESNOCANCEL ? rux::IDYES : rux::IDOK;
            }
            int a = m_answers.front();
            m_answers.pop_front();
            return a;
        });
    }
    // Clears the interceptor whoever installed it, so only one recorder may be alive at a time.
    ~BoxRecorder() { flashutil::SetBoxInterceptor(nullptr); }
    // Queues one answer for the next box asked for; queued answers are used in the order they were
    // given.
    void Answer(int id) {
        std::lock_guard<std::mutex> g(m_mutex);
        m_answers.push_back(id);
    }
    // Returns a copy, so a caller can go through it while other threads keep adding boxes.
    std::vector<flashutil::BoxRequest> Boxes() {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_boxes;
    }
    // Forgets the recorded boxes but keeps any answers still queued.
    void Clear() {
        std::lock_guard<std::mutex> g(m_mutex);
        m_boxes.clear();
    }
    // Called with each box before it is answered, on the thread that asked for it.
    void WhenSeen(std::function<void(const flashutil::BoxRequest&)> seen) {
        // Replacing the callback, or passing nullptr, takes effect for the next box; a box being
        // answered at that moment holds the lock and finishes first.
        std::lock_guard<std::mutex> g(m_mutex);
        m_seen = std::move(seen);
    }
    // The captions keep the order in which the boxes were asked for, so an index found here also
    // indexes Boxes().
    QStringList Captions() {
        QStringList c;
        for (const auto& b : Boxes()) c << QString::fromStdString(b.caption);
        return c;
    }
    // Warnings and exception boxes of the program.
    QStringList ProgramBoxes() {
        // Only the captions "Warning" and "Exception" count; tests compare this list with an empty
        // one to show that an operation raised no complaint.
        QStringList c;
        for (const auto& b : Boxes())
            if (b.caption == "Warning" || b.caption == "Exception") c << QString::fromStdString(b.text);
        return c;
    }

private:
    std::mutex m_mutex;
    std::vector<flashutil::BoxRequest> m_boxes;
    std::deque<int> m_answers;
    std::function<void(const flashutil::BoxRequest&)> m_seen;
};

// A bench, module descriptions and registry of its own.
class Bench {
public:
    // Builds a private folder holding two module descriptions from the source tree, the USB
    // module's description only when a USB carrier is listed, and two hand-made descriptions: one
    // with a type but no sector size, one with a sector size but no type. Each carrier becomes
    // section c1, c2, ... in the given order, with its flash image at images/cN.img, so a test
    // opens a carrier's image by its place in the list. Tests declare the Bench before the dialog,
    // so the folder outlives the window.
    explicit Bench(const std::vector<Carrier>& carriers, const QString& registryText = QString()) {
        const QString root = m_dir.path();
        QDir().mkpath(root + "/tim");
        QDir().mkpath(root + "/images");
        for (const char* name : {"RUX402", "RUX412"})
            QFile::copy(kSource + "/data/tim/" + name + ".tim", root + "/tim/" + name + ".tim");
        // The module that sits on the USB carriers, only where there are some.
        for (const Carrier& c : carriers)
            if (c.usb) QFile::copy(kSource + "/data/tim/RUX400.tim", root + "/tim/RUX400.tim");
        Write(root + "/tim/NOSECTOR.tim",
              "[Module]\nName = NOSECTOR\nTimType = 777\nComment = a DSP module without flash sectors\n");
        Write(root + "/tim/NOTYPE.tim", "[Module]\nName = NOTYPE\nFlash_SecSize = 0x20000\n");
        QString bench = "[bench]\nlog = bench.log\n";
        int board = 1;
        for (const Carrier& c : carriers) {
            // QString::arg fills the lowest-numbered marker still present, so the six calls fill
            // %1 to %6 in turn; %1 (the board number) appears three times, and %6, written before
            // the name, takes the bus.
            bench += QStringLiteral("\n[c%1]\nbus = %6\nname = %2\ntype = 16\nboard = %1\nversion = 0x0301\n"
                                    "image = images/c%1.img\nsize_exponent = %3\nprogram_us = 1\n"
                                    "sector_erase_ms = 1\nchip_erase_ms = %4\n%5")
                         .arg(board)
                         .arg(QString::fromLatin1(c.name))
                         .arg(c.sizeExponent)
                         .arg(c.chipEraseMs)
                         .arg(QString::fromLatin1(c.faults))
                         .arg(c.usb ? "usb" : "pci");
            ++board;
        }
        Write(root + "/test.bench", bench);
        SetRegistry(registryText);
        // These settings belong to the whole process and stay after the Bench is destroyed; every
        // test that starts the program makes a Bench of its own first.
        qputenv("RUX_BENCH", (root + "/test.bench").toLocal8Bit());
        qputenv("RUX_TIM_PATH", (root + "/tim").toLocal8Bit());
        qputenv("RUX_REGISTRY", (root + "/registry.reg").toLocal8Bit());
        qputenv("XDG_STATE_HOME", (root + "/state").toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", (root + "/run").toLocal8Bit());
        QDir().mkpath(root + "/run");
    }
    // Rewrites the registry file from scratch each time, so a second call drops every value
    // written before. The manager's key gets the sample bitstream folder, and the program's own
    // key gets `values`, which must be complete lines ending in CRLF to follow the header lines.
    void SetRegistry(const QString& values) {
        QString folder = kSource + "/data/bitstreams";
        // A .reg string writes each backslash twice, so a Windows folder keeps its separators when
        // the file is read.
        folder.replace("\\", "\\\\");
        Write(m_dir.path() + "/registry.reg",
              "Windows Registry Editor Version 5.00\r\n\r\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvella\\RUX8002\\RuxFFManager]\r\n"
              "\"BitstreamPath\"=\"" + folder + "\"\r\n\r\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvella\\RUX8002\\RuxFlashUtil]\r\n" +
                  values);
    }
    QString Path() const { return m_dir.path(); }

private:
    // QVERIFY in a void helper records the failure and returns only from the helper; the caller
    // goes on without the file.
    static void Write(const QString& path, const QString& text) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.toUtf8());
    }
    // Removed with everything in it when the Bench is destroyed.
    QTemporaryDir m_dir;
};

// Forwards to the manager's flash object and records the block edits.
class RecordingFlash : public IFFlash {
public:
    // Stands in for the module's flash object until destroyed. The window frees its
    // modules when it shuts down, so a recorder must go before the window does.
    explicit RecordingFlash(TimEntry* entry) : m_entry(entry), m_real(entry->flash) { entry->flash = this; }
    // Puts the manager's own object back into the entry, so the window's shutdown frees that
    // object and never this one.
    ~RecordingFlash() override { m_entry->flash = m_real; }
    // One line per recorded call, in call order. Only AddBlock, EditBlock, RemoveBlock and
    // DeleteBlock are recorded; every other method passes straight through to the real object.
    QStringList calls;
    int ReadFlashInfo() override { return m_real->ReadFlashInfo(); }
    bool IsModified() override { return m_real->IsModified(); }
    bool IsBlockModified(int i) override { return m_real->IsBlockModified(i); }
    bool IsBlockDeleted(int i) override { return m_real->IsBlockDeleted(i); }
    int Commit() override { return m_real->Commit(); }
    int SelectModule(const char* n, int* s) override { return m_real->SelectModule(n, s); }
    void GetModuleType(int* t) override { m_real->GetModuleType(t); }
    void GetFlashState(int* s) override { m_real->GetFlashState(s); }
    int EraseAll() override { return m_real->EraseAll(); }
    int SafeErase() override { return m_real->SafeErase(); }
    void SetCallback(FlashCallback c, intptr_t u) override { m_real->SetCallback(c, u); }
    void GetCallback(FlashCallback* c, intptr_t* u) override { m_real->GetCallback(c, u); }
    void NotifyChanged() override { m_real->NotifyChanged(); }
    void GetBlockCount(int* c) override { m_real->GetBlockCount(c); }
    void AddBlock(int position, int vMaj, int vMin, const char* file, const char* comment, int type, int mode,
                  unsigned address) override {
        // The address is written in lower-case hex with no padding, so 0x1C00000 records as
        // "0x1c00000" and 0 as "0x0".
        calls << QStringLiteral("AddBlock %1 mode %2 address 0x%3").arg(position).arg(mode).arg(address, 0, 16);
        m_real->AddBlock(position, vMaj, vMin, file, comment, type, mode, address);
    }
    void EditBlock(int index, int position, int vMaj, int vMin, int type, const char* comment) override {
        calls << QStringLiteral("EditBlock %1 %2").arg(index).arg(QString::fromLocal8Bit(comment));
        m_real->EditBlock(index, position, vMaj, vMin, type, comment);
    }
    void SetReconfigure(int i, bool f) override { m_real->SetReconfigure(i, f); }
    void GetBlock(int i, FlashBlockInfo* info, char* r) override { m_real->GetBlock(i, info, r); }
    void SetBlockPosition(int i, int p) override { m_real->SetBlockPosition(i, p); }
    void SetBlockVersion(int i, int a, int b) override { m_real->SetBlockVersion(i, a, b); }
    void RemoveBlock(int i) override {
        calls << QStringLiteral("RemoveBlock %1").arg(i);
        m_real->RemoveBlock(i);
    }
    void DeleteBlock(int n) override {
        calls << QStringLiteral("DeleteBlock %1").arg(n);
        m_real->DeleteBlock(n);
    }
    void MoveBlock(int a, int b) override { m_real->MoveBlock(a, b); }
    void SetDefaultBitstream(const char* f) override { m_real->SetDefaultBitstream(f); }
    void GetBitstreamPath(char* b, unsigned* s) override { m_real->GetBitstreamPath(b, s); }
    void GetFlashSize(int* b) override { m_real->GetFlashSize(b); }
    void GetUsedSize(int* b) override { m_real->GetUsedSize(b); }
    CFlashExc* GetLastError() override { return m_real->GetLastError(); }
    bool HasReconfigure() override { return m_real->HasReconfigure(); }

private:
    TimEntry* m_entry;
    IFFlash* m_real;
};

// A manager that has nothing to change for a reconfigure request, and so raises
// no contents-changed notification for it.
class SilentReconfigureFlash : public RecordingFlash {
public:
    using RecordingFlash::RecordingFlash;
    // Drops every reconfigure request without passing it on, so the manager has nothing to report.
    void SetReconfigure(int, bool) override {}
};

// A manager whose worker can no longer serve a commit: it ends the request
// failed at once, without the committed report a worker sends.
class UnservedCommitFlash : public RecordingFlash {
public:
    using RecordingFlash::RecordingFlash;
    // Reports the request finished and failed through the callback the program registered, before
    // returning, and then returns pending; the real manager is never asked to commit, so the
    // failure is the only result the program ever gets.
    int Commit() override {
        FlashCallback callback = nullptr;
        intptr_t user = 0;
        GetCallback(&callback, &user);
        if (callback) callback(kFlashCbFinished, kFlashResultFailed, 0, user);
        return kFlashResultPending;
    }
};

// Counts the commits the program asks for.
class CommitCountingFlash : public RecordingFlash {
public:
    using RecordingFlash::RecordingFlash;
    // Counted before forwarding, so the count rises as soon as the program's call arrives, while
    // the real commit may still be running.
    int Commit() override {
        ++commits;
        return RecordingFlash::Commit();
    }
    std::atomic<int> commits{0};
};

// Returns null when initialisation fails; the window is shown before returning so visibility
// checks on it work.
std::unique_ptr<CRuxFlashUtilDlg> StartProgram() {
    auto dlg = std::make_unique<CRuxFlashUtilDlg>();
    if (!dlg->Initialise()) return nullptr;
    dlg->show();
    return dlg;
}

// True for an empty module list, so a bench without carriers is ready at once.
bool AllReady(CRuxFlashUtilDlg* dlg) {
    for (TimEntry* e = dlg->FirstEntry(); e; e = e->next)
        if (e->state != TimState::Ready) return false;
    return true;
}

// Owns the watchers below until the test that set them ends: a dialog that never
// showed must not leave one behind to fill the next test's dialog.
QObject* DialogWatchers() {
    // Parent of every watcher timer; a function-local static is built on first use and lives until
    // the test program exits.
    static QObject owner;
    return &owner;
}

// Fills the block edit dialog as soon as it is shown, then presses OK. A block
// the manager refuses keeps the dialog open: it is then cancelled, and
// `refused` says so.
void WhenBlockDialogShows(std::function<void(CDlgBlockEdit*)> fill, bool* refused = nullptr) {
    // Polls every 10 ms for the modal block dialog. It must be armed before the click that opens
    // the dialog, because that click returns only once the dialog closes; the timer's slot then
    // runs inside the dialog's own event loop. After accept, a dialog still visible means the
    // program refused the entry, and it is then rejected so the click can return.
    auto* timer = new QTimer(DialogWatchers());
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, fill, refused] {
        auto* dlg = qobject_cast<CDlgBlockEdit*>(QApplication::activeModalWidget());
        if (!dlg) return;
        timer->stop();
        timer->deleteLater();
        fill(dlg);
        dlg->accept();
        // `refused` is written inside the dialog's loop, so the caller can read it as soon as the
        // click returns.
        if (refused) *refused = dlg->isVisible();
        if (dlg->isVisible()) dlg->reject();
    });
    timer->start();
}

// Runs `check` on the first modal dialog of type T shown, then closes it.
template <typename T>
void WhenDialogShows(std::function<void(T*)> check) {
    // The same polling for any modal dialog type; `check` runs first, and the dialog is rejected
    // only if `check` left it open.
    auto* timer = new QTimer(DialogWatchers());
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, check] {
        auto* dlg = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!dlg) return;
        timer->stop();
        timer->deleteLater();
        check(dlg);
        if (dlg->isVisible()) dlg->reject();
    });
    timer->start();
}

// The letters after "&" in the texts of the visible buttons and check boxes below `w`.
QStringList Mnemonics(QWidget* w) {
    QStringList letters;
    for (QAbstractButton* b : w->findChildren<QAbstractButton*>()) {
        // Buttons hidden within `w`, such as those on the tab page not shown, are skipped, so each
        // page is checked on its own.
        if (!b->isVisibleTo(w)) continue;
        const QString text = b->text();
        const int at = text.indexOf(QLatin1Char('&'));
        // Only the first "&" of a text is looked at, and an "&" at the very end gives no letter.
        if (at >= 0 && at + 1 < text.size()) letters << text.mid(at + 1, 1).toLower();
    }
    return letters;
}

// The factory bitstream's bytes at the start of the module flash image.
QByteArray FlashStart(const QString& image, int bytes) {
    // Returns an empty array when the image cannot be opened, which never equals bytes read
    // before.
    QFile f(image);
    if (!f.open(QIODevice::ReadOnly)) return QByteArray();
    return f.read(bytes);
}

// Returns an empty list when the row does not exist.
QStringList RowTexts(QTreeWidget* list, int row) {
    QStringList t;
    QTreeWidgetItem* item = list->topLevelItem(row);
    for (int c = 0; item && c < list->columnCount(); ++c) t << item->text(c);
    return t;
}

// Does nothing unless the screenshot folder variable is set; pending events run first, so the grab
// shows the latest layout and texts.
void Screenshot(QWidget* w, const QString& name) {
    QByteArray dir = qgetenv("RUX_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    QApplication::processEvents();
    w->grab().save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
}

}  // namespace

class WindowTest : public QObject {
    Q_OBJECT
private:
    // Picks a board type for the current module as a user would and waits for the analysis.
    void ChooseBoardType(CRuxFlashUtilDlg* dlg, const QString& type) {
        // Selects the type as a user would and calls the page's handler for it directly, then
        // waits until every module is ready and the current one knows its type, since that result
        // arrives after the call returns.
        QComboBox* types = dlg->ContentsPage()->BoardTypes();
        int index = types->findText(type);
        QVERIFY(index >= 0);
        types->setCurrentIndex(index);
        dlg->ContentsPage()->OnBoardType(index);
        QTRY_VERIFY_WITH_TIMEOUT(AllReady(dlg) && dlg->CurrentTim()->timTypeKnown, kWait);
        QApplication::processEvents();
    }
    // Fills every field the dialog offers with a fixed version of 1.2. Mode indexes are 0 basic, 1
    // optimized and 2 user, and an empty position leaves the choice to the program.
    void AddBlock(CRuxFlashUtilDlg* dlg, const QString& file, const QString& position, int mode,
                  const QString& comment = QString()) {
        WhenBlockDialogShows([=](CDlgBlockEdit* b) {
            b->FileEdit()->setText(file);
            b->PositionEdit()->setText(position);
            b->ModeList()->setCurrentIndex(mode);
            b->MajorEdit()->setText("1");
            b->MinorEdit()->setText("2");
            b->CommentEdit()->setPlainText(comment);
        });
        dlg->ContentsPage()->AddButton()->click();
        QApplication::processEvents();
    }
    // Waits for initialisation and for every module to be ready. On a timeout each module's state
    // is logged and null is returned, so the caller's QVERIFY fails with that record in the log.
    std::unique_ptr<CRuxFlashUtilDlg> StartAndWait() {
        auto dlg = StartProgram();
        if (dlg) (void)QTest::qWaitFor([&] { return dlg->Initialised() && AllReady(dlg.get()); }, kWait);
        QApplication::processEvents();
        if (dlg && !(dlg->Initialised() && AllReady(dlg.get()))) {
            for (TimEntry* e = dlg->FirstEntry(); e; e = e->next)
                qInfo("module %s still in state %d", e->name.c_str(), int(e->state.load()));
            return nullptr;
        }
        return dlg;
    }

    // Holds the session's own settings, made once before the first test.
    QTemporaryDir m_home;

private slots:
    // none.bench is never created, so a test that makes no Bench sees no carriers at all.
    void initTestCase() {
        // Nothing a test does may reach the user's registry, bench or descriptions.
        qputenv("RUX_REGISTRY", (m_home.path() + "/registry.reg").toLocal8Bit());
        qputenv("XDG_STATE_HOME", (m_home.path() + "/state").toLocal8Bit());
        qputenv("RUX_BENCH", (m_home.path() + "/none.bench").toLocal8Bit());
        qputenv("RUX_TIM_PATH", m_home.path().toLocal8Bit());
    }
    // Only direct children are looked for; every watcher is made with the owner as its parent.
    void cleanup() { qDeleteAll(DialogWatchers()->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly)); }
    void startupFillsTreeAndHidesSplash();
    void noBoardsLeavesOnlyTheRoot();
    void boardTypeListHoldsFpgaDescriptionsOnly();
    void addCommitReachesTheFlash();
    void writeRunCommitsModulesTogether();
    void addChoosesThePosition();
    void deleteSeveralRows();
    void editChoosesTheCall_data();
    void editChoosesTheCall();
    void safeModeProtectsTheDefaultBitstream_data();
    void safeModeProtectsTheDefaultBitstream();
    void advancedPageShowsTheFlashSize();
    void closePaths_data();
    void closePaths();
    void failedOperationShowsTheManagersRecord();
    void failedCommitSaysSoAndKeepsTheBlock();
    void failedModuleOfAWriteRunIsNamed();
    void textsFitAndTheListGrowsWithTheWindow();
    void lostTableIsOfferedBack();
    void blockDialogRules();
    void reconfigureNeedsASlotStart_data();
    void reconfigureNeedsASlotStart();
    void silentReconfigureKeepsListsApart();
    void eraseReachesTheFlash_data();
    void eraseReachesTheFlash();
    void helpOpensTheTopic();
    void boxFromAWorkerThread();
    void usbCarrierIsListedAndCommitted();
    void blockThatCannotFitIsRefusedAtAdd();
    void safeModeKeepsTheFactoryBitstream_data();
    void safeModeKeepsTheFactoryBitstream();
    void unreadableModuleSaysWhy();
    void keyboardAndCaptions();
    void textsNameTheModuleAndVersion();
};

// Two carriers are listed under one root in the bench's order, the first module is chosen, and
// start-up raises no warning or exception box.
void WindowTest::startupFillsTreeAndHidesSplash() {
    Bench bench({{"RUX402", 25, 100}, {"Korvella RUX412 on RUX8002", 24, 100}});
    BoxRecorder boxes;
    auto dlg = StartAndWait();
    QVERIFY(dlg);
    QTRY_VERIFY(!dlg->Splash()->isVisible());
    QTreeWidget* tree = dlg->Tree();
    QCOMPARE(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* root = tree->topLevelItem(0);
    QCOMPARE(root->text(0), QStringLiteral("FPGA modules"));
    QCOMPARE(root->childCount(), 2);
    QCOMPARE(root->child(0)->text(0), QStringLiteral("RUX402"));
    QCOMPARE(root->child(1)->text(0), QStringLiteral("Korvella RUX412 on RUX8002"));
    QCOMPARE(tree->currentItem(), root->child(0));
    QCOMPARE(boxes.ProgramBoxes(), QStringList());
    QVERIFY(dlg->ContentsPage()->AddButton()->isEnabled());
    Screenshot(dlg.get(), "startup");
}

void WindowTest::noBoardsLeavesOnlyTheRoot() {
    Bench bench({});
    BoxRecorder boxes;
    // StartProgram rather than StartAndWait: only the tree's filling is waited for here.
    auto dlg = StartProgram();
    QVERIFY(dlg);
    QTRY_VERIFY_WITH_TIMEOUT(dlg->Tree()->topLevelItemCount() == 1, kWait);
    QTRY_VERIFY(!dlg->Splash()->isVisible());
    QCOMPARE(dlg->Tree()->topLevelItem(0)->childCount(), 0);
    // Not even the USB driver library speaks up when no USB carrier is there.
    QCOMPARE(boxes.Captions(), QStringList());
    // With no module at all, Add and Erase stay disabled.
    QVERIFY(!dlg->ContentsPage()->AddButton()->isEnabled());
    QVERIFY(!dlg->AdvancedPage()->EraseButton()->isEnabled());
}

void WindowTest::boardTypeListHoldsFpgaDescriptionsOnly() {
    Bench bench({{"RUX402", 25, 100}});
    BoxRecorder boxes;
    auto dlg = StartAndWait();
    QVERIFY(dlg);
    QComboBox* types = dlg->ContentsPage()->BoardTypes();
    QStringList entries;
    for (int i = 0; i < types->count(); ++i) entries << types->itemText(i);
    // The first entry is the placeholder; the Bench's two hand-made descriptions, one without a
    // sector size and one without a type, are left out.
    QCOMPARE(entries, (QStringList{"No board type selected", "RUX402", "RUX412"}));
}

// Every changed module is committed at once, each by its own carrier: the
// second module's commit is asked for before the first one can have finished.
void WindowTest::writeRunCommitsModulesTogether() {
    // Both modules get a type and a data block, so each of them has a change to commit.
    Bench bench({{"RUX402", 25, 100}, {"RUX412", 24, 100}});
    BoxRecorder boxes;
    auto dlg = StartAndWait();
    QVERIFY(dlg);
    ChooseBoardType(dlg.get(), "RUX402");
    AddBlock(dlg.get(), kDataFile, "1", 0);
    QTRY_COMPARE(dlg->ContentsPage()->List()->topLevelItemCount(), 1);
    dlg->Tree()->setCurrentItem(dlg->Tree()->topLevelItem(0)->child(1));
    QTRY_COMPARE(dlg->CurrentTim()->name, std::string("RUX412"));
    ChooseBoardType(dlg.get(), "RUX412");
    AddBlock(dlg.get(), kDataFile, "1", 0);
    QTRY_COMPARE(dlg->ContentsPage()->List()->topLevelItemCount(), 1);
    {
        TimEntry* first = dlg->FirstEntry();
        TimEntry* second = first->next;
        // The counters stand in for the managers only inside this block and are destroyed before
        // the window shuts down.
        CommitCountingFlash a(first), b(second);
        dlg->CommitButton()->click();
        // Read without waiting, so these counts hold only calls made while the click was being
        // handled.
        QCOMPARE(a.commits.load(), 1);
        QCOMPARE(b.commits.load(), 1);
        // The wait stays inside the block, so the counters outlive every call the run makes on
        // them.
        QTRY_VERIFY_WITH_TIMEOUT(AllReady(dlg.get()) && !first->modified && !second->modified, kWait);
    }
    QTRY_COMPARE(dlg->StatusLine()->text(), QStringLiteral("Complete"));
    QCOMPARE(dlg->ProgressBar()->value(), 100);
    // The committed block stays listed after the run.
    QCOMPARE(dlg->ContentsPage()->List()->topLevelItemCount(), 1);
    QCOMPARE(boxes.ProgramBoxes(), QStringList());
    dlg->ShutDown();
}

void WindowTest::addCommitReachesTheFlash() {
    Bench bench({{"RUX402", 25, 100}});
    BoxRecorder boxes;
    {
        auto dlg = StartAndWait();
        QVERIFY(dlg);
        ChooseBoardType(dlg.get(), "RUX402");
        // A blank position in basic mode: as the first block of an empty flash it goes to position
        // 0.
        AddBlock(dlg.get(), kBitstream, "", 0, "first light");
        QTRY_COMPARE(dlg->ContentsPage()->List()->topLevelItemCount(), 1);
        QVERIFY(dlg->CommitButton()->isEnabled());
        // The tree item's icon role holds the module's image state; before the commit it is the
        // modified one.
        QCOMPARE(dlg->CurrentTim()->treeItem->data(0, Qt::UserRole + 1).toInt(), int(flashutil::kImageModified));
        dlg->CommitButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(AllReady(dlg.get()) && !dlg->CurrentTim()->modified, kWait);
        QTRY_COMPARE(dlg->StatusLine()->text(), QStringLiteral("Complete"));
        QCOMPARE(dlg->ProgressBar()->value(), 100);
        // The icon follows the Ready state through a posted update.
        QTRY_COMPARE(dlg->CurrentTim()->treeItem->data(0, Qt::UserRole + 1).toInt(), int(flashutil::kImageReady));
        Screenshot(dlg.get(), "general");
        dlg->Tabs()->setCurrentIndex(1);
        Screenshot(dlg.get(), "advanced");
        // Ends the first run inside the block, so its dialog is gone before the second run starts
        // on the same Bench.
        dlg->ShutDown();
    }
    // A new run reads the block back from the flash image.
    auto again = StartAndWait();
    QVERIFY(again);
    // The list fills only once the second run has read the flash.
    QTRY_COMPARE(again->ContentsPage()->List()->topLevelItemCount(), 1);
    QStringList row = RowTexts(again->ContentsPage()->List(), 0);
    // Index, file, type, position, address and mode as read back from the flash.
    QCOMPARE(row.mid(0, 6), (QStringList{"0", kBitstream, "Bitstream", "0", "0x0", "basic"}));
    // The byte count depends on the file, so only its upper-case hex form is checked.
    QVERIFY(QRegularExpression("^0x[0-9A-F]+$").match(row[6]).hasMatch());
    QCOMPARE(row[8], QStringLiteral("1.2"));
    // The date stored at commit, checked by form only: day\month\year, then the time.
    QVERIFY2(QRegularExpression(R"(^\d\d\\\d\d\\\d{4} \d\d:\d\d:\d\d$)").match(row[9]).hasMatch(), qPrintable(row[9]));
    QCOMPARE(row[10], QStringLiteral("R"));  // safe mode is on without the registry value
    QCOMPARE(row[11], QStringLiteral("first light"));
    // The board type chosen in the first run is read back as well.
    QCOMPARE(again->ContentsPage()->BoardTypes()->currentText(), QStringLiteral("RUX402"));
    QCOMPARE(boxes.ProgramBoxes(), QStringList());
}

void WindowTest::addChoosesThePosition() {
    // 64 MiB: a block at position 4 still fits below the table.
    Bench bench({{"RUX402", 26, 100}});
    BoxRecorder boxes;
    auto dlg = StartAndWait();
    QVERIFY(dlg);
    ChooseBoardType(dlg.get(), "RUX402");
    // The recorder goes in before the adds, so every AddBlock call is seen.
    RecordingFlash recorder(dlg->CurrentTim());
    // The first block of an empty flash gets 0 whatever was entered.
    AddBlock(dlg.get(), kDataFile, "7", 1);
    // Once the flash holds a block, an entered position is kept as typed.
    for (const char* p : {"1", "2", "3"}) AddBlock(dlg.get(), kDataFile, p, 1);
    // A blank position in optimized mode takes one past the largest position used, here 3 + 1 = 4.
    AddBlock(dlg.get(), kDataFile, "", 1);
    // User mode with an address: the position sent is -1, and the list shows it as "N/A".
    WhenBlockDialogShows([](CDlgBlockEdit* b) {
        b->FileEdit()->setText(kDataFile);
        b->ModeList()->setCurrentIndex(2);
        b->AddressEdit()->setText("1C00000");
    });
    dlg->ContentsPage()->AddButton()->click();
    QCOMPARE(recorder.calls, (QStringList{"AddBlock 0 mode 1 address 0x0", "AddBlock 1 mode 1 address 0x0",
                                          "AddBlock 2 mode 1 address 0x0", "AddBlock 3 mode 1 address 0x0",
                                          "AddBlock 4 mode 1 address 0x0", "AddBlock -1 mode 2 address 0x1c00000"}));
    QTRY_COMPARE(dlg->ContentsPage()->List()->topLevelItemCount(), 6);
    QCOMPARE(RowTexts(dlg->ContentsPage()->List(), 5)[3], QStringLiteral("N/A"));
}

void WindowTest::deleteSeveralRows() {
    Bench bench({{"RUX402", 26, 100}});
    BoxRecorder boxes;
    auto dlg = StartAndWait();
    QVERIFY(dlg);
    ChooseBoardType(dlg.get(), "RUX402");
    // Each block's comment is its position, so column 11 still names the original row after the
    // deletes.
    for (const char* p : {"0", "1", "2", "3", "4"}) AddBlock(dlg.get(), kDataFile, p, 1, p);
    CAcceptListCtrl* list = dlg->ContentsPage()->List();
    QTRY_COMPARE(list->topLevelItemCount(), 5);
    // Installed after the adds, so only the delete calls are recorded.
    RecordingFlash recorder(dlg->CurrentTim());
    for (int row : {1, 2, 4}) list->topLevelItem(row)->setSelected(true);
    // The page's click handler is called by hand, as code selection calls none; row 4 is the row
    // clicked last.
    dlg->ContentsPage()->OnListClick(4);
    dlg->ContentsPage()->DeleteButton()->click();
    // Rows 1, 2 and 4 go as 1, 1 and 2, each lowered by the deletes before it.
    QCOMPARE(recorder.calls, (QStringList{"DeleteBlock 1", "DeleteBlock 1", "DeleteBlock 2"}));
    // The list is rebuilt after the click returns; the short wait lets that happen.
    QTest::qWait(50);
    QCOMPARE(list->topLevelItemCount(), 2);
    // Rows 0 and 3 remain, and the selection ends on the second remaining row.
    QCOMPARE(RowTexts(list, 0)[11], QStringLiteral("0"));
    QCOMPARE(RowTexts(list, 1)[11], QStringLiteral("3"));
    QCOMPARE(list->selectedItems(), QList<QTreeWidgetItem*>{list->topLevelItem(1)});
}

// A change to the comment alone is one EditBlock call; a new address is a RemoveBlock followed by
// an AddBlock at the same index in user mode; an unchanged dialog makes no call.
void WindowTest::editChoosesTheCall_data() {
    QTest::addColumn<QString>("comment");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("otherRowToggled");
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("comment only") << "changed" << QString() << false << QStringList{"EditBlock 0 changed"};
    QTest::newRow("address") << QString() << "1A0000" << false
                             << QStringList{"RemoveBlock 0", "AddBlock 0 mode 2 address 0x1a0000"};
    QTest::newRow("nothing") << QString() << QString() << false << QStringList{};
    // Ctrl+click on a second row and again to drop it: the press was on row 1, but
    // row 0 is the one selected and shown in the dialog, so row 0 is the one edited.
    QTest::newRow("after a row was toggled off") << QString() << "1A0000" << true
                                                 << QStringList{"RemoveBlock 0", "AddBlock 0 mode 2 address 0x1a0000"};
}

void WindowTest::editChoosesTheCall() {
    QFETCH(QString, comment);
    QFETCH(QString, address);
    QFETCH(bool, otherRowToggled);
    QFETCH(QStringList, calls);
    // The registry value switches protection off, so row 0, at position 0, may be edited.
    Bench bench({{"RUX412", 24, 100}}, "\"RUX4xxSafe\"=hex:00\r\n");
    BoxRecorder boxes;
    auto dlg = StartAndWait();
    QVERIFY(dlg);
    ChooseBoardType(dlg.get(), "RUX412");
    AddBlock(dlg.get(), kDataFile, "0", 1, "original");
    AddBlock(dlg.get(), kDataFile, "1", 1, "other");
    CAcceptListCtrl* list = dlg->ContentsPage()->List();
    QTRY_COMPARE(list->topLevelItemCount(), 2);
    RecordingFlash recorder(dlg->CurrentTim());
    // Selection by code runs no click handler, so the page's handler is called after it.
    list->topLevelItem(0)->setSelected(true);
    dlg->ContentsPage()->OnListClick(0);
    // Selecting and then deselecting row 1 leaves the last click on row 1, while row 0 alone stays
    // selected.
    if (otherRowToggled) {
        list->topLevelItem(1)->setSelected(true);
        dlg->ContentsPage()->OnListClick(1);
        list->topLevelItem(1)->setSelected(false);
        dlg->ContentsPage()->OnListClick(1);
        QApplication::processEvents();
    }
    // Edit must stay usable after the toggle, as it acts on the selected row.
    QVERIFY(dlg->ContentsPage()->EditButton()->isEnabled());
    WhenBlockDialogShows([=](CDlgBlockEdit* b) {
        if (!comment.isEmpty()) b->CommentEdit()->setPlainText(comment);
        if (!address.isEmpty()) {
            b->ModeList()->setCurrentIndex(2);
            b->AddressEdit()->setText(address);
        }
    });
    dlg->ContentsPage()->EditButton()->click();
    QCOMPARE(recorder.calls, calls);
}

// Only a binary value of a single zero byte switches protection off; a missing value, another
// byte, a longer value or a number all keep it on.
void WindowTest::safeModeProtectsTheDefaultBitstream_data() {
    QTest::addColumn<QString>("registry");
    QTest::addColumn<bool>("isProtected");
    QTest::newRow("value missing") << QString() << true;
    QTest::newRow("zero byte") << "\"RUX4xxSafe\"=hex:00\r\n" << false;
    QTest::newRow("non-zero byte") << "\"RUX4xxSafe\"=hex:01\r\n" << true;
    QTest::newRow("two bytes") << "\"RUX4xxSafe\"=hex:00,00\r\n" << true;
    QTest::newRow("number") << "\"RUX4xxSafe\"=dword:00000000\r\n" << true;
}

void WindowTest::safeModeProtectsTheDefaultBitstream() {
    QFETCH(QString, registry);
    QFETCH(bool, isProtected);
    Bench bench({{"RUX402", 25, 100}}, registry);
    BoxRecorder boxes;
    auto dlg = StartAndWait();
    QVERIFY(dlg);
    ChooseBoardType(dlg.get(), "RUX402");
    // As the first block, the bitstream goes to position 0; the data file then goes to position 1.
    AddBlock(dlg.get(), kBitstream, "", 0);
    AddBlock(dlg.get(), kDataFile, "1", 1);
    CDlgTarg* page = dlg->ContentsPage();
    QTRY_COMPARE(page->List()->topLevelItemCount(), 2);
    page->List()->topLevelItem(0)->setSelected(true);
    page->OnListClick(0);
    QCOMPARE(page->EditButton()->isEnabled(), !isProtected);
    QCOMPARE(page->DeleteButton()->isEnabled(), !isProtected);
    // Column 10 is the access: "R" for the protected row, "R/W" for any other.
    QCOMPARE(RowTexts(page->List(), 0)[10], isProtected ? QStringLiteral("R") : QStringLiteral("R/W"));
    QCOMPARE(RowTexts(page->List(), 1)[10], QStringLiteral("R/W"));
    // A range reaching the default bitstream from another row is protected too.
    page->List()->clearSelection();
    // Row 1 alone is never protected, whatever the setting.
    page->List()->topLevelItem(1)->setSelected(true);
    page->OnListClick(1);
    QVERIFY(page->DeleteButton()->isEnabled());
    // No handler call here: the Delete button follows the selection change by itself.
    page->List()->topLevelItem(0)->setSelected(true);
    QCOMPARE(page->DeleteButton()->isEnabled(), !isProtected);

    CDlgAdvanced* adv = dlg->AdvancedPage();
    dlg->Tabs()->setCurrentIndex(1);
    // The protecting erase is always shown for this model. With protection on, the plain erase and
    // its note are hidden, and the protecting button moves into the plain button's place.
    QVERIFY(adv->SafeEraseButton()->isVisible());
    QCOMPARE(adv->EraseButton()->isVisible(), !isProtected);
    QCOMPARE(adv->SafeEraseButton()->geometry(), isProtected ? adv->ErasePlace() : adv->SafeErasePlace());
    QCOMPARE(adv->EraseNote()->isVisible(), !isProtected);
    if (isProtected) Screenshot(dlg.get(), "advanced-safe");
    dlg->ShutDown();
}

void WindowTest::advancedPageShowsTheFlashSize() {
    Bench bench({{"Korvella RUX412 on RUX8002", 24, 100}});
    BoxRecorder boxes;
    auto dlg = StartAndWait();
    QVERIFY(dlg);
    CDlgAdvanced* adv = dlg->AdvancedPage();
    dlg->Tabs()->setCurrentIndex(1);
    // Not a protected model: only Erase Flash.
    QVERIFY(adv->EraseButton()->isVisible());
    QVERIFY(!adv->SafeEraseButton()->isVisible());
    ChooseBoardType(dlg.get(), "RUX412");
    // 16777216 is 2^24 bytes. On a blank flash only the table's 28 bytes count as used, which is
    // 0% of it.
    QTRY_COMPARE(adv->SizeLine()->text(), QStringLiteral("The flash provides 16.0MB (16777216 bytes)"));
    QCOMPARE(adv->UsedLine()->text(), QStringLiteral("28B (28 bytes) have been used"));
    QCOMPARE(adv->PercentLine()->text(), QStringLiteral("0% of the flash is used"));
}

// Columns: how the window is closed, whether changes are pending, whether an erase is running, and
// whether the discard question is expected. Cancel on an idle window with pending changes closes
// without asking.
void WindowTest::closePaths_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("pending");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<bool>("asked");
    QTest::newRow("OK, pending") << "ok" << true << false << true;
    QTest::newRow("OK, nothing pending") << "ok" << false << false << false;
    QTest::newRow("Cancel, idle with pending changes") << "cancel" << true << false << false;
    QTest::newRow("Cancel, busy") << "cancel" << false << true << true;
    QTest::newRow("close box, pending") << "close" << true << false << true;
}

void WindowTest::closePaths() {
    QFETCH(QString, path);
    QFETCH(bool, pending);
    QFETCH(bool, busy);
    QFETCH(bool, asked);
    // A chip erase of 1500 ms keeps the module busy long enough to try closing during it.
    Bench bench({{"RUX412", 24, 1500}});
    BoxRecorder boxes;
    auto dlg = StartAndWait();
    QVERIFY(dlg);
    // Choosing the type of a blank flash is itself a change to write.
    if (pending || busy) ChooseBoardType(dlg.get(), "RUX412");
    // A busy row also has a change pending, since the type is chosen before the erase.
    QCOMPARE(dlg->ChangesPending(), pending || busy);
    if (busy) {
        dlg->Tabs()->setCurrentIndex(1);
        dlg->AdvancedPage()->EraseButton()->click();
        QTRY_VERIFY(dlg->Busy());
    }
    // OK and Cancel are clicked; the third path goes through the window's own close event.
    auto close = [&] {
        if (path == "ok") dlg->OkButton()->click();
        else if (path == "cancel") dlg->CancelButton()->click();
        else dlg->close();
        QApplication::processEvents();
    };
    boxes.Clear();
    // The first answer is No, so whenever the question is asked the window must stay open.
    boxes.Answer(rux::IDNO);
    close();
    QStringList discard{"Flash data not written"};
    if (asked) {
        QCOMPARE(boxes.Captions(), discard);
        QCOMPARE(boxes.Boxes()[0].text, std::string("Do you wish to discard your changes?"));
        QVERIFY(dlg->isVisible());  // No keeps the window
        // After No during an erase, the erase is allowed to finish before Yes closes.
        if (busy) QTRY_VERIFY_WITH_TIMEOUT(AllReady(dlg.get()), kWait);
        boxes.Clear();
        boxes.Answer(rux::IDYES);
        close();
    } else {
        QVERIFY(boxes.Captions().isEmpty());
    }
    // Whichever path was taken, the window ends hidden, the splash shows the closing text and
    // every module entry is freed.
    QVERIFY(!dlg->isVisible());
    QCOMPARE(dlg->Splash()->StatusText(), QStringLiteral("Closing program. Please wait ..."));
    QVERIFY(!dlg->FirstEntry());
}

void WindowTest::failedOperationShowsTheManagersRecord() {
    // A module type was never chosen for a blank flash: erasing it fails in the manager.
    Bench bench({{"RUX412", 24, 100}});
    BoxRecorder boxes;
    auto dlg = StartAndWait();
    QVERIFY(dlg);
    dlg->Tabs()->setCurrentIndex(1);
    QVERIFY(dlg->AdvancedPage()->EraseButton()->isEnabled());
    dlg->AdvancedPage()->EraseButton()->click();
    // The error is raised on the manager's side, so both the box and the ready state are waited
    // for.
    QTRY_VERIFY_WITH_TIMEOUT(boxes.Captions().contains("Exception"), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(AllReady(dlg.get()), kWait);
    // The Exception box is looked up by caption, since other boxes may come before it.
    flashutil::BoxRequest box = boxes.Boxes()[boxes.Captions().indexOf("Exception")];
    QCOMPARE(QString::fromStdString(box.caption), QStringLiteral("Exception"));
    CFlashExc* e = dlg->CurrentTim()->flash->GetLastError();
    QVERIFY(e && e->nError != 0);
    // The box must carry exactly what ExceptionText builds from the manager's last error record:
    // its error text, message, line and file.
    QCOMPARE(box.text, flashutil::ExceptionText(e->GetErrorText(), e->szMessage, e->nLine, e->szFile));
    QCOMPARE(dlg->CurrentTim()->state.load(), TimState::Ready);
    QTRY_VERIFY(dlg->AdvancedPage()->EraseButton()->isEnabled());
    if (!qgetenv("RUX_SCREENSHOT_DIR").isEmpty()) {
        // Built only for a screenshot, from the recorded request.
        std::unique_ptr<QMessageBox> shown = flashutil::MakeMessageBox(box, dlg.get());
        shown->show();
        Screenshot(shown.get(), "exception-box");
    }
}

// The carrier is switched off after its flash was read: the commit shows the
// manager's error boxes, and afterwards nothing may read as done.
void WindowTest::failedCommitSaysSoAndKeepsTheBlock() {
    Bench bench({{"RUX402", 25, 100}});
    BoxRecorder boxes;
    auto dlg = StartAndWait();
    QVERIFY(dlg);
    ChooseBoardType(dlg.get(), "RUX402");
    AddBlock(dlg.get(), kBitstream, "", 0, "never lands");
    QTRY_COMPARE(dlg->ContentsPage()->List()->topLevelItemCount(), 1);
    {
        // A control file beside the bench file; "power 0 off" switches off the first carrier.
        QFile control(bench.Path() + "/test.bench.ctl");
        QVERIFY(control.open(QIODevice::WriteOnly | QIODevice::Truncate));
        control.write("power 0 off\n");
    }
    // The driver applies the control file on its own thread: the commit starts
    // once it reports the carrier off.
    void* driver = rux::LoadLibraryByName("RuxDrv.dll");
    QVERIFY(driver);
    // The driver library is opened here only to watch board 0's hardware status until it reports
    // off, and is freed before the commit.
    auto openBoard = reinterpret_cast<PFN_RuxOpenBoard>(rux::GetLibrarySymbol(driver, "RuxOpenBoard"));
    IFRuxBoard* board = openBoard ? openBoard(0) : nullptr;
    QVERIFY(board);
    QTRY_COMPARE_WITH_TIMEOUT(board->GetHWStatus(), int(kRuxHWOff), kWait);
    rux::FreeLibraryHandle(driver);
    dlg->CommitButton()->click();
    // Errors of the switched-off carrier are shown as "Error" boxes.
    QTRY_VERIFY_WITH_TIMEOUT(boxes.Captions().contains("Error"), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(AllReady(dlg.get()), kWait);
    QApplication::processEvents();
    // The error count depends on the manager; the one change not written is the block added above.
    const QRegularExpression failed("^Commit failed: \\d+ errors?, see the messages; 1 change not written$");
    QTRY_VERIFY2(failed.match(dlg->StatusLine()->text()).hasMatch(), qPrintable(dlg->StatusLine()->text()));
    QVERIFY(dlg->StatusLine()->text() != QStringLiteral("Complete"));
    // The tree icon shows the module as unreadable, and its tooltip repeats the failed status
    // text.
    QCOMPARE(dlg->CurrentTim()->treeItem->data(0, Qt::UserRole + 1).toInt(), int(flashutil::kImageUnreadable));
    QVERIFY(failed.match(dlg->CurrentTim()->treeItem->toolTip(0)).hasMatch());
    // The block that did not reach the flash stays, marked, and can be committed again.
    QTRY_COMPARE(dlg->ContentsPage()->List()->topLevelItemCount(), 1);
    QTreeWidgetItem* row = dlg->ContentsPage()->List()->topLevelItem(0);
    QCOMPARE(row->text(11), QStringLiteral("never lands"));
    // Italic in the file column marks a block not yet in the flash.
    QVERIFY(row->font(1).italic());
    QVERIFY(dlg->CommitButton()->isEnabled());
    QVERIFY2(!boxes.Captions().contains("Exception"), "the errors were shown once, not again as an exception");
    // The bar says so too, and the next run starts from an empty bar.
    QVERIFY(dlg->ProgressBar()->isTextVisible());
    // The bar shows the word "Failed" as its text.
    QCOMPARE(dlg->ProgressBar()->format(), QStringLiteral("Failed"));
    Screenshot(dlg.get(), "commit-failed");
    // A second commit starts only to show the bar reset; it is let end before the test returns.
    dlg->CommitButton()->click();
    QCOMPARE(dlg->ProgressBar()->value(), 0);
    QVERIFY(!dlg->ProgressBar()->isTextVisible());
    QTRY_VERIFY_WITH_TIMEOUT(AllReady(dlg.get()), kWait);
}

// Two modules are written at once and the one not shown fails: the run still
// ends, and the status line names that module instead of reading "Complete".
void WindowTest::failedModuleOfAWriteRunIsNamed() {
    Bench bench({{"RUX402", 25, 100}, {"RUX412", 24, 100}});
    BoxRecorder boxes;
    auto dlg = StartAndWait();
    QVERIFY(dlg);
    ChooseBoardType(dlg.get(), "RUX402");  // a type for a blank flash is a change to write
    TimEntry* shown = dlg->CurrentTim();
    dlg->Tree()->setCurrentItem(dlg->Tree()->topLevelItem(0)->child(1));
    QTRY_COMPARE(dlg->CurrentTim()->name, std::string("RUX412"));
    ChooseBoardType(dlg.get(), "RUX412");
    TimEntry* other = dlg->CurrentTim();
    // The other module's manager reports failure at once, while the shown module commits normally.
    UnservedCommitFlash unserved(other);
    dlg->Tree()->setCurrentItem(shown->treeItem);
    QTRY_COMPARE(dlg->CurrentTim(), shown);
    // Both modules have a chosen type pending, so Commit is enabled.
    QVERIFY(dlg->CommitButton()->isEnabled());
    dlg->CommitButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(AllReady(dlg.get()) && !shown->modified, kWait);
    // The bar still reaches 100 with one module failed.
    QTRY_COMPARE(dlg->ProgressBar()->value(), 100);
    QTRY_VERIFY2(dlg->StatusLine()->text().startsWith("RUX412: The operation failed"),
                 qPrintable(dlg->StatusLine()->text()));
    QTest::qWait(50);  // the status reports that follow the run's end keep it
    QVERIFY2(dlg->StatusLine()->text().startsWith("RUX412: "), qPrintable(dlg->StatusLine()->text()));
    // Only the failed module shows as unreadable; the shown one ends ready.
    QTRY_COMPARE(other->treeItem->data(0, Qt::UserRole + 1).toInt(), int(flashutil::kImageUnreadable));
    QCOMPARE(shown->treeItem->data(0, Qt::UserRole + 1).toInt(), int(flashutil::kImageReady));
}

// Headings, addresses like 0x1000000 and dates are read whole; the erase notes
// get the lines they wrap to; a larger window gives the block list the room.
void WindowTest::textsFitAndTheListGrowsWithTheWindow() {
    Bench bench({{"RUX402", 25, 100}}, "\"RUX4xxSafe\"=hex:00\r\n");
    BoxRecorder boxes;
    auto dlg = StartAndWait();
    QVERIFY(dlg);
    ChooseBoardType(dlg.get(), "RUX402");
    // User mode at 0x1000000, an address of seven hex digits, which the address column must show
    // whole.
    WhenBlockDialogShows([](CDlgBlockEdit* b) {
        b->FileEdit()->setText(kBitstream);
        b->ModeList()->setCurrentIndex(2);
        b->AddressEdit()->setText("1000000");
        b->CommentEdit()->setPlainText("at the third slot");
    });
    dlg->ContentsPage()->AddButton()->click();
    CAcceptListCtrl* list = dlg->ContentsPage()->List();
    QTRY_COMPARE(list->topLevelItemCount(), 1);
    QCOMPARE(list->topLevelItem(0)->text(4), QStringLiteral("0x1000000"));
    const QFontMetrics metrics(list->font());
    // Each column must be wider than both its heading and its cell, measured in the cell's own
    // font, since a row may use another one.
    for (int c = 0; c < list->columnCount(); ++c) {
        const QString heading = list->headerItem()->text(c);
        QVERIFY2(list->columnWidth(c) > metrics.horizontalAdvance(heading), qPrintable(heading));
        const QString text = list->topLevelItem(0)->text(c);
        QVERIFY2(list->columnWidth(c) > QFontMetrics(list->topLevelItem(0)->font(c)).horizontalAdvance(text),
                 qPrintable(heading + ": " + text));
    }

    dlg->Tabs()->setCurrentIndex(1);
    QApplication::processEvents();
    // With protection off, both erase notes are shown; each must be at least as tall as its text
    // needs at its width and end inside the page.
    for (QLabel* note : {dlg->AdvancedPage()->EraseNote(), dlg->AdvancedPage()->SafeEraseNote()}) {
        QVERIFY(note->isVisible());
        QVERIFY2(note->height() >= note->heightForWidth(note->width()), qPrintable(note->text()));
        QVERIFY(note->geometry().bottom() <= dlg->AdvancedPage()->height());
    }
    dlg->Tabs()->setCurrentIndex(0);

    const QSize listBefore = list->size();
    const QRect okBefore = dlg->OkButton()->geometry();
    // Grows the window by 300 by 200 pixels.
    dlg->resize(dlg->width() + 300, dlg->height() + 200);
    QApplication::processEvents();
    // The list takes at least 250 of the extra width and 150 of the extra height.
    QTRY_VERIFY(list->width() >= listBefore.width() + 250 && list->height() >= listBefore.height() + 150);
    // OK moves by exactly the growth, keeping its distance to the bottom-right corner, and Add
    // stays below the list.
    QCOMPARE(dlg->OkButton()->geometry(), okBefore.translated(300, 200));
    QVERIFY(dlg->ContentsPage()->AddButton()->geometry().top() > list->geometry().bottom());
    Screenshot(dlg.get(), "larger-window");
}

// The module names the tree shows, read on the user-interface thread as a box
// shown from another thread would find them.
QStringList TreeAsABoxFindsIt(CRuxFlashUtilDlg* dlg) {
    // Handed over under a lock of our own: the thread checker does not see the
    // toolkit's wait for the call.
    std::mutex handOver;
    // The lambda runs on the dialog's thread while the caller waits for it, so this must be called
    // from another thread; called on the dialog's own thread, the blocking call would never
    // return.
    QStringList names;
    QMetaObject::invokeMethod(
        dlg,
        [&] {
            std::lock_guard<std::mutex> g(handOver);
            QTreeWidgetItem* root = dlg->Tree()->topLevelItem(0);
            for (int i = 0; root && i < root->childCount(); ++i) names << root->child(i)->text(0);
        },
        Qt::BlockingQueuedConnection);
    // Taking the lock after the call returns orders the reads of `names` after the writes for the
    // thread checker.
    std::lock_guard<std::mutex> g(handOver);
    return names;
}

// A table write cut short between the erase of the table sector and its last
// entry: the next start finds no table and offers the one kept before the write.
// The box comes as soon as that module's table is read, with the module listed
// behind it, and does not wait for the USB carrier, whose reset alone takes
// seconds.
void WindowTest::lostTableIsOfferedBack() {
    // The second carrier is a USB one; the box must come without waiting for it.
    Bench bench({{"RUX402", 25, 100}, {"RUX400", 24, 100, "", true}});
    BoxRecorder boxes;
    {
        auto dlg = StartAndWait();
        QVERIFY(dlg);
        // The tree's order is not relied on; the module is found by name.
        for (TimEntry* e = dlg->FirstEntry(); e; e = e->next)
            if (e->name == "RUX402") dlg->Tree()->setCurrentItem(e->treeItem);
        QTRY_COMPARE(dlg->CurrentTim()->name, std::string("RUX402"));
        ChooseBoardType(dlg.get(), "RUX402");
        AddBlock(dlg.get(), kBitstream, "", 0, "kept");
        QTRY_COMPARE(dlg->ContentsPage()->List()->topLevelItemCount(), 1);
        dlg->CommitButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(AllReady(dlg.get()) && !dlg->CurrentTim()->modified, kWait);
        dlg->ShutDown();
    }
    {
        // The first carrier's image, c1.img, is the one written above.
        QFile image(bench.Path() + "/images/c1.img");
        QVERIFY(image.open(QIODevice::ReadWrite));
        // Sets the image's last 0x20000 bytes to 0xFF, as an erase leaves them, so the table
        // stored there is gone.
        image.seek(image.size() - 0x20000);
        image.write(QByteArray(0x20000, char(0xFF)));
    }
    boxes.Clear();
    // Set only once StartProgram has returned, since the box can be asked for on another thread at
    // any time.
    std::atomic<CRuxFlashUtilDlg*> starting{nullptr};
    std::mutex atBox;
    QStringList treeAtBox;
    // Starts true, so the check below fails if the callback never saw the box.
    bool usbListedAtBox = true;
    // Runs on the thread asking for the box, with the recorder's lock held. It reads the tree
    // through the user-interface thread and the module list directly, and ignores every other box
    // and any box that comes before the dialog is known.
    boxes.WhenSeen([&](const flashutil::BoxRequest& r) {
        CRuxFlashUtilDlg* dlg = starting.load();
        if (r.caption != "Flash table lost" || !dlg) return;
        const QStringList tree = TreeAsABoxFindsIt(dlg);
        bool usbListed = false;
        for (TimEntry* e = dlg->FirstEntry(); e; e = e->next) usbListed |= e->name == "RUX400 (USB)";
        std::lock_guard<std::mutex> g(atBox);
        treeAtBox = tree;
        usbListedAtBox = usbListed;
    });
    auto again = StartProgram();
    QVERIFY(again);
    starting = again.get();
    // Waiting here runs the event loop, which the callback's tree read needs.
    QTRY_VERIFY_WITH_TIMEOUT(AllReady(again.get()) && again->Initialised(), kWait);
    // Cleared before the checks, so no later box runs it.
    boxes.WhenSeen(nullptr);
    {
        std::lock_guard<std::mutex> g(atBox);
        QVERIFY2(treeAtBox.contains("RUX402"), qPrintable(treeAtBox.join(", ")));
        QVERIFY2(!treeAtBox.contains("RUX400 (USB)") && !usbListedAtBox, qPrintable(treeAtBox.join(", ")));
    }
    QVERIFY(boxes.Captions().contains("Flash table lost"));
    const std::string lost = boxes.Boxes()[boxes.Captions().indexOf("Flash table lost")].text;
    // The text begins with the module's name and says the kept table's one block is still intact.
    QVERIFY2(lost.find("The flash of RUX402 holds no valid table") == 0, lost.c_str());
    QVERIFY2(lost.find("lists 1 block, and it is still intact") != std::string::npos, lost.c_str());
    // The recorder's default answer accepts the offer: the kept block and the chosen board type
    // come back.
    QTRY_COMPARE(again->ContentsPage()->List()->topLevelItemCount(), 1);
    QCOMPARE(RowTexts(again->ContentsPage()->List(), 0)[11], QStringLiteral("kept"));
    QCOMPARE(again->ContentsPage()->BoardTypes()->currentText(), QStringLiteral("RUX402"));
}

void WindowTest::blockDialogRules() {
    BoxRecorder boxes;
    // A dialog of its own, with no window or bench behind it.
    CDlgBlockEdit dlg(nullptr, nullptr);
    dlg.editMode = true;
    dlg.preset.position = 2;
    dlg.preset.address = 0x800000;
    dlg.preset.fileName = kBitstream.toStdString();
    dlg.preset.addressMode = 0;
    // Runs once exec's event loop has started, so the preset values are already in the fields.
    QTimer::singleShot(0, &dlg, [&] {
        // The address is shown as hex without "0x".
        QCOMPARE(dlg.AddressEdit()->text(), QStringLiteral("800000"));
        QVERIFY(dlg.PositionEdit()->isEnabled());
        QVERIFY(!dlg.AddressEdit()->isEnabled());
        // The mode decides which of position and address can be typed; going back to basic
        // restores the position.
        dlg.ModeList()->setCurrentIndex(2);  // User
        QVERIFY(!dlg.PositionEdit()->isEnabled());
        QVERIFY(dlg.AddressEdit()->isEnabled());
        dlg.ModeList()->setCurrentIndex(0);
        QVERIFY(dlg.PositionEdit()->isEnabled());
        QCOMPARE(dlg.PositionEdit()->text(), QStringLiteral("2"));
        Screenshot(&dlg, "block-edit");
        dlg.PositionEdit()->clear();  // a cleared field keeps the block's value
        dlg.MajorEdit()->setText(QStringLiteral("4294967297"));  // too large for a version: kept too
        // A file that does not exist: its Error box is the only box asked for, and accept leaves
        // the dialog open.
        dlg.FileEdit()->setText(QStringLiteral("/nonexistent/file.bit"));
        dlg.accept();
        QVERIFY(dlg.isVisible());  // the file check keeps the dialog open
        dlg.FileEdit()->setText(kBitstream);
        dlg.accept();
    });
    QCOMPARE(dlg.exec(), int(QDialog::Accepted));
    QCOMPARE(boxes.Captions(), QStringList{"Error"});
    QCOMPARE(boxes.Boxes()[0].text, std::string("You need to enter a valid file name."));
    // The cleared position and the oversized version both keep their preset values, and the
    // address stays as preset.
    QCOMPARE(dlg.entered.position, 2);
    QCOMPARE(dlg.entered.address, 0x800000u);
    QCOMPARE(dlg.entered.versionMajor, 0);
}

// The carrier's name decides whether reconfiguring is offered; the chosen board type is the same
// in every row. 0x1000000 is a slot start and 0x1000100 is not.
void WindowTest::reconfigureNeedsASlotStart_data() {
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("slot 2") << "RUX402" << "1000000" << true << true;
    QTest::newRow("inside a slot") << "RUX402" << "1000100" << true << false;
    QTest::newRow("not reconfigurable") << "RUX420" << "1000000" << false << false;
}

void WindowTest::reconfigureNeedsASlotStart() {
    QFETCH(QString, module);
    QFETCH(QString, address);
    QFETCH(bool, shown);
    QFETCH(bool, enabled);
    Bench bench({{module.toLatin1().constData(), 25, 100}}, "\"RUX4xxSafe\"=hex:00\r\n");
    BoxRecorder boxes;
    auto dlg = StartAndWait();
    QVERIFY(dlg);
    ChooseBoardType(dlg.get(), "RUX402");
    WhenBlockDialogShows([=](CDlgBlockEdit* b) {
        b->FileEdit()->setText(kDataFile);
        b->ModeList()->setCurrentIndex(2);
        b->AddressEdit()->setText(address);
    });
    dlg->ContentsPage()->AddButton()->click();
    CDlgTarg* page = dlg->ContentsPage();
    QTRY_COMPARE(page->List()->topLevelItemCount(), 1);
    page->List()->topLevelItem(0)->setSelected(true);
    page->OnListClick(0);
    QCOMPARE(page->ReconfigureBox()->isVisible(), shown);
    if (shown) QCOMPARE(page->ReconfigureBox()->isEnabled(), enabled);
    // The remaining steps need an enabled box.
    if (!enabled) return;
    page->ReconfigureBox()->click();
    // The request is handled on the module's side, so its flag is waited for.
    QTRY_VERIFY(dlg->CurrentTim()->reconfigurePending);
    QCOMPARE(page->List()->topLevelItemCount(), 1);  // the list and its selection stay
    QVERIFY(page->List()->topLevelItem(0)->isSelected());
    QVERIFY(page->ReconfigureBox()->isChecked());
}

void WindowTest::silentReconfigureKeepsListsApart() {
    Bench bench({{"RUX402", 25, 100}, {"RUX412", 24, 100}}, "\"RUX4xxSafe\"=hex:00\r\n");
    BoxRecorder boxes;
    auto dlg = StartAndWait();
    QVERIFY(dlg);
    ChooseBoardType(dlg.get(), "RUX402");
    AddBlock(dlg.get(), kDataFile, "0", 1);
    CDlgTarg* page = dlg->ContentsPage();
    QTRY_COMPARE(page->List()->topLevelItemCount(), 1);
    {
        SilentReconfigureFlash silent(dlg->CurrentTim());
        page->List()->topLevelItem(0)->setSelected(true);
        page->OnListClick(0);
    }
    // After switching modules, the list must be rebuilt from the second module's blank flash,
    // although the first module's last step raised no notification.
    QTreeWidgetItem* second = dlg->Tree()->topLevelItem(0)->child(1);
    dlg->Tree()->setCurrentItem(second);
    QTRY_COMPARE(dlg->CurrentTim()->name, std::string("RUX412"));
    QApplication::processEvents();
    QCOMPARE(page->List()->topLevelItemCount(), 0);  // the blank RUX412, not the RUX402's rows
    dlg->ShutDown();
}

// Rows left after the erase and after a restart: a full erase leaves none, the protecting erase
// keeps the default bitstream, and a declined erase keeps both.
void WindowTest::eraseReachesTheFlash_data() {
    QTest::addColumn<bool>("safe");
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("left");
    QTest::newRow("erase flash") << false << rux::IDYES << 0;
    QTest::newRow("safe erase keeps the default bitstream") << true << rux::IDYES << 1;
    QTest::newRow("erase flash declined") << false << rux::IDNO << 2;
    QTest::newRow("safe erase declined") << true << rux::IDNO << 2;
}

void WindowTest::eraseReachesTheFlash() {
    QFETCH(bool, safe);
    QFETCH(int, answer);
    QFETCH(int, left);
    // Safe mode off shows both buttons on a protected model.
    Bench bench({{"RUX402", 25, 100}}, "\"RUX4xxSafe\"=hex:00\r\n");
    // The one recorder spans both runs.
    BoxRecorder boxes;
    {
        auto dlg = StartAndWait();
        QVERIFY(dlg);
        ChooseBoardType(dlg.get(), "RUX402");
        // The bitstream goes to position 0 and the data to position 1, committed so the restart
        // reads them back.
        AddBlock(dlg.get(), kBitstream, "", 0);
        AddBlock(dlg.get(), kDataFile, "1", 0);
        dlg->CommitButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(AllReady(dlg.get()) && !dlg->ChangesPending(), kWait);
        QTRY_COMPARE(dlg->ContentsPage()->List()->topLevelItemCount(), 2);
        dlg->Tabs()->setCurrentIndex(1);
        CDlgAdvanced* adv = dlg->AdvancedPage();
        QTRY_VERIFY(adv->EraseButton()->isEnabled() && adv->SafeEraseButton()->isEnabled());
        boxes.Clear();
        boxes.Answer(answer);
        (safe ? adv->SafeEraseButton() : adv->EraseButton())->click();
        // Erasing is confirmed first, No being the default answer.
        QCOMPARE(boxes.Captions(), QStringList{safe ? "Safe Erase" : "Erase Flash"});
        // The confirmation box must make its second button the default.
        QVERIFY(boxes.Boxes()[0].style & rux::MB_DEFBUTTON2);
        // Busy right after the click only when the erase was confirmed.
        QCOMPARE(dlg->Busy(), answer == rux::IDYES);
        if (answer == rux::IDYES) QVERIFY(!adv->EraseButton()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(AllReady(dlg.get()), kWait);
        QTRY_COMPARE(dlg->ContentsPage()->List()->topLevelItemCount(), left);
        dlg->ShutDown();
    }
    auto again = StartAndWait();
    QVERIFY(again);
    // Gives a late list update time to show before the count is read.
    QTest::qWait(100);
    QCOMPARE(again->ContentsPage()->List()->topLevelItemCount(), left);
    QCOMPARE(boxes.ProgramBoxes(), QStringList());
}

void WindowTest::helpOpensTheTopic() {
    struct Case {
        bool configured;
        const char* box;
    } cases[] = {{false, "Help file not specified. Contact Korvella"}, {true, nullptr}};
    // A Bench per case with no carriers; the dialog is destroyed at each pass's end, before its
    // Bench.
    for (const Case& c : cases) {
        QString help = kSource + "/flashutil/help/RuxFlashUtil.html";
        Bench bench({}, c.configured ? "\"Help\"=\"" + help + "\"\r\n" : QString());
        BoxRecorder boxes;
        auto dlg = StartProgram();
        QVERIFY(dlg);
        QTRY_VERIFY(dlg->Initialised());
        boxes.Clear();
        dlg->HelpButton()->click();
        // Without a configured help file: one Error box and no help window.
        if (c.box) {
            QCOMPARE(boxes.Captions(), QStringList{"Error"});
            QCOMPARE(boxes.Boxes()[0].text, std::string(c.box));
            QVERIFY(!dlg->HelpWindow()->isVisible());
        } else {
            QVERIFY(boxes.Captions().isEmpty());
            QVERIFY(dlg->HelpWindow()->isVisible());
            QTextBrowser* browser = dlg->HelpWindow()->Browser();
            // The browser opens at a fixed topic fragment and shows the help page.
            QCOMPARE(browser->source().fragment(), QStringLiteral("context102"));
            QVERIFY2(browser->toPlainText().contains("Korvella Flash Programming Utility"),
                     qPrintable(browser->source().toString() + " / " + browser->toPlainText().left(200)));
        }
    }
}

void WindowTest::boxFromAWorkerThread() {
    // A question asked by a manager thread is shown on the user-interface thread
    // and its asker waits for the button pressed there.
    QWidget owner;
    // A plain widget owns the boxes; no recorder is alive, so a real message box is shown.
    flashutil::SetBoxOwner(&owner);
    QString shownOn;
    auto* timer = new QTimer(&owner);
    timer->setInterval(10);
    // Answers the real box on the user-interface thread with No and keeps its title, which is
    // ShowBox's second argument.
    QObject::connect(timer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        shownOn = box->windowTitle();
        box->button(QMessageBox::No)->click();
    });
    timer->start();
    std::atomic<int> answer{0};
    std::thread worker([&] {
        answer = flashutil::ShowBox("Overwrite?", "Overwrite existing data", rux::MB_YESNO | rux::MB_ICONQUESTION);
    });
    // QTRY runs the event loop, which lets the user-interface thread show the worker's box.
    QTRY_VERIFY(answer != 0);
    worker.join();
    QCOMPARE(answer.load(), rux::IDNO);
    QCOMPARE(shownOn, QStringLiteral("Overwrite existing data"));
    timer->stop();

    // While the program closes, the user-interface thread waits for the manager's
    // threads: their boxes get the cautious answer instead of a dead wait.
    flashutil::SetBoxesClosing(true);
    // Closing mode answers No without showing a box.
    std::thread closing([&] { answer = flashutil::ShowBox("Overwrite?", "Overwrite", rux::MB_YESNO); });
    closing.join();  // would never return if the box waited for this thread
    flashutil::SetBoxesClosing(false);
    QCOMPARE(answer.load(), rux::IDNO);
    QApplication::processEvents();
    QVERIFY(!QApplication::activeModalWidget());
    flashutil::SetBoxOwner(nullptr);

    // An unattended answer that takes its time holds up no other thread's box.
    // The slow answer comes only once the other box has been answered; if the
    // other box waited for it, the slow one gives up after its deadline with No.
    std::atomic<bool> slowAsked{false}, otherSeen{false};
    std::promise<void> otherAnswered;
    std::shared_future<void> otherAnsweredSeen = otherAnswered.get_future().share();
    // The slow box's answer waits up to 30 s for the other box to be answered; if the two were
    // handled one after the other, that wait would time out and give No.
    flashutil::SetBoxInterceptor([&](const flashutil::BoxRequest& r) {
        if (r.caption != "slow") {
            // exchange keeps set_value from running twice, which a promise does not allow.
            if (!otherSeen.exchange(true)) otherAnswered.set_value();
            return rux::IDOK;
        }
        slowAsked = true;
        const bool other = otherAnsweredSeen.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        return other ? rux::IDYES : rux::IDNO;
    });
    std::thread slow([&] { answer = flashutil::ShowBox("?", "slow", rux::MB_YESNO); });
    QTRY_VERIFY(slowAsked);
    // Asked from the user-interface thread while the slow one is still waiting.
    QCOMPARE(flashutil::ShowBox("done", "Notice", rux::MB_OK), rux::IDOK);
    slow.join();
    flashutil::SetBoxInterceptor(nullptr);
    QCOMPARE(answer.load(), rux::IDYES);
}

void WindowTest::usbCarrierIsListedAndCommitted() {
    Bench bench({{"RUX402", 25, 100}, {"RUX400", 24, 100, "", true}}, "\"RUX4xxSafe\"=hex:00\r\n");
    BoxRecorder boxes;
    auto dlg = StartAndWait();
    QVERIFY(dlg);
    QTreeWidgetItem* root = dlg->Tree()->topLevelItem(0);
    // The tree's order of the two modules is not fixed, so the names are sorted before comparing.
    QCOMPARE(root->childCount(), 2);
    QStringList names{root->child(0)->text(0), root->child(1)->text(0)};
    names.sort();
    QCOMPARE(names, (QStringList{"RUX400 (USB)", "RUX402"}));
    // The USB module is whichever child is not the PCI one.
    QTreeWidgetItem* usb = root->child(0)->text(0) == "RUX402" ? root->child(1) : root->child(0);
    dlg->Tree()->setCurrentItem(usb);
    QTRY_COMPARE(dlg->CurrentTim()->name, std::string("RUX400 (USB)"));
    // The USB carrier gets ready later, so it is waited for again after choosing it.
    QTRY_VERIFY_WITH_TIMEOUT(AllReady(dlg.get()), kWait);
    ChooseBoardType(dlg.get(), "RUX400");
    AddBlock(dlg.get(), kDataFile, "0", 1);
    QTRY_COMPARE(dlg->ContentsPage()->List()->topLevelItemCount(), 1);
    dlg->CommitButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(AllReady(dlg.get()) && !dlg->CurrentTim()->modified, kWait);
    QTRY_COMPARE(dlg->StatusLine()->text(), QStringLiteral("Complete"));
    Screenshot(dlg.get(), "usb");
    dlg->ShutDown();
    QCOMPARE(boxes.ProgramBoxes(), QStringList());

    // The data file's bytes are at the start of the USB module's flash image.
    QFile data(kDataFile), image(bench.Path() + "/images/c2.img");
    // c2.img is the second carrier's image, the USB one; the data file, added at position 0,
    // starts its flash.
    QVERIFY(data.open(QIODevice::ReadOnly));
    QVERIFY(image.open(QIODevice::ReadOnly));
    const QByteArray bytes = data.readAll();
    QVERIFY(!bytes.isEmpty());
    QCOMPARE(image.read(bytes.size()), bytes);
}


// Position 2 of a 16 MiB flash starts at 16 MiB: the block is refused when it is
// added, with the reason, and the dialog stays open to correct it.
void WindowTest::blockThatCannotFitIsRefusedAtAdd() {
    Bench bench({{"RUX412", 24, 100}}, "\"RUX4xxSafe\"=hex:00\r\n");
    BoxRecorder boxes;
    auto dlg = StartAndWait();
    QVERIFY(dlg);
    ChooseBoardType(dlg.get(), "RUX412");
    AddBlock(dlg.get(), kDataFile, "0", 0);  // the first block of a flash always goes to position 0
    QTRY_COMPARE(dlg->ContentsPage()->List()->topLevelItemCount(), 1);
    boxes.Clear();
    bool refused = false;
    // Position 2 with the module's default mode, on a flash already holding a block.
    WhenBlockDialogShows(
        [](CDlgBlockEdit* b) {
            b->FileEdit()->setText(kDataFile);
            b->PositionEdit()->setText("2");
        },
        &refused);
    QVERIFY(dlg->ContentsPage()->AddButton()->isEnabled());
    dlg->ContentsPage()->AddButton()->click();
    // The captions are joined into the message, so a failure shows which boxes came instead.
    QVERIFY2(refused, qPrintable(boxes.Captions().join(",")));
    QCOMPARE(boxes.Captions(), QStringList{"Error"});
    const QString text = QString::fromStdString(boxes.Boxes()[0].text);
    // The message gives the block's start and the table's start in eight hex digits, the flash
    // size, and names the file.
    QVERIFY2(text.contains("at 0x01000000 would end past the flash table at 0x00FE0000 (a 16 MiB flash)"),
             qPrintable(text));
    QVERIFY2(text.contains(kDataFile), qPrintable(text));
    QApplication::processEvents();
    // The refused block is not listed.
    QCOMPARE(dlg->ContentsPage()->List()->topLevelItemCount(), 1);
}

// Each action tries to overwrite or drop the default bitstream; the box column is the caption of
// the one refusing box, and empty when the program refuses without a box.
void WindowTest::safeModeKeepsTheFactoryBitstream_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("box");  // the caption of the box that says no
    QTest::newRow("unreadable .bit") << "unreadable" << "Error";
    QTest::newRow(".bit overlapping position 0") << "overlap" << "Overwrite existing data";
    QTest::newRow("move onto position 0") << "move" << "Notice";
    QTest::newRow("delete of position 0 in a multi-selection") << "delete" << QString();
}

// Safe mode is on (no registry value): whatever the user does, the default
// bitstream at position 0 stays listed and its bytes in the flash stay as they were.
void WindowTest::safeModeKeepsTheFactoryBitstream() {
    QFETCH(QString, action);
    QFETCH(QString, box);
    Bench bench({{"RUX402", 25, 100}});
    BoxRecorder boxes;
    auto dlg = StartAndWait();
    QVERIFY(dlg);
    ChooseBoardType(dlg.get(), "RUX402");
    AddBlock(dlg.get(), kBitstream, "", 0, "factory");
    AddBlock(dlg.get(), kDataFile, "1", 0, "data");
    CDlgTarg* page = dlg->ContentsPage();
    QTRY_COMPARE(page->List()->topLevelItemCount(), 2);
    dlg->CommitButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(AllReady(dlg.get()) && !dlg->ChangesPending(), kWait);
    const QString image = bench.Path() + "/images/c1.img";
    // The first 0x40000 bytes of the image, compared again after shutdown.
    const QByteArray factory = FlashStart(image, 0x40000);
    // Not all 0xFF, so the bitstream really was written.
    QVERIFY(factory.count(char(0xFF)) < factory.size());
    QTRY_VERIFY(page->AddButton()->isEnabled());
    boxes.Clear();

    if (action == "unreadable" || action == "overlap") {
        // A .bit file with no configuration data in it.
        const QString notBitstream = bench.Path() + "/text.bit";
        {
            QFile f(notBitstream);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("no configuration data in here");
        }
        bool refused = false;
        WhenBlockDialogShows(
            [&](CDlgBlockEdit* b) {
                b->FileEdit()->setText(action == "unreadable" ? notBitstream : kBitstream);
                b->ModeList()->setCurrentIndex(2);  // User: at address 0, over the default bitstream
                b->AddressEdit()->setText("0");
            },
            &refused);
        page->AddButton()->click();
        QVERIFY(refused);
    } else if (action == "move") {
        page->List()->clearSelection();
        page->List()->topLevelItem(1)->setSelected(true);
        page->OnListClick(1);
        bool refused = false;
        // Moves the data block at position 1 to position 0.
        WhenBlockDialogShows([](CDlgBlockEdit* b) { b->PositionEdit()->setText("0"); }, &refused);
        page->EditButton()->click();
        QVERIFY(refused);
    } else {
        // Both rows selected, the default bitstream among them.
        for (int row : {0, 1}) page->List()->topLevelItem(row)->setSelected(true);
        page->OnListClick(1);
        QVERIFY(!page->DeleteButton()->isEnabled());
        page->OnDelete();  // as if the button could be reached anyway
    }
    QApplication::processEvents();
    if (box.isEmpty()) {
        QCOMPARE(boxes.Captions(), QStringList());
    } else {
        // Exactly one box, with the expected caption.
        QCOMPARE(boxes.Captions(), QStringList{box});
        // The answer that would give the block up is never offered, let alone the default.
        QCOMPARE(boxes.Boxes()[0].style & rux::MB_TYPEMASK, unsigned(rux::MB_OK));
    }
    // The first row is still the default bitstream with its comment.
    QTRY_VERIFY(page->List()->topLevelItemCount() >= 1);
    QCOMPARE(RowTexts(page->List(), 0)[11], QStringLiteral("factory"));
    QCOMPARE(RowTexts(page->List(), 0)[0], QStringLiteral("0"));
    // Any change that did go through is committed, so the byte comparison also covers a write.
    if (dlg->ChangesPending()) {
        dlg->CommitButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(AllReady(dlg.get()) && !dlg->ChangesPending(), kWait);
    }
    dlg->ShutDown();
    QCOMPARE(FlashStart(image, 0x40000), factory);
}

// The carrier's reads fail: the red cross says why in its tooltip and on the
// status line, and the Advanced page shows no figures of another module.
void WindowTest::unreadableModuleSaysWhy() {
    // The fault key makes every read of the second carrier fail.
    Bench bench({{"RUX402", 25, 100}, {"RUX412", 24, 100, "fail_reads = 1000000\n"}});
    BoxRecorder boxes;
    auto dlg = StartAndWait();
    QVERIFY(dlg);
    dlg->Tabs()->setCurrentIndex(1);
    CDlgAdvanced* adv = dlg->AdvancedPage();
    // The page first shows the first module's figures, which must go once the unreadable module is
    // chosen.
    QTRY_VERIFY(!adv->SizeLine()->text().isEmpty());
    QTreeWidgetItem* unreadable = dlg->Tree()->topLevelItem(0)->child(1);
    dlg->Tree()->setCurrentItem(unreadable);
    QTRY_COMPARE(dlg->CurrentTim()->name, std::string("RUX412"));
    QCOMPARE(unreadable->data(0, Qt::UserRole + 1).toInt(), int(flashutil::kImageUnreadable));
    const QString why = unreadable->toolTip(0);
    QVERIFY2(why.startsWith("The flash of RUX412 could not be read: "), qPrintable(why));
    // The status line and the size line both repeat the tooltip.
    QTRY_COMPARE(dlg->StatusLine()->text(), why);
    QTRY_COMPARE(adv->SizeLine()->text(), why);
    for (QLabel* figure : {adv->UsedLine(), adv->FreeLine(), adv->PercentLine()}) QVERIFY(figure->text().isEmpty());
    QCOMPARE(adv->UsageBar()->value(), 0);
    Screenshot(dlg.get(), "unreadable");
    dlg->ShutDown();
}

// Every shortcut works (one letter per page), every dialog has a caption and
// closes with Escape, the comment is one line, Tab follows the layout, and the
// help opens on the screen.
void WindowTest::keyboardAndCaptions() {
    QString help = kSource + "/flashutil/help/RuxFlashUtil.html";
    Bench bench({{"RUX412", 24, 100}}, "\"Help\"=\"" + help + "\"\r\n");
    BoxRecorder boxes;
    auto dlg = StartAndWait();
    QVERIFY(dlg);
    // On each tab the shortcut letters must be distinct; buttons hidden on the other tab are left
    // out.
    for (int tab : {0, 1}) {
        dlg->Tabs()->setCurrentIndex(tab);
        QApplication::processEvents();
        QStringList letters = Mnemonics(dlg.get());
        const int all = letters.size();
        letters.removeDuplicates();
        QVERIFY2(letters.size() == all, qPrintable(Mnemonics(dlg.get()).join(",")));
    }
    dlg->Tabs()->setCurrentIndex(0);

    QString caption;
    WhenDialogShows<CDlgBlockEdit>([&](CDlgBlockEdit* b) {
        caption = b->windowTitle();
        // Tab leaves the comment for Cancel, then OK, in the order they are laid out.
        auto next = [b](QWidget* w) {
            do w = w->nextInFocusChain();
            while (!((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(b)));
            return w;
        };
        QWidget* afterComment = next(b->CommentEdit());
        // A wrong order is appended to the caption, so the caption comparison below fails with it.
        if (afterComment != b->CancelButton() || next(afterComment) != b->OkButton()) caption += " (tab order)";
        QTest::keyClick(b, Qt::Key_Escape);
    });
    dlg->ContentsPage()->AddButton()->click();
    QCOMPARE(caption, QStringLiteral("Add block"));

    // Return in the comment presses OK instead of breaking the line.
    CDlgBlockEdit edit(nullptr, nullptr);
    // A second block dialog of its own: Return in the comment must accept it, keeping only the
    // typed line as the comment.
    QTimer::singleShot(0, &edit, [&] {
        edit.FileEdit()->setText(kDataFile);
        edit.CommentEdit()->setPlainText("one line");
        QTest::keyClick(edit.CommentEdit(), Qt::Key_Return);
        // Reached only when Return did not close the dialog.
        if (edit.isVisible()) edit.reject();
    });
    QCOMPARE(edit.exec(), int(QDialog::Accepted));
    QCOMPARE(edit.entered.comment, std::string("one line"));

    QString aboutCaption;
    bool aboutClosed = false;
    // The About box is closed with Escape inside the watcher, so its closing is seen at once.
    WhenDialogShows<QDialog>([&](QDialog* d) {
        aboutCaption = d->windowTitle();
        QTest::keyClick(d, Qt::Key_Escape);
        aboutClosed = !d->isVisible();
    });
    dlg->AboutButton()->click();
    QCOMPARE(aboutCaption, QStringLiteral("About RuxFlashUtil"));
    QVERIFY(aboutClosed);

    dlg->HelpButton()->click();
    CHelpWindow* helpWindow = dlg->HelpWindow();
    QVERIFY(helpWindow->isVisible());
    QVERIFY(!helpWindow->windowTitle().isEmpty());
    // The help window must lie wholly inside its screen's available area.
    const QRect screen = helpWindow->screen()->availableGeometry();
    QVERIFY2(screen.contains(helpWindow->geometry()), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                  .arg(helpWindow->x())
                                                                  .arg(helpWindow->y())
                                                                  .arg(helpWindow->width())
                                                                  .arg(helpWindow->height())));
    QTest::keyClick(helpWindow, Qt::Key_Escape);
    QTRY_VERIFY(!helpWindow->isVisible());
    QCOMPARE(boxes.ProgramBoxes(), QStringList());
}

// The version of About is the one every program reports; Details gives the
// module's own flash size; the lost-table question names its module.
void WindowTest::textsNameTheModuleAndVersion() {
    Bench bench({{"RUX412", 24, 100}});
    BoxRecorder boxes;
    auto dlg = StartAndWait();
    QVERIFY(dlg);
    QStringList aboutTexts;
    // Gathers the text of every label the About box holds.
    WhenDialogShows<QDialog>([&](QDialog* d) {
        for (QLabel* l : d->findChildren<QLabel*>()) aboutTexts << l->text();
    });
    dlg->AboutButton()->click();
    // The version macro is fixed at build time.
    QVERIFY2(aboutTexts.contains(QStringLiteral("RuxFlashUtil Version " RUX_VERSION)), qPrintable(aboutTexts.join("|")));

    ChooseBoardType(dlg.get(), "RUX412");
    QStringList detailTexts;
    WhenDialogShows<QDialog>([&](QDialog* d) {
        for (QLabel* l : d->findChildren<QLabel*>()) detailTexts << l->text();
    });
    dlg->ContentsPage()->DetailsButton()->click();
    // 16 MiB is the flash of size exponent 24.
    QVERIFY2(detailTexts.join("|").contains("The flash of this module: 16 MiB."), qPrintable(detailTexts.join("|")));
}


// QTEST_MAIN creates the application object that the windows and boxes need.
QTEST_MAIN(WindowTest)
#include "WindowTest.moc"

