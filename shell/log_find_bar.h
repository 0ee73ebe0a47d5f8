#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace shell {

// The small bar under the log grid that finds rows: a text box, previous and
// next, a line that says how the last search went, and a close button.
// Return finds the next row, Shift+Return (or Shift+F3) the previous one,
// F3 the next one; Esc closes the bar.
class LogFindBar final : public QWidget {
    Q_OBJECT
public:
    explicit LogFindBar(QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }
    QString status() const;
    void setStatus(const QString& text);
    // Shows the bar with its text selected and the keyboard in its box.
    void open();

Q_SIGNALS:
    void findRequested(const QString& text, bool forward);
    void closeRequested();

private:
    QLineEdit* field_;
    QLabel* status_;
};

}  // namespace shell
