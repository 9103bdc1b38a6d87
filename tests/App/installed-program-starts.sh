#!/usr/bin/env bash
# `cmake --install` into a fresh prefix puts the programs, the configuration, the desktop
# file (the mailto handler), the icon and the metadata in place, and the installed program
# starts, opens its store, registers on the session bus and quits when asked.
set -euo pipefail
build=$1
prefix=$(mktemp -d /tmp/quillpost-install-check.XXXXXX)
profile=$(mktemp -d /tmp/quillpost-install-profile.XXXXXX)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$prefix" "$profile"
}
trap cleanup EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/quillpost bin/quillpost-autofill \
            share/applications/com.vantrell.QuillpostForGmail.desktop \
            share/icons/hicolor/scalable/apps/com.vantrell.QuillpostForGmail.svg \
            share/metainfo/com.vantrell.QuillpostForGmail.metainfo.xml \
            share/com.vantrell.QuillpostForGmail/app-info.ini; do
  [ -e "$prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done
grep -q '^MimeType=.*x-scheme-handler/mailto' "$prefix/share/applications/com.vantrell.QuillpostForGmail.desktop" ||
  { echo "the desktop file does not handle mailto links"; exit 1; }

# A name of its own on the bus, so that nothing else running answers for it.
id="com.vantrell.QuillpostForGmail.InstallCheck$$"
env -u QUILLPOST_APP_INFO XDG_CONFIG_HOME="$profile/config" XDG_DATA_HOME="$profile/data" \
    XDG_CACHE_HOME="$profile/cache" "$prefix/bin/quillpost" --gapplication-app-id="$id" &
pid=$!
for _ in $(seq 1 300); do
  if gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
       --method org.freedesktop.DBus.NameHasOwner "$id" 2>/dev/null | grep -q true; then
    break
  fi
  kill -0 "$pid" 2>/dev/null || { echo "the installed program ended at start"; exit 1; }
  sleep 0.1
done
# It opened its store in the profile.
for _ in $(seq 1 300); do
  [ -e "$profile/data/com.vantrell.QuillpostForGmail" ] && break
  sleep 0.1
done
[ -e "$profile/data/com.vantrell.QuillpostForGmail" ] || { echo "no store folder"; exit 1; }
gapplication action "$id" quit
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || { echo "the installed program exited with $status"; exit 1; }
echo "installed and started"
