#!/usr/bin/env bash
# kvcs.exe with kellar-ftp.dll under Wine against the real FTP server of tests/support on
# 127.0.0.1: backup, incremental backup and restore of each version byte for byte, the server's
# disk holding exactly the blobs a folder storage gets from the same program, and a refused login
# that ends the run after the failed connect without hanging or writing anything.
# Usage: wine_ftp.sh path/to/kvcs.exe (WINEPREFIX set; KVCS_WINE names wine64 when not the default)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib.sh"
source "$here/../run_helpers.bash"
source "$here/wine_setup.bash"

source "$E2E_DIR/ftp_servers.bash"

src=$SCRATCH/site
store=$SCRATCH/storage
ftp_root=$SCRATCH/ftp-root
vault=$ftp_root/vault
mkdir -p "$store" "$vault"
make_project "$src" dana/site

# --- the server: on the Linux side, started by this script ----------------------------------------
start_ftp_server ftp "$ftp_root"
port=$FTP_PORT
link="ftp://$FTP_USER:$FTP_PASSWORD@127.0.0.1:$port/vault"

# --- the tree ------------------------------------------------------------------------------------
E2E_DIR=$E2E_DIR python3 - "$src" <<'PY'
import os, random, sys
root = sys.argv[1]
sys.path.insert(0, os.environ["E2E_DIR"])
from tree_tool import text, writer
put = writer(root)
rnd = random.Random(15)
put("README.md", b"# site\n", 1600000100)
put("src/main.cpp", text(30000, 1), 1600000101)
put("src/lib/empty.h", b"", 1600000102)
# Larger than one transfer buffer; the archive stays raw for its extension.
put("bundle.zip", rnd.randbytes(70000), 1600000103)
put("random.bin", rnd.randbytes(300000), 1600000104)
put("big.txt", text(500000, 2), 1600000105)
put("deep/a/b/c/leaf.txt", b"leaf\n", 1600000106)
put("caf\u00e9/na\u00efve.txt", "d\u00e9j\u00e0 vu\n".encode(), 1600000107)
put("emoji\U0001F600/\U0001F389.txt", "\U0001F389\n".encode(), 1600000108)
os.makedirs(os.path.join(root, "emptydir"))
PY
snapshot "$src" "$SCRATCH/snap/v1"

# --- backups through FTP, and the same trees into a folder storage -------------------------------
kvcs_ok "ftp backup 1" "$(winpath "$src")" -m=backup -s="$link"
expect_verdict "ftp backup 1" "kestrun::vcs::save 1"
expect_no_event "ftp backup 1" 'kestrun::vcs::[^ ]*[!~] .*'
kvcs_ok "fs backup 1" "$(winpath "$src")" -m=backup -s="$(winpath "$store")"
expect_verdict "fs backup 1" "kestrun::vcs::save 1"

put_file "$src/src/main.cpp" "int main() { return 1; }" 1600000200
put_file "$src/new 🦀.rs" "fn main() {}" 1600000201
rm "$src/random.bin"
snapshot "$src" "$SCRATCH/snap/v2"
kvcs_ok "ftp backup 2" "$(winpath "$src")" -m=backup -s="$link"
expect_verdict "ftp backup 2" "kestrun::vcs::save 2"
expect_no_event "ftp backup 2" 'kestrun::vcs::[^ ]*[!~] .*'
[ "$(count_events 'kestrun::vcs::file::upload [0-9]+ .*')" -eq 2 ] ||
  fail "ftp backup 2: not exactly the two new contents uploaded"
kvcs_ok "fs backup 2" "$(winpath "$src")" -m=backup -s="$(winpath "$store")"
expect_verdict "fs backup 2" "kestrun::vcs::save 2"

# --- the server's disk: the folder storage's entries and blobs, nothing left half-written --------
storage_check "ftp" "$vault"
snapshot "$store" "$SCRATCH/snap/fs-paths" --paths
snapshot "$vault" "$SCRATCH/snap/ftp-paths" --paths
cmp -s "$SCRATCH/snap/fs-paths" "$SCRATCH/snap/ftp-paths" ||
  fail "layout: the FTP folder and the folder storage hold other entries"
snapshot "$store" "$SCRATCH/snap/fs-files" --no-mtime
snapshot "$vault" "$SCRATCH/snap/ftp-files" --no-mtime
diff <(grep '^F files/' "$SCRATCH/snap/fs-files") <(grep '^F files/' "$SCRATCH/snap/ftp-files") \
  >/dev/null || fail "layout: the blobs differ"

# --- restores of the latest version and of version 1 from FTP into empty folders ----------------
for n in latest 1; do
  dst=$SCRATCH/restored-$n
  fresh_copy "$src" "$dst"
  want=v$n
  version=()
  if [ "$n" = latest ]; then want=v2; else version=(-n="$n"); fi
  kvcs_ok "ftp restore $n" "$(winpath "$dst")" -m=restore -s="$link" "${version[@]}"
  expect_verdict "ftp restore $n" 'kestrun::vcs::save local'
  expect_no_event "ftp restore $n" 'kestrun::vcs::[^ ]*[!~] .*'
  expect_tree "ftp restore $n" "$dst" "$SCRATCH/snap/$want"
done
expect_event "ftp restore 1" "kestrun::vcs::file::download [0-9]+ random\\.bin"

# --- a refused login -----------------------------------------------------------------------------
snapshot "$vault" "$SCRATCH/snap/vault" --dir-mtime
fresh_copy "$src" "$SCRATCH/refused"
snapshot "$SCRATCH/refused" "$SCRATCH/snap/before"
bad="ftp://$FTP_USER:wrong_2@127.0.0.1:$port/vault"
for mode in backup restore; do
  started=$(date +%s)
  kvcs_run "$(winpath "$SCRATCH/refused")" -m=$mode -s="$bad"
  [ "$status" -ne 124 ] || fail "refused $mode: the run did not end within 120 seconds"
  [ $(($(date +%s) - started)) -le 30 ] || fail "refused $mode: the run took over 30 seconds"
  [ "$(last_event)" = "kestrun::vcs::storage_driver.connect! ftp://$FTP_USER:***@127.0.0.1:$port/vault" ] ||
    fail "refused $mode: last event '$(last_event)'"
  if grep -qF wrong_2 <<<"$LOGTEXT" || grep -qF wrong_2 "$SCRATCH/out"; then
    fail "refused $mode: the password was shown"
  fi
done
expect_unchanged "refused" "$SCRATCH/refused"
expect_tree "refused: server" "$vault" "$SCRATCH/snap/vault" --dir-mtime

if [ "$failures" -ne 0 ]; then
  echo "the FTP server's log, last lines:" >&2
  tail -n 20 "$SCRATCH/ftp.log" | sed 's/^/    /' >&2
fi
finish
