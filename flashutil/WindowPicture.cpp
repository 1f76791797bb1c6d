#include "WindowPicture.h"

#include <QFileInfo>
#include <QPixmap>
#include <QWidget>

#include <cstdio>

#include "Boxes.h"
#include "RuxFlashUtilDlg.h"
#include "SmallWindows.h"

namespace {

// The tree shows a module's final icon only after the window handled the
// posted state change; a short settle time lets those events through first.
constexpr int kPollMs = 100;
constexpr int kSettlePolls = 3;

}  // namespace

int flashutil::AnswerUnattended(const BoxRequest& request) {
    std::string text = request.text;
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    std::fprintf(stderr, "RuxFlashUtil: %s: %s\n", request.caption.c_str(), text.c_str());
    return CautiousAnswer(request.style);
}

CWindowPicture::CWindowPicture(CRuxFlashUtilDlg& window, QString file, bool quitAfter, int deadlineMs)
    : QObject(&window), m_window(window), m_file(std::move(file)), m_quitAfter(quitAfter), m_deadlineMs(deadlineMs) {
    flashutil::SetBoxInterceptor(&flashutil::AnswerUnattended);
    m_clock.start();
    m_poll.setInterval(kPollMs);
    connect(&m_poll, &QTimer::timeout, this, &CWindowPicture::Poll);
    m_poll.start();
}

CWindowPicture::~CWindowPicture() {
    if (!m_written) flashutil::SetBoxInterceptor(nullptr);
}

bool CWindowPicture::TreeFilled(const CRuxFlashUtilDlg& window) {
    if (!window.Initialised()) return false;
    for (TimEntry* e = window.FirstEntry(); e; e = e->next) {
        if (e->state != TimState::Ready) return false;
    }
    return !window.Splash() || !window.Splash()->isVisible();
}

void CWindowPicture::Poll() {
    if (TreeFilled(m_window)) {
        if (++m_settled >= kSettlePolls) Write(true);
        return;
    }
    m_settled = 0;
    if (m_clock.elapsed() >= m_deadlineMs) Write(false);
}

void CWindowPicture::Write(bool filled) {
    m_poll.stop();
    m_written = true;
    if (!filled) {
        std::fprintf(stderr, "RuxFlashUtil: the module tree was not filled after %d s; picture taken as it is\n",
                     m_deadlineMs / 1000);
    }
    // PNG unless the name asks for another kind the image writers know.
    const bool ok = m_window.grab().save(m_file, QFileInfo(m_file).suffix().isEmpty() ? "PNG" : nullptr);
    m_ok = ok;
    if (!ok) std::fprintf(stderr, "RuxFlashUtil: %s: the picture cannot be written\n", qPrintable(m_file));
    // From now on a user at the display answers boxes again.
    flashutil::SetBoxInterceptor(nullptr);
    emit pictureWritten(m_file, ok);
    if (m_quitAfter) m_window.close();
}
