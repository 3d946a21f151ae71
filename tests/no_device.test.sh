#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# A sniffer without a DVB adapter: nothing on standard output, the line
# "velk::SystemException: (2) ..." (ENOENT of the demultiplexer's open) and
# one naming the device on standard error, exit status 1.
#
# An adapter may exist (an emulated one mounted by another test), so the
# program runs behind an empty /dev in a private mount namespace where that
# can be had; otherwise only when /dev/dvb is absent, and the test is skipped
# (status 77) if it is not.
set -u
prog=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

hide_dev='mount -t tmpfs -o size=1m velk-empty-dev /dev || exit 77; exec "$0"'

run() {
    for ns in "--mount" "--user --map-root-user --mount"; do
        # shellcheck disable=SC2086
        if unshare $ns --propagation private sh -c 'mount -t tmpfs tmpfs /dev' 2>/dev/null; then
            # shellcheck disable=SC2086
            unshare $ns --propagation private sh -c "$hide_dev" "$prog"
            return
        fi
    done
    if [ -e /dev/dvb ]; then
        echo "skipped: /dev/dvb exists and no private mount namespace can hide it"
        exit 77
    fi
    "$prog"
}

run >"$tmp/out" 2>"$tmp/err"
status=$?

fail=0
if [ "$status" -ne 1 ]; then
    echo "exit status $status, expected 1"
    fail=1
fi
if [ -s "$tmp/out" ]; then
    echo "standard output not empty:"
    cat "$tmp/out"
    fail=1
fi
name=$(basename "$prog")
if [ "$(wc -l <"$tmp/err")" -ne 2 ] || ! head -n 1 "$tmp/err" | grep -Eq '^velk::SystemException: \(2\) .+$' \
    || [ "$(tail -n 1 "$tmp/err")" != "$name: /dev/dvb/adapter0/demux0" ]; then
    echo "standard error is not the two expected lines:"
    cat "$tmp/err"
    fail=1
fi
exit $fail
