#pragma once

#include <QDialog>
#include <functional>

#include "editions/context.h"

class QLabel;
class QPushButton;

namespace shell {

// "关于...": banner, rights notice, supported systems; in some editions a link
// to the vendor's web page and a button for the user manual.
class AboutDialog final : public QDialog {
    Q_OBJECT
public:
    AboutDialog(editions::ConsoleContext& context, QWidget* parent,
                const std::function<void()>& openManual);

private:
    QLabel* buildTexts();
    void buildManualAndLink(QLabel* link, const std::function<void()>& openManual);
    void fitWidth(QLabel* banner, QPushButton* ok, const QString& product);

    editions::ConsoleContext& context_;
};

}  // namespace shell
