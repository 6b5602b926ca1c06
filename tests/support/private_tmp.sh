#!/bin/sh
# Runs a test program with a /tmp of its own where the machine allows it (as
# root, with mount namespaces), so that the fixed SysDB capture files under
# /tmp are shared with no other process of the machine; elsewhere the program
# runs as it is, and CTest's resource lock keeps this run's programs apart.
# A tree that itself lies under /tmp (a clone there, or its build) keeps the
# machine's /tmp, since a new one would hide the program and its data.
# Usage: private_tmp.sh PROGRAM [ARG...]
here=$(cd "$(dirname "$0")" && pwd -P)
under_tmp=no
for path in "$here" "$(pwd -P)" "$@"; do
    case "$path" in
    /tmp | /tmp/*) under_tmp=yes ;;
    esac
done
if [ "$under_tmp" = no ] && [ "$(id -u)" = 0 ] && command -v unshare >/dev/null 2>&1 &&
   unshare --mount --propagation private true 2>/dev/null; then
    exec unshare --mount --propagation private sh -c \
        'mount -t tmpfs -o mode=1777 qel-test-tmp /tmp 2>/dev/null; exec "$@"' sh "$@"
fi
exec "$@"
