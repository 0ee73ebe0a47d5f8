#pragma once

// The service's check of config.ovpn before openvpn (run as root) reads it.
// Whoever can write the file must not be able to make openvpn run a program,
// load a library, change its working or root directory, or write files
// outside the install directory. The file is split into directives the way
// openvpn 2.6 does: comments, quoting, backslash escapes, a leading "--",
// "setenv opt", <connection> blocks and inline file bodies, which are data.

#include <QByteArray>
#include <QList>
#include <string>
#include <vector>

namespace wrapper {

// A file (or folder) that a directive makes openvpn read, as written.
struct FileReference {
    int line = 0;  // 1-based
    QByteArray directive;
    QByteArray path;
    bool folder = false;  // capath, crl-verify ... dir
};

struct ConfigVerdict {
    bool allowed = true;
    // The refused directive (its name as openvpn knows it) and its 1-based line.
    int line = 0;
    QByteArray directive;
    // The last auth-user-pass names no file: openvpn has to ask for the
    // account and password.
    bool asksForPassword = false;
    // Every file the allowed configuration makes openvpn read; inline bodies
    // and "stdin" name none.
    QList<FileReference> files;
};

ConfigVerdict checkConfig(const QByteArray& bytes);

// Whether openvpn, run as root, may read `path`: it resolves (links
// followed) below one of `roots`, and is a regular file (a folder where
// `folder`). A path that does not exist passes: openvpn says so itself.
enum class FileProblem { None, Outside, WrongKind };
FileProblem checkReadable(const std::string& path, const std::vector<std::string>& roots,
                          bool folder, std::string* resolved = nullptr);

}  // namespace wrapper
