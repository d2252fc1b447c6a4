#!/usr/bin/env bash
# Sets up and builds the tree, then runs the Launcher as a person meets it:
# a first installation of the product from loopback servers (an FTPS server
# with a small module tree and the identifier service, both the test
# fixtures, with a throwaway certificate authority), through the wizard, into
# a throwaway folder, and the installed stand-in product started at the end;
# then a second start of the installed Launcher, which finds nothing newer
# and starts the product again.
#
#   bash tools/demo.sh [--auto] [--no-build] [--build-dir DIR]
#
# On a display with a person at it the wizard waits for clicks. Without a
# display the demo runs under Xvfb, and then, as with --auto or without a
# terminal, the Launcher presses each page's Next/Finish by itself. A
# picture of every window goes to a folder of each run,
# <build>/artefacts/demo/first-installation/ and .../second-start/, each
# with its windows.txt (the texts of that run's windows). KX_DEMO_PAUSE_MS
# sets how long each page shows before it is pressed (default 1200);
# KX_DEMO_KEEP=1 keeps the throwaway folder.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$top/build"
do_build=1
auto=0
inner=0
while [ $# -gt 0 ]; do
  case "$1" in
    --auto) auto=1 ;;
    --no-build) do_build=0 ;;
    --build-dir) build=$(cd "$2" && pwd); shift ;;
    --under-xvfb) inner=1 ;;
    *) echo "demo.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

if [ "$inner" -eq 0 ]; then
  if [ "$do_build" -eq 1 ]; then
    bash "$top/tools/build.sh"
  fi
  # No display: a virtual one, and nobody to click.
  if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" --under-xvfb --auto --build-dir "$build"
  fi
fi
if [ ! -t 0 ]; then
  auto=1
fi

launcher="$build/bin/Launcher"
fixtures="$top/installer/tests"
[ -x "$launcher" ] || { echo "demo.sh: $launcher is missing (build first)" >&2; exit 1; }
pictures="$build/artefacts/demo"
rm -rf "$pictures"
mkdir -p "$pictures"

