// The dialog in which the user describes one block: data file, type, position or
// address, address mode, version and comment.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <string>

class IModuleWindow;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

struct BlockDescription {
    int32_t position = -1;
    uint32_t address = 0;
    int32_t versionMajor = 0;
    int32_t versionMinor = 0;
    int32_t type = 0;  // 0 bitstream, otherwise other data
    std::string fileName;
    std::string comment;
    int32_t addressMode = 0;  // 0 Basic, 1 Optimized, 2 User

    bool operator==(const BlockDescription&) const = default;
    // The manager cannot change these in place: the block is removed and added again.
    bool NeedsReadding(const BlockDescription& other) const {
        return position != other.position || address != other.address || fileName != other.fileName ||
               addressMode != other.addressMode;
    }
};

class CDlgBlockEdit : public QDialog {
    Q_OBJECT
public:
    CDlgBlockEdit(IModuleWindow* owner, QWidget* parent);

    bool editMode = false;
    BlockDescription preset;
    BlockDescription entered;
    // Applies what was entered when OK is pressed; false (the manager refused the
    // block and said why) keeps the dialog open so that it can be corrected.
    std::function<bool(const BlockDescription&)> apply;

    int exec() override;

    QLineEdit* FileEdit() const { return m_file; }
    QComboBox* TypeList() const { return m_type; }
    QLineEdit* PositionEdit() const { return m_position; }
    QLineEdit* AddressEdit() const { return m_address; }
    QComboBox* ModeList() const { return m_mode; }
    QLineEdit* MajorEdit() const { return m_major; }
    QLineEdit* MinorEdit() const { return m_minor; }
    QPlainTextEdit* CommentEdit() const { return m_comment; }
    QPushButton* BrowseButton() const { return m_browse; }

    QPushButton* OkButton() const { return m_ok; }
    QPushButton* CancelButton() const { return m_cancel; }

public slots:
    void accept() override;
    void OnBrowse();
    void ApplyAddressMode();

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    IModuleWindow* m_owner;
    QPushButton* m_ok;
    QPushButton* m_cancel;
    QLineEdit* m_file;
    QPushButton* m_browse;
    QComboBox* m_type;
    QLineEdit* m_position;
    QLineEdit* m_address;
    QComboBox* m_mode;
    QLineEdit* m_major;
    QLineEdit* m_minor;
    QPlainTextEdit* m_comment;
};

// The data file chooser: starts at the remembered file, or at the folder of block
// 0's file, or at the manager's bitstream folder; remembers the file chosen.
class CMyFileDialog {
public:
    // The folder or file the chooser starts at (and remembers it when nothing was).
    static std::string StartingPlace(IModuleWindow* owner);
    // Full path of the file chosen, empty on Cancel.
    static std::string Choose(IModuleWindow* owner, QWidget* parent);
};
