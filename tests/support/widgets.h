#pragma once

#include <QString>
#include <QWidget>
#include <vector>

#include "editions/context.h"
#include "platform/qt_services.h"
#include "support/recorders.h"

namespace testing {

// A window's control by its name, or nothing where the window has none (an
// edition without that control).
template <class T>
T* findControl(QWidget* window, const char* name) {
    return window->findChild<T*>(QString::fromLatin1(name));
}

// A window's control by its name; the test stops when there is none.
template <class T>
T* child(QWidget* window, const char* name) {
    auto* found = findControl<T>(window, name);
    if (!found) qFatal("no control %s in %s", name, qPrintable(window->objectName()));
    return found;
}

// The fields of the parameter dialog, with a working account by default.
struct ConnectionFields {
    QString server = QStringLiteral("vpn.example.org");
    QString port = QStringLiteral("1194");
    QString proto = QStringLiteral("UDP");
    QString cipher = {};
    QString user = QStringLiteral("alice");
    QString password = QStringLiteral("s3cret");
};
void fillConnectionDialog(QWidget* dialog, const ConnectionFields& fields = {});

// Shows a modeless dialog as the console does and waits until it is on screen.
void openModeless(QWidget* dialog);

// The rig's services with the console's own desktop whose opener finds no
// browser (each page asked for is kept): F1 opens the console's help window.
struct WithoutBrowser {
    explicit WithoutBrowser(Rig& rig);
    std::vector<QString> asked;
    platform::QtDesktop desktop;
    platform::Services services;
    editions::ConsoleContext context;
};

}  // namespace testing
