#!/usr/bin/env bash
# Starts the standalone application on the current X display with a fresh home
# folder, waits until its window shows the editor with the live picture, checks that
# it is still running and showing them a few seconds later, then closes it.
set -u
app="$1"
seconds="${2:-5}"

if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a "$0" "$@"
fi

home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT

HOME="$home" "$app" >"$home/out.log" 2>&1 &
pid=$!

# The application's own window (other tests may share the display) with the live picture's
# window inside it.
showsItsWindows() {
    local id
    for id in $(xwininfo -root -children 2>/dev/null | awk '/"Auralumen":/ { print $1 }'); do
        if xprop -id "$id" _NET_WM_PID 2>/dev/null | grep -q "= $pid\$" \
            && xwininfo -tree -id "$id" 2>/dev/null | grep -qF '"Auralumen Direct3D Preview"'; then
            return 0
        fi
    done
    return 1
}

# Start-up takes as long as the machine makes it take; only a hung one runs into this bound.
deadline=$((SECONDS + 30))
while [ "$SECONDS" -lt "$deadline" ] && kill -0 "$pid" 2>/dev/null && ! showsItsWindows; do
    sleep 0.1
done

if kill -0 "$pid" 2>/dev/null && ! showsItsWindows; then
    echo "The standalone application's window with the live picture did not come up within 30 seconds:"
    xwininfo -root -tree 2>/dev/null
    kill -KILL "$pid"
    exit 1
fi

sleep "$seconds"

if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"
    echo "The standalone application exited early with status $?:"
    cat "$home/out.log"
    exit 1
fi

if ! showsItsWindows; then
    echo "The standalone application no longer shows its window with the live picture:"
    xwininfo -root -tree 2>/dev/null
    kill -KILL "$pid"
    exit 1
fi

# The kernel takes a while to end a process on a busy machine; only a hung end runs into this bound.
kill -TERM "$pid"
deadline=$((SECONDS + 20))
while [ "$SECONDS" -lt "$deadline" ] && kill -0 "$pid" 2>/dev/null; do
    sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid"
    echo "The standalone application did not quit within 20 seconds of SIGTERM."
    exit 1
fi
echo "The standalone application ran for $seconds seconds."
