/*
 * Builds the find bar and turns its buttons and keys into findRequested and closeRequested
 * signals. The bar does no searching itself: its owner runs the search and reports back through
 * setStatus. Typing in the box clears that status. The keys are actions scoped to the bar and its
 * children, so they work wherever the focus is inside it.
 */
#include "shell/log_find_bar.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace shell {

LogFindBar::LogFindBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("log_find_bar"));
    auto* label = new QLabel(QStringLiteral("查找(&F)："), this);
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("txt_find"));
    field_->setAccessibleName(QStringLiteral("查找内容"));
    field_->setClearButtonEnabled(true);
    // The buddy makes the &F mnemonic move the focus into the box.
    label->setBuddy(field_);
    auto* previous = new QPushButton(QStringLiteral("上一个(&P)"), this);
    previous->setObjectName(QStringLiteral("find_previous"));
    previous->setAccessibleName(QStringLiteral("查找上一个"));
    auto* next = new QPushButton(QStringLiteral("下一个(&N)"), this);
    next->setObjectName(QStringLiteral("find_next"));
    next->setAccessibleName(QStringLiteral("查找下一个"));
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("find_status"));
    status_->setAccessibleName(QStringLiteral("查找结果"));
    auto* close = new QPushButton(QStringLiteral("关闭"), this);
    close->setObjectName(QStringLiteral("find_close"));
    close->setAccessibleName(QStringLiteral("关闭查找栏"));

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(label);
    layout->addWidget(field_, 1);
    layout->addWidget(previous);
    layout->addWidget(next);
    // The box and the status line share the spare width equally.
    layout->addWidget(status_, 1);
    layout->addWidget(close);

    // The text is read when the signal is sent, so each request carries what the box holds at that
    // moment.
    auto find = [this](bool forward) { Q_EMIT findRequested(field_->text(), forward); };
    connect(field_, &QLineEdit::returnPressed, this, [find] { find(true); });
    // textEdited fires only for the operator's edits, not for setText, so only typing clears an
    // earlier result.
    connect(field_, &QLineEdit::textEdited, this, [this] { setStatus({}); });
    connect(next, &QPushButton::clicked, this, [find] { find(true); });
    connect(previous, &QPushButton::clicked, this, [find] { find(false); });
    connect(close, &QPushButton::clicked, this, &LogFindBar::closeRequested);

    // Keys that work anywhere in the bar.
    struct Key {
        QKeySequence keys;
        int what;  // 1 next, -1 previous, 0 close
    };
    const Key keys[] = {{QKeySequence(Qt::Key_Escape), 0},
                        {QKeySequence(Qt::Key_F3), 1},
                        {QKeySequence(Qt::SHIFT | Qt::Key_F3), -1},
                        {QKeySequence(Qt::SHIFT | Qt::Key_Return), -1},
                        {QKeySequence(Qt::SHIFT | Qt::Key_Enter), -1}};
    // Each key gets its own action owned by the bar. Parenting to the bar keeps it alive, and
    // addAction makes its shortcut active.
    for (const Key& key : keys) {
        auto* action = new QAction(this);
        action->setShortcut(key.keys);
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(action);
        connect(action, &QAction::triggered, this, [this, find, what = key.what] {
            if (what == 0)
                Q_EMIT closeRequested();
            else
                find(what > 0);
        });
    }
}

QString LogFindBar::status() const { return status_->text(); }

void LogFindBar::setStatus(const QString& text) {
    status_->setText(text);
    // Also set as the accessible description, so screen readers can announce the result.
    status_->setAccessibleDescription(text);
}

void LogFindBar::open() {
    show();
    field_->setFocus(Qt::ShortcutFocusReason);
    // Selecting the old text means a new query typed straight away replaces it.
    field_->selectAll();
}

}  // namespace shell
