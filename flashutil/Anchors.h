// Controls placed in dialog units keep their places when a window is made larger
// than its design size: each one follows the right or bottom edge, or stretches
// with it, as its anchors say. Below the design size nothing moves.
#pragma once

#include <QRect>
#include <QSize>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace flashutil {

class Anchors {
public:
    enum : unsigned { MoveX = 1, MoveY = 2, GrowW = 4, GrowH = 8 };

    // Records the control's present (design) geometry.
    void Add(QWidget* w, unsigned how) { m_items.push_back({w, w->geometry(), how}); }
    void SetDesignSize(QSize size) { m_design = size; }

    void Apply(QSize now) const {
        const int dx = std::max(0, now.width() - m_design.width());
        const int dy = std::max(0, now.height() - m_design.height());
        for (const Item& i : m_items) {
            QRect r = i.design;
            if (i.how & MoveX) r.translate(dx, 0);
            if (i.how & MoveY) r.translate(0, dy);
            if (i.how & GrowW) r.setWidth(r.width() + dx);
            if (i.how & GrowH) r.setHeight(r.height() + dy);
            i.widget->setGeometry(r);
        }
    }

private:
    struct Item {
        QWidget* widget;
        QRect design;
        unsigned how;
    };
    std::vector<Item> m_items;
    QSize m_design;
};

}  // namespace flashutil
