/*
 * Paints each log cell as one elided line in its row's colour, and gives a tooltip only where the
 * text is cut. isCut and paint measure against the same area, inset 3 pixels on each side, so the
 * tooltip appears exactly for the cells that paint elides.
 */
#include "shell/log_delegate.h"

#include <QAbstractItemView>
#include <QColor>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

namespace shell {

namespace {
QRect textArea(const QStyleOptionViewItem& option) { return option.rect.adjusted(3, 0, -3, 0); }
}  // namespace

bool LogDelegate::isCut(const QStyleOptionViewItem& option, const QString& text) {
    return option.fontMetrics.horizontalAdvance(text) > textArea(option).width();
}

bool LogDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                            const QStyleOptionViewItem& option, const QModelIndex& index) {
    // Only tooltip requests with both an event and a view are handled here; anything else goes to
    // the base class.
    if (!event || !view || event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QString text = index.data(Qt::DisplayRole).toString();
    if (!text.isEmpty() && isCut(option, text)) {
        // Passing the cell's rectangle lets the tooltip close once the pointer leaves that cell.
        QToolTip::showText(event->globalPos(), text.trimmed(), view->viewport(),
                           view->visualRect(index));
    } else {
        // Hiding also clears a tooltip left from another cell, and returning true keeps the base
        // class from showing its own.
        QToolTip::hideText();
    }
    return true;
}

void LogDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const {
    const bool selected = option.state & QStyle::State_Selected;
    // The highlight is filled before the empty-text return, so an empty selected cell still looks
    // selected.
    if (selected) painter->fillRect(option.rect, option.palette.highlight());
    const QString text = index.data(Qt::DisplayRole).toString();
    if (text.isEmpty()) return;
    const QRect area = textArea(option);
    const QFontMetrics& metrics = option.fontMetrics;
    // Problem rows come in the model's red; a selected row keeps the
    // selection's colours, which stay readable on the highlight.
    const QVariant foreground = index.data(Qt::ForegroundRole);
    // Selection colours come first, then the model's foreground, then the palette's text colour.
    painter->setPen(selected               ? option.palette.highlightedText().color()
                    : foreground.isValid() ? foreground.value<QColor>()
                                           : option.palette.text().color());
    painter->setFont(option.font);
    painter->drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      metrics.horizontalAdvance(text) > area.width()
                          ? metrics.elidedText(text, Qt::ElideRight, area.width())
                          : text);
}

}  // namespace shell
