// A profile read and checked exactly as the engine's service runs it, for
// the service itself and for anyone who wants to know beforehand
// (openvpnserv -check, the console's import).
//
// The author of a profile is the owner of its file. The file must be
// changeable by its author alone: otherwise someone else could have put the
// names of files in it. Every file it names is read below the profile's
// folder, not through a link, and only where the author could read it
// themselves, through every folder on the way: a service that reads for
// root must not read one operator's files for another. What is read is
// bounded (see client_options.h).
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QStringList>
#include <string>
#include <vector>

#include "platform/result.h"
#include "profile/client_options.h"

namespace ovpn {

// The longest configuration file read.
inline constexpr qsizetype kMaxProfileBytes = qsizetype{1} << 20;

struct ProfileSource {
    std::string folder;  // holds the profile; the files it names are read below it
    std::string name;    // the profile's file, below `folder`
    // Full paths (each ending in '/') that lead into the folder: a file named
    // by one of them plus a rest is read as that rest below the folder.
    std::vector<std::string> fullPaths;
    // The folder as the operator knows it, for the paths the log names
    // (the install directory whose names lead to `folder`); empty: `folder`.
    std::string shownFolder;
};

struct CheckedProfile {
    Prepared prepared;
    QByteArray text;  // what openvpn reads: the accepted options, every file inline
    uid_t author = 0;
};

// Failure::NotFound when the profile's file does not exist. Otherwise a
// failure's detail is a whole sentence for the log that names the line and
// why, and says what to do ("配置文件第2行的指令“plugin”：不是VPN服务允许的
// 客户端选项，VPN服务拒绝启动。请删除这一行……"), and which file to change
// by its full path ("要修改的文件：/opt/halvex/config.ovpn。"); a file it
// names is named by its full path too.
platform::Result<CheckedProfile> checkProfile(const ProfileSource& source);

}  // namespace ovpn
