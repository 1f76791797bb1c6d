// The program's own help viewer: the help file opened at a topic.
#pragma once

#include <QWidget>

class QTextBrowser;

class CHelpWindow : public QWidget {
    Q_OBJECT
public:
    explicit CHelpWindow(QWidget* owner);
    // Topic anchors are "context" followed by the context number.
    static QString TopicAnchor(int context);
    void ShowTopic(const QString& helpFile, int context);
    QTextBrowser* Browser() const { return m_browser; }

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    void PlaceOnScreen();

private:
    QTextBrowser* m_browser;
};
