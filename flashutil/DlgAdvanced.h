// The "Advanced" page: how much of the module flash is used, and the erasing.
#pragma once

#include <QRect>
#include <QWidget>

class IModuleWindow;
class QLabel;
class QProgressBar;
class QPushButton;

class CDlgAdvanced : public QWidget {
    Q_OBJECT
public:
    explicit CDlgAdvanced(IModuleWindow* owner, QWidget* parent);

    void Refresh();  // Populate
    void PagesEnabled(bool enabled);
    void DisableErase();  // while a module is busy

    QPushButton* EraseButton() const { return m_erase; }
    QPushButton* SafeEraseButton() const { return m_safeErase; }
    QLabel* EraseNote() const { return m_eraseNote; }
    QLabel* SafeEraseNote() const { return m_safeNote; }
    QLabel* SizeLine() const { return m_sizeLine; }
    QLabel* UsedLine() const { return m_usedLine; }
    QLabel* FreeLine() const { return m_freeLine; }
    QLabel* PercentLine() const { return m_percentLine; }
    QProgressBar* UsageBar() const { return m_bar; }
    QRect ErasePlace() const { return m_erasePlace; }
    QRect SafeErasePlace() const { return m_safePlace; }

public slots:
    void OnErase();
    void OnSafeErase();

private:
    bool ConfirmErase(bool safe) const;
    IModuleWindow* m_owner;
    QLabel* m_sizeLine;
    QLabel* m_usedLine;
    QLabel* m_freeLine;
    QLabel* m_percentLine;
    QProgressBar* m_bar;
    QPushButton* m_erase;
    QLabel* m_eraseNote;
    QPushButton* m_safeErase;
    QLabel* m_safeNote;
    // Recorded places the refresh moves the erase controls between.
    QRect m_erasePlace, m_safePlace, m_eraseNotePlace, m_safeNotePlace;
};
