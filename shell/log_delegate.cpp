#include "shell/log_delegate.h"

#include <QColor>
#include <QPainter>

namespace shell {

void LogDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const {
    const bool selected = option.state & QStyle::State_Selected;
    if (selected) painter->fillRect(option.rect, option.palette.highlight());
    const QString text = index.data(Qt::DisplayRole).toString();
    if (text.isEmpty()) return;
    const QRect area = option.rect.adjusted(3, 0, -3, 0);
    const QFontMetrics& metrics = option.fontMetrics;
    // Problem rows come in the model's red; a selected row keeps the
    // selection's colours, which stay readable on the highlight.
    const QVariant foreground = index.data(Qt::ForegroundRole);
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
