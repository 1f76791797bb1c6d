/*
 * Builds the Advanced page, which shows the current module's flash usage and offers the erase
 * buttons. Controls are placed in dialog units when the page is built, and the places of the erase
 * controls are recorded. Refresh reads the current TimEntry under its lock and fills the usage
 * lines and the bar. It also decides which erase controls are shown, moving the safe-erase pair
 * into the plain erase pair's place in safe mode. Each erase button asks for confirmation through
 * ShowBox before it calls the owner's StartErase.
 */
#include "DlgAdvanced.h"

#include <algorithm>

#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "Artwork.h"
#include "Boxes.h"
#include "DialogUnits.h"
#include "MessageService.h"
#include "ModuleWindow.h"
#include "Presentation.h"
#include "TimEntry.h"
#include "UtilSettings.h"

using flashutil::DialogUnits;

CDlgAdvanced::CDlgAdvanced(IModuleWindow* owner, QWidget* parent) : QWidget(parent), m_owner(owner) {
    DialogUnits du(font());
    // The usage lines sit closer than the first design had them, so that the
    // erase notes below get the three lines they wrap to on a Linux font.
    auto* frame = flashutil::Frame(QStringLiteral("Flash usage"), this);
    du.Place(frame, 4, 4, 368, 88);
    auto* icon = new QLabel(this);
    // The icon takes the smaller of 20 units across and down, so it stays square in its 20 x 20
    // place; with bases of 6 and 13, X(20) is 30 and Y(20) is 33, giving 30 pixels.
    icon->setPixmap(flashutil::FlashUsageIcon(du.X(20) < du.Y(20) ? du.X(20) : du.Y(20)));
    du.Place(icon, 20, 16, 20, 20);
    m_sizeLine = new QLabel(this);
    du.Place(m_sizeLine, 20, 40, 268, 8);
    m_usedLine = new QLabel(this);
    du.Place(m_usedLine, 20, 52, 268, 8);
    m_freeLine = new QLabel(this);
    du.Place(m_freeLine, 20, 64, 268, 8);
    m_percentLine = new QLabel(this);
    du.Place(m_percentLine, 20, 76, 268, 8);
    m_bar = new QProgressBar(this);
    m_bar->setOrientation(Qt::Vertical);
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    m_bar->setTextVisible(false);
    // The 100 % and 0 % labels to its left mark the ends of this vertical bar, whose range matches
    // the percentage.
    du.Place(m_bar, 343, 12, 15, 76);
    auto* top = new QLabel(QStringLiteral("100 %"), this);
    top->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    du.Place(top, 312, 13, 25, 8);
    auto* bottom = new QLabel(QStringLiteral("0 %"), this);
    bottom->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    du.Place(bottom, 315, 80, 22, 8);

    m_erase = new QPushButton(QStringLiteral("Erase Flash"), this);
    du.Place(m_erase, 4, 98, 48, 16);
    m_eraseNote = new QLabel(
        QStringLiteral("Set every bit in the flash to '1'.\nThis operation might take a long time to complete."),
        this);
    du.Place(m_eraseNote, 58, 98, 166, 32);
    m_safeErase = new QPushButton(QStringLiteral("Safe Erase"), this);
    du.Place(m_safeErase, 230, 98, 48, 16);
    // Starts hidden and disabled; Refresh shows it only for protected default models, and
    // PagesEnabled enables it.
    m_safeErase->hide();
    m_safeErase->setEnabled(false);
    m_safeNote = new QLabel(QStringLiteral("Erase all the flash but \nthe default bitstream."), this);
    du.Place(m_safeNote, 284, 98, 86, 32);
    m_safeNote->hide();
    for (QLabel* l : {m_eraseNote, m_safeNote}) {
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        l->setWordWrap(true);
    }

    // Taken before any Refresh has moved a control, so these stay the designed places to return
    // to.
    m_erasePlace = m_erase->geometry();
    m_safePlace = m_safeErase->geometry();
    m_eraseNotePlace = m_eraseNote->geometry();
    m_safeNotePlace = m_safeNote->geometry();

    connect(m_erase, &QPushButton::clicked, this, &CDlgAdvanced::OnErase);
    connect(m_safeErase, &QPushButton::clicked, this, &CDlgAdvanced::OnSafeErase);
}

