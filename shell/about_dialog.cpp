#include "shell/about_dialog.h"

#include <QLabel>
#include <QPushButton>

#include "editions/windows.h"
#include "engine/engine.h"
#include "platform/forms.h"
#include "shell/layout.h"

namespace shell {

namespace {

// The design's label at (x, y) twips, as wide as its text.
QLabel* placedLabel(QWidget* parent, const char* name, const QString& text, int x, int y) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->move(x / kTwipsPerPixel, y / kTwipsPerPixel);
    l->adjustSize();
    return l;
}

}  // namespace

AboutDialog::AboutDialog(editions::ConsoleContext& context, QWidget* parent,
                         const std::function<void()>& openManual)
    : QDialog(parent), context_(context) {
    // Loading sets the help file again, as the main window does at start-up.
    context_.helpFile = engine::installFile(context_.installDir, engine::kHelpFile);

    QString product = context_.profile.about_caption.toString();
    product.remove(QStringLiteral("关于"));
    auto* banner = new QLabel(this);
    banner->setObjectName(QStringLiteral("Picture1"));
    platform::placeTwips(banner, 0, 0, 6975, 975);
    banner->setPixmap(platform::bannerPicture(product, banner->size()));

    QLabel* link = buildTexts();
    auto* ok = platform::captionButton(this, QStringLiteral("cmd_ok"), QStringLiteral("确定"));
    platform::placeTwips(ok, 4680, 2280, 1575, 375);
    connect(ok, &QPushButton::clicked, this, &QDialog::close);
    if (context_.profile.about_help_and_link) buildManualAndLink(link, openManual);
    fitWidth(banner, ok, product);
}

// The rights notice, the supported systems and the (hidden) link to the
// vendor's page; returns the link.
QLabel* AboutDialog::buildTexts() {
    placedLabel(this, "Label1", context_.profile.rights_notice.toString(), 120, 1080);
    placedLabel(
        this, "Label2",
        QStringLiteral("支持系统：win2000、XP,VISTA,WIN7/8,win2003/2008/2012，兼容64位系统"), 120,
        1440);
    QLabel* link = placedLabel(this, "Label3", QString(), 120, 1920);
    QFont linkFont = platform::songti(9);
    linkFont.setUnderline(true);
    link->setFont(linkFont);
    link->setStyleSheet(QStringLiteral("color: blue; background: transparent"));
    link->setCursor(Qt::PointingHandCursor);
    link->setVisible(false);
    return link;
}

// The editions with help and link: the user manual's button and the link,
// shown and made clickable.
void AboutDialog::buildManualAndLink(QLabel* link, const std::function<void()>& openManual) {
    const auto& profile = context_.profile;
    link->setText(profile.link_text.toString());
    link->adjustSize();
    link->setVisible(true);
    const QString address = profile.web_address.toString();
    auto* manual =
        platform::captionButton(this, QStringLiteral("Command1"), QStringLiteral("用户手册"));
    platform::placeTwips(manual, 240, 2280, 1575, 375);
    connect(manual, &QPushButton::clicked, this, [openManual] {
        if (openManual) openManual();
    });
    // A click on the link opens the vendor's page in the default browser.
    auto* opener = new QPushButton(link);
    opener->setObjectName(QStringLiteral("Label3_open"));
    opener->setFlat(true);
    opener->setGeometry(link->rect());
    opener->setStyleSheet(QStringLiteral("background: transparent; border: none"));
    opener->setAccessibleName(link->text());
    connect(opener, &QPushButton::clicked, this, [this, address] {
        // Without a browser the address stays on the label to be read.
        (void)context_.services.desktop.openUrl(this, address);
    });
}

// The design size, widened where this system's fonts need more room.
void AboutDialog::fitWidth(QLabel* banner, QPushButton* ok, const QString& product) {
    int width = 6540;
    for (QLabel* l : findChildren<QLabel*>())
        if (l->objectName() != QStringLiteral("Picture1"))
            width = std::max(width, (l->geometry().right() + 12) * kTwipsPerPixel);
    platform::setUpDialog(this, editions::objectNameOf(editions::Window::About).toString(),
                          context_.profile.about_caption.toString(), width, 2730);
    if (width > 6540) {
        platform::placeTwips(banner, 0, 0, width, 975);
        banner->setPixmap(platform::bannerPicture(product, banner->size()));
        ok->move(ok->x() + (width - 6540) / kTwipsPerPixel, ok->y());
    }
}

}  // namespace shell
