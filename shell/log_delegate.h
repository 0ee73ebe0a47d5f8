#pragma once

#include <QStyledItemDelegate>

namespace shell {

// Paints a log cell as one line of plain text, elided at the right: what the
// grid shows, without the general delegate's per-cell text layout.
class LogDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    // A cell whose text is cut shows the whole line as its tooltip.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
    // Whether the cell's text is wider than the cell shows.
    static bool isCut(const QStyleOptionViewItem& option, const QString& text);
};

}  // namespace shell
