/*
 * Implements the dialog that adds or edits one flash block, and the chooser for the block's data
 * file. The caller sets editMode, preset and apply, then calls exec, which refills the lists and,
 * in edit mode, fills the fields from preset. On OK, accept checks the file and reads the numeric
 * fields into entered, keeping the earlier value of any field it cannot read. It then hands
 * entered to apply, and a refusal keeps the dialog open. CMyFileDialog picks the folder the
 * chooser starts in from the remembered path or from the module's flash manager, and it stores
 * every chosen file as the remembered path.
 */
#include "DlgBlockEdit.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTreeView>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Boxes.h"
#include "DialogUnits.h"
#include "FixedText.h"
#include "ModuleWindow.h"
#include "Presentation.h"
#include "TimEntry.h"
#include "UtilSettings.h"

using flashutil::DialogUnits;

namespace {

QLabel* Label(QWidget* parent, const char* text, const DialogUnits& du, int x, int y, int w, int h,
              Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
    // Label texts are Latin-1 literals.
    auto* l = new QLabel(QString::fromLatin1(text), parent);
    l->setAlignment(align);
    du.Place(l, x, y, w, h);
    return l;
}

// A number typed into a field: the value is taken only when the text starts with
// one, as the fields have always been read. One too large for its field is not
// taken either: cut to 32 bits it would silently become another position.
bool ReadNumber(const QString& text, int base, long long max, long long* value) {
    // strtoll needs a terminated byte string; trimming first lets spaces around the number pass.
    QByteArray bytes = text.trimmed().toLatin1();
    if (bytes.isEmpty()) return false;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(bytes.constData(), &end, base);
    // Text with no leading number, an out-of-range value or one above max leaves *value untouched.
    // Examples: "12abc" gives 12, "abc" gives nothing, and "100000000" in base 16 exceeds
    // UINT32_MAX and is refused.
    if (end == bytes.constData() || errno == ERANGE || v > max) return false;
    *value = v;
    return true;
}

}  // namespace

CDlgBlockEdit::CDlgBlockEdit(IModuleWindow* owner, QWidget* parent) : QDialog(parent), m_owner(owner) {
    setWindowTitle(QStringLiteral("Add block"));
    DialogUnits du(font());
    // The size is fixed in dialog units, so the absolute layout scales with the font but cannot be
    // resized.
    setFixedSize(du.X(276), du.Y(161));
    auto* frame = flashutil::Frame(QString(), this);
    du.Place(frame, 4, 0, 268, 140);

    Label(this, "File:", du, 8, 10, 52, 10);
    m_file = new QLineEdit(this);
    du.Place(m_file, 64, 8, 184, 13);
    m_browse = new QPushButton(QStringLiteral("..."), this);
    du.Place(m_browse, 252, 8, 16, 13);

    Label(this, "Type:", du, 8, 26, 52, 10);
    m_type = new QComboBox(this);
    du.Place(m_type, 64, 24, 64, 13);

    Label(this, "Position in flash:", du, 8, 42, 56, 10);
    m_position = new QLineEdit(this);
    du.Place(m_position, 64, 40, 24, 13);

    Label(this, "Address:", du, 8, 58, 52, 10);
    Label(this, "0x", du, 64, 58, 14, 10, Qt::AlignRight | Qt::AlignVCenter);
    m_address = new QLineEdit(this);
    du.Place(m_address, 80, 56, 40, 13);

    Label(this, "Address mode:", du, 144, 58, 56, 10);
    m_mode = new QComboBox(this);
    du.Place(m_mode, 204, 56, 64, 13);

    Label(this, "Version:", du, 8, 74, 52, 10);
    m_major = new QLineEdit(this);
    du.Place(m_major, 64, 72, 20, 13);
    Label(this, ".", du, 86, 74, 8, 10, Qt::AlignCenter);
    m_minor = new QLineEdit(this);
    du.Place(m_minor, 96, 72, 20, 13);

    Label(this, "Comment:", du, 8, 92, 52, 10);
    m_comment = new QPlainTextEdit(this);
    // Tab leaves the comment for OK, as in every other field; a tab character
    // would only end up in the flash table.
    m_comment->setTabChangesFocus(true);
    du.Place(m_comment, 64, 92, 204, 44);

    // The comment is one line of the flash table: Return presses OK, as in
    // every other field.
    m_comment->installEventFilter(this);

    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    du.Place(m_cancel, 164, 144, 50, 14);
    // With auto-default off, focusing Cancel does not make it the default, so Return still presses
    // OK.
    m_cancel->setAutoDefault(false);
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    du.Place(m_ok, 222, 144, 50, 14);
    m_ok->setDefault(true);
    // Tab follows the fields as they are laid out, Cancel before OK.
    QWidget* order[] = {m_file, m_browse, m_type, m_position, m_address, m_mode, m_major, m_minor, m_comment,
                        m_cancel, m_ok};
    for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

    // Position and version fields accept only digits, so ReadNumber never sees a sign there.
    auto* digits = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this);
    for (QLineEdit* e : {m_position, m_major, m_minor}) e->setValidator(digits);
    // Eight hex digits is exactly 32 bits, matching the address's base-16 read against UINT32_MAX.
    m_address->setMaxLength(8);

    connect(m_ok, &QPushButton::clicked, this, &CDlgBlockEdit::accept);
    connect(m_cancel, &QPushButton::clicked, this, &CDlgBlockEdit::reject);
    connect(m_browse, &QPushButton::clicked, this, &CDlgBlockEdit::OnBrowse);
    // Switching the mode enables either the position or the address field.
    connect(m_mode, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &CDlgBlockEdit::ApplyAddressMode);
}

