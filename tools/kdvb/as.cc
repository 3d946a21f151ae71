// SPDX-License-Identifier: BSD-2-Clause
// kdvb-as: runs a command as another user, with no groups, on any adapter
// (the rig's machine has no user database).
//   kdvb-as UID COMMAND [ARGS...]

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <unistd.h>

int main(int argc, char ** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: kdvb-as UID COMMAND [ARGS...]\n");
        return 2;
    }
    auto id = static_cast<uid_t>(std::strtoul(argv[1], nullptr, 10));
    if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) {
        std::fprintf(stderr, "kdvb-as: %s\n", std::strerror(errno));
        return 126;
    }
    execvp(argv[2], argv + 2);
    std::fprintf(stderr, "kdvb-as: %s: %s\n", argv[2], std::strerror(errno));
    return 127;
}
