#!/bin/sh
# Runs a test program with a /tmp of its own where the machine allows it (as
# root, with mount namespaces), so that the fixed SysDB capture files under
# /tmp are shared with no other process of the machine; elsewhere the program
# runs as it is, and CTest's resource lock keeps this run's programs apart.
# Usage: private_tmp.sh PROGRAM [ARG...]
if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null 2>&1 &&
   unshare --mount --propagation private true 2>/dev/null; then
    exec unshare --mount --propagation private sh -c \
        'mount -t tmpfs -o mode=1777 qel-test-tmp /tmp 2>/dev/null; exec "$@"' sh "$@"
fi
exec "$@"