bool CDlgBlockEdit::eventFilter(QObject* watched, QEvent* e) {
    if (watched == m_comment && e->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(e)->key();
        // Return and Enter close the dialog only through accept, so a failed check still keeps it
        // open; all other keys reach the editor.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            accept();
            return true;
        }
    }
    return QDialog::eventFilter(watched, e);
}

int CDlgBlockEdit::exec() {
    setWindowTitle(editMode ? QStringLiteral("Edit block") : QStringLiteral("Add block"));
    // The lists are refilled on every exec, so earlier selections never carry over.
    m_type->clear();
    m_type->addItems({QStringLiteral("Bitstream"), QStringLiteral("Other data")});
    m_type->setCurrentIndex(0);
    // Signals are blocked while the mode list is refilled, so ApplyAddressMode does not run on a
    // list that is half built; it is called once explicitly below.
    m_mode->blockSignals(true);
    m_mode->clear();
    m_mode->addItems({QStringLiteral("Basic"), QStringLiteral("Optimized"), QStringLiteral("User")});
    m_mode->setCurrentIndex(0);
    m_mode->blockSignals(false);
    // Outside edit mode, the text fields and entered are not touched here.
    if (editMode) {
        m_major->setText(QString::number(preset.versionMajor));
        m_minor->setText(QString::number(preset.versionMinor));
        m_position->setText(QString::number(preset.position));
        // The address is written in hex without a prefix, matching the "0x" label and the base-16
        // read in accept.
        m_address->setText(QString::fromStdString(flashutil::Format("%x", preset.address)));
        m_file->setText(QString::fromLocal8Bit(preset.fileName.c_str()));
        m_comment->setPlainText(QString::fromLocal8Bit(preset.comment.c_str()));
        // Any nonzero type shows as "Other data"; a mode outside 0..2 leaves Basic selected.
        m_type->setCurrentIndex(preset.type != 0 ? 1 : 0);
        if (preset.addressMode >= 0 && preset.addressMode <= 2) m_mode->setCurrentIndex(preset.addressMode);
        // entered starts as the preset, so a field that cannot be read in accept keeps the
        // preset's value.
        entered = preset;
    }
    ApplyAddressMode();
    return QDialog::exec();
}

void CDlgBlockEdit::ApplyAddressMode() {
    // The choice is made by the item text, so it depends on the "User" text added in exec.
    bool user = m_mode->currentText() == QLatin1String("User");
    m_position->setEnabled(!user);
    m_address->setEnabled(user);
}