void CDlgAdvanced::Refresh() {
    // With no current module nothing is touched, and the figures of the previous module stay as
    // they were.
    TimEntry* tim = m_owner->CurrentTim();
    if (!tim) return;
    std::lock_guard<std::recursive_mutex> guard(tim->lock);
    // Every refresh starts from the plain layout: a module shown earlier in safe mode would
    // otherwise leave the plain erase controls hidden and the safe ones in the wrong place.
    m_erase->show();
    m_eraseNote->show();
    m_safeErase->setGeometry(m_safePlace);
    m_safeNote->setGeometry(m_safeNotePlace);
    if (!flashutil::IsProtectedDefaultModel(tim->name)) {
        m_safeErase->hide();
        m_safeNote->hide();
    } else {
        m_safeErase->show();
        m_safeNote->show();
        // In safe mode only Safe Erase is offered, and it moves into the place the plain Erase
        // pair leaves empty.
        if (flashutil::SafeModeOn()) {
            m_erase->hide();
            m_eraseNote->hide();
            m_safeErase->setGeometry(m_erasePlace);
            m_safeNote->setGeometry(m_eraseNotePlace);
        }
    }
    // A note takes the lines its width needs, whichever place it was given.
    for (QLabel* l : {m_eraseNote, m_safeNote})
        l->resize(l->width(), std::max(l->height(), l->heightForWidth(l->width())));
    // Every figure is set or cleared: none may be left over from the module shown before.
    for (QLabel* l : {m_sizeLine, m_usedLine, m_freeLine, m_percentLine}) l->clear();
    m_bar->setValue(0);
    // An unreadable module shows only its reason, in the size line, and the bar stays at 0.
    if (!tim->readable) {
        m_sizeLine->setText(QString::fromLocal8Bit(tim->unreadable.c_str()));
        return;
    }
    // Until the contents are read, all four lines stay empty.
    if (!tim->contentsRead) return;
    flashutil::UsageTexts t = flashutil::MakeUsageTexts(tim->flashSize, tim->usedBytes);
    m_sizeLine->setText(QString::fromStdString(t.size));
    m_usedLine->setText(QString::fromStdString(t.used));
    m_freeLine->setText(QString::fromStdString(t.unused));
    if (t.hasPercent) {
        m_percentLine->setText(QString::fromStdString(t.percent));
        // The percentage is truncated to a whole number for the bar's 0 to 100 range.
        m_bar->setValue(static_cast<int>(t.percentValue));
    }
}

void CDlgAdvanced::PagesEnabled(bool enabled) {
    // The notes and scale labels are left out and keep their enabled state; a hidden Safe Erase
    // button is enabled along with the rest.
    for (QWidget* w : std::initializer_list<QWidget*>{m_erase, m_safeErase, m_bar, m_sizeLine, m_usedLine,
                                                      m_freeLine, m_percentLine})
        w->setEnabled(enabled);
}

void CDlgAdvanced::DisableErase() {
    // Only the buttons are disabled; a later PagesEnabled(true) enables them again.
    m_erase->setEnabled(false);
    m_safeErase->setEnabled(false);
}

// Erasing cannot be undone and the flash may hold the board's only copy of its
// configuration: one stray click must not cost it, so the user confirms first.
bool CDlgAdvanced::ConfirmErase(bool safe) const {
    // Without a current module the text names "the module" instead of failing.
    TimEntry* tim = m_owner->CurrentTim();
    const std::string name = tim ? tim->name : std::string("the module");
    const std::string text =
        safe ? "Every block in the flash of " + name + " except the default bitstream will be erased.\n\n"
                   "Do you want to erase them?"
             : "The whole flash of " + name + " will be erased: every block, the default bitstream included.\n\n"
                   "Do you want to erase it?";
    // MB_DEFBUTTON2 makes No the default, so Return alone never erases. Any answer but Yes
    // cancels, including the cautious No given while closing and any answer from an interceptor.
    const int answer = flashutil::ShowBox(text, safe ? "Safe Erase" : "Erase Flash",
                                          rux::MB_YESNO | rux::MB_ICONWARNING | rux::MB_DEFBUTTON2);
    return answer == rux::IDYES;
}

void CDlgAdvanced::OnErase() {
    if (ConfirmErase(false)) m_owner->StartErase(false);
}
void CDlgAdvanced::OnSafeErase() {
    if (ConfirmErase(true)) m_owner->StartErase(true);
}