work=$(mktemp -d "${TMPDIR:-/tmp}/kx-demo-XXXXXX")
servers=()
cleanup() {
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -n "${KX_DEMO_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# A throwaway computer: every folder the Launcher writes lies below $work.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export KX_SYSTEM_CONFIG_DIR="$work/etc" KX_APPLICATIONS_DIR="$work/applications"
export KX_DESKTOP_DIR="$work/desktop" KX_PROGRAMS_DIR="$work/opt" TMPDIR="$work/tmp"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$KX_SYSTEM_CONFIG_DIR/Seelora" "$KX_APPLICATIONS_DIR" \
  "$KX_DESKTOP_DIR" "$KX_PROGRAMS_DIR" "$TMPDIR" "$work/pki" "$work/cwd"
printf '[General]\n' > "$KX_SYSTEM_CONFIG_DIR/Seelora/CorvexMirror.conf"

# A certificate authority of the demo and a certificate for the servers.
(
  cd "$work/pki"
  ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  openssl req -x509 "${ec[@]}" -keyout ca.key -out ca.pem -days 2 -subj /CN=demo-ca \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > server.ext
  openssl req "${ec[@]}" -keyout server.key -out server.csr -subj /CN=localhost 2>/dev/null
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile server.ext \
    -out server.pem 2>/dev/null
)

# The server's module tree: this build's Launcher, the stand-in product, a
# data folder and the English help.
tree="$work/ftp/CorvexMirror/linux"
mkdir -p "$tree/app" "$tree/bin" "$tree/data/textures" "$tree/help/en"
cp "$launcher" "$tree/app/Launcher"
cat > "$tree/bin/CorvexMirror" <<EOF
#!/bin/sh
echo "Corvex Virtual Mirror (stand-in) started in \$(pwd) with OMP_NUM_THREADS=\$OMP_NUM_THREADS" | tee -a "$work/product.log"
EOF
head -c 300000 /dev/urandom > "$tree/data/model.kxof"
head -c 120000 /dev/urandom > "$tree/data/textures/frame.kxif"
printf '<html><body>Help</body></html>\n' > "$tree/help/en/index.html"
size() { stat -c %s "$1"; }
version=$(cd "$work" && QT_QPA_PLATFORM=offscreen KX_LAUNCHER_BOX_LOG="$work/version.txt" "$launcher" --version >/dev/null 2>&1;
  sed -n 's/.*Version : \([^ ]*\).*/\1/p' "$work/version.txt")
data_size=$(( $(size "$tree/data/model.kxof") + $(size "$tree/data/textures/frame.kxif") ))
cat > "$tree/modules-1.1.xml" <<EOF
<modules app="1.2.2-20080916174700" version="1.0.0-20080916174700">
 <module name="Launcher" version="$version" location="app/Launcher" destination="app" size="$(size "$tree/app/Launcher")" mode="file" option="updater"/>
 <module name="App" version="1.0.0-20080916174700" location="bin/CorvexMirror" destination="bin" size="$(size "$tree/bin/CorvexMirror")" mode="file" option="none"/>
 <module name="Data" version="1.0.0-20080916174700" location="data" destination="data/kxof" size="$data_size" mode="folder" option="none"/>
 <module name="Help" version="1.0.0-20080916174700" location="help" destination="help" size="$(size "$tree/help/en/index.html")" mode="folder" option="language"/>
</modules>
EOF

# The servers, each on a free loopback port it prints first (into $port).
port=
start_server() {
  local log=$1; shift
  /usr/bin/python3 "$@" > "$log" 2>&1 &
  servers+=($!)
  for _ in $(seq 1 150); do
    port=$(awk '/^PORT [0-9]+$/ { print $2; exit }' "$log" 2>/dev/null || true)
    [ -n "$port" ] && return 0
    sleep 0.1
  done
  echo "demo.sh: a server did not start:" >&2
  cat "$log" >&2
  return 1
}
password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
start_server "$work/ftp.log" "$fixtures/ftp_fixture.py" --root "$work/ftp" --user demo \
  --password "$password" --cert "$work/pki/server.pem" --key "$work/pki/server.key"
ftp_port=$port
start_server "$work/uid.out" "$fixtures/uid_fixture.py" --log "$work/uid.log" \
  --cert "$work/pki/server.pem" --key "$work/pki/server.key" --body "UID=demo0001;SERVER=127.0.0.1"
uid_port=$port
cat > "$KX_SYSTEM_CONFIG_DIR/Seelora/CorvexMirror-update.conf" <<EOF
[ftp]
user=demo
password=$password
port=$ftp_port
tls=true
ca=$work/pki/ca.pem
[uid]
host=localhost
port=$uid_port
ca=$work/pki/ca.pem
EOF

run_launcher() {
  local program=$1 pictures_folder=$2
  mkdir -p "$pictures_folder"
  (
    cd "$work/cwd"
    if [ "$auto" -eq 1 ]; then export KX_LAUNCHER_AUTOPILOT=${KX_DEMO_PAUSE_MS:-1200}; fi
    KX_LAUNCHER_PICTURES="$pictures_folder" "$program" 2>> "$work/launcher.log"
  )
}
wait_product() {
  for _ in $(seq 1 300); do
    [ "$(grep -c started "$work/product.log" 2>/dev/null || true)" -ge "$1" ] && return 0
    sleep 0.1
  done
  return 1
}
# Runs a Launcher until the product has started the given number of times
# in all; otherwise shows the Launcher's log and ends the demonstration.
run_until_started() {
  local program=$1 pictures_folder=$2 starts=$3 occasion=$4
  run_launcher "$program" "$pictures_folder"
  if ! wait_product "$starts"; then
    echo "demo.sh: the product did not start$occasion; the Launcher's log:" >&2
    tail -n 40 "$work/launcher.log" >&2
    exit 1
  fi
}

echo "First installation (servers on 127.0.0.1, FTPS port $ftp_port, identifier port $uid_port)"
run_until_started "$launcher" "$pictures/first-installation" 1 ""
install="$KX_PROGRAMS_DIR/Seelora/CorvexMirror"
echo "Installed into $install:"
(cd "$install" && find . -type f | sort | sed 's/^\.\//  /')

echo "Second start of the installed Launcher"
run_until_started "$install/app/Launcher" "$pictures/second-start" 2 " on the second start"
echo "Pictures of every window: $pictures"
