#!/usr/bin/env bash
# Whole runs against FTP servers that misbehave or restrict: a server whose SIZE under-reports
# makes the fetch of a version fail without caching anything, so that a later run against the
# honest server restores; a write-once server (no rename, no delete) takes backups; links whose
# password the link grammar cannot hold are refused before any connection and never shown.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/run_helpers.bash"
source "$(dirname "$0")/ftp_servers.bash"

export TZ=UTC
src=$SCRATCH/site
make_project "$src" dana/site
put_file "$src/README.md" "# site" 1600000100
put_file "$src/src/main.c" "int main(void) { return 0; }" 1600000101
put_random "$src/blob.bin" 150000 1600000102
snapshot "$src" "$SCRATCH/snap/v1"

# cached_versions DIR: the version files a project folder holds in its cache.
cached_versions() { find "$1/.k-vcs" -name '*.gz' 2>/dev/null | wc -l; }

# --- a SIZE that under-reports never poisons the cache -------------------------------------------
short=$SCRATCH/size-is-short
mkdir -p "$SCRATCH/honest/vault"
start_ftp_server honest "$SCRATCH/honest" --short-size-while "$short"
port=$FTP_PORT
link="ftp://$FTP_USER:$FTP_PASSWORD@127.0.0.1:$port/vault"
run_bounded "backup" "$src" -m=backup -s="$link"
expect_verdict "backup" "kestrun::vcs::save 1"

dst=$SCRATCH/restored
fresh_copy "$src" "$dst"
touch "$short"
run_bounded "short size" "$dst" -m=restore -s="$link"
[ "$(last_event)" = "kestrun::vcs::load! 1" ] || fail "short size: last event '$(last_event)'"
[ "$(cached_versions "$dst")" -eq 0 ] || fail "short size: a version file entered the cache"
rm "$short"
run_bounded "honest again" "$dst" -m=restore -s="$link"
expect_verdict "honest again" "kestrun::vcs::save local"
expect_no_event "honest again" 'kestrun::vcs::[^ ]*[!~] .*'
expect_tree "honest again" "$dst" "$SCRATCH/snap/v1"

# --- a server that goes away in the middle of a restore ------------------------------------------
# The contents fetched before it went are restored; every other file keeps its local content
# (local edits included) with a warning naming it; the project file stays; the verdict fails.
# The same restore against the server back again completes.
gone_src=$SCRATCH/gone-site
make_project "$gone_src" dana/gone
for i in 1 2 3 4 5 6; do put_file "$gone_src/f$i.txt" "stored content $i" $((1600000300 + i)); done
snapshot "$gone_src" "$SCRATCH/snap/gone"
mkdir -p "$SCRATCH/gone/vault"
start_ftp_server gone-backup "$SCRATCH/gone" --perm elradfmwMT
run_bounded "gone: backup" "$gone_src" -m=backup -s="ftp://$FTP_USER:$FTP_PASSWORD@127.0.0.1:$FTP_PORT/vault"
expect_verdict "gone: backup" "kestrun::vcs::save 1"
gone_dst=$SCRATCH/gone-restored
fresh_copy "$gone_src" "$gone_dst"
for i in 1 2 3 4 5 6; do put_file "$gone_dst/f$i.txt" "local edit $i" 1600000400; done
project_file=$(cat "$gone_dst/kestrun-vcs.json")
start_ftp_server gone-midway "$SCRATCH/gone" --stop-after-files 2
run_bounded "gone midway" "$gone_dst" -m=restore -l \
  -s="ftp://$FTP_USER:$FTP_PASSWORD@127.0.0.1:$FTP_PORT/vault"
expect_verdict "gone midway" "kestrun::vcs::save! local"
grep -q 'contents sent; going away' "$SCRATCH/gone-midway.log" || fail "gone midway: the server stayed"
expect_content "$gone_dst/kestrun-vcs.json" "$project_file" "gone midway: the project file"
restored=0
for i in 1 2 3 4 5 6; do
  case $(cat "$gone_dst/f$i.txt") in
    "stored content $i") restored=$((restored + 1)) ;;
    "local edit $i") expect_event "gone midway" "kestrun::vcs::file::download~ f$i\.txt: .+" ;;
    *) fail "gone midway: f$i.txt holds neither its stored nor its local content" ;;
  esac
