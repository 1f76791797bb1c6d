// The small windows: splash, about box and TIM details.
#pragma once

#include <QDialog>
#include <string>

class QLabel;

// Shown while the program starts and while it closes.
class CSplash : public QDialog {
    Q_OBJECT
public:
    explicit CSplash(QWidget* owner);
    // Sets the status line, shows the window and lets it draw at once.
    void SetStatusText(const QString& text);
    QString StatusText() const;

    static const char* LegendText();

private:
    QLabel* m_picture;
    QLabel* m_legend;
    QLabel* m_status;
};

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent);
};

class CDlgTimInfo : public QDialog {
    Q_OBJECT
public:
    explicit CDlgTimInfo(QWidget* parent);
    QString timName;
    QString description;
    int exec() override;

private:
    QLabel* m_name;
    QLabel* m_description;
};
