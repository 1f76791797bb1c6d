/*
 * Shows message boxes for any thread and maps their buttons to the libraries' answer codes.
 * ShowBox first asks the interceptor, if one is set. Otherwise it builds the box with
 * MakeMessageBox and runs it on the user-interface thread through RunOnUiThread, while the asking
 * thread waits. While the program closes, a request that has not started yet is dropped and
 * CautiousAnswer stands in for the user. The owner, interceptor and closing flag are shared state
 * that any thread may read.
 */
#include "Boxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace flashutil {

namespace {

// Becomes null by itself when the owner widget is destroyed, so later boxes are shown without an
// owner.
QPointer<QWidget> g_owner;
// Guards the interceptor, which ShowBox reads from any thread while SetBoxInterceptor may replace
// it.
std::mutex g_interceptorMutex;
BoxInterceptor g_interceptor;
// Set on the user-interface thread and polled by waiting worker threads, hence atomic.
std::atomic<bool> g_closing{false};

// False when no application object exists yet, so callers never touch a missing instance.
bool OnUiThread() {
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Pairs are replaced before lone carriage returns; the other order would turn each "\r\n" into two
// line breaks.
QString DisplayText(const std::string& text) {
    QString s = QString::fromLocal8Bit(text.c_str());
    s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
}

struct ButtonId {
    QMessageBox::StandardButton qt;
    int id;
};

// Button lists are in display order; MakeMessageBox indexes them for the default button, and any
// type not listed gets a lone OK.
std::vector<ButtonId> ButtonsOf(unsigned style) {
    switch (style & rux::MB_TYPEMASK) {
    case rux::MB_OKCANCEL: return {{QMessageBox::Ok, rux::IDOK}, {QMessageBox::Cancel, rux::IDCANCEL}};
    case rux::MB_ABORTRETRYIGNORE:
        return {{QMessageBox::Abort, rux::IDABORT}, {QMessageBox::Retry, rux::IDRETRY},
                {QMessageBox::Ignore, rux::IDIGNORE}};
    case rux::MB_YESNOCANCEL:
        return {{QMessageBox::Yes, rux::IDYES}, {QMessageBox::No, rux::IDNO}, {QMessageBox::Cancel, rux::IDCANCEL}};
    case rux::MB_YESNO: return {{QMessageBox::Yes, rux::IDYES}, {QMessageBox::No, rux::IDNO}};
    case rux::MB_RETRYCANCEL: return {{QMessageBox::Retry, rux::IDRETRY}, {QMessageBox::Cancel, rux::IDCANCEL}};
    default: return {{QMessageBox::Ok, rux::IDOK}};
    }
}

int ShowOnUiThread(const BoxRequest& r) {
    std::unique_ptr<QMessageBox> box = MakeMessageBox(r, g_owner.data());
    // exec returns the pressed standard button's value, which is looked up in the same list the
    // box was built from; anything unmatched gets the cautious answer.
    int pressed = box->exec();
    for (const ButtonId& b : ButtonsOf(r.style))
        if (pressed == b.qt) return b.id;
    return CautiousAnswer(r.style);
}

// A null text becomes empty and a null caption becomes the libraries' default caption; the context
// pointer is ignored.
int MessageHandler(const char* text, const char* caption, unsigned style, void*) {
    return ShowBox(text ? text : "", caption ? caption : rux::kDefaultMessageCaption, style);
}

}  // namespace

std::unique_ptr<QMessageBox> MakeMessageBox(const BoxRequest& r, QWidget* owner) {
    auto box = std::make_unique<QMessageBox>(owner);
    box->setWindowTitle(QString::fromLocal8Bit(r.caption.c_str()));
    box->setText(DisplayText(r.text));
    switch (r.style & rux::MB_ICONMASK) {
    case rux::MB_ICONERROR: box->setIcon(QMessageBox::Critical); break;
    case rux::MB_ICONQUESTION: box->setIcon(QMessageBox::Question); break;
    case rux::MB_ICONWARNING: box->setIcon(QMessageBox::Warning); break;
    case rux::MB_ICONINFORMATION: box->setIcon(QMessageBox::Information); break;
    default: box->setIcon(QMessageBox::NoIcon); break;
    }
    std::vector<ButtonId> buttons = ButtonsOf(r.style);
    QMessageBox::StandardButtons all;
    for (const ButtonId& b : buttons) all |= b.qt;
    box->setStandardButtons(all);
    // The default-button bits, shifted down by 8, index the button list, so in a Yes/No box a
    // shifted value of 1 makes No the default; an index past the end falls back to the first
    // button.
    size_t def = (r.style & rux::MB_DEFMASK) >> 8;
    if (def >= buttons.size()) def = 0;
    box->setDefaultButton(buttons[def].qt);
    // The close box gives Cancel where there is one, else the last button.
    box->setEscapeButton(box->button(buttons.back().qt));
    return box;
}

void SetBoxOwner(QWidget* owner) { g_owner = owner; }

void SetBoxInterceptor(BoxInterceptor interceptor) {
    std::lock_guard<std::mutex> guard(g_interceptorMutex);
    g_interceptor = std::move(interceptor);
}

void SetBoxesClosing(bool closing) { g_closing = closing; }
bool BoxesClosing() { return g_closing; }

int CautiousAnswer(unsigned style) {
    switch (style & rux::MB_TYPEMASK) {
    case rux::MB_OKCANCEL:
    case rux::MB_YESNOCANCEL:
    case rux::MB_RETRYCANCEL: return rux::IDCANCEL;
    case rux::MB_YESNO: return rux::IDNO;
    case rux::MB_ABORTRETRYIGNORE: return rux::IDABORT;
    default: return rux::IDOK;
    }
}

int ShowBox(const std::string& text, const std::string& caption, unsigned style) {
    BoxRequest request{text, caption, style};
    // Answered outside the lock: a question a worker thread waits on must not hold
    // up the boxes of other threads.
    BoxInterceptor interceptor;
    {
        std::lock_guard<std::mutex> guard(g_interceptorMutex);
        interceptor = g_interceptor;
    }
    if (interceptor) return interceptor(request);
    if (!QCoreApplication::instance()) return CautiousAnswer(style);
    // Starts as the cautious answer so that it stands when RunOnUiThread gives up without running
    // the lambda.
    int answer = CautiousAnswer(style);
    RunOnUiThread([&] { answer = ShowOnUiThread(request); });
    return answer;
}

bool RunOnUiThread(const std::function<void()>& fn) {
    if (OnUiThread()) {
        fn();
        return true;
    }
    // Shared between the waiting thread and the queued call; the shared_ptr keeps it alive after
    // the waiter has returned on abandonment.
    struct Call {
        std::mutex m;
        std::condition_variable cv;
        bool running = false, done = false, abandoned = false;
    };
    auto call = std::make_shared<Call>();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [call, fn] {
            {
                std::lock_guard<std::mutex> g(call->m);
                // A call the waiter already gave up on must not run: its lambda may refer to
                // locals of a caller that has returned.
                if (call->abandoned) return;
                call->running = true;
            }
            fn();
            std::lock_guard<std::mutex> g(call->m);
            call->done = true;
            call->cv.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock<std::mutex> g(call->m);
    while (!call->done) {
        // A call is abandoned only before it has started; once fn runs, the waiter stays until it
        // is done.
        if (!call->running && g_closing) {
            call->abandoned = true;
            return false;
        }
        // The timed wait polls g_closing, which is set without any notification to this condition
        // variable.
        call->cv.wait_for(g, std::chrono::milliseconds(50));
    }
    return true;
}

void InstallMessageHandler() { rux::SetMessageHandler(&MessageHandler, nullptr); }
void RemoveMessageHandler() { rux::SetMessageHandler(nullptr, nullptr); }

}  // namespace flashutil