done
[ "$restored" -ge 1 ] && [ "$restored" -le 2 ] || fail "gone midway: $restored files restored"
start_ftp_server gone-back "$SCRATCH/gone"
run_bounded "gone: back again" "$gone_dst" -m=restore \
  -s="ftp://$FTP_USER:$FTP_PASSWORD@127.0.0.1:$FTP_PORT/vault"
expect_verdict "gone: back again" "kestrun::vcs::save local"
expect_tree "gone: back again" "$gone_dst" "$SCRATCH/snap/gone"

# --- a write-once server -------------------------------------------------------------------------
mkdir -p "$SCRATCH/once/vault"
start_ftp_server once "$SCRATCH/once" --perm elramwMT
once_link="ftp://$FTP_USER:$FTP_PASSWORD@127.0.0.1:$FTP_PORT/vault"
once_src=$SCRATCH/once-site
fresh_copy "$src" "$once_src"
cp -a "$src/." "$once_src/"
rm -rf "$once_src/.k-vcs"
run_bounded "write-once 1" "$once_src" -m=backup -s="$once_link"
expect_verdict "write-once 1" "kestrun::vcs::save 1"
put_file "$once_src/src/main.c" "int main(void) { return 1; }" 1600000201
snapshot "$once_src" "$SCRATCH/snap/once-v2"
run_bounded "write-once 2" "$once_src" -m=backup -s="$once_link"
expect_verdict "write-once 2" "kestrun::vcs::save 2"
once_dst=$SCRATCH/once-restored
fresh_copy "$src" "$once_dst"
run_bounded "write-once restore" "$once_dst" -m=restore -s="$once_link"
expect_verdict "write-once restore" "kestrun::vcs::save local"
expect_no_event "write-once restore" 'kestrun::vcs::[^ ]*[!~] .*'
expect_tree "write-once restore" "$once_dst" "$SCRATCH/snap/once-v2"
# The temporary file of the upload that finds renames refused stays, one per run: the server
# deletes nothing.
partials=$(find "$SCRATCH/once" -name '*.partial*' | wc -l)
[ "$partials" -le 2 ] || fail "write-once: $partials temporary files left for 2 backups"

# --- passwords the link grammar cannot hold ------------------------------------------------------
sessions() { grep -c 'FTP session opened' "$SCRATCH/honest.log" || true; }
before=$(sessions)
# Neither half of a password may show: a mask that starts or ends at the odd character would.
# The user name "localhost" once made kvcs connect to localhost:21 with the rest as the folder.
for case in "$FTP_USER /" "$FTP_USER ?" "$FTP_USER #" "localhost -" "$FTP_USER ." "$FTP_USER @" \
  "$FTP_USER :"; do
  read -r user odd <<<"$case"
  label="password with '$odd', user $user"
  run_bounded "$label" "$dst" -m=restore -s="ftp://$user:Qz7${odd}Wv3@127.0.0.1:$port/vault" -l
  expect_match "$(last_event)" \
    "kestrun::vcs::storage_driver\\.connect! ftp://$user:\\*\\*\\*@127\\.0\\.0\\.1:$port/vault" \
    "$label"
  expect_no_password Qz7 "$label"
  expect_no_password Wv3 "$label"
done
[ "$(sessions)" -eq "$before" ] || fail "refused links: $(($(sessions) - before)) FTP sessions opened"
# An '@' in the folder is the folder's.
mkdir -p "$SCRATCH/honest/backups@2024"
at_link="ftp://$FTP_USER:$FTP_PASSWORD@127.0.0.1:$port/backups@2024"
run_bounded "folder with @" "$src" -m=backup -s="$at_link" -l
expect_verdict "folder with @" "kestrun::vcs::save 1"
expect_event "folder with @" \
  "kestrun::vcs::storage_driver\\.connect ftp://$FTP_USER:\\*\\*\\*@127\\.0\\.0\\.1:$port/backups@2024"
[ -f "$SCRATCH/honest/backups@2024/projects/dana/site/1.gz" ] || fail "folder with @: nothing stored"

finish
