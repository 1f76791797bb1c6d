/*
 * Builds the three small dialogs. The splash is modeless, and its size and widget places come from
 * a layout computed from the picture size and the widths of its two texts. The about box and the
 * TIM details box are laid out in dialog units scaled to the dialog's font. The TIM details box
 * keeps its texts in two public fields that exec copies into the labels just before it shows, so
 * callers set timName and description before calling exec.
 */
#include "SmallWindows.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include "Artwork.h"
#include "DialogUnits.h"
#include "RuxBuildInfo.h"
#include "Presentation.h"

using flashutil::DialogUnits;

CSplash::CSplash(QWidget* owner) : QDialog(owner) {
    setWindowTitle(QStringLiteral("RuxFlashUtil"));
    setModal(false);
    m_picture = new QLabel(this);
    m_picture->setPixmap(flashutil::SplashPicture());
    m_legend = new QLabel(QString::fromLatin1(LegendText()), this);
    m_status = new QLabel(QStringLiteral("Please wait while the RUX8002 is starting"), this);
    m_legend->setAlignment(Qt::AlignCenter);
    m_status->setAlignment(Qt::AlignCenter);

    // Both texts are measured with the dialog's own font at construction, so the fixed size fits
    // the start-up status text; a later text from SetStatusText does not change the size.
    QFontMetrics fm(font());
    const QSize pic = m_picture->pixmap().size();
    flashutil::SplashLayout l = flashutil::ComputeSplashLayout(
        pic.width(), pic.height(), fm.horizontalAdvance(m_legend->text()),
        fm.horizontalAdvance(m_status->text()), fm.height());
    setFixedSize(l.width, l.height);
    // Converts the layout's left, top, width and height into a widget geometry in pixels.
    auto place = [](QWidget* w, const flashutil::Rect& r) { w->setGeometry(r.left, r.top, r.width, r.height); };
    place(m_picture, l.picture);
    place(m_legend, l.legend);
    place(m_status, l.status);
}

const char* CSplash::LegendText() { return "Korvella Flash Programming Utility for FPGA-Only Modules"; }

void CSplash::SetStatusText(const QString& text) {
    m_status->setText(text);
    show();
    raise();
    // Drawn now: the caller goes on to wait for the manager's threads, and a
    // splash mapped but not yet painted would leave nothing on the screen.
    repaint();
    // Handles pending events for at most 100 ms, so the show and raise take effect before control
    // goes back to the caller.
    QApplication::processEvents(QEventLoop::AllEvents, 100);
}

QString CSplash::StatusText() const { return m_status->text(); }

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About RuxFlashUtil"));
    DialogUnits du(font());
    // DialogUnits turns dialog-unit coordinates into pixels for this font, so the box grows with
    // the font; Place takes x, y, width and height in those units.
    setFixedSize(du.X(235), du.Y(55));
    auto* icon = new QLabel(this);
    icon->setPixmap(flashutil::ProgramIconPixmap(32));
    icon->move(du.X(11), du.Y(17));
    // The icon is placed in dialog units but sized in pixels to match the 32-pixel pixmap.
    icon->resize(32, 32);
    // The one version every program and the package report.
    auto* version = new QLabel(QStringLiteral("RuxFlashUtil Version " RUX_VERSION), this);
    du.Place(version, 40, 10, 130, 8);
    auto* second = new QLabel(QStringLiteral("Flash programming for Korvella FPGA modules"), this);
    // The OK button ends above this line, so it may run to the right margin.
    du.Place(second, 40, 25, 188, 8);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    du.Place(ok, 178, 7, 50, 14);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

CDlgTimInfo::CDlgTimInfo(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("TIM details"));
    DialogUnits du(font());
    setFixedSize(du.X(198), du.Y(119));
    du.Place(new QLabel(QStringLiteral("TIM name"), this), 9, 12, 44, 8);
    du.Place(new QLabel(QStringLiteral("Description"), this), 9, 30, 44, 8);
    m_name = new QLabel(this);
    du.Place(m_name, 54, 12, 122, 8);
    m_description = new QLabel(this);
    m_description->setWordWrap(true);
    m_description->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    du.Place(m_description, 54, 30, 122, 54);
    auto* icon = new QLabel(this);
    icon->setPixmap(flashutil::ModuleInfoIcon(32));
    icon->move(du.X(12), du.Y(60));
    icon->resize(32, 32);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    du.Place(ok, 129, 93, 50, 14);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

// The fields are copied on each call, so a caller can reuse one dialog and change its texts
// between runs.
int CDlgTimInfo::exec() {
    m_name->setText(timName);
    m_description->setText(description);
    return QDialog::exec();
}
