#!/usr/bin/env bash
# Tries the README's two commands as a new user would on a stock Debian 12 machine: makes a
# Debian 12 root from Debian's packages alone (mmdebstrap, minbase: no Node.js, no compiler, no
# git), puts a fresh clone of this repository's HEAD in it and, entered with its own /proc, /sys,
# /dev and /dev/shm, runs
#   run:  bash tools/run.sh — the window must open under Xvfb and the demo account sign in
#   test: bash tools/test.sh — every test, green
# timing each. Needs root (mmdebstrap, chroot). Usage:
#   tools/fresh-debian.sh [--root DIR] [--reuse] [run] [test]     (no step named: both)
# --reuse keeps a root made before (what the first run installed stays); the clone is always new.
# Screenshots and logs land in test-artifacts/fresh-debian/.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
target="${TMPDIR:-/var/tmp}/lectern-fresh-debian"
reuse=0
steps=()
while [ $# -gt 0 ]; do
  case "$1" in
    --root)
      target="$2"
      shift
      ;;
    --reuse) reuse=1 ;;
    run | test) steps+=("$1") ;;
    *)
      echo "usage: $0 [--root DIR] [--reuse] [run] [test]" >&2
      exit 2
      ;;
  esac
  shift
done
[ ${#steps[@]} -gt 0 ] || steps=(run test)
[ "$(id -u)" -eq 0 ] || {
  echo "$0: needs root (mmdebstrap and chroot)" >&2
  exit 1
}
artifacts="$repo/test-artifacts/fresh-debian"
mkdir -p "$artifacts"

if [ "$reuse" = 0 ] || [ ! -x "$target/usr/bin/apt-get" ]; then
  command -v mmdebstrap > /dev/null || {
    DEBIAN_FRONTEND=noninteractive apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends mmdebstrap
  }
  rm -rf "$target"
  # The machine's own Debian sources where it has them (deb822), else mmdebstrap's default.
  sources=()
  [ -f /etc/apt/sources.list.d/debian.sources ] && sources=(/etc/apt/sources.list.d/debian.sources)
  start=$(date +%s)
  mmdebstrap --variant=minbase bookworm "$target" "${sources[@]+"${sources[@]}"}"
  echo "fresh-debian: root made in $(($(date +%s) - start)) s"
fi
# What the Debian installer writes on every machine and mmdebstrap leaves out: the host names
# of the loopback.
[ -s "$target/etc/hosts" ] || printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' > "$target/etc/hosts"
# The machine's network settings: its resolver, and the certificate authorities it added itself
# (a proxy's, say), which its HTTPS traffic may need.
cp /etc/resolv.conf "$target/etc/resolv.conf"
if compgen -G "/usr/local/share/ca-certificates/*.crt" > /dev/null; then
  mkdir -p "$target/usr/local/share/ca-certificates"
  cp /usr/local/share/ca-certificates/*.crt "$target/usr/local/share/ca-certificates/"
  [ ! -x "$target/usr/sbin/update-ca-certificates" ] || chroot "$target" update-ca-certificates > /dev/null 2>&1 || true
fi
# A fresh clone of the committed HEAD, as a new user would have it.
rm -rf "$target/root/lectern"
git clone -q --no-local "$repo" "$target/root/lectern"
git -C "$target/root/lectern" checkout -q "$(git -C "$repo" rev-parse HEAD)"

# Runs a command in the root, in mount and PID namespaces of its own, with a clean environment.
# Node.js reads only its own certificate authorities: with the machine's added ones it is told to
# read the root's whole bundle as well.
extra_ca=""
compgen -G "$target/usr/local/share/ca-certificates/*.crt" > /dev/null && extra_ca="NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt"
export extra_ca
in_root() {
  unshare --mount --pid --fork --kill-child bash -euo pipefail -c '
    r="$1"
    shift
    mount --make-rprivate /
    mount -t proc proc "$r/proc"
    mount -t sysfs sysfs "$r/sys"
    mount --rbind /dev "$r/dev"
    mount -t tmpfs -o mode=1777,size=4g shm "$r/dev/shm"
    mount -t tmpfs -o mode=1777 tmp "$r/tmp"
    exec chroot "$r" /usr/bin/env -i HOME=/root USER=root LANG=C.UTF-8 TERM=dumb CI="${CI:-}" $extra_ca \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin bash -euo pipefail -c "$1"
  ' in_root "$target" "$@"
}

# The run step: tools/run.sh with no display (so under its own Xvfb); the window is found, the
# demo account typed into the sign-in form with real keys, and the stand-in must then hold a
# session for it.
run_check='
cd /root/lectern
# A new user: no data, settings or session kept from a run before in a reused root.
rm -rf /root/.local/share /root/.config /root/.cache/lectern*
bash tools/run.sh > /tmp/run.log 2>&1 &
runner=$!
auth=""
for _ in $(seq 1 1800); do
  kill -0 $runner 2> /dev/null || { echo "fresh-debian: tools/run.sh ended"; tail -40 /tmp/run.log; exit 1; }
  auth="$(ls /tmp/xvfb-run.*/Xauthority 2> /dev/null | head -1 || true)"
  if [ -n "$auth" ] && DISPLAY=:99 XAUTHORITY="$auth" xdotool search --onlyvisible --name "^Lectern" > /dev/null 2>&1; then break; fi
  sleep 1
done
export DISPLAY=:99 XAUTHORITY="$auth"
win="$(xdotool search --onlyvisible --name "^Lectern" | head -1)"
[ -n "$win" ] || { echo "fresh-debian: the window did not open"; tail -40 /tmp/run.log; exit 1; }
echo "fresh-debian: the window is open"
sleep 4
import -window root /tmp/run-1-signin.png
# The sign-in card sits in the middle of the window, its email field just below the middle.
eval "$(xdotool getwindowgeometry --shell "$win")"
xdotool mousemove --window "$win" $((WIDTH / 2)) $((HEIGHT / 2 + 28)) click 1
sleep 0.5
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 20 "reader@lectern.local"
xdotool key Tab
xdotool type --delay 20 "lectern-demo"
xdotool key Return
signed=0
for _ in $(seq 1 240); do
  if cat /root/lectern/.dev-data/services/*.json 2> /dev/null | tr -d " \n" | grep -q "\"sessions\":\\[{"; then signed=1; break; fi
  sleep 0.5
done
sleep 3
import -window root /tmp/run-2-library.png
cp /tmp/run.log /tmp/run-*.png /root/lectern/ 2> /dev/null || true
[ "$signed" = 1 ] || { echo "fresh-debian: the demo account did not sign in"; tail -40 /tmp/run.log; exit 1; }
echo "fresh-debian: the demo account signed in"
command -v node > /dev/null && { echo "fresh-debian: the machine has a Node.js of its own ($(command -v node))"; exit 1; }
echo "fresh-debian: the machine has no Node.js of its own; the project ran on $(tools/node/node_modules/.bin/node --version)"
'

status=0
for step in "${steps[@]}"; do
  start=$(date +%s)
  case "$step" in
    run) in_root "$run_check" 2>&1 | tee "$artifacts/run.log" || status=1 ;;
    test) in_root "cd /root/lectern && bash tools/test.sh" > "$artifacts/test.log" 2>&1 || status=1 ;;
  esac
  cp "$target"/root/lectern/run-*.png "$artifacts/" 2> /dev/null || true
  cp -r "$target/root/lectern/test-artifacts/." "$artifacts/test-artifacts/" 2> /dev/null || true
  echo "fresh-debian: $step took $(($(date +%s) - start)) s ($([ $status = 0 ] && echo green || echo failed))"
  [ $status = 0 ] || tail -30 "$artifacts/$step.log"
done
exit $status
