#pragma once
// What the desktop offers the wizard: opening a folder in the user's file manager.

#include <string>

namespace corvello::platform {

// Opens folder (UTF-8) in the desktop's file manager through xdg-open, without waiting for it.
// When the program runs as root for a user (started through pkexec or sudo), the file manager
// runs as that user. False, with the reason in error, when folder is no folder or xdg-open
// cannot be started.
bool openInFileManager(const std::string& folder, std::string& error);

}  // namespace corvello::platform
