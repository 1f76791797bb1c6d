// Windows are laid out in dialog units: a quarter of the font's average character
// width across, an eighth of its height down.
#pragma once

#include <QFontMetrics>
#include <QGroupBox>
#include <QRect>
#include <QWidget>

namespace flashutil {

class DialogUnits {
public:
    explicit DialogUnits(const QFont& font) {
        QFontMetrics fm(font);
        static const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
        m_baseX = (fm.horizontalAdvance(letters) / 26 + 1) / 2;
        m_baseY = fm.height();
    }
    int X(int du) const { return (du * m_baseX + 2) / 4; }
    int Y(int du) const { return (du * m_baseY + 4) / 8; }
    QRect Rect(int x, int y, int w, int h) const { return QRect(X(x), Y(y), X(w), Y(h)); }
    void Place(QWidget* w, int x, int y, int cx, int cy) const { w->setGeometry(Rect(x, y, cx, cy)); }

private:
    int m_baseX = 6;
    int m_baseY = 13;
};

// A group frame as dialog layouts expect it: the title sits on the top line, which
// runs half a text line below the frame's own top. Drawn with the title above the
// line instead, a frame pushes its line down onto the controls placed just inside it.
inline QGroupBox* Frame(const QString& title, QWidget* parent) {
    auto* box = new QGroupBox(title, parent);
    const int half = QFontMetrics(box->font()).height() / 2;
    box->setStyleSheet(QStringLiteral("QGroupBox { border: 1px solid palette(mid); border-radius: 2px; "
                                      "margin-top: %1px; }"
                                      "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; "
                                      "left: 6px; padding: 0 2px; }")
                           .arg(half));
    return box;
}

}  // namespace flashutil
