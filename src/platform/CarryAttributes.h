// What a file that replaces another takes from it, so that nothing but its bytes changes.
#pragma once

#include <sys/stat.h>

#include <string>

// Gives a new file the old one's owner, group, extended attributes and permission bits, in
// this order, since a change of owner clears set-id bits and some attributes; 0 or the
// error.
int CarryAttributes(int fd, const std::string& from, const struct stat& old);
