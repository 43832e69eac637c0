#!/usr/bin/env bash
# Whole runs against FTP servers as users set them up: a server that allows one session per
# client address (and lets go of a session only 0.2 s after it ended) takes backups and restores;
# backups killed while they upload leave at most one temporary file per stored name, which the
# next try replaces and which is gone once the name is stored.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/run_helpers.bash"
source "$(dirname "$0")/ftp_servers.bash"

export TZ=UTC
src=$SCRATCH/site
make_project "$src" erin/site
put_file "$src/README.md" "# site" 1600000100
put_file "$src/src/main.c" "int main(void) { return 0; }" 1600000101
put_file "$src/src/util.c" "int util(void) { return 1; }" 1600000102
put_random "$src/blob.bin" 150000 1600000103
snapshot "$src" "$SCRATCH/snap/v1"

# --- one session per client address --------------------------------------------------------------
mkdir -p "$SCRATCH/single/vault"
start_ftp_server single "$SCRATCH/single" --one-session-per-ip 200
link="ftp://$FTP_USER:$FTP_PASSWORD@127.0.0.1:$FTP_PORT/vault"
run_bounded "single backup 1" "$src" -m=backup -s="$link"
expect_verdict "single backup 1" "kestrun::vcs::save 1"
expect_no_event "single backup 1" 'kestrun::vcs::[^ ]*[!~] .*'
put_file "$src/src/main.c" "int main(void) { return 2; }" 1600000201
snapshot "$src" "$SCRATCH/snap/v2"
run_bounded "single backup 2" "$src" -m=backup -s="$link"
expect_verdict "single backup 2" "kestrun::vcs::save 2"
expect_no_event "single backup 2" 'kestrun::vcs::[^ ]*[!~] .*'
for v in 1 2; do
  dst=$SCRATCH/single-restored-$v
  fresh_copy "$src" "$dst"
  run_bounded "single restore $v" "$dst" -m=restore -s="$link" -n="$v"
  expect_verdict "single restore $v" "kestrun::vcs::save local"
  expect_no_event "single restore $v" 'kestrun::vcs::[^ ]*[!~] .*'
  expect_tree "single restore $v" "$dst" "$SCRATCH/snap/v$v"
done
storage_check "single" "$SCRATCH/single/vault"

# --- backups killed while they upload ------------------------------------------------------------
# The server takes uploads slowly, so that a kill lands inside the transfer of the large blob.
slow_src=$SCRATCH/slow-site
make_project "$slow_src" erin/slow
put_random "$slow_src/big.bin" 3000000
put_file "$slow_src/small.txt" "small" 1600000300
snapshot "$slow_src" "$SCRATCH/snap/slow"
mkdir -p "$SCRATCH/slow/vault"
start_ftp_server slow "$SCRATCH/slow" --upload-rate 1000000
slow_link="ftp://$FTP_USER:$FTP_PASSWORD@127.0.0.1:$FTP_PORT/vault"
partials() { find "$SCRATCH/slow/vault" -name '*.partial' | sort; }
for try in 1 2 3; do
  export XDG_CONFIG_HOME=$SCRATCH/config/kill-$try
  "$REAL_KVCS" "$slow_src" -m=backup -s="$slow_link" >"$SCRATCH/kill.out" 2>&1 &
  pid=$!
  # Killed once the large blob's temporary file holds part of it.
  for ((i = 0; i < 400; i++)); do
    big=$(find "$SCRATCH/slow/vault" -name '*.partial' -size +100k | sed -n 1p)
    [ -n "$big" ] && break
    sleep 0.025
  done
  kill -KILL "$pid" 2>/dev/null || true
  { wait "$pid"; } 2>/dev/null || true
  unset XDG_CONFIG_HOME
  [ -n "$big" ] || fail "kill $try: the upload never began"
  count=$(partials | wc -l)
  [ "$count" -eq 1 ] || fail "kill $try: $count temporary files left: $(partials | tr '\n' ' ')"
done
[ "$(stored_versions "$SCRATCH/slow/vault" erin/slow)" -eq 0 ] || fail "a killed backup stored a version"
run_bounded "slow backup" "$slow_src" -m=backup -s="$slow_link"
expect_verdict "slow backup" "kestrun::vcs::save 1"
[ -z "$(partials)" ] || fail "slow backup: temporary files left: $(partials | tr '\n' ' ')"
storage_check "slow" "$SCRATCH/slow/vault"
slow_dst=$SCRATCH/slow-restored
fresh_copy "$slow_src" "$slow_dst"
run_bounded "slow restore" "$slow_dst" -m=restore -s="$slow_link"
expect_verdict "slow restore" "kestrun::vcs::save local"
expect_tree "slow restore" "$slow_dst" "$SCRATCH/snap/slow"

finish
