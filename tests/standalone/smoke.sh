#!/usr/bin/env bash
# Starts the standalone application on the current X display with a fresh home
# folder, checks that it is still running after a few seconds and that its window
# shows the editor with the live picture, then closes it.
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
sleep "$seconds"

if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"
    echo "The standalone application exited early with status $?:"
    cat "$home/out.log"
    exit 1
fi

tree="$(xwininfo -root -tree 2>/dev/null)"
for name in '"Auralumen"' '"Auralumen Direct3D Preview"'; do
    if ! grep -qF "$name" <<<"$tree"; then
        echo "No window named $name is on the display:"
        echo "$tree"
        kill -KILL "$pid"
        exit 1
    fi
done

kill -TERM "$pid"
for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid"
    echo "The standalone application did not quit within 5 seconds of SIGTERM."
    exit 1
fi
echo "The standalone application ran for $seconds seconds."
