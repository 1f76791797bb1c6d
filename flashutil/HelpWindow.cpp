/*
 * Shows the help file in a separate top-level window with Back, Forward and Close buttons, opened
 * at an anchor built from a context number. ShowTopic loads the file, places the window beside its
 * owner when it is hidden, and brings it to the front.
 */
#include "HelpWindow.h"

#include <algorithm>

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QKeyEvent>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "Artwork.h"

CHelpWindow::CHelpWindow(QWidget* owner) : QWidget(owner, Qt::Window) {
    setWindowTitle(QStringLiteral("RuxFlashUtil Help"));
    setWindowIcon(flashutil::ProgramIcon());
    m_browser = new QTextBrowser(this);
    // Links are not handed to the system's browser.
    m_browser->setOpenExternalLinks(false);
    auto* back = new QPushButton(QStringLiteral("&Back"), this);
    auto* forward = new QPushButton(QStringLiteral("&Forward"), this);
    auto* close = new QPushButton(QStringLiteral("&Close"), this);
    connect(back, &QPushButton::clicked, m_browser, &QTextBrowser::backward);
    connect(forward, &QPushButton::clicked, m_browser, &QTextBrowser::forward);
    connect(m_browser, &QTextBrowser::backwardAvailable, back, &QPushButton::setEnabled);
    connect(m_browser, &QTextBrowser::forwardAvailable, forward, &QPushButton::setEnabled);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    // Both buttons stay off until the browser reports history to move through.
    back->setEnabled(false);
    forward->setEnabled(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(back);
    buttons->addWidget(forward);
    buttons->addStretch();
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(m_browser);
    resize(640, 520);
}

// Escape closes the help as it closes every dialog of the program.
void CHelpWindow::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(e);
}

// The window opens beside its owner but wholly on the owner's screen, however
// small that screen is.
void CHelpWindow::PlaceOnScreen() {
    QWidget* owner = parentWidget();
    QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    // Room for the window manager's frame and title bar, not known before the
    // window is first shown.
    const QRect room = screen->availableGeometry().adjusted(8, 40, -8, -8);
    // Shrinking first keeps each clamp range non-empty. Example: with an available area of 1920 by
    // 1040 at the origin, the room runs from x 8 to 1911; a 640-wide window whose owner is at x
    // 1500 would open at x 1540 and is clamped to 1911 - 640 + 1 = 1272.
    resize(std::min(width(), room.width()), std::min(height(), room.height()));
    QPoint at = owner ? owner->geometry().topLeft() + QPoint(40, 40) : room.topLeft();
    at.setX(std::clamp(at.x(), room.left(), room.right() - width() + 1));
    at.setY(std::clamp(at.y(), room.top(), room.bottom() - height() + 1));
    move(at);
}

// Example: context 42 becomes "context42".
QString CHelpWindow::TopicAnchor(int context) { return QStringLiteral("context%1").arg(context); }

void CHelpWindow::ShowTopic(const QString& helpFile, int context) {
    QUrl url = QUrl::fromLocalFile(helpFile);
    url.setFragment(TopicAnchor(context));
    m_browser->setSource(url);
    // The window is placed only when hidden, so a window the user has moved stays where it is for
    // later topics.
    if (!isVisible()) PlaceOnScreen();
    show();
    raise();
    activateWindow();
}
