#!/usr/bin/env bash
# tamsel: writes a key ID into a fresh simulated fuse bank, then shows that a
# second write is refused and leaves the fuses as they were.
set -euo pipefail
: "${VORN_BUILD:?}" "${VORN_DEMO_OUT:?}"

tamsel="$VORN_BUILD/otp_tool/tamsel"
# When the build links the system's TEE client, the simulated build is the one to demo.
[ -x "$VORN_BUILD/otp_tool/tamsel_sim" ] && tamsel="$VORN_BUILD/otp_tool/tamsel_sim"

out="$VORN_DEMO_OUT/tamsel"
rm -rf "$out"
mkdir -p "$out"
export VORN_TEEC_FUSE_BANK="$out/fuses.bin"
export VORN_TEEC_TRACE="$out/tee-calls.log"
log="$out/transcript.txt"

unexpected=0
# run EXPECTED_STATUS ARGS...: shows the command, its output and its status.
run() {
  local expected=$1 status=0
  shift
  echo "\$ tamsel${*:+ $*}"
  "$tamsel" "$@" || status=$?
  echo "[exit status $status]"
  [ "$status" = "$expected" ] || { echo "!! expected exit status $expected"; unexpected=1; }
}

{
  echo "# fresh fuse bank: $(test -e "$VORN_TEEC_FUSE_BANK" && echo present || echo blank)"
  run 0 0x0102030405060708
  echo "# fuse bank (8 ID bytes, lock byte): $(od -An -tx1 "$VORN_TEEC_FUSE_BANK" | xargs)"
  run 255 0x1111111111111111
  echo "# fuse bank after the refused write: $(od -An -tx1 "$VORN_TEEC_FUSE_BANK" | xargs)"
  run 255 zz
  run 2
} >"$log" 2>&1
cat "$log"

echo "tamsel: transcript in $log, TEE client calls in $VORN_TEEC_TRACE"
exit "$unexpected"