void CDlgBlockEdit::accept() {
    const QString file = m_file->text();
    // The file must exist and be readable now; the manager reads it only at commit.
    QFileInfo info(file);
    if (file.isEmpty() || !info.isFile() || !info.isReadable()) {
        flashutil::ShowBox("You need to enter a valid file name.", "Error", rux::MB_OK);
        return;
    }
    // Opening the file through its local 8-bit name, the form stored in entered, checks that the
    // manager's form of the path works too.
    if (FILE* f = std::fopen(file.toLocal8Bit().constData(), "rb")) {
        std::fclose(f);
    } else {
        flashutil::ShowBox("You need to enter a valid file name.", "Error", rux::MB_OK);
        return;
    }
    entered.fileName = file.toLocal8Bit().toStdString();
    long long v = 0;
    constexpr long long kIntMax = INT32_MAX;
    // A field that cannot be read, such as an empty one, leaves the earlier value in entered.
    if (ReadNumber(m_major->text(), 10, kIntMax, &v)) entered.versionMajor = static_cast<int32_t>(v);
    if (ReadNumber(m_minor->text(), 10, kIntMax, &v)) entered.versionMinor = static_cast<int32_t>(v);
    if (ReadNumber(m_position->text(), 10, kIntMax, &v)) entered.position = static_cast<int32_t>(v);
    if (ReadNumber(m_address->text(), 16, UINT32_MAX, &v)) entered.address = static_cast<uint32_t>(v);
    // A line break pasted into the comment would only end up in the flash table.
    QString comment = m_comment->toPlainText();
    // Each run of line breaks becomes one space: "a\r\n\nb" becomes "a b".
    comment.replace(QRegularExpression(QStringLiteral("[\r\n]+")), QStringLiteral(" "));
    entered.comment = comment.toLocal8Bit().toStdString();
    entered.type = m_type->currentIndex() != 0 ? 1 : 0;
    int mode = m_mode->currentIndex();
    if (mode >= 0 && mode <= 2) entered.addressMode = mode;
    // A refusal returns before QDialog::accept, so the dialog stays open with what the user typed.
    if (apply && !apply(entered)) return;
    QDialog::accept();
}

void CDlgBlockEdit::OnBrowse() {
    // Browsing does nothing without a current module. A cancelled chooser returns an empty string,
    // which clears the field.
    if (!m_owner || !m_owner->CurrentTim()) return;
    m_file->setText(QString::fromLocal8Bit(CMyFileDialog::Choose(m_owner, this).c_str()));
}

std::string CMyFileDialog::StartingPlace(IModuleWindow* owner) {
    std::string folder;
    TimEntry* tim = owner ? owner->CurrentTim() : nullptr;
    if (tim && tim->flash) {
        try {
            FlashBlockInfo info{};
            char flag = 0;
            // Block 0's file name comes from a fixed-size field, read with FixedText; an error
            // from the manager leaves the folder empty.
            tim->flash->GetBlock(0, &info, &flag);
            std::string name = rux::FixedText(info.szFileName, sizeof info.szFileName);
            if (!name.empty()) folder = flashutil::FolderOfBlockFile(name);
        } catch (CFlashExc&) {
        }
        if (folder.empty()) {
            // A 260-byte buffer, terminated at its last byte in case the manager filled it
            // completely.
            char buffer[260] = {};
            unsigned size = sizeof buffer;
            try {
                tim->flash->GetBitstreamPath(buffer, &size);
                buffer[sizeof buffer - 1] = '\0';
                folder = buffer;
            } catch (CFlashExc&) {
                folder.clear();
            }
        }
    }
    std::string remembered;
    // A remembered path always wins. Only when none exists is the folder worked out here stored,
    // so later calls return that folder.
    if (flashutil::ReadBrowsePath(&remembered)) return remembered;
    flashutil::WriteBrowsePath(folder);
    return folder;
}

std::string CMyFileDialog::Choose(IModuleWindow* owner, QWidget* parent) {
    QString start = QString::fromLocal8Bit(StartingPlace(owner).c_str());
    // Qt's chooser opens a folder; a remembered file is shown selected in its folder.
    QFileDialog dialog(parent, QStringLiteral("Select file"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilters({QStringLiteral("Bitstream (*.bit *.dat *.sbf *.app)"), QStringLiteral("All files (*)")});
    dialog.selectNameFilter(QStringLiteral("Bitstream (*.bit *.dat *.sbf *.app)"));
    dialog.setDefaultSuffix(QStringLiteral("sbf"));
    // Sizes and dates are read whole: those columns take the width their texts need.
    dialog.setViewMode(QFileDialog::Detail);
    // The chooser is made at least 760 x 460 so that the detail columns fit.
    dialog.resize(std::max(dialog.width(), 760), std::max(dialog.height(), 460));
    // The view is looked up by type and skipped if none is found. Every column after the name is
    // sized to its contents.
    if (auto* view = dialog.findChild<QTreeView*>())
        for (int column = 1; column < view->header()->count(); ++column)
            view->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    QFileInfo info(start);
    if (!start.isEmpty()) {
        // A folder opens as is. A file opens its folder and is selected only if it still exists;
        // an empty start leaves Qt's default folder.
        if (info.isDir()) {
            dialog.setDirectory(start);
        } else {
            dialog.setDirectory(info.absolutePath());
            if (info.exists()) dialog.selectFile(info.fileName());
        }
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::string();
    // Only the first selected path is used, and it becomes the remembered path for the next
    // chooser.
    std::string chosen = dialog.selectedFiles().front().toLocal8Bit().toStdString();
    flashutil::WriteBrowsePath(chosen);
    return chosen;
}
